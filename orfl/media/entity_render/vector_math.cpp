/*
 * Blends two three-component vectors by a factor passed by pointer and read once; both inputs are
 * copied before any write, so out may be the same vector as a or b.
 */
#include "orfl/media/entity_render/vector_math.h"

vector3* vec3_lerp_clamped(vector3* out, const vector3* a, const vector3* b, const f32* t) {
    const f32 f = *t;
    if (!(f > 0.0f)) {
        *out = *a;
    } else if (f >= 1.0f) {
        *out = *b;
    } else {
        const vector3 from = *a;
        const vector3 to = *b;
        out->x = from.x + (to.x - from.x) * f;
        out->y = from.y + (to.y - from.y) * f;
        out->z = from.z + (to.z - from.z) * f;
    }
    return out;
}
