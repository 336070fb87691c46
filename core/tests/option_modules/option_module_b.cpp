/*
 * Registers the second option test module's two options and turns each exact long name into its
 * handle for the shared lookup; any other name returns null.
 */
#include <cstring>

#include "core/command_option.h"

COMMAND_OPTION_STATIC(module_b_list, 0, "beta-list", "Values of the second test module", 0, 2,
                      COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(module_b_count, 'b', "beta-count", "A number of the second test module", 0, 1,
                      COMMAND_OPTION_SIGNED);

command_option_handle* option_module_own_handle(const char* long_name) {
    if (std::strcmp(long_name, "beta-list") == 0) return &module_b_list;
    if (std::strcmp(long_name, "beta-count") == 0) return &module_b_count;
    return nullptr;
}
