/*
 * Converts the game's three-i32 fixed-point fields, copied from possibly unaligned payload bytes,
 * into presentation vectors and rotation quaternions.
 */
#include "orfl/media/gamegfx/sync_reader.h"

#include <cmath>

vector3* gamefp3_to_vector3(vector3* out, const void* three_i32) {
    i32 v[3];
    std::memcpy(v, three_i32, 12);
    out->x = gamefp_to_f32(v[0]);
    out->y = gamefp_to_f32(v[1]);
    out->z = gamefp_to_f32(v[2]);
    return out;
}

quaternion* gamefp_euler_to_quaternion(quaternion* out, const void* three_i32) {
    i32 a[3];
    std::memcpy(a, three_i32, 12);
    f32 s[3], c[3];
    for (int k = 0; k < 3; ++k) {
        const f32 half = gamefp_to_f32(a[k]) * 0.5f;
        s[k] = std::sin(half);
        c[k] = std::cos(half);
    }
    // Expanded q_z·q_y·q_x; with only a0 nonzero it reduces to (sin(a0/2), 0, 0, cos(a0/2)).
    out->x = s[0] * c[1] * c[2] - c[0] * s[1] * s[2];
    out->y = c[0] * s[1] * c[2] + s[0] * c[1] * s[2];
    out->z = c[0] * c[1] * s[2] - s[0] * s[1] * c[2];
    out->w = c[0] * c[1] * c[2] + s[0] * s[1] * s[2];
    return out;
}
