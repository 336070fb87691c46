// The game hosts the facilitator: it makes the object, fills its archive with the game's files and
// hands it to the presentation with the media configuration.
#pragma once

#include "facilitator/facilitator.h"

// Binds the facilitator's outside tables to the loaded ozk and localization modules, sets the
// object up (its archive holds the game's files) and creates it with no watched archive files.
void game_facilitator_create(facilitator_gamecore* f);
// At the game library's end: releases what the object holds (the presentation has stopped by then).
void game_facilitator_release();
