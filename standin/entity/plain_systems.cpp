// Systems of the entity stand-in that the presentation only creates and registers; they hold
// nothing. (SPAWN and MODIFIER: entity_media.cpp; CLASSIFICATION: modifier_systems.cpp;
// TRANSITION: transition_systems.cpp.)
#include "api/outside_types.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

using namespace entity_standin;

namespace {

struct plain_system {
    u64 reserved;
};

} // namespace

#define STANDIN_PLAIN_SYSTEM(prefix, name)                                                                   \
    KM_EXPORT void prefix##_create(const void*, entity_component_system* out) {                              \
        create_record(out, name, [] { return new plain_system(); });                                         \
    }                                                                                                        \
    KM_EXPORT void prefix##_destroy(entity_component_system* record) {                                       \
        delete context_of<plain_system>(record);                                                             \
        record->context = nullptr;                                                                           \
    }
STANDIN_PLAIN_SYSTEM(debug_name_system, "DEBUG_NAME_SYSTEM")
#undef STANDIN_PLAIN_SYSTEM
