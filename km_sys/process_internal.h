// Process helpers shared between the process sources; inside km_sys only.
#pragma once

// Starts argv (no shell, no pipes) and returns without waiting; false when it could not be started.
bool km_sys_spawn_detached(char* const* argv);
