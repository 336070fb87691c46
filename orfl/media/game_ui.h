// Game interaction UI (lobby state, game requests, the inventory filter model, the command
// interface, selection, outliner, world feedback): what the presentation core calls of it.
#pragma once

#include "api/game_data.h"
#include "core/array.h"
#include "core/bus.h"
#include "core/small_string.h"
#include "km_sys/types.h"
#include "media/media_input.h"
#include "orfl/media/ui/world_feedback.h"

struct media_state;

// The online lobby as the networking module reports it. The lobby property functions read the
// fields by position. There is a lobby exactly when owner is not 0.
struct lobby_state {
    small_string lobby_name;
    core_array<u64> users; // member ids
    u64 owner;
    u64 local_user;
};
struct filter_ui_model;
struct command_ui_state;
struct selection_state;
struct property_value;

// Carries a game_request_record address in payload word 0; the receiver owns the record.
constexpr u32 PLAYFRONT_MSG_GAME_REQUEST = PLAYFRONT_MSG_GROUP | 1u;

bool lobby_state_on_event(lobby_state* lobby, const bus_message* message);
// Writes target into the record and posts PLAYFRONT_MSG_GAME_REQUEST; the game owns the record after.
void media_post_game_request(game_request_record* record, u64 target);

void filter_ui_model_init(filter_ui_model* model, media_state* state);
void filter_ui_model_rebuild(filter_ui_model* model, void* game_state);
void filter_ui_model_remove_entities(filter_ui_model* model, const u16* game_ids, u64 count);
void filter_ui_model_clear(filter_ui_model* model);
void filter_ui_model_destroy(filter_ui_model* model);
// The row list of the filter panel `ui_entity_id` (always a valid list in *result); collapsing a row;
// the panel's settings to and from the clipboard.
void filter_ui_get_list(filter_ui_model* model, u16 ui_entity_id, property_value* result);
void filter_ui_toggle_minimized(filter_ui_model* model, void* row);
void filter_ui_copy_settings(filter_ui_model* model, u16 ui_entity_id);
void filter_ui_paste_settings(filter_ui_model* model, u16 ui_entity_id);
bool filter_ui_can_paste_settings(filter_ui_model* model, u16 ui_entity_id);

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

void outliner_refresh(media_state* state, u8 flag);

// Fakes only: what the calls above were asked, in order.
struct game_ui_fake_log {
    u32 lobby_events;
    u32 game_requests;
    game_request_record* last_request;
    u64 last_request_target;
    u32 filter_rebuilds;
    void* last_rebuild_game_state;
    u32 filter_removes;
    u64 filter_removed_total;
    u32 filter_clears;
    u32 command_ui_inits;
    u32 command_ui_updates;
    u32 set_active_commands;
    const void* active_command; // arming the armed command again disarms it
    u64 last_command_arg_count;
    u32 last_command_arg0_type_hash;
    u64 last_command_arg0_payload;
    u32 filter_get_lists;
    u32 filter_copies;
    u32 filter_pastes;
    u16 last_filter_ui_entity;
    bool filter_can_paste;   // what filter_ui_can_paste_settings answers
    const void* filter_list; // the rows filter_ui_get_list hands out (count filter_list_count)
    u16 filter_list_count;
    u32 command_results;
    game_request_record* last_result_record;
    u8 last_result_accepted;
    u32 selects;
    u32 deselect_alls;
    u32 outliner_refreshes;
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
