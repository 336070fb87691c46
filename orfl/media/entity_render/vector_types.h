// Small vector records of the presentation (three and four f32, as the systems store them).
#pragma once

#include "km_sys/types.h"

struct vector3 {
    f32 x, y, z;
};
static_assert(sizeof(vector3) == 12);

// Rotation as x, y, z, w.
struct quaternion {
    f32 x, y, z, w;
};
static_assert(sizeof(quaternion) == 16);
