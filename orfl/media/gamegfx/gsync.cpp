// The sync pass: pacing, the dispatch over the item kinds, and the short kinds.
#include "orfl/media/gamegfx/gsync.h"

#include <cstring>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/dev_tools/dev_tools.h"
#include "orfl/media/gamegfx/entity_map.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/gamegfx/sync_pass.h"
#include "orfl/media/gamegfx/interpolation.h"
#include "orfl/media/gamegfx/map_sync.h"
#include "orfl/media/gamegfx/sync_reader.h"
#include "orfl/media/property/ui_property.h"
#include "orfl/media/world/world_render.h"

namespace {

// Applies each sync pass, one paced step per call, and implements the short item kinds.
// gsync_apply_frames spends one step from sync_bank, walks each frame's items, and dispatches on
// kind, either to the apply_* functions here or to gsync_* functions declared elsewhere. A
// game-state destroy returns at once, while a new map stops the pass after the current frame;
// otherwise the filter model is rebuilt and the gfx manager is committed. gsync_read_callback
// wraps the pass, commits both entity managers and runs the game pass. gsync_state_init sizes the
// id tables and bit arrays that the item handlers index, and gsync_state_free releases them.
void apply_debug_text(media_state* state, const u8* payload) {
    // Cleared on every item, so empty text or hidden gamestate messages leave the panel empty.
    debug_text_panel_clear(&state->debug_panel, "gamestate");
    const char* text = (const char*)payload;
    if (text[0] == 0 || !state->debug.show_gamestate_debug_msg) return;
    const char* line = text;
    for (;;) {
        const char* end = line;
        // Splits at newlines and skips empty lines: "ab\n\ncd" adds "ab" and "cd", each with
        // length 3, which counts the newline or terminator after the text.
        while (*end != 0 && *end != '\n')
            ++end;
        const u64 length = (u64)(end - line);
        if (length != 0) debug_text_panel_add_line(&state->debug_panel, "gamestate", line, length + 1);
        if (*end == 0) break;
        line = end + 1;
    }
}

// Any larger count is treated as damaged.
constexpr u64 GSYNC_MAX_DEBUG_LINES = 65536;

// Payload: a NUL-terminated set name, then a u64 line count and a u64 word whose nonzero value is
// passed to init_lines as an address; the lines follow.
void apply_debug_lines(media_state* state, const u8* payload) {
    const char* set_name = (const char*)payload;
    sync_reader r{payload + std::strlen(set_name) + 1};
    const u64 add_count = sync_read_u64(r);
    const u64 enable_flag = sync_read_u64(r);
    if (enable_flag != 0) {
        g_entity_api.debugline_component_system_init_lines(state->debug_lines, set_name,
                                                           (const u8*)(uintptr_t)enable_flag);
    }
    // Three cases: an oversized count changes nothing, a nonzero count adds lines, and zero resets
    // the set.
    if (add_count > GSYNC_MAX_DEBUG_LINES) {
        // No game sends that many lines in one tick: a damaged count, dropped whole.
        GSYNC_DROP("%lu debug lines in one item", add_count);
    } else if (add_count != 0) {
        g_entity_api.debugline_component_system_add_lines(state->debug_lines, set_name, r.cursor, add_count);
    } else {
        g_entity_api.debugline_component_system_reset_lines(state->debug_lines, set_name);
    }
}

// Payload: event hash, n u16 game ids, then m raw property values. The event gets m+1 arguments:
// first the ids as GAME-world entities, then the m values.
void apply_entity_event(media_state* state, const u8* payload) {
    sync_reader r{payload};
    const u64 event_hash = sync_read_u64(r);
    const u64 n = sync_read_u64(r);
    if (n > ENTITY_ID_SPACE) {
        GSYNC_DROP("SYNC_ENTITY_EVENT with %lu ids", (u64)n);
        return;
    }
    // The ids may start at any byte; the value points at an aligned copy while the event runs.
    core_array<u16> ids;
    array_init(&ids);
    core_array_resize(&ids, (u32)n);
    if (n != 0) std::memcpy(ids.data, sync_skip_u16s(r, n), n * 2);
    const u64 m = sync_read_u64(r);
    if (m > ENTITY_ID_SPACE) {
        GSYNC_DROP("SYNC_ENTITY_EVENT with %lu values", (u64)m);
        array_free(&ids);
        return;
    }
    core_array<property_value> args;
    array_init(&args);
    core_array_resize(&args, (u32)(m + 1));
    // Only the first slot is zeroed; the m slots after it are overwritten by the copy below.
    std::memset((void*)args.data, 0, sizeof(property_value));
    property_value_set_entities(&args.data[0], ids.data, ENTITY_WORLD_GAME, n);
    if (m != 0) std::memcpy((void*)(args.data + 1), r.cursor, m * sizeof(property_value));
    g_entity_api.event_component_system_trigger_event_hash(state->events, event_hash, args.data, m + 1);
    array_free(&args);
    array_free(&ids);
}

// Payload: a raw hashed_name, a u16 game id and a u8 add flag.
void apply_entity_tag(media_state* state, const u8* payload) {
    sync_reader r{payload};
    hashed_name tag;
    std::memcpy(&tag, r.cursor, sizeof(tag));
    r.cursor += sizeof(tag);
    const u16 game_id = sync_read_u16(r);
    const u8 add = sync_read_u8(r);
    const u16 gfx = gsync_gfx_of(state, game_id);
    // A game id with no presentation entity is ignored.
    if (gfx == 0) return;
    if (add != 0) {
        g_entity_api.tag_component_system_tag_entities(state->tags, &tag, &gfx, 1);
    } else {
        g_entity_api.tag_component_system_untag_entities(state->tags, &tag, &gfx, 1);
    }
    // Hashed once, over the 22 characters of the name; adding or removing this tag marks the
    // entity's culling dirty.
    static const u64 overworld_hash = km_hash("CURRENTLY_IN_OVERWORLD", 22);
    if (tag.hash == overworld_hash)
        entity_list_append(&state->cull_dirty_entities, &state->cull_dirty_bits, gfx);
}

// Payload: a u16 game id, a u64 n, then n entries of 4 colour bytes and a slot byte. Colours sit
// stride per entity: stride 4, gfx 10, slot 2 writes word 42.
void apply_entity_color(media_state* state, const u8* payload) {
    sync_reader r{payload};
    const u16 game_id = sync_read_u16(r);
    const u64 n = sync_read_u64(r);
    const u16 gfx = gsync_gfx_of(state, game_id);
    // Returning here leaves the entries unread, which is harmless because each item has its own
    // payload.
    if (gfx == 0) return;
    u32 stride = 0;
    void* unused = nullptr;
    u32* colours = g_entity_api.color_component_system_access_color_buffer(state->colors, &unused, &stride);
    for (u64 i = 0; i < n; ++i) {
        u8 rgba[4];
        std::memcpy(rgba, r.cursor, 4);
        r.cursor += 4;
        const u8 slot = sync_read_u8(r);
        // The cursor has already passed the bad entry, so the entries after it stay in step.
        if (slot >= stride) {
            GSYNC_DROP("SYNC_ENTITY_COLOR slot %u of game_e %u (slots per entity %u)", (u32)slot,
                       (u32)game_id, stride);
            continue;
        }
        std::memcpy(colours + (u64)gfx * stride + slot, rgba, 4);
    }
    // Marked for update even when every entry was dropped.
    g_entity_api.color_component_system_mark_update_entities(state->colors, &gfx, 1);
}

// Unlike the entity event, no id list comes first; the event gets exactly the m values.
void apply_event(media_state* state, const u8* payload) {
    sync_reader r{payload};
    const u64 event_hash = sync_read_u64(r);
    const u64 m = sync_read_u64(r);
    if (m > ENTITY_ID_SPACE) {
        GSYNC_DROP("SYNC_EVENT with %lu values", (u64)m);
        return;
    }
    // The values may start at any byte; the event system gets them aligned.
    core_array<property_value> args;
    array_init(&args);
    core_array_resize(&args, (u32)m);
    if (m != 0) std::memcpy((void*)args.data, r.cursor, m * sizeof(property_value));
    g_entity_api.event_component_system_trigger_event_hash(state->events, event_hash, args.data, m);
    array_free(&args);
}

void apply_map_size(media_state* state, const u8* payload) {
    sync_reader r{payload};
    const u32 width = sync_read_u32(r);
    const u32 height = sync_read_u32(r);
    // Culling works in 16-cell blocks and integer division drops the rest: a width of 100 gives 6
    // blocks.
    g_entity_api.block_cull_component_system_initialize(state->block_cull, width / 16, height / 16);
    const f32 x = (f32)width * 0.5f;
    const f32 y = (f32)height * 0.5f;
    // Only x and y are centred; z is unchanged. Setting desired_eye too keeps the camera from
    // moving off the new centre.
    state->camera.eye[0] = x;
    state->camera.eye[1] = y;
    state->camera.desired_eye[0] = x;
    state->camera.desired_eye[1] = y;
}

void apply_camera_position(media_state* state, const u8* payload) {
    vector3 v;
    gamefp3_to_vector3(&v, payload);
    const f32 point[3] = {v.x, v.y, v.z};
    // Eye and desired eye both take the point, so the camera jumps there rather than moving toward
    // it.
    std::memcpy(state->camera.eye, point, sizeof(point));
    std::memcpy(state->camera.desired_eye, point, sizeof(point));
}

void apply_anim_start(media_state* state, const u8* payload) {
    sync_reader r{payload};
    const u16 gfx = gsync_gfx_of(state, sync_read_u16(r));
    if (gfx == 0) return;
    anim2d_play_request request;
    sync_read_anim_request(r, &request);
    anim2d_component_system_start_animations(state->anim2d, &gfx, &request, 1);
}

void apply_anim_time(media_state* state, const u8* payload) {
    sync_reader r{payload};
    const u16 gfx = gsync_gfx_of(state, sync_read_u16(r));
    // The time is read before the id check, though a missing entity discards it.
    const f64 time = sync_read_f64(r);
    if (gfx == 0) return;
    anim2d_component_system_set_time(state->anim2d, gfx, time);
}

void apply_attach_update(media_state* state, const u8* payload) {
    sync_reader r{payload};
    const u16 gfx = gsync_gfx_of(state, sync_read_u16(r));
    const u64 joint_hash = sync_read_u64(r);
    const u16 value = sync_read_u16(r);
    if (gfx == 0) return;
    attach_component_system_update_entity(state->attach, gfx, joint_hash, value);
}

// Payload: n, then n u16 game ids, then n flag bytes, of which only bit 7 counts: 0x80 flips, 0x7F
// does not.
void apply_flip_x(media_state* state, const u8* payload) {
    sync_reader r{payload};
    const u64 n = sync_read_u64(r);
    if (n > ENTITY_ID_SPACE) {
        GSYNC_DROP("SYNC_ENTITY_FLIP_X with %lu ids", (u64)n);
        return;
    }
    const u8* ids = sync_skip_u16s(r, n);
    const u8* flags = sync_skip_bytes(r, n);
    for (u64 i = 0; i < n; ++i) {
        const u16 gfx = gsync_gfx_of(state, sync_u16_at(ids, i));
        if (gfx == 0) continue;
        const u8 flip = (flags[i] >> 7) & 1;
        transform_component_system_set_flip_x(state->transform, &gfx, 1, &flip);
    }
}

// Each entry is 16 bytes: a u64 request-record address, a u8 accepted flag and seven skipped
// bytes.
void apply_command_results(media_state* state, const u8* payload) {
    sync_reader r{payload};
    const u64 n = sync_read_u64(r);
    for (u64 i = 0; i < n; ++i) {
        const u64 record = sync_read_u64(r);
        const u8 accepted = sync_read_u8(r);
        sync_skip_bytes(r, 7);
        command_ui_on_command_result(&state->command_ui, (game_request_record*)(uintptr_t)record, accepted);
    }
}

void apply_map_flag_table(media_state* state, const u8* payload) {
    sync_reader r{payload};
    const u64 n = sync_read_u64(r);
    if (n > ENTITY_ID_SPACE) {
        GSYNC_DROP("SYNC_MAP_FLAG_TABLE with %lu entries", (u64)n);
        return;
    }
    // Three parallel byte arrays in the order values, rows, columns; the call below takes columns
    // before rows.
    const u8* values = sync_skip_bytes(r, n);
    const u8* rows = sync_skip_bytes(r, n);
    const u8* columns = sync_skip_bytes(r, n);
    // The map system skips the entries outside its table; they are only logged here. The row and
    // column bytes are signed.
    u64 kept = 0;
    for (u64 i = 0; i < n; ++i) {
        // Byte 0xFF reads as -1, not 255.
        const i32 row = (i8)rows[i], column = (i8)columns[i];
        if (map_flag_table_holds(column, row)) {
            ++kept;
            continue;
        }
        GSYNC_DROP("SYNC_MAP_FLAG_TABLE entry at row %i column %i", row, column);
    }
    // The whole table goes to the map system, outside entries included, but only when at least one
    // entry fits.
    if (kept != 0) map_component_system_set_flag_table(state->map_system, values, columns, rows, n);
}

} // namespace

// Both id tables get one u16 per id, all zero, where zero means no mapping; the bit arrays get one
// bit per u16 id.
void gsync_state_init(media_state* state) {
    core_array<u16>* maps[2] = {&state->gfx_by_game, &state->game_by_gfx};
    for (core_array<u16>* map : maps) {
        core_array_resize(map, ENTITY_ID_SPACE);
        std::memset(map->data, 0, (u64)ENTITY_ID_SPACE * 2);
    }
    bit_array_resize(&state->interpolated_bits, 65536, 0);
    bit_array_resize(&state->cull_dirty_bits, 65536, 0);
    transform_snapshot_reset(&state->snapshot_previous);
    transform_snapshot_reset(&state->snapshot_current);
}

void gsync_state_free(media_state* state) {
    array_free(&state->gfx_by_game);
    array_free(&state->game_by_gfx);
    array_free(&state->interpolated_entities);
    array_free(&state->interpolated_bits);
    array_free(&state->cull_dirty_entities);
    array_free(&state->cull_dirty_bits);
    array_free(&state->changed_blocks);
    transform_snapshot_free(&state->snapshot_previous);
    transform_snapshot_free(&state->snapshot_current);
    map_snapshot_free(&state->map);
}

u64 gsync_read_callback(void* user, const sync_frame* const* frames, u64 count) {
    gsync_read_user* u = (gsync_read_user*)user;
    media_state* state = u->state;
    // Commits and the game pass run even when no frame was consumed.
    const u64 consumed = gsync_apply_frames(state, u->time, frames, count);
    g_entity_api.entity_entity_manager_commit_pending(state->gfx_manager, 0);
    g_entity_api.entity_entity_manager_commit_pending(state->ui_manager, 0);
    media_game_pass(state);
    return consumed;
}

// Spends one step per call, however many frames are applied: with 2.5 steps banked, two calls
// apply frames and the third returns 0. The result is the number of frames consumed.
u64 gsync_apply_frames(media_state* state, i64 time, const sync_frame* const* frames, u64 count) {
    if (state->sync_bank < GSYNC_STEP_SECONDS || count == 0) return 0;
    state->sync_bank -= GSYNC_STEP_SECONDS;
    bool stop = false;
    for (u64 i = 0; i < count; ++i) {
        const sync_frame* frame = frames[i];
        for (u32 k = 0; k < frame->item_count; ++k) {
            const sync_item item = frame->items[k];
            const u16 kind = sync_item_kind(item);
            // Each item gives a kind and an offset into its frame's payload area.
            const u8* payload = frame->payload_base + sync_item_offset(item);
            switch (kind) {
            case SYNC_GAMESTATE_CREATE:
                gsync_gamestate_create(state, payload);
                break;
            case SYNC_GAMESTATE_CREATE_COMPLETE:
                gsync_gamestate_create_complete(state);
                break;
            case SYNC_GAMESTATE_DESTROY:
                // Ends the pass at once: no further items, frames or closing commit.
                gsync_gamestate_destroy(state, payload);
                // The frame being read counts as consumed, so the caller does not offer it again.
                return i + 1;
            case SYNC_DEBUG_TEXT:
                apply_debug_text(state, payload);
                break;
            case SYNC_DEBUG_LINES:
                apply_debug_lines(state, payload);
                break;
            case SYNC_GAME_SPEED: {
                sync_reader r{payload};
                // Stored as read; nothing here checks the value.
                state->game_speed = sync_read_u32(r);
                break;
            }
            case SYNC_ENTITY_CREATE:
                gsync_entity_create(state, payload, time);
                break;
            case SYNC_ENTITY_DESPAWN:
                // The flag tells a true despawn (true) from a desync (false).
                gsync_entity_despawn(state, payload, true);
                break;
            case SYNC_ENTITY_DESYNC:
                gsync_entity_despawn(state, payload, false);
                break;
            case SYNC_ENTITY_POSITIONS:
                gsync_entity_positions(state, payload);
                break;
            case SYNC_ENTITY_ROTATIONS:
                gsync_entity_rotations(state, payload);
                break;
            case SYNC_ENTITY_FLIP_X:
                apply_flip_x(state, payload);
                break;
            case SYNC_ENTITY_TRANSFORMS:
                gsync_entity_transforms(state, payload);
                break;
            case SYNC_ENTITY_ENABLE:
                gsync_entity_enable(state, payload, time);
                break;
            case SYNC_ENTITY_ENABLE_CHILDREN:
                gsync_entity_enable_children(state, payload, time);
                break;
            case SYNC_ENTITY_PARENT:
                gsync_entity_parent(state, payload);
                break;
            case SYNC_ENTITY_EVENT:
                apply_entity_event(state, payload);
                break;
            case SYNC_ENTITY_TAG:
                apply_entity_tag(state, payload);
                break;
            case SYNC_ENTITY_COLOR:
                apply_entity_color(state, payload);
                break;
            case SYNC_EVENT:
                apply_event(state, payload);
                break;
            case SYNC_MAP_SIZE:
                apply_map_size(state, payload);
                break;
            case SYNC_MAP_NEW:
                // Kept or dropped, a new map ends the pass: the frames after it wait for the next one.
                gsync_map_new(state, payload);
                stop = true;
                break;
            case SYNC_MAP_BLOCK:
                gsync_map_block(state, payload);
                break;
            case SYNC_CAMERA_POSITION:
                apply_camera_position(state, payload);
                break;
            case SYNC_ANIM_START:
            case SYNC_ANIM_START_2:
                apply_anim_start(state, payload);
                break;
            case SYNC_ANIM_TIME:
                apply_anim_time(state, payload);
                break;
            case SYNC_ATTACH_UPDATE:
                apply_attach_update(state, payload);
                break;
            case SYNC_DEBUG_MENU_ITEMS: {
                sync_reader r{payload};
                const u32 length = sync_read_u32(r);
                // Payload: a u32 count, then that many remote bool items.
                debuginator_ui_add_remote_bool_items((const debug_remote_bool_item*)r.cursor, (i32)length,
                                                     state->debug_menu.context);
                break;
            }
            case SYNC_COMMAND_RESULTS:
                apply_command_results(state, payload);
                break;
            case SYNC_TRANSFORMS_COMMIT:
                gsync_transforms_commit(state);
                break;
            case SYNC_MAP_FLAG_TABLE:
                apply_map_flag_table(state, payload);
                break;
            default:
                break; // SYNC_NONE and kinds past the last
            }
        }
        // The rest of the frame's items after a new map were still applied; only later frames
        // wait.
        if (stop) {
            count = i + 1;
            break;
        }
    }
    // Runs after every pass that reaches here; the destroy path returns before it.
    filter_ui_model_rebuild(&state->filter_model, state->game_state);
    g_entity_api.entity_entity_manager_commit_pending(state->gfx_manager, time);
    return count;
}
