// The option the settings screen's language choice is kept in.
#include "core/command_option.h"

COMMAND_OPTION_STATIC(localization_option_language, 0, "localization-language", "Sets the language", 0, 1,
                      COMMAND_OPTION_STRING);
