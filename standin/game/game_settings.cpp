// The game's log-book options and the option report of the game stand-in.
#include "standin/game/game_settings.h"

#include <string>

#include "core/command_option.h"
#include "core/reactor.h"
#include "standin/common/summary_line.h"

COMMAND_OPTION_STATIC(game_option_logbook_dwarf_died, 0, "gamestate-logbook-dwarf_died",
                      "Display mode of the log-book entry DWARF_DIED", 0, 1, COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(game_option_logbook_research_complete, 0, "gamestate-logbook-research_complete",
                      "Display mode of the log-book entry RESEARCH_COMPLETE", 0, 1, COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(game_option_logbook_caravan_arrived, 0, "gamestate-logbook-caravan_arrived",
                      "Display mode of the log-book entry Caravan_Arrived", 0, 1, COMMAND_OPTION_STRING);

COMMAND_OPTION_STATIC(standin_game_option_report_options, 0, "standin-game-report-options",
                      "Options whose values the game stand-in reports at its end", 0, 2,
                      COMMAND_OPTION_STRING);

// Takes the options' mutex for the whole report, so the names and values it reads come from one
// consistent state. At an end by the bound the lock is only tried, and a failed try returns false
// with no line printed.
bool game_settings_report(bool at_bound) {
    // Recursive: the option calls below take it again.
    standin_summary_thread_mutex options{g_core != nullptr ? g_core->option_mutex : nullptr};
    const standin_summary_lock lock(options, at_bound);
    if (!lock.held()) return false;
    // Each value of this option is one option name to report. When no names were given, nothing is
    // printed and the call still counts as done.
    const u32 count = command_option_get_count(&standin_game_option_report_options);
    if (count == 0) return true;
    std::string line = "STANDIN game_options:";
    for (u32 i = 0; i < count; ++i) {
        const char* name =
            small_string_cstr(command_option_get_value(&standin_game_option_report_options, i));
        command_option_handle handle{};
        command_option_find(&handle, name);
        const char* value = "<unknown>";
        if (handle.option != nullptr && !command_option_try_get_string(&handle, &value)) value = "<none>";
        line.append(" ").append(name).append("=").append(value);
    }
    // The whole line is built first and printed in a single call.
    standin_summary_line("%s\n", line.c_str());
    return true;
}
