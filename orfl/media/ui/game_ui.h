// Game interaction UI (lobby state, game requests, the inventory filter model, the command
// interface, selection, outliner, world feedback): what the presentation core calls of it.
#pragma once

#include "api/game_data.h"
#include "api/messages.h"
#include "core/array.h"
#include "core/bus.h"
#include "core/small_string.h"
#include "km_sys/types.h"
#include "media/media_input.h"
#include "orfl/media/ui/command_frame.h"
#include "orfl/media/ui/command_ui.h"
#include "orfl/media/ui/filter_model.h"
#include "orfl/media/ui/hover_tooltip.h"
#include "orfl/media/ui/lobby_state.h"
#include "orfl/media/ui/outliner.h"
#include "orfl/media/ui/selection.h"
#include "orfl/media/ui/tile_tooltip.h"
#include "orfl/media/ui/tooltip_entities.h"
#include "orfl/media/ui/world_feedback.h"

struct media_ui_part;

struct command_ui_state;
struct selection_state;
struct property_value;

// Carries a game_request_record address in payload word 0; the receiver owns the record.
