// The block culling system of the entity stand-in: entities sorted into the blocks of a grid
// where the configuration's position function places them, and rectangle queries over it.
#include <vector>

#include "api/outside_types.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

using namespace entity_standin;

struct block_cull_state {
    u32 blocks_per_row, block_rows;
    u8 initialized;
    u64 updates;
    block_cull_system_config config;
    std::vector<std::vector<u16>> blocks; // per block, row by row: the entities in it
    std::vector<u32> block_of;            // per entity id: its block, or ~0
    std::vector<std::vector<u16>> answer; // the last query's rows
};

namespace {

constexpr u32 NO_BLOCK = 0xFFFFFFFFu;

void leave_block(block_cull_state* s, u16 id) {
    if (id >= s->block_of.size() || s->block_of[id] == NO_BLOCK) return;
    std::vector<u16>& members = s->blocks[s->block_of[id]];
    for (size_t i = 0; i < members.size(); ++i) {
        if (members[i] != id) continue;
        members[i] = members.back();
        members.pop_back();
        break;
    }
    s->block_of[id] = NO_BLOCK;
}

void block_cull_destroy_components(const entity_component_system* record, const u16* ids, u64 n) {
    block_cull_state* s = context_of<block_cull_state>(record);
    for (u64 i = 0; s != nullptr && ids != nullptr && i < n; ++i)
        leave_block(s, ids[i]);
}

} // namespace

// Entities are put in blocks where the configuration's position function says they stand; an
// entity it places nowhere (x of ~0, or outside the grid) is in no block.
KM_EXPORT void block_cull_component_system_create(const void* config, entity_component_system* out) {
    const bool made = create_record(out, "BLOCK_CULL_SYSTEM", [config] {
        block_cull_state* s = new block_cull_state();
        if (config != nullptr) s->config = *(const block_cull_system_config*)config;
        return s;
    });
    if (!made) return;
    out->destroy_components = block_cull_destroy_components;
}

KM_EXPORT void block_cull_component_system_destroy(entity_component_system* record) {
    delete context_of<block_cull_state>(record);
    record->context = nullptr;
}

KM_EXPORT void block_cull_component_system_initialize(block_cull_component_system* record, u32 per_row,
                                                      u32 rows) {
    block_cull_state* system = state_of<block_cull_state>(record);
    system->blocks_per_row = per_row;
    system->block_rows = rows;
    system->initialized = 1;
    // A grid too large for the stand-in keeps no blocks rather than failing the allocation.
    const u64 blocks = (u64)per_row * rows;
    system->blocks.assign(blocks <= (1u << 20) ? blocks : 0, {});
    system->block_of.assign(ID_SLOTS, NO_BLOCK);
}

KM_EXPORT void block_cull_component_system_deinitialize(block_cull_component_system* record) {
    block_cull_state* system = state_of<block_cull_state>(record);
    system->initialized = 0;
    system->blocks.clear();
    system->block_of.clear();
}

KM_EXPORT void block_cull_component_system_update_entities(block_cull_component_system* record,
                                                           const u16* ids, u32 n) {
    block_cull_state* s = state_of<block_cull_state>(record);
    s->updates += n;
    if (!s->initialized || s->blocks.empty() || s->config.positions == nullptr || ids == nullptr || n == 0)
        return;
    std::vector<u32> x(n, NO_BLOCK), y(n, NO_BLOCK);
    s->config.positions(s->config.user, ids, x.data(), y.data(), n);
    for (u32 i = 0; i < n; ++i) {
        leave_block(s, ids[i]);
        if (x[i] >= s->blocks_per_row || y[i] >= s->block_rows) continue;
        const u32 block = y[i] * s->blocks_per_row + x[i];
        s->blocks[block].push_back(ids[i]);
        s->block_of[ids[i]] = block;
    }
}

// One list per row of the rectangle: the entities of its blocks, left to right; valid until the
// next query.
KM_EXPORT void block_cull_component_system_query_blocks(block_cull_component_system* record, u32 first_column,
                                                        u32 first_row, u32 width, u32 height, u16** lists,
                                                        u64* lengths) {
    block_cull_state* s = state_of<block_cull_state>(record);
    s->answer.assign(height, {});
    for (u32 i = 0; i < height; ++i) {
        const u64 row = (u64)first_row + i;
        for (u64 c = first_column; !s->blocks.empty() && row < s->block_rows && c < s->blocks_per_row &&
                                   c < (u64)first_column + width;
             ++c) {
            const std::vector<u16>& members = s->blocks[row * s->blocks_per_row + c];
            s->answer[i].insert(s->answer[i].end(), members.begin(), members.end());
        }
        if (lists != nullptr) lists[i] = s->answer[i].empty() ? nullptr : s->answer[i].data();
        if (lengths != nullptr) lengths[i] = s->answer[i].size();
    }
}

// ---- hooks for tests ----

// Whether the culling grid is set up, and its size in blocks.
KM_EXPORT u8 standin_entity_block_cull_grid(block_cull_component_system* record, u32* per_row, u32* rows) {
    block_cull_state* system = state_of<block_cull_state>(record);
    *per_row = system->blocks_per_row;
    *rows = system->block_rows;
    return system->initialized;
}
