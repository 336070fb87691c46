// The property functions whose families are not built yet: each answers none and is counted.
#include <atomic>

#include "orfl/media/property/property_handlers.h"

namespace {
std::atomic<u64> g_pending_calls{0};
} // namespace

u64 property_pending_calls(void) {
    return g_pending_calls.load(std::memory_order_relaxed);
}

u64 property_pending_call(property_chain_call* call) {
    g_pending_calls.fetch_add(1, std::memory_order_relaxed);
    if (call != nullptr && call->result != nullptr) {
        *call->result = property_value{};
        call->result->type = 1;
    }
    return 0;
}

#define PROPERTY_PENDING(name)                                                                               \
    u64 property_fn_##name(property_chain_call* call) {                                                      \
        return property_pending_call(call);                                                                  \
    }

// clang-format off
PROPERTY_PENDING(WINDOW_MODE_OPTIONS)
PROPERTY_PENDING(GAME_VERSION)
PROPERTY_PENDING(TRIGGER_SOUND)
PROPERTY_PENDING(SET_BUS_VOLUME)
PROPERTY_PENDING(SET_VCA_VOLUME)
PROPERTY_PENDING(BIOME_FROM_POS)
PROPERTY_PENDING(MATERIAL_FROM_POS)
PROPERTY_PENDING(AUDIO_SET_VIEW)
PROPERTY_PENDING(AUDIO_PRESENCE)
PROPERTY_PENDING(CAMERA_MOVE_TO_JOB)
PROPERTY_PENDING(TUTORIAL_ENABLED)
PROPERTY_PENDING(REFRESH_SETTINGS)
PROPERTY_PENDING(RESET_KEYBINDS)
PROPERTY_PENDING(CHECK_DOUBLE_BIND)
PROPERTY_PENDING(APPLY_SETTINGS)
PROPERTY_PENDING(DO_EXIT_TO_DESKTOP)
PROPERTY_PENDING(LOGBOOK_OPTIONS)
PROPERTY_PENDING(IN_POWERSAVE_MODE)
PROPERTY_PENDING(LIGHT_SET_RADIUS)
PROPERTY_PENDING(LIGHT_SET_INTENSITY)
PROPERTY_PENDING(ANIM_EVENT_IS_EVENT)
PROPERTY_PENDING(ANIM_EVENT_IS_NAME)
PROPERTY_PENDING(ANIM_EVENT_ENTITY)
PROPERTY_PENDING(ANIMATION)
// clang-format on
