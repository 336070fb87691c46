// Game interaction UI (lobby state, game requests, the inventory filter model, the command
// interface, selection, outliner, world feedback): what the presentation core calls of it.
#pragma once

#include "api/game_data.h"
#include "core/array.h"
#include "core/bus.h"
#include "core/small_string.h"
#include "km_sys/types.h"
#include "media/media_input.h"
#include "orfl/media/ui/command_ui.h"
#include "orfl/media/ui/filter_model.h"
#include "orfl/media/ui/hover_tooltip.h"
#include "orfl/media/ui/lobby_state.h"
#include "orfl/media/ui/outliner.h"
#include "orfl/media/ui/selection.h"
#include "orfl/media/ui/tile_tooltip.h"
#include "orfl/media/ui/tooltip_entities.h"

struct media_state;

struct command_ui_state;
struct selection_state;
struct property_value;

// Carries a game_request_record address in payload word 0; the receiver owns the record.
constexpr u32 PLAYFRONT_MSG_GAME_REQUEST = PLAYFRONT_MSG_GROUP | 1u;

// The armed command's display text and second text (each possibly empty), which its tooltip shows.
void command_ui_get_texts(command_ui_state* ui, const char** first, const char** second);

void world_feedback_register_listeners(media_state* state);

// Fakes only: what the calls above were asked, in order.
struct game_ui_fake_log {
    u32 command_ui_inits;
    u32 command_ui_updates;
    u32 feedback_registrations;
};
extern game_ui_fake_log g_game_ui_fake;
// Clears the log.
void game_ui_fake_reset();
