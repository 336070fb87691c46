// What the game stand-in contributes to the settings: its log-book entries (records of its
// database, each with an option "gamestate-logbook-<name in lower case>" holding its display
// mode), and, on request, a report of option values at its end.
#pragma once

#include "km_sys/types.h"

struct standin_log_book_entry {
    const char* name;
    i32 display_mode; // 0..6
};
// One entry in mixed case: its option is still all lower case.
constexpr standin_log_book_entry STANDIN_LOG_BOOK_ENTRIES[] = {
    {"DWARF_DIED", 1},
    {"RESEARCH_COMPLETE", 3},
    {"Caravan_Arrived", 5},
};

// With --standin-game-report-options <name>..., one line "STANDIN game_options: name=value ..."
// (the first value, or <none> when the option holds none, <unknown> when nothing registered it).
// At an end by the bound (standin/common/summary_line.h) the options' lock is tried: false when it
// could not be had.
bool game_settings_report(bool at_bound = false);
