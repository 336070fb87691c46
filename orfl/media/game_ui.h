// Game interaction UI (lobby state, game requests, the inventory filter model, the command
// interface, selection, outliner, world feedback): what the presentation core calls of it.
#pragma once

#include "api/game_data.h"
#include "core/array.h"
#include "core/bus.h"
#include "core/small_string.h"
#include "km_sys/types.h"
#include "media/media_input.h"
#include "orfl/media/ui/filter_model.h"
#include "orfl/media/ui/lobby_state.h"
#include "orfl/media/ui/outliner.h"

struct media_state;

struct command_ui_state;
struct selection_state;
struct property_value;

// Carries a game_request_record address in payload word 0; the receiver owns the record.
constexpr u32 PLAYFRONT_MSG_GAME_REQUEST = PLAYFRONT_MSG_GROUP | 1u;

// Writes target into the record and posts PLAYFRONT_MSG_GAME_REQUEST; the game owns the record after.
void media_post_game_request(game_request_record* record, u64 target);

void command_ui_init(command_ui_state* ui, media_state* state);
void command_ui_update(command_ui_state* ui, f64 dt, i64 time);
bool command_ui_has_valid_target(command_ui_state* ui);
void command_ui_set_active_command(command_ui_state* ui, const void* command, const property_value* args,
                                   u64 count);
void command_ui_on_command_result(command_ui_state* ui, game_request_record* record, u8 accepted);
// The armed command (the game's command record), null when none is armed.
const void* command_ui_active_command(const command_ui_state* ui);
u8 command_ui_on_input(void* object, const u8* message_1, const u8* key, const u8* message_2, const u8* mouse,
                       const media_action_list* actions);

void selection_select(selection_state* selection, const u16* gfx_ids, u64 count);
void selection_deselect_all(selection_state* selection);
u8 selection_on_input(void* object, const u8* message_1, const u8* key, const u8* message_2, const u8* mouse,
                      const media_action_list* actions);
void selection_debug_init(selection_state* selection, media_state* state);
void selection_debug_update(selection_state* selection, f64 dt, i64 time);

// Hover and tooltip layout, driven by the frame passes.
void hover_tooltip_update(void* hover_selection, const char* const* query_names, u64 count);
void tooltip_entities_update(void* tooltip, f64 frame_seconds, i32 pointer_x, i32 pointer_y, u8 input_active,
                             i32 width, i32 height, const char* const* query_names, u64 count);

void world_feedback_register_listeners(media_state* state);

// Fakes only: what the calls above were asked, in order.
struct game_ui_fake_log {
    u32 game_requests;
    game_request_record* last_request;
    u64 last_request_target;
    u32 command_ui_inits;
    u32 command_ui_updates;
    u32 set_active_commands;
    const void* active_command; // arming the armed command again disarms it
    u64 last_command_arg_count;
    u32 last_command_arg0_type_hash;
    u64 last_command_arg0_payload;
    u32 command_results;
    game_request_record* last_result_record;
    u8 last_result_accepted;
    u32 selects;
    u32 deselect_alls;
    u32 feedback_registrations;
    u32 selection_debug_inits;
    u32 selection_debug_updates;
};
extern game_ui_fake_log g_game_ui_fake;
// Frees the requests the fake kept (the game would own them) and clears the log.
void game_ui_fake_reset();

// The two tooltip entities (background and text) under the tooltip layer of the UI world.
struct media_ui_world;
void tooltip_entities_create(void* tooltip, media_ui_world* ui_world, const char* background_entity,
                             const char* text_entity, u16 layer);
