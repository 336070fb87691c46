// The game hosts the facilitator: it makes the object, fills its archive with the game's files and
// hands it to the presentation with the media configuration. Given a run folder (the option
// `working-dir`), the game also keeps two archive files there that the facilitator watches: its
// scripts and its sounds.
#pragma once

#include "facilitator/facilitator.h"
#include "km_sys/types.h"

// The watched archives, in the root the facilitator searches ("danger_zone/" of the run folder).
constexpr const char* GAME_FACILITATOR_SCRIPT_ARCHIVE = "game.ozk";
constexpr const char* GAME_FACILITATOR_SOUND_ARCHIVE = "sounds.ozk";
// The script targets of the script archive: one compile each at the first run of a session. The
// reload changes the walker's script only: one more compile, for that target.
constexpr u64 GAME_FACILITATOR_SCRIPT_TARGETS = 2;
constexpr u64 GAME_FACILITATOR_RELOAD_COMPILES = 1;

struct game_facilitator_report {
    u64 watched;        // archive files watched
    u64 mounted;        // of those, mounted now
    u64 script_targets; // targets with loaded bitcode
    u64 reloads;        // reload_archives calls
};

// Binds the facilitator's outside tables to the loaded ozk and localization modules, sets the
// object up (its archive holds the game's files) and creates it: over the run folder's archive
// files when one is given, else with no watched archive files.
void game_facilitator_create(facilitator_gamecore* f);
// With a run folder: rewrites the sound archive and, with the walker's script changed, the script
// archive, and runs the asset build (one program that succeeds), which remounts the changed
// archives. False without a run folder.
bool game_facilitator_reload(facilitator_gamecore* f);
void game_facilitator_get_report(game_facilitator_report* out);
// At the game library's end: releases what the object holds (the presentation has stopped by then).
void game_facilitator_release();
