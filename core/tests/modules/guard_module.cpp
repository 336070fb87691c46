// Asks this module's own copy of the core library to bound the end, as the window loop does when it
// gives up on its render thread: the module may be unloaded while that end is still bounded.
#include "core/module.h"
#include "core/reactor.h"

KM_EXPORT void tm_guard_end_within_a_bound(i32 exit_code) {
    reactor_end_within_a_bound(g_core, exit_code);
}
