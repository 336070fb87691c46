// The presentation's debug settings that the game library holds for it: the game keeps the
// address it was handed and gives it back.
#include <atomic>

#include "api/outside_types.h"
#include "km_sys/types.h"

namespace {
std::atomic<void*> g_shared_settings{nullptr};
} // namespace

KM_EXPORT void main_main_set_debuginator_shared_settings(game_main*, void* settings) {
    g_shared_settings.store(settings, std::memory_order_release);
}

// Null until the presentation handed its record over.
KM_EXPORT void* main_main_get_debuginator_shared_settings(game_main*) {
    return g_shared_settings.load(std::memory_order_acquire);
}
