// Fuzzes the sync pass with frames built from the input: every item the pass may read is fed, with
// its payload at a shifting offset. What must hold: no crash, no write outside presentation memory
// (the sanitizers watch), and the id maps keep their shape with nothing mapped to or from id 0.
//
// Input: items of {u8 kind, u8 shift, u16 length, length payload bytes}. Pointers into game memory
// are trusted by the pass, so the harness points them at valid memory (or nothing) itself, and skips
// the debug-menu records, which are game memory the menu reads in place.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/game_data.h"
#include "api/outside_api.h"
#include "km_sys/shared.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/gamegfx/entity_map.h"
#include "orfl/media/gamegfx/gsync.h"
#include "orfl/media/gamegfx/map_sync.h"
#include "orfl/media/gamegfx/post_sync.h"
#include "orfl/media/tests/support/call_log.h"
#include "orfl/media/ui/game_ui.h"

namespace {

constexpr u64 GUARD = 2u << 20; // zero bytes behind every payload

// The payload as the pass will see it: its bytes, then zeros.
struct view {
    const u8* bytes;
    u64 size;
    u64 rd(u64 at, u32 width) const {
        u64 v = 0;
        for (u32 i = 0; i < width; ++i)
            if (at + i < size) v |= (u64)bytes[at + i] << (8 * i);
        return v;
    }
};

// Bytes the pass reads from this payload (dropped items read only their counts); ~0 when more than
// any payload here can hold.
u64 extent(u16 kind, const view& v) {
    const u8* p = v.bytes;
    const u64 big = ~0ull;
    auto ids = [&](u64 head, u64 n, u64 per) { return n > ENTITY_ID_SPACE ? head : head + n * per; };
    switch (kind) {
    case SYNC_GAMESTATE_CREATE:
        return 8;
    case SYNC_GAMESTATE_DESTROY:
        return 1;
    case SYNC_DEBUG_TEXT:
        return std::strlen((const char*)p) + 1;
    case SYNC_DEBUG_LINES:
        return std::strlen((const char*)p) + 17;
    case SYNC_GAME_SPEED:
        return 4;
    case SYNC_ENTITY_CREATE:
        return 67;
    case SYNC_ENTITY_DESPAWN:
    case SYNC_ENTITY_DESYNC:
        return ids(8, v.rd(0, 8), 2);
    case SYNC_ENTITY_POSITIONS:
    case SYNC_ENTITY_ROTATIONS:
        return ids(8, v.rd(0, 8), 14);
    case SYNC_ENTITY_FLIP_X:
        return ids(8, v.rd(0, 8), 3);
    case SYNC_ENTITY_TRANSFORMS:
        return ids(8, v.rd(0, 8), 27);
    case SYNC_ENTITY_ENABLE:
    case SYNC_ENTITY_ENABLE_CHILDREN:
        return ids(12, v.rd(4, 8), 2);
    case SYNC_ENTITY_PARENT:
        return ids(8, v.rd(0, 8), 8);
    case SYNC_ENTITY_EVENT: {
        const u64 n = v.rd(8, 8);
        if (n > ENTITY_ID_SPACE) return 16;
        const u64 m = v.rd(16 + 2 * n, 8);
        return m > ENTITY_ID_SPACE ? 24 + 2 * n : 24 + 2 * n + 16 * m;
    }
    case SYNC_ENTITY_TAG:
        return SYNC_TAG_RECORD_SIZE;
    case SYNC_ENTITY_COLOR: {
        const u64 n = v.rd(2, 8);
        return n > GUARD ? big : 10 + 5 * n;
    }
    case SYNC_EVENT: {
        const u64 m = v.rd(8, 8);
        return m > ENTITY_ID_SPACE ? 16 : 16 + 16 * m;
    }
    case SYNC_MAP_SIZE:
        return 8;
    case SYNC_MAP_NEW: {
        const u64 w = v.rd(0, 4), h = v.rd(4, 4), cells = w * h;
        if (w == 0 || h == 0 || w % 16 || h % 16 || cells > MAP_MAX_CELLS) return 8;
        return 12 + 4 * cells + 4 * (cells / 256) + (u64)SYNC_BIOME_ENTRY_COUNT * SYNC_BIOME_ENTRY_SIZE;
    }
    case SYNC_MAP_BLOCK:
        return 8 + 4 * SYNC_BLOCK_CELLS;
    case SYNC_CAMERA_POSITION:
        return 12;
    case SYNC_ANIM_START:
    case SYNC_ANIM_START_2:
        return 2 + SYNC_ANIM_REQUEST_SIZE;
    case SYNC_ANIM_TIME:
        return 10;
    case SYNC_ATTACH_UPDATE:
        return 12;
    case SYNC_DEBUG_MENU_ITEMS:
        return big;
    case SYNC_COMMAND_RESULTS: {
        const u64 n = v.rd(0, 8);
        return n > GUARD ? big : 8 + 16 * n;
    }
    case SYNC_MAP_FLAG_TABLE:
        return ids(8, v.rd(0, 8), 3);
    default:
        return 0;
    }
}

struct world {
    shared_shared* entity = nullptr;
    shared_shared* ui = nullptr;
    shared_shared* render = nullptr;
    shared_shared* texture = nullptr;
    void (*reset_records)() = nullptr;
    gfx_context gfx{};
    game_state_record game{};
    media_state* state = nullptr;
};

template <class T> void zero(core_array<T>* a) {
    if (a->count != 0) std::memset((void*)a->data, 0, (u64)a->count * sizeof(T));
}

// One presentation world for the whole run, brought back to its start before each input.
media_state* fresh_state() {
    static world* w = [] {
        world* n = new world();
        n->entity = shared_shared_create("entity", true, nullptr);
        if (n->entity == nullptr) std::abort();
        initialize_pointers_entity(n->entity);
        // The game pass sets the UI's screen-space view.
        n->ui = shared_shared_create("ui", true, nullptr);
        if (n->ui == nullptr) std::abort();
        initialize_pointers_ui(n->ui);
        // World creation makes buffers, samplers and textures.
        n->render = shared_shared_create("render", true, nullptr);
        n->texture = shared_shared_create("texture", true, nullptr);
        if (n->render == nullptr || n->texture == nullptr) std::abort();
        initialize_pointers_render(n->render);
        initialize_pointers_texture(n->texture);
        n->reset_records = (void (*)())shared_shared_load_function(n->entity, "standin_entity_reset_records");
        n->state = (media_state*)std::calloc(1, sizeof(media_state));
        media_state_construct(n->state, &n->gfx);
        media_world_create(n->state, 65535, nullptr, nullptr, nullptr);
        gsync_state_init(n->state);
        return n;
    }();
    media_state* state = w->state;
    static u16 all[ENTITY_ID_SPACE];
    const u64 n =
        g_entity_api.entity_entity_manager_calc_all_entities(state->gfx_manager, all, ENTITY_ID_SPACE);
    g_entity_api.entity_entity_manager_destroy_entities(state->gfx_manager, all, n);
    g_entity_api.entity_entity_manager_commit_pending(state->gfx_manager, 0);
    zero(&state->gfx_by_game);
    zero(&state->game_by_gfx);
    zero(&state->interpolated_bits);
    zero(&state->cull_dirty_bits);
    zero(&state->snapshot_previous.positions);
    zero(&state->snapshot_current.positions);
    zero(&state->snapshot_previous.rotations);
    zero(&state->snapshot_current.rotations);
    state->interpolated_entities.count = 0;
    state->cull_dirty_entities.count = 0;
    state->changed_blocks.count = 0;
    small_vector_resize(&state->selection.selected, 0);
    map_snapshot_free(&state->map);
    std::memset((void*)&state->map, 0, sizeof(state->map));
    std::memset((void*)&state->camera, 0, sizeof(state->camera));
    state->game_state = nullptr;
    state->game_state_complete = 0;
    state->map_entity = 0;
    state->fluid_step = 0;
    state->tick_blend = 0;
    state->game_speed = 0x10000;
    w->reset_records();
    fake_log_clear();
    return state;
}

game_state_record* game_object() {
    static game_state_record game{};
    return &game;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    media_state* state = fresh_state();
    std::vector<sync_item> items;
    std::vector<u8> block;
    std::vector<u8> scratch;
    u64 at = 0;
    while (at + 4 <= size && items.size() < 256) {
        const u16 kind = data[at] % 34; // 33 also stands for every kind past the last
        const u8 shift = data[at + 1] & 7;
        u16 length;
        std::memcpy(&length, data + at + 2, 2);
        at += 4;
        if (length > size - at) length = (u16)(size - at);
        // The counts are read from a copy with zeros behind, as the payload will have.
        scratch.assign(data + at, data + at + length);
        scratch.resize((u64)length + 64, 0);
        if (kind == SYNC_GAMESTATE_CREATE) {
            const u64 handle = (scratch[0] & 1) ? (u64)(uintptr_t)game_object() : 0;
            std::memcpy(scratch.data(), &handle, 8);
        }
        if (kind == SYNC_DEBUG_LINES) {
            const u64 name = std::strlen((const char*)scratch.data());
            if (name + 17 > scratch.size()) scratch.resize(name + 17, 0);
            std::memset(scratch.data() + name + 9, 0, 8);
        }
        at += length;
        const u64 reach = extent(kind, view{scratch.data(), scratch.size()});
        if (reach > (u64)length + GUARD) continue;
        const u64 offset = block.size() + shift;
        block.resize(offset + std::max<u64>(reach, scratch.size()), 0);
        std::memcpy(block.data() + offset, scratch.data(), scratch.size());
        items.push_back(sync_item_make(kind, offset));
    }
    block.resize(block.size() + GUARD, 0);
    const sync_frame frame{items.data(), (u32)items.size(), block.data()};
    const sync_frame* frames[1] = {&frame};
    state->sync_bank = 1.0;
    gsync_read_user user{state, 0};
    gsync_read_callback(&user, frames, 1);
    gamegfx_post_sync_update(state);

    if (state->gfx_by_game.count != ENTITY_ID_SPACE || state->game_by_gfx.count != ENTITY_ID_SPACE)
        std::abort();
    if (state->gfx_by_game.data[0] != 0 || state->game_by_gfx.data[0] != 0) std::abort();
    for (u32 i = 0; i < state->interpolated_entities.count; ++i) {
        const u16 e = state->interpolated_entities.data[i];
        if (e == 0 || !entity_bit_test(&state->interpolated_bits, e)) std::abort();
    }
    for (u32 i = 0; i < state->cull_dirty_entities.count; ++i)
        if (state->cull_dirty_entities.data[i] == 0) std::abort();
    return 0;
}
