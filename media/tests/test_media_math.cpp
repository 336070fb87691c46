#include <gtest/gtest.h>

#include <cstring>

#include "media/media_math.h"

namespace {

// Element of row r and column c in the column-major layout.
f32& at(f32* m, int r, int c) {
    return m[4 * c + r];
}

// Product computed in double, row by column; exact for the small integers used below.
void reference_product(f64 out[16], const f32* a, const f32* b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            f64 s = 0.0;
            for (int k = 0; k < 4; ++k)
                s += (f64)a[4 * k + r] * (f64)b[4 * c + k];
            out[4 * c + r] = s;
        }
}

void fill_small_ints(f32* a, f32* b) {
    for (int i = 0; i < 16; ++i) {
        a[i] = (f32)((i * 7) % 11 - 5);
        b[i] = (f32)((i * 5) % 13 - 6);
    }
}

TEST(Mat4, TranslationTimesScaleAppliesTheScaleFirst) {
    f32 t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    f32 s[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    f32 m[16];
    mat4_multiply(m, t, s);
    const f32 p[4] = {1, 1, 1, 1};
    f32 q[4];
    mat4_transform_vec4(q, m, p);
    EXPECT_EQ(q[0], 3.0f);
    EXPECT_EQ(q[1], 4.0f);
    EXPECT_EQ(q[2], 5.0f);
    EXPECT_EQ(q[3], 1.0f);
    // And the translation of the product sits in elements 12..14.
    EXPECT_EQ(m[12], 1.0f);
    EXPECT_EQ(m[13], 2.0f);
    EXPECT_EQ(m[14], 3.0f);
    EXPECT_EQ(m[0], 2.0f);
}

TEST(Mat4, HandWorkedProductOfRotationAndTranslation) {
    // R: 90 degrees about z, x -> y, y -> -x. T: translation (1, 0, 0).
    f32 r[16] = {};
    at(r, 0, 1) = -1;
    at(r, 1, 0) = 1;
    at(r, 2, 2) = 1;
    at(r, 3, 3) = 1;
    f32 t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    f32 rt[16], tr[16];
    mat4_multiply(rt, r, t); // translate, then rotate: origin -> (0, 1, 0)
    mat4_multiply(tr, t, r); // rotate, then translate: origin -> (1, 0, 0)
    const f32 origin[4] = {0, 0, 0, 1};
    const f32 x_axis[4] = {1, 0, 0, 1};
    f32 q[4];
    mat4_transform_vec4(q, rt, origin);
    EXPECT_EQ(q[0], 0.0f);
    EXPECT_EQ(q[1], 1.0f);
    mat4_transform_vec4(q, tr, origin);
    EXPECT_EQ(q[0], 1.0f);
    EXPECT_EQ(q[1], 0.0f);
    mat4_transform_vec4(q, tr, x_axis); // (1,0,0) -> (0,1,0) -> (1,1,0)
    EXPECT_EQ(q[0], 1.0f);
    EXPECT_EQ(q[1], 1.0f);
    EXPECT_EQ(q[2], 0.0f);
    EXPECT_EQ(q[3], 1.0f);
}

TEST(Mat4, ProductMatchesAnIndependentDoubleComputation) {
    f32 a[16], b[16], m[16];
    fill_small_ints(a, b);
    mat4_multiply(m, a, b);
    f64 ref[16];
    reference_product(ref, a, b);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ((f64)m[i], ref[i]) << i;
}

TEST(Mat4, SumsInTheOrderOfK) {
    // Row 0 of a is (1e8, 1, -1e8, 1), column 0 of b is all ones:
    // ((1e8 + 1) - 1e8) + 1 rounds to 1 in single precision; other orders give 0 or 2.
    f32 a[16] = {};
    at(a, 0, 0) = 1e8f;
    at(a, 0, 1) = 1.0f;
    at(a, 0, 2) = -1e8f;
    at(a, 0, 3) = 1.0f;
    f32 b[16] = {};
    at(b, 0, 0) = at(b, 1, 0) = at(b, 2, 0) = at(b, 3, 0) = 1.0f;
    f32 m[16];
    mat4_multiply(m, a, b);
    EXPECT_EQ(m[0], 1.0f);
    const f32 v[4] = {1, 1, 1, 1};
    f32 q[4];
    mat4_transform_vec4(q, a, v);
    EXPECT_EQ(q[0], 1.0f);
    // Products are rounded before the sum: 3 * (1/3) as f32 is exactly 1.
    f32 c[16] = {};
    at(c, 0, 0) = 3.0f;
    f32 d[16] = {};
    at(d, 0, 0) = 1.0f / 3.0f;
    mat4_multiply(m, c, d);
    EXPECT_EQ(m[0], 3.0f * (1.0f / 3.0f));
}

TEST(Mat4, OutputMayAliasEitherInput) {
    f32 a[16], b[16], separate[16];
    fill_small_ints(a, b);
    for (int i = 0; i < 16; ++i)
        a[i] += 0.25f * (f32)i; // not symmetric, not integer
    mat4_multiply(separate, a, b);

    f32 first[16], second[16];
    std::memcpy(first, a, sizeof(a));
    mat4_multiply(first, first, b);
    std::memcpy(second, b, sizeof(b));
    mat4_multiply(second, a, second);
    f32 both[16];
    std::memcpy(both, a, sizeof(a));
    mat4_multiply(both, both, both);
    f32 square[16];
    mat4_multiply(square, a, a);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(first[i], separate[i]) << i;
        EXPECT_EQ(second[i], separate[i]) << i;
        EXPECT_EQ(both[i], square[i]) << i;
    }
}

TEST(Mat4, TransformMayWriteOverItsVector) {
    f32 a[16], b[16];
    fill_small_ints(a, b);
    const f32 v[4] = {1.5f, -2.0f, 0.25f, 3.0f};
    f32 separate[4];
    f32* r = mat4_transform_vec4(separate, a, v);
    EXPECT_EQ(r, separate);
    f32 in_place[4] = {v[0], v[1], v[2], v[3]};
    EXPECT_EQ(mat4_transform_vec4(in_place, a, in_place), in_place);
    for (int i = 0; i < 4; ++i) {
        f64 ref = 0;
        for (int k = 0; k < 4; ++k)
            ref += (f64)a[4 * k + i] * (f64)v[k];
        EXPECT_EQ(separate[i], in_place[i]);
        EXPECT_EQ((f64)separate[i], ref); // quarters and halves of small integers are exact
    }
}

} // namespace
