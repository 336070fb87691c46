// The camera system of the entity stand-in: identity matrices and the size it is given.
#include <cstring>

#include "api/outside_types.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

using namespace entity_standin;

// Holds the size last passed to camera_component_system_set_width_height.
struct camera_state {
    u32 width, height;
};

// The config argument is ignored.
KM_EXPORT void camera_component_system_create(const void*, entity_component_system* out) {
    create_record(out, "CAMERA_SYSTEM", [] { return new camera_state(); });
}

KM_EXPORT void camera_component_system_destroy(entity_component_system* record) {
    delete context_of<camera_state>(record);
    record->context = nullptr;
}

KM_EXPORT void camera_component_system_get_matrices(camera_component_system*, u16, f32* m1, f32* m2, f32* m3,
                                                    f32* m4, f32* m5, f32* m6) {
    f32* all[6] = {m1, m2, m3, m4, m5, m6};
    // Each non-null output gets a 4x4 identity of 16 floats (64 bytes): elements 0, 5, 10 and 15
    // are 1.
    for (f32* m : all) {
        if (m == nullptr) continue;
        std::memset(m, 0, 64);
        m[0] = m[5] = m[10] = m[15] = 1;
    }
}

KM_EXPORT void camera_component_system_set_width_height(camera_component_system* record, u16, u32 width,
                                                        u32 height) {
    camera_state* system = state_of<camera_state>(record);
    system->width = width;
    system->height = height;
}

KM_EXPORT bool camera_component_system_process_input(camera_component_system*, u16, u64, u64, u64, u64, u64,
                                                     u64) {
    // Always reports the input as not handled.
    return false;
}
