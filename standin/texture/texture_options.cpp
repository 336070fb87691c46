// The option the settings screen's low-resolution texture switch is kept in.
#include "core/command_option.h"

COMMAND_OPTION_STATIC(texture_option_skip_mip, 0, "texture-skip-mip",
                      "Skips the largest mip level of textures", 0, 1, COMMAND_OPTION_BOOL);
