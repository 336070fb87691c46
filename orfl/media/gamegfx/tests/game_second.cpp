// A second game library for the rebinding tests: the game-entity names as the game stand-in has
// them, with one function that answers differently, and a start that loads the presentation but
// offers it no component-builder receiver.
#include "km_sys/types.h"

namespace {
const char* const g_dependencies[] = {"playfront", nullptr};
}

KM_EXPORT void km_init(u64, u8, const char* const** dependencies) {
    *dependencies = g_dependencies;
}

// The game stand-in answers entity + 1.
KM_EXPORT u16 faction_system_get_faction_entity_for_entity(void*, u16 entity) {
    return (u16)(entity + 2);
}
