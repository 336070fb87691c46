// The six outliner placement options for tests: registered here when the process has none yet
// (the presentation registers them with its other options), and emptied between tests.
#pragma once

#include <string>

#include "core/command_option.h"
#include "orfl/media/ui/outliner.h"

// Indexed by outliner section; outliner_option(i) looks an option up by the name at i.
inline const char* const k_outliner_option_names[OUTLINER_SECTION_COUNT] = {
    "playfront-ol-alerts",    "playfront-ol-dwarves",     "playfront-ol-cave_missions",
    "playfront-ol-buildings", "playfront-ol-ow_missions", "playfront-ol-ow_locations"};

// The handle's option stays null when no option of that name is registered.
inline command_option_handle outliner_option(u64 i) {
    command_option_handle handle{nullptr};
    command_option_find(&handle, k_outliner_option_names[i]);
    return handle;
}

// Registers only the names still missing, so repeated calls add nothing; the handles are static so
// they outlive the call.
inline void outliner_options_ensure() {
    static command_option_handle registered[OUTLINER_SECTION_COUNT];
    for (u64 i = 0; i < OUTLINER_SECTION_COUNT; ++i)
        if (outliner_option(i).option == nullptr)
            command_option_register(&registered[i], 0, k_outliner_option_names[i], 0, 0, "outliner placement",
                                    0, 1, COMMAND_OPTION_STRING, __FILE__, __LINE__);
}

// For each registered option, takes its values and releases them, leaving it empty; unregistered
// names are skipped.
inline void outliner_options_clear() {
    for (u64 i = 0; i < OUTLINER_SECTION_COUNT; ++i) {
        command_option_handle handle = outliner_option(i);
        if (handle.option != nullptr) command_option_values_release(command_option_take_values(&handle));
    }
}

// The option's text, "" when it holds none.
inline std::string outliner_option_text(u64 i) {
    // Gives "" when the option is unregistered, has no string, or its string is null.
    command_option_handle handle = outliner_option(i);
    const char* text = nullptr;
    if (handle.option == nullptr || !command_option_try_get_string(&handle, &text) || text == nullptr)
        return "";
    return text;
}

// Sets a single value and releases what the set call returns; does nothing when the option is
// unregistered.
inline void outliner_option_set(u64 i, const char* text) {
    command_option_handle handle = outliner_option(i);
    const char* values[1] = {text};
    if (handle.option != nullptr)
        command_option_values_release(command_option_set_values_cstr(&handle, values, 1));
}
