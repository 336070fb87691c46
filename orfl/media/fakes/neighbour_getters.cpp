// Getters of the transform, animation and model systems that the bounding queries and the
// attachment system call, until those systems are built: nothing to report.
#include <cstring>

#include "orfl/media/bounding.h"
#include "orfl/media/entity_render.h"

struct anim2d_skeleton;

world_matrix* transform_component_system_get_matrices(transform_component_system*) {
    return nullptr;
}

const u16* transform_component_system_get_changed(transform_component_system*, u64* out_count) {
    *out_count = 0;
    return nullptr;
}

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

u64 model_component_system_find_bone(model_component_system*, u16, u64) {
    return ~0ull;
}

void model_component_system_get_bone_matrix(model_component_system*, u16, u64, f32 out[16]) {
    std::memset(out, 0, 64);
    out[0] = out[5] = out[10] = out[15] = 1.0f;
}

// No model table: no object has a model record.
const void* model_object_get_blob_model(model_component_system*, const model_object*, u64* out_blob) {
    if (out_blob != nullptr) *out_blob = 0;
    return nullptr;
}
