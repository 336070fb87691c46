// Game-state creation and destruction in the sync stream.
#include <cstring>

#include "api/game_data.h"
#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/gamegfx/entity_map.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/gamegfx/sync_pass.h"
#include "orfl/media/gamegfx/sync_reader.h"
#include "orfl/media/property/ui_property.h"
#include "orfl/media/world/world_render.h"

namespace {

// Handles the three game-state items of the sync stream. Create reads a game-state pointer from
// the payload, copies the game's request target and id, registers the property functions again,
// and spawns the base and audio entities from their templates. Create-complete only raises the
// completion flag. Destroy always clears the selection and the pending commands and fires an intro
// or scenario-loading event. When a game state exists, it first destroys every gfx entity except
// the map tiles, frees the map through the despawn path, and resets the lookup tables, snapshots,
// timers and culling set up for that game.
u16 create_from_template(media_state* state, const char* path) {
    entity_create_record record;
    std::memset(&record, 0, sizeof(record));
    record.template_hash = km_hash(path, std::strlen(path));
    return g_entity_api.entity_entity_manager_create_entity(state->gfx_manager, &record, 1, 0);
}

// Clears the elements but keeps count and storage, so the tables keep their size for the next
// game; the count check avoids passing empty storage to memset.
template <class T> void zero_array(core_array<T>* a) {
    if (a->count != 0) std::memset((void*)a->data, 0, (u64)a->count * sizeof(T));
}

// Fires the event by the hash of its name, with one empty property value as its only argument.
void trigger_simple_event(media_state* state, const char* name) {
    const property_value none{};
    g_entity_api.event_component_system_trigger_event_hash(state->events, km_hash(name, std::strlen(name)),
                                                           &none, 1);
}

} // namespace

// The payload's first u64 is the address of the game-state record; zero means there is none, and
// the item is dropped before anything changes.
void gsync_gamestate_create(media_state* state, const u8* payload) {
    GSYNC_LOG("SYNC_GAMESTATE_CREATE");
    sync_reader r{payload};
    const u64 handle = sync_read_u64(r);
    if (handle == 0) {
        GSYNC_DROP("SYNC_GAMESTATE_CREATE without a game state");
        return;
    }
    const game_state_record* game = (const game_state_record*)(uintptr_t)handle;
    state->game_state = (void*)game;
    state->game_request_target = (void*)(uintptr_t)game->request_target;
    state->game_request_id = game->request_id;
    // Runs after game_state is set, so the functions register against the new game; destroy calls
    // it again after clearing game_state.
    media_register_property_functions(state);
    state->gfx_base_entity = create_from_template(state, "entity/logic/gfx_base.entity");
    // The audio entity's id is not stored, unlike the base entity's.
    create_from_template(state, "entity/logic/gfx_audio.entity");
}

void gsync_gamestate_create_complete(media_state* state) {
    GSYNC_LOG("SYNC_GAMESTATE_CREATE_COMPLETE");
    state->game_state_complete = 1;
}

void gsync_gamestate_destroy(media_state* state, const u8* payload) {
    GSYNC_LOG("SYNC_GAMESTATE_DESTROY");
    sync_reader r{payload};
    // Read first; it picks which event fires at the very end.
    const u8 to_intro = sync_read_u8(r);
    state->game_state_complete = 0;
    // The next game never starts with the last entity's or cell's text.
    state->selection.hovered_entity = 0;
    // A range of length 1 over "" copies just the terminator, leaving each text empty.
    for (small_string& text : state->selection.tooltip_texts)
        small_string_assign_range(&text, "", 1);
    // The teardown below runs only while a game state exists; the command UI reset and the event
    // after it run either way.
    if (state->game_state != nullptr) {
        state->game_state = nullptr;
        state->watching_overworld = 0;
        media_register_property_functions(state);

        // Every gfx entity goes but the map tiles, which outlive game states.
        core_array<u16> all;
        array_init(&all);
        core_array_resize(&all, ENTITY_ID_SPACE);
        u64 count = g_entity_api.entity_entity_manager_calc_all_entities(state->gfx_manager, all.data,
                                                                         ENTITY_ID_SPACE);
        // The call may report more entities than the buffer holds; the count is cut to the
        // buffer's size.
        if (count > ENTITY_ID_SPACE) count = ENTITY_ID_SPACE;
        u16 small[64];
        // This first call only learns the total through a 64-slot buffer; the second call fills a
        // buffer sized to that total, capped at the id space.
        const u64 tiles_total = map_tiles_component_system_get_entities(state->map_tiles, small, 64);
        if (tiles_total != 0 && count != 0) {
            core_array<u16> tiles;
            array_init(&tiles);
            const u64 room = tiles_total < ENTITY_ID_SPACE ? tiles_total : ENTITY_ID_SPACE;
            core_array_resize(&tiles, (u32)room);
            const u64 got = map_tiles_component_system_get_entities(state->map_tiles, tiles.data, room);
            const u64 n = got < room ? got : room;
            // One bit per possible u16 id, 8192 bytes; bit id&7 of byte id>>3 marks a tile.
            u8 is_tile[65536 / 8];
            std::memset(is_tile, 0, sizeof(is_tile));
            for (u64 i = 0; i < n; ++i)
                is_tile[tiles.data[i] >> 3] |= (u8)(1u << (tiles.data[i] & 7));
            // Compacts the non-tiles to the front in their order: all {3,7,9} with tile {7}
            // becomes {3,9} and count 2.
            u64 kept = 0;
            for (u64 i = 0; i < count; ++i) {
                const u16 id = all.data[i];
                if (!((is_tile[id >> 3] >> (id & 7)) & 1)) all.data[kept++] = id;
            }
            count = kept;
            array_free(&tiles);
        }
        g_entity_api.entity_entity_manager_destroy_entities(state->gfx_manager, all.data, count);
        // Committing right away makes the destroyed ids take effect before the despawn and the
        // table resets below.
        g_entity_api.entity_entity_manager_commit_pending(state->gfx_manager, 0);
        array_free(&all);
        // The overlays' wire boxes went with them; the next frame makes new ones.
        state->debug_overlays.tile_marker = 0;
        state->debug_overlays.block_marker = 0;
        // The map record is the game block: its cell and block arrays and the two words between them
        // are heap blocks that the despawn frees before it clears the record.
        map_record* map = &state->map;
        // The despawn gets the addresses of these four pointer slots, not the pointers alone, so
        // it can free each block and clear its slot.
        void* map_arrays[4] = {map->cells, map->reserved_words[0], map->reserved_words[1], map->blocks};
        const media_game_block game{
            {&map_arrays[0], &map_arrays[1], &map_arrays[2], &map_arrays[3]}, map, sizeof(*map)};
        media_despawn_family(state, &game);

        // These ids named entities destroyed above; a nonzero leftover would point at a dead or
        // reused id.
        state->camera_entity = 0;
        state->cursor_light_entity = 0;
        state->overworld_light_entities[0] = 0;
        state->overworld_light_entities[1] = 0;
        state->map_entity = 0;
        zero_array(&state->gfx_by_game);
        zero_array(&state->game_by_gfx);
        zero_array(&state->snapshot_previous.positions);
        zero_array(&state->snapshot_previous.rotations);
        zero_array(&state->snapshot_current.positions);
        zero_array(&state->snapshot_current.rotations);
        zero_array(&state->interpolated_bits);
        zero_array(&state->cull_dirty_bits);
        // The lists are emptied while their bit arrays were zeroed just above, so each list and
        // its bits stay in agreement.
        state->interpolated_entities.count = 0;
        state->cull_dirty_entities.count = 0;
        state->game_speed = 0x10000;
        // An empty bank makes gsync_apply_frames skip frames until enough time has been banked
        // again.
        state->sync_bank = 0;
        state->time_real = 0;
        state->time_game = 0;
        state->tick_blend = 0;
        state->pulse_phase = 0;
        state->slow_phase = 0;
        // Preview entities went with the rest.
        state->preview.spawned.count = 0;

        filter_ui_model_clear(&state->filter_model);
        // The map-size item initializes block culling again for the next map.
        g_entity_api.block_cull_component_system_deinitialize(state->block_cull);
    }
    // The active command and pending requests go even when no game state existed.
    command_ui_set_active_command(&state->command_ui, nullptr, nullptr, 0);
    // Requests of the game state that went get no answer.
    command_ui_clear_pending(&state->command_ui);
    trigger_simple_event(state, to_intro != 0 ? "ORFL_EVENT_INTRO" : "ORFL_EVENT_SCENARIO_LOADING");
}
