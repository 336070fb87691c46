// Getters of the animation system that the attachment system calls, until it is built: nothing
// to report.
#include "orfl/media/bounding.h"
#include "orfl/media/entity_render.h"

struct anim2d_skeleton;

void anim2d_component_system_get_matrix_arrays(anim2d_component_system*, u16** out_slots,
                                               world_matrix** out_model, world_matrix** out_skin) {
    if (out_slots != nullptr) *out_slots = nullptr;
    if (out_model != nullptr) *out_model = nullptr;
    if (out_skin != nullptr) *out_skin = nullptr;
}

i64 anim2d_component_system_get_bone_index(anim2d_component_system*, u16, u64) {
    return -1;
}

u64 anim2d_component_system_get_skeletons(anim2d_component_system*, anim2d_skeleton*, u64) {
    return 0;
}
