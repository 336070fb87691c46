// Small vector helpers shared by the animation and world systems.
#pragma once

#include "orfl/media/entity_render/vector_types.h"

// a + (b - a) * t per component; exactly a when t is not above 0 (NaN too), exactly b from t = 1.
vector3* vec3_lerp_clamped(vector3* out, const vector3* a, const vector3* b, const f32* t);
