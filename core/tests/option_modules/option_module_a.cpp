/*
 * Registers the first option test module's options, one of them under a long name the program also
 * uses, and turns each exact long name into its handle for the shared lookup, null otherwise.
 */
#include <cstring>

#include "core/command_option.h"

COMMAND_OPTION_STATIC(module_a_level, 0, "alpha-level", "Level of the first test module", 0, 1,
                      COMMAND_OPTION_UNSIGNED);
COMMAND_OPTION_STATIC(module_a_verbose, 'v', "alpha-verbose", "A flag of the first test module", 0, 0,
                      COMMAND_OPTION_FLAG);
// Named like an option of the program, registered elsewhere: appended, never found by name.
COMMAND_OPTION_STATIC(module_a_shadow, 0, "shared-name", "Shadowed by the program's option", 0, 1,
                      COMMAND_OPTION_STRING);

command_option_handle* option_module_own_handle(const char* long_name) {
    if (std::strcmp(long_name, "alpha-level") == 0) return &module_a_level;
    if (std::strcmp(long_name, "alpha-verbose") == 0) return &module_a_verbose;
    // The shadow is reached through its handle here, not by name.
    if (std::strcmp(long_name, "shared-name") == 0) return &module_a_shadow;
    return nullptr;
}
