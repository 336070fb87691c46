// Fuzzes the world-feedback listeners with event arguments built from the input. What must hold:
// no crash and no read past the arguments (the sanitizers watch), nothing done to entity 0, and
// every building keeps at most one rock model.
//
// Input: byte 0 picks the listener (bit 0: state change, else value update); then values of four
// bytes {type, count, payload, world}. The game's pointers are trusted, so the harness points text
// and list payloads at memory of its own that holds what the value claims.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "km_sys/shared.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/gamegfx/gsync.h"
#include "orfl/media/base/entity_ids.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/ui/world_feedback.h"

namespace {

constexpr u16 BUILDINGS = 8; // game ids 1 to 8; 9 to 15 have no presentation entity
constexpr u64 MAX_VALUES = 64;

struct world {
    shared_shared* libraries[4] = {};
    gfx_context gfx{};
    media_state* state = nullptr;
    u16 gfx_of[BUILDINGS + 1] = {};
};

// One presentation world for the run; before each input its buildings are made afresh, each with
// two presentation-only children.
media_state* fresh_state(world** out) {
    static world* w = [] {
        world* n = new world();
        const char* const modules[] = {"entity", "ui", "render", "texture"};
        shared_shared** libraries = n->libraries;
        for (int i = 0; i < 4; ++i) {
            libraries[i] = shared_shared_create(modules[i], true, nullptr);
            if (libraries[i] == nullptr) std::abort();
        }
        initialize_pointers_entity(libraries[0]);
        initialize_pointers_ui(libraries[1]);
        initialize_pointers_render(libraries[2]);
        initialize_pointers_texture(libraries[3]);
        n->state = (media_state*)std::calloc(1, sizeof(media_state));
        media_state_construct(n->state, &n->gfx);
        media_world_create(n->state, 65535, nullptr, nullptr, nullptr);
        gsync_state_init(n->state);
        world_feedback_register_listeners(n->state);
        return n;
    }();
    media_state* state = w->state;
    static u16 all[ENTITY_ID_SPACE];
    const u64 n =
        g_entity_api.entity_entity_manager_calc_all_entities(state->gfx_manager, all, ENTITY_ID_SPACE);
    g_entity_api.entity_entity_manager_destroy_entities(state->gfx_manager, all, n);
    g_entity_api.entity_entity_manager_commit_pending(state->gfx_manager, 0);
    std::memset(state->gfx_by_game.data, 0, state->gfx_by_game.count * sizeof(u16));
    std::memset(state->game_by_gfx.data, 0, state->game_by_gfx.count * sizeof(u16));
    if (state->cull_dirty_bits.count != 0)
        std::memset(state->cull_dirty_bits.data, 0, state->cull_dirty_bits.count);
    state->cull_dirty_entities.count = 0;
    for (u16 game = 1; game <= BUILDINGS; ++game) {
        entity_create_record record{};
        const u16 e = g_entity_api.entity_entity_manager_create_entity(state->gfx_manager, &record, 1, 0);
        for (int c = 0; c < 2; ++c) {
            const u16 child =
                g_entity_api.entity_entity_manager_create_entity(state->gfx_manager, &record, 1, 0);
            g_entity_api.family_component_system_set_relation(state->family, child, e, 2);
        }
        state->gfx_by_game.data[game] = e;
        state->game_by_gfx.data[e] = game;
        w->gfx_of[game] = e;
    }
    *out = w;
    return state;
}

const char* const LABELS[3] = {"STATUSBAR_HEALTH", "STATUSBAR_MOOD", ""};

u64 row_key(u8 i) {
    char name[] = "KV_MESSAGE_ROW_0_LABEL";
    name[15] = (char)('0' + (i & 3));
    return km_hash(name, sizeof(name) - 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    world* w = nullptr;
    media_state* state = fresh_state(&w);
    if (size == 0) return 0;
    const bool state_change = data[0] & 1;
    std::vector<property_value> args;
    static u16 ids[MAX_VALUES][4];
    for (u64 at = 1; at + 4 <= size && args.size() < MAX_VALUES; at += 4) {
        const u8 type = data[at] % 12, count = data[at + 1] % 4, pick = data[at + 2], where = data[at + 3];
        property_value v{type, count, (where & 1) ? ENTITY_WORLD_GAME : ENTITY_WORLD_GFX, 0};
        u16* list = ids[args.size()];
        switch (type) {
        case PROPERTY_ENTITY:
            for (int k = 0; k < 4; ++k)
                list[k] = (u16)((pick + k) & 15);
            v.payload = count == 1 ? list[0] : (u64)(uintptr_t)list;
            break;
        case PROPERTY_TEXT:
            v.payload = count == 1 ? (u64)(uintptr_t)LABELS[pick % 3] : (u64)(uintptr_t)LABELS;
            break;
        case PROPERTY_U64:
            v.payload = pick < 128 ? row_key(pick) : pick;
            break;
        case PROPERTY_FIXED32:
            v.payload = (u64)(u32)(i32)(int8_t)pick;
            break;
        default:
            v.payload = pick;
            break;
        }
        args.push_back(v);
    }
    args.shrink_to_fit();
    if (state_change) {
        world_feedback_on_entity_state_changed(state, 0, args.data(), args.size());
    } else {
        world_feedback_on_value_updated(state, 0, args.data(), args.size());
    }

    g_entity_api.entity_entity_manager_commit_pending(state->gfx_manager, 0);
    for (u32 i = 0; i < state->cull_dirty_entities.count; ++i)
        if (state->cull_dirty_entities.data[i] == 0) std::abort();
    const family_info* rows = g_entity_api.family_component_system_get_family_info(state->family, 0, 0);
    if (rows[0].first_child != 0) std::abort();
    for (u16 game = 1; game <= BUILDINGS; ++game) {
        const u16 e = w->gfx_of[game];
        u32 models = 0;
        const u16 first = rows[e].first_child;
        u16 c = first;
        for (u32 steps = 0; c != 0 && steps < 64; ++steps) {
            models +=
                g_entity_api.tag_component_system_has_tag(state->tags, "RAZED_BUILDING_MODEL", c) ? 1 : 0;
            c = rows[c].next;
            if (c == first) break;
        }
        if (models > 1) std::abort();
    }
    return 0;
}
