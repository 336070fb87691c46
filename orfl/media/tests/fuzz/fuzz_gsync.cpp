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
#include "km_sys/shared.h"
#include "media/media_state.h"
#include "orfl/media/entity_map.h"
#include "orfl/media/gsync.h"
#include "orfl/media/map_sync.h"
#include "orfl/media/outside_api.h"
#include "orfl/media/post_sync.h"

namespace {

constexpr u64 GUARD = 2u << 20;  // zero bytes behind every payload

u64 rd64(const u8* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}
u32 rd32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// Bytes the pass reads from this payload (dropped items read only their counts); ~0 when more than
// any payload here can hold.
u64 extent(u16 kind, const u8* p) {
    const u64 big = ~0ull;
    auto ids = [&](u64 head, u64 n, u64 per) { return n > ENTITY_ID_SPACE ? head : head + n * per; };
    switch (kind) {
    case SYNC_GAMESTATE_CREATE: return 8;
    case SYNC_GAMESTATE_DESTROY: return 1;
    case SYNC_DEBUG_TEXT: return std::strlen((const char*)p) + 1;
    case SYNC_DEBUG_LINES: return std::strlen((const char*)p) + 17;
    case SYNC_GAME_SPEED: return 4;
    case SYNC_ENTITY_CREATE: return 67;
    case SYNC_ENTITY_DESPAWN:
    case SYNC_ENTITY_DESYNC: return ids(8, rd64(p), 2);
    case SYNC_ENTITY_POSITIONS:
    case SYNC_ENTITY_ROTATIONS: return ids(8, rd64(p), 14);
    case SYNC_ENTITY_FLIP_X: return ids(8, rd64(p), 3);
    case SYNC_ENTITY_TRANSFORMS: return ids(8, rd64(p), 27);
    case SYNC_ENTITY_ENABLE:
    case SYNC_ENTITY_ENABLE_CHILDREN: return ids(12, rd64(p + 4), 2);
    case SYNC_ENTITY_PARENT: return ids(8, rd64(p), 8);
    case SYNC_ENTITY_EVENT: {
        const u64 n = rd64(p + 8);
        if (n > ENTITY_ID_SPACE) return 16;
        const u64 m = rd64(p + 16 + 2 * n);
        return m > ENTITY_ID_SPACE ? 24 + 2 * n : 24 + 2 * n + 16 * m;
    }
    case SYNC_ENTITY_TAG: return SYNC_TAG_RECORD_SIZE;
    case SYNC_ENTITY_COLOR: {
        const u64 n = rd64(p + 2);
        return n > GUARD ? big : 10 + 5 * n;
    }
    case SYNC_EVENT: {
        const u64 m = rd64(p + 8);
        return m > ENTITY_ID_SPACE ? 16 : 16 + 16 * m;
    }
    case SYNC_MAP_SIZE: return 8;
    case SYNC_MAP_NEW: {
        const u64 w = rd32(p), h = rd32(p + 4), cells = w * h;
        if (w == 0 || h == 0 || w % 16 || h % 16 || cells > MAP_MAX_CELLS) return 8;
        return 12 + 4 * cells + 4 * (cells / 256) + (u64)SYNC_BIOME_ENTRY_COUNT * SYNC_BIOME_ENTRY_SIZE;
    }
    case SYNC_MAP_BLOCK: return 8 + 4 * SYNC_BLOCK_CELLS;
    case SYNC_CAMERA_POSITION: return 12;
    case SYNC_ANIM_START:
    case SYNC_ANIM_START_2: return 2 + SYNC_ANIM_REQUEST_SIZE;
    case SYNC_ANIM_TIME: return 10;
    case SYNC_ATTACH_UPDATE: return 12;
    case SYNC_DEBUG_MENU_ITEMS: return big;
    case SYNC_COMMAND_RESULTS: {
        const u64 n = rd64(p);
        return n > GUARD ? big : 8 + 16 * n;
    }
    case SYNC_MAP_FLAG_TABLE: return ids(8, rd64(p), 3);
    default: return 0;
    }
}

struct world {
    shared_shared* entity = nullptr;
    gfx_context gfx{};
    game_state_record game{};
};

world* setup() {
    static world* w = [] {
        world* n = new world();
        n->entity = shared_shared_create("entity", true, nullptr);
        if (n->entity == nullptr) std::abort();
        initialize_pointers_entity(n->entity);
        return n;
    }();
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    world* w = setup();
    media_state* state = (media_state*)std::calloc(1, sizeof(media_state));
    media_state_construct(state, &w->gfx);
    media_world_create(state, 65535, nullptr, nullptr, nullptr);
    gsync_state_init(state);
    state->game_speed = 0x10000;

    std::vector<sync_item> items;
    std::vector<u8> block;
    u64 at = 0;
    while (at + 4 <= size && items.size() < 256) {
        const u16 kind = data[at] % 34;  // 33 also stands for every kind past the last
        const u8 shift = data[at + 1] & 7;
        u16 length;
        std::memcpy(&length, data + at + 2, 2);
        at += 4;
        if (length > size - at) length = (u16)(size - at);
        const u64 offset = block.size() + shift;
        block.resize(offset + length + GUARD, 0);
        std::memcpy(block.data() + offset, data + at, length);
        at += length;
        u8* payload = block.data() + offset;
        if (kind == SYNC_GAMESTATE_CREATE) {
            const u64 handle = (payload[0] & 1) ? (u64)(uintptr_t)&w->game : 0;
            std::memcpy(payload, &handle, 8);
        }
        if (kind == SYNC_DEBUG_LINES) std::memset(payload + std::strlen((const char*)payload) + 9, 0, 8);
        if (extent(kind, payload) > (u64)length + GUARD) {
            block.resize(offset);
            continue;
        }
        // The guard of this payload is the start of the next one's: keep it zero-sized in the block.
        block.resize(offset + std::max<u64>(length, extent(kind, payload)));
        items.push_back(sync_item_make(kind, offset));
    }
    block.resize(block.size() + GUARD, 0);
    const sync_frame frame{items.data(), (u32)items.size(), block.data()};
    const sync_frame* frames[1] = {&frame};
    state->sync_bank = 1.0;
    gsync_read_user user{state, 0};
    gsync_read_callback(&user, frames, 1);
    gamegfx_post_sync_update(state);

    if (state->gfx_by_game.count != ENTITY_ID_SPACE || state->game_by_gfx.count != ENTITY_ID_SPACE) std::abort();
    if (state->gfx_by_game.data[0] != 0 || state->game_by_gfx.data[0] != 0) std::abort();
    for (u32 i = 0; i < state->interpolated_entities.count; ++i) {
        const u16 e = state->interpolated_entities.data[i];
        if (e == 0 || !entity_bit_test(&state->interpolated_bits, e)) std::abort();
    }
    for (u32 i = 0; i < state->cull_dirty_entities.count; ++i)
        if (state->cull_dirty_entities.data[i] == 0) std::abort();

    gsync_state_free(state);
    array_free(&state->selection.selected);
    media_state_destroy(state);
    std::free(state);
    return 0;
}
