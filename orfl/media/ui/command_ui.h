// The command UI: the player command armed for the next click, the request records it posts to the
// game library, the requests waiting for the game's answer, the order markers of the armed command
// and the input handler that aims and issues it.
#pragma once

#include "api/game_data.h"
#include "api/outside_types.h"
#include "api/sync_stream.h"
#include "core/array.h"
#include "km_sys/types.h"
#include "media/media_input.h"

struct media_ui_part;
struct selection_state;

// A request posted to the game and not answered yet. The record belongs to the game: its address
// is only compared, never read.
struct pending_command {
    const game_command_record* command;
    game_request_record* record;
};

// Three 16.16 coordinates, and three floats, of one preview item.
struct command_preview_position {
    gamefp xyz[3];
};
struct command_preview_floats {
    f32 xyz[3];
};

// The order markers of the armed command and the preview buffers the game fills every frame.
struct command_ui_markers {
    media_ui_part* media;
    core_array<u16> entities;      // presentation entity per marker, in preview order
    core_array<u64> marker_hashes; // entity file hash each marker was created from
    // Preview buffers, each sized to the preview's capacity.
    core_array<u16> preview_ids; // not read by the presentation
    core_array<command_preview_position> positions;
    core_array<command_preview_floats> preview_floats; // not read by the presentation
    core_array<u64> entity_file_hashes;
    core_array<u8> flags;
};

// The command UI of one media state; zero at construction.
struct command_ui_state {
    media_ui_part* media;
    const game_command_record* command; // the armed command, null when none
    u8 valid;                           // the game's verdict on the armed command
    game_request_record* record;        // the armed request (owned), null when none
    // Views into the armed record's payload; exactly one is set while a command is armed.
    i32* cell;            // kind 1: x, y
    u16* entity;          // kind 5
    i32* cells;           // kind 2: x1, y1, x2, y2
    u64* order;           // kind 6: the value count, the values follow
    const void* recipe;   // the recipe record of an armed "build"
    const void* building; // the building record with the recipe's key, null when none
    core_array<u8> texts; // display text at 0, second text at 4096
    u8 alt_down;
    u8 repeat;
    u8 first_corner_fixed;
    command_ui_markers markers;
    core_array<pending_command> pending;
};

// Unset cell coordinate of a request's target.
constexpr i32 COMMAND_NO_CELL = 0x7FFFFFFF;
// Target kinds of the game's command records.
enum command_target_kind : u32 {
    COMMAND_TARGET_NONE = 0,
    COMMAND_TARGET_CELL = 1,
    COMMAND_TARGET_AREA = 2,
    COMMAND_TARGET_TEXT = 4,
    COMMAND_TARGET_ENTITY = 5,
    COMMAND_TARGET_ORDER = 6,
};
// Characters an order built at arming takes; the order choice takes more (COMMAND_CHOICE_CAPACITY).
constexpr u64 COMMAND_ARM_CHARACTERS = 256;
// Room for the order choice's values.
constexpr u64 COMMAND_CHOICE_CAPACITY = 1024;

// ---- requests ----

// Arms `command` (a game command record) with `argc` values, or disarms when it is null or already
// armed.
void command_ui_set_active_command(command_ui_state* ui, const void* command, const property_value* args,
                                   u64 argc);
// Posts a copy of the armed record, keeps it as pending, raises ORFL_EVENT_COMMAND_DONE, disarms and
// re-arms when `repeat` is held. Does nothing when nothing is armed.
void command_ui_issue_command(command_ui_state* ui);
// One answer of the game: plays the select or reject sound for a pending request and forgets it.
void command_ui_on_command_result(command_ui_state* ui, game_request_record* record, u8 accepted);
bool command_ui_has_valid_target(command_ui_state* ui);
// Presentation entities tagged PLAYER_CHARACTER and CURRENTLY_SELECTED, at most `capacity`.
u64 command_ui_query_selected_characters(command_ui_state* ui, u16* ids, u64 capacity);
// The map cell and the 16.16 world position under the mouse cursor.
void command_ui_get_cursor_target(command_ui_state* ui, i32 cell[2], gamefp position[2]);
// Destroys the marker entities and empties the marker lists.
void command_ui_destroy_markers(command_ui_markers* markers);
// Writes `gamestate_word` into the record and posts PLAYFRONT_MSG_GAME_REQUEST with its address;
// the receiver owns the record from then on.
void media_post_game_request(game_request_record* record, u64 gamestate_word);
// The armed command, null when none.
const void* command_ui_active_command(const command_ui_state* ui);
// Forgets every pending request (their game state is gone; no answer will come).
void command_ui_clear_pending(command_ui_state* ui);
// Frees everything the command UI holds; the marker entities go with their world.
void command_ui_release(command_ui_state* ui);
// The values of an armed order, and their count; null and 0 for other kinds.
property_value* command_ui_order_values(const command_ui_state* ui, u64* count);

// ---- input ----

u8 command_ui_on_input(void* object, const u8* message_1, const u8* key, const u8* message_2, const u8* mouse,
                       const media_action_list* actions);
bool command_ui_on_mouse(command_ui_state* ui, const u8* mouse, const i32 cell[2], const gamefp position[2]);
// Result 0 nothing, 1 an order (name is a command name), 2 an event (name is an event name).
u32 command_ui_choose_order(command_ui_state* ui, const i32 cell[2], const gamefp position[2],
                            property_value* values, u64 capacity, u64* out_count, const char** out_name);
bool command_ui_update_modifiers(command_ui_state* ui, const u8* key);
bool command_ui_clamp_area(i32 cells[4], u32 width, u32 height);

// The pick the command input uses (the selection's picking); tests may point it elsewhere.
typedef u64 command_ui_pick_fn(selection_state* selection, u16* out, u64 max, u64 filter_tag,
                               u64 priority_tag);
extern command_ui_pick_fn* g_command_ui_pick;

// The frame's own command UI steps.
void command_ui_init(command_ui_state* ui, media_ui_part* state, debug_menu_context* menu);
void command_ui_update(command_ui_state* ui, f64 dt, i64 time);
