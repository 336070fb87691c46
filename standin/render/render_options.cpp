// The option the settings screen's vertical sync switch is kept in.
#include "core/command_option.h"

COMMAND_OPTION_STATIC(render_option_vsync, 0, "render-vsync", "Enables/disables vertical sync", 0, 1,
                      COMMAND_OPTION_BOOL);
