// The presentation's debug-setting record, handed to the game and handed back on request.
#include <atomic>

#include "api/outside_types.h"
#include "km_sys/types.h"

namespace {

std::atomic<void*> g_settings{nullptr};

} // namespace

KM_EXPORT void main_main_set_debuginator_shared_settings(game_main*, void* settings) {
    g_settings.store(settings);
}

// Null until the presentation handed its record over.
KM_EXPORT void* main_main_get_debuginator_shared_settings(game_main*) {
    return g_settings.load();
}
