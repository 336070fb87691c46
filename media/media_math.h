// 4 x 4 matrices of the presentation: 16 f32 in column-major order (row r, column c is element
// 4c + r), column vectors multiplied on the right, so a * b applies b first. Every matrix the
// presentation stores, uploads or hands to another module follows this.
#pragma once

#include <immintrin.h>

#include "km_sys/types.h"

// A final 4 x 4 world matrix; the translation is the fourth row's x, y, z.
struct world_matrix {
    f32 m[16];
};

// Inline: both run once or more per entity and frame in tight loops.
//
// Each output column sums a.col(k) * b[4c + k] for k = 0, 1, 2, 3 in that order, lane by lane; with
// contraction off the vector lanes round exactly like the scalar sum would.

// out = a * b; out may be a or b. Returns out.
inline f32* mat4_multiply(f32 out[16], const f32 a[16], const f32 b[16]) {
    const __m128 a0 = _mm_loadu_ps(a + 0);
    const __m128 a1 = _mm_loadu_ps(a + 4);
    const __m128 a2 = _mm_loadu_ps(a + 8);
    const __m128 a3 = _mm_loadu_ps(a + 12);
    const __m128 b0 = _mm_loadu_ps(b + 0);
    const __m128 b1 = _mm_loadu_ps(b + 4);
    const __m128 b2 = _mm_loadu_ps(b + 8);
    const __m128 b3 = _mm_loadu_ps(b + 12);
    // All inputs are in registers before anything is stored, so out may alias a or b.
    const __m128 cols[4] = {b0, b1, b2, b3};
    __m128 r[4];
    for (int c = 0; c < 4; ++c) {
        const __m128 bc = cols[c];
        __m128 s = _mm_mul_ps(a0, _mm_shuffle_ps(bc, bc, _MM_SHUFFLE(0, 0, 0, 0)));
        s = _mm_add_ps(s, _mm_mul_ps(a1, _mm_shuffle_ps(bc, bc, _MM_SHUFFLE(1, 1, 1, 1))));
        s = _mm_add_ps(s, _mm_mul_ps(a2, _mm_shuffle_ps(bc, bc, _MM_SHUFFLE(2, 2, 2, 2))));
        s = _mm_add_ps(s, _mm_mul_ps(a3, _mm_shuffle_ps(bc, bc, _MM_SHUFFLE(3, 3, 3, 3))));
        r[c] = s;
    }
    _mm_storeu_ps(out + 0, r[0]);
    _mm_storeu_ps(out + 4, r[1]);
    _mm_storeu_ps(out + 8, r[2]);
    _mm_storeu_ps(out + 12, r[3]);
    return out;
}

// out = m * v for a four-element column vector; out may be v. Returns out.
inline f32* mat4_transform_vec4(f32 out[4], const f32 m[16], const f32 v[4]) {
    const __m128 vv = _mm_loadu_ps(v);
    __m128 s = _mm_mul_ps(_mm_loadu_ps(m + 0), _mm_shuffle_ps(vv, vv, _MM_SHUFFLE(0, 0, 0, 0)));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_loadu_ps(m + 4), _mm_shuffle_ps(vv, vv, _MM_SHUFFLE(1, 1, 1, 1))));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_loadu_ps(m + 8), _mm_shuffle_ps(vv, vv, _MM_SHUFFLE(2, 2, 2, 2))));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_loadu_ps(m + 12), _mm_shuffle_ps(vv, vv, _MM_SHUFFLE(3, 3, 3, 3))));
    _mm_storeu_ps(out, s);
    return out;
}
