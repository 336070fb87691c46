/*
 * Keeps a camera_state that looks down on the map plane and moves it each frame from the input
 * gathered between frames. camera_on_input only records the pointer position, wheel notches and
 * direction-key flags; camera_update then runs a fixed sequence over the shared state: filter the
 * frame time, zoom, ease the height, pan by edges and keys, follow an entity, clamp, move the eye,
 * rebuild the matrices. The conversion functions read the matrices, so camera_update_matrices must
 * have run after any change to the eye, target or viewport. Two file-level pointers bound by
 * camera_bind_debug_switches widen or pin the zoom limits and lift the map bounds.
 */
#include "media/camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "km_sys/hash.h"
#include "media/media_math.h"
#include "media/media_outside.h"

namespace {

// Vertical field of view; camera_update_matrices uses the tangent of half of it.
constexpr f32 kFieldOfViewDegrees = 30.0f;
constexpr f32 kShear = -0.1f;
// Near is the eye height minus 54 and far is the height plus 50, so the map plane at z = 0 always
// lies between them. At height 200, near is 146 and far is 250.
constexpr f32 kNearOffset = 54.0f;
constexpr f32 kFarOffset = 50.0f;
constexpr f32 kMinNear = 0.1f;
constexpr f32 kStartHeight = 200.0f;
constexpr f32 kNewMapHeight = 1500.0f;
// One zoom step moves the desired eye by this fraction of its height times speed. At height 200
// with speed 2 that is 120 units.
constexpr f32 kZoomStep = 0.3f;
// Upper cap on a single frame-time sample, and the value every sample starts with.
constexpr f64 kMaxFrameSample = 0.2;
constexpr f32 kHeightSnap = 0.05f;
// Upper cap on the fraction of the remaining height gap closed in one frame.
constexpr f32 kMaxHeightFraction = 0.2f;
// Edge margin as a fraction of each viewport dimension; a width of 1920 gives a 48-pixel margin.
constexpr f64 kEdgeMargin = 0.025;
constexpr f32 kInputRate = 10.0f;
constexpr f32 kBoundsSlackY = 10.0f;
constexpr f64 kFollowTime = 1.0;
// Direction or plane-normal dot products below this count as parallel, so no intersection is
// computed.
constexpr f32 kFlatRay = 1e-5f;

struct height_limits {
    f32 lo, hi;
};

// Read through the pointer on every call, so the bound bytes must stay valid for as long as they
// are bound.
const u8* g_unrestricted = nullptr;
const u8* g_force_artist_zoom = nullptr;

bool unrestricted() {
    return g_unrestricted != nullptr && *g_unrestricted != 0;
}

// Force artist zoom is checked last, so it overrides the unrestricted range and pins the height at
// 30.
height_limits current_limits() {
    height_limits l{25.0f, 1500.0f};
    if (unrestricted()) l = {0.1f, 5000.0f};
    if (g_force_artist_zoom != nullptr && *g_force_artist_zoom != 0) l = {30.0f, 30.0f};
    return l;
}

// GAME_INPUT_CAMERA_{UP,LEFT,DOWN,RIGHT}_{0,1}: action k drives direction k / 2.
const u64* camera_actions() {
    // The hashes are computed once on the first call and kept in function-local statics;
    // camera_init calls this early so no frame pays for it.
    static const u64* actions = [] {
        static u64 h[8];
        static const char* const names[8] = {"GAME_INPUT_CAMERA_UP_0",    "GAME_INPUT_CAMERA_UP_1",
                                             "GAME_INPUT_CAMERA_LEFT_0",  "GAME_INPUT_CAMERA_LEFT_1",
                                             "GAME_INPUT_CAMERA_DOWN_0",  "GAME_INPUT_CAMERA_DOWN_1",
                                             "GAME_INPUT_CAMERA_RIGHT_0", "GAME_INPUT_CAMERA_RIGHT_1"};
        // Pairs of entries map to direction k / 2 in the order up, left, down, right, which is
        // also the order of direction_keys, key_hold and pan_vectors.
        for (int i = 0; i < 8; ++i)
            h[i] = km_hash(names[i], std::strlen(names[i]));
        return h;
    }();
    return actions;
}

f32 dot3(const f32* a, const f32* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Each component is computed into a temporary first, so out may be the same array as a or b.
void cross3(f32 out[3], const f32* a, const f32* b) {
    const f32 x = a[1] * b[2] - a[2] * b[1];
    const f32 y = a[2] * b[0] - a[0] * b[2];
    const f32 z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// A zero vector stays zero instead of turning into not-a-number.
void normalize3(f32 v[3]) {
    const f32 len = std::sqrt(dot3(v, v));
    if (len > 0.0f) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

f32 length3(const f32* v) {
    return std::sqrt(dot3(v, v));
}

// Device coordinates and depth to a world point.
void device_to_world(const camera_state* c, f32 xd, f32 yd, f32 depth, f32 out[3]) {
    const f32 d[4] = {xd, yd, depth, 1.0f};
    f32 h[4];
    mat4_transform_vec4(h, c->inverse_projection, d);
    const f32 cam[4] = {h[0] / h[3], h[1] / h[3], h[2] / h[3], 1.0f};
    f32 w[4];
    mat4_transform_vec4(w, c->inverse_view, cam);
    out[0] = w[0];
    out[1] = w[1];
    out[2] = w[2];
}

// p0 at depth 0 and the unit direction towards depth 1 of an integer pixel.
void pixel_ray(const camera_state* c, const i32 pixel[2], f32 ray[6]) {
    const i32 pixels[4] = {pixel[0], pixel[1], pixel[0], pixel[1]};
    const f32 depths[2] = {0.0f, 1.0f};
    f32 p[6];
    camera_screen_to_world(c, pixels, depths, p, 2);
    ray[0] = p[0];
    ray[1] = p[1];
    ray[2] = p[2];
    ray[3] = p[3] - p[0];
    ray[4] = p[4] - p[1];
    ray[5] = p[5] - p[2];
    normalize3(ray + 3);
}

f32 clamp_or_zero(f32 v, f32 lo, f32 hi) {
    // NaN fails every comparison and would otherwise pass through unchanged, so it is mapped to 0
    // explicitly.
    if (std::isnan(v)) return 0.0f;
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// The key code bound to an action: scanning the tables in order and the codes ascending, the last
// match counts; 0 when the action is bound nowhere.
i32 key_for_action(const key_binding_table* tables, u64 action) {
    i32 key = 0;
    if (tables == nullptr) return key;
    // This costs KEY_BINDING_TABLE_COUNT times MEDIA_KEY_CODE_COUNT lookups, and
    // pan_by_edges_and_keys calls it for each flagged direction every frame.
    for (u32 t = 0; t < KEY_BINDING_TABLE_COUNT; ++t)
        for (i32 code = 0; code < (i32)MEDIA_KEY_CODE_COUNT; ++code)
            if (key_binding_lists(&tables[t], code, action)) key = code;
    return key;
}

} // namespace

void camera_bind_debug_switches(const u8* unrestricted_flag, const u8* force_artist_zoom) {
    // Only the pointers are stored; the bytes are read when the limits or bounds are needed.
    g_unrestricted = unrestricted_flag;
    g_force_artist_zoom = force_artist_zoom;
}

camera_state* camera_init(camera_state* camera, const key_binding_table* key_bindings) {
    // Zeroing the whole state first leaves every field not set below, such as the follow state,
    // zoom steps and bounds, at 0.
    std::memset((void*)camera, 0, sizeof(*camera));
    camera->key_bindings = key_bindings;
    camera->eye[2] = kStartHeight;
    camera->desired_eye[2] = kStartHeight;
    camera->up[1] = 1.0f;
    camera->near = 1.0f;
    camera->far = 1000.0f;
    camera->rate = 5.0f;
    camera->speed = 2.0f;
    // With the pointer at 32767, edge_factors finds every edge distance negative or larger than
    // the margin, so no edge panning starts before the first mouse event.
    camera->mouse_x = CAMERA_MOUSE_UNKNOWN;
    camera->mouse_y = CAMERA_MOUSE_UNKNOWN;
    // With every sample at 0.2, the filtered frame time starts at 0.2 and drops as real samples
    // replace these.
    for (f64& s : camera->frame_time_samples)
        s = kMaxFrameSample;
    camera_actions();
    // The viewport is still 0 by 0 here, so the aspect ratio falls back to 1 until
    // camera_set_viewport.
    camera_update_matrices(camera);
    return camera;
}

void camera_set_viewport(camera_state* camera, u32 width, u32 height) {
    camera->viewport_width = width;
    camera->viewport_height = height;
    camera_update_matrices(camera);
}

void camera_set_world_size(camera_state* camera, u32 width, u32 height) {
    // The eye starts at 1500 while the desired height is 200, so smooth_height zooms in from high
    // above on a new map.
    camera->eye[2] = kNewMapHeight;
    camera->map_width = width;
    camera->map_height = height;
    // Setting min x and y to the size and max to 0 leaves the bounds empty, so clamp_to_bounds
    // does nothing until they are set otherwise.
    camera->bounds[0] = (f32)width;
    camera->bounds[1] = (f32)height;
    camera->bounds[2] = 0.0f;
    camera->bounds[3] = 0.0f;
    camera->desired_eye[2] = kStartHeight;
    const f32 x = (f32)width * 0.5f;
    const f32 y = (f32)height * 0.5f;
    camera->target[0] = camera->eye[0] = camera->desired_eye[0] = x;
    camera->target[1] = camera->eye[1] = camera->desired_eye[1] = y;
    camera_update_matrices(camera);
}

void camera_set_input_active(camera_state* camera, u8 active) {
    if (camera->input_active != active) camera->input_active = active;
}

void camera_set_mouse_position(camera_state* camera, i32 x, i32 y) {
    camera->mouse_x = x;
    camera->mouse_y = y;
}

void camera_update_matrices(camera_state* c) {
    const f32 height = c->eye[2];
    c->far = height + kFarOffset;
    // At height 30, height minus 54 is negative, so near becomes 0.1 and far 80.
    c->near = height - kNearOffset > kMinNear ? height - kNearOffset : kMinNear;
    const f32 n = c->near;
    const f32 f = c->far;
    const f32 aspect = (c->viewport_width != 0 && c->viewport_height != 0)
                           ? (f32)c->viewport_width / (f32)c->viewport_height
                           : 1.0f;
    const f32 t = std::tan((f32)((f64)kFieldOfViewDegrees * M_PI / 180.0) * 0.5f);

    f32 p[16] = {};
    p[0] = 1.0f / (t * aspect);
    p[5] = 1.0f / t;
    // These terms map camera z = -near to depth 0 and z = -far to depth 1, matching the depth
    // range of the conversion functions.
    p[10] = f / (n - f);
    p[11] = -1.0f;
    p[14] = n * f / (n - f);
    // The shear adds kShear times camera z to y before the perspective, which gives the view its
    // slight oblique tilt.
    f32 s[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, kShear, 1, 0, 0, 0, 0, 1};
    mat4_multiply(c->projection, p, s);

    // The inverse is written in closed form rather than computed, so it must be changed together
    // with p and s. ip[15] reduces to 1 / near.
    f32 ip[16] = {};
    ip[0] = t * aspect;
    ip[5] = t;
    ip[11] = (n - f) / (n * f);
    ip[14] = -1.0f;
    ip[15] = (1.0f - f / n) / (n - f);
    f32 is[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, -kShear, 1, 0, 0, 0, 0, 1};
    mat4_multiply(c->inverse_projection, is, ip);

    // With the target directly below the eye, b is (0, 0, 1), r = up × b is (1, 0, 0) and u is (0,
    // 1, 0), so the camera looks straight down with world y pointing up the screen.
    f32 b[3] = {c->eye[0] - c->target[0], c->eye[1] - c->target[1], c->eye[2] - c->target[2]};
    normalize3(b);
    f32 r[3];
    cross3(r, c->up, b);
    normalize3(r);
    f32 u[3];
    cross3(u, b, r);
    normalize3(u);
    f32* v = c->view;
    v[0] = r[0], v[4] = r[1], v[8] = r[2];
    v[1] = u[0], v[5] = u[1], v[9] = u[2];
    v[2] = b[0], v[6] = b[1], v[10] = b[2];
    v[3] = v[7] = v[11] = 0.0f;
    v[12] = -dot3(r, c->eye);
    v[13] = -dot3(u, c->eye);
    v[14] = -dot3(b, c->eye);
    v[15] = 1.0f;

    // The forward vector is the negated back vector, so r2 equals r and u2 equals u; inverse_view
    // holds the same basis as columns plus the eye as translation.
    f32 fw[3] = {c->target[0] - c->eye[0], c->target[1] - c->eye[1], c->target[2] - c->eye[2]};
    normalize3(fw);
    f32 r2[3];
    cross3(r2, fw, c->up);
    normalize3(r2);
    f32 u2[3];
    cross3(u2, r2, fw);
    normalize3(u2);
    f32* iv = c->inverse_view;
    iv[0] = r2[0], iv[1] = r2[1], iv[2] = r2[2], iv[3] = 0.0f;
    iv[4] = u2[0], iv[5] = u2[1], iv[6] = u2[2], iv[7] = 0.0f;
    iv[8] = -fw[0], iv[9] = -fw[1], iv[10] = -fw[2], iv[11] = 0.0f;
    iv[12] = c->eye[0], iv[13] = c->eye[1], iv[14] = c->eye[2], iv[15] = 1.0f;

    mat4_multiply(c->view_projection, c->projection, c->view);
    mat4_multiply(c->inverse_view_projection, c->inverse_view, c->inverse_projection);
}

// The frame time the camera moves by: the mean of the middle 24 of the last 32 frames' times. The
// array stays sorted, so the next write lands on a sorted position.
static f64 filter_frame_time(camera_state* c, f64 frame_seconds) {
    f64 sample = frame_seconds;
    // The negated comparison also sends NaN to 0.
    if (!(sample > 0.0)) sample = 0.0;
    if (sample > kMaxFrameSample) sample = kMaxFrameSample;
    c->frame_time_samples[c->sample_index] = sample;
    // Sorting lets the mean below drop the four smallest and four largest samples, so a single 0.2
    // s hitch among 16 ms frames does not move the result.
    std::sort(c->frame_time_samples, c->frame_time_samples + 32);
    c->sample_index = (u8)((c->sample_index + 1) % 32);
    f64 sum = 0.0;
    for (int i = 4; i < 28; ++i)
        sum += c->frame_time_samples[i];
    return sum / 24.0;
}

// One zoom step however many notches are pending, towards the point under the pointer (or the
// followed entity).
static void apply_zoom(camera_state* c, const world_matrix* world_matrices, height_limits lim) {
    if (c->zoom_steps != 0) {
        // Only the sign of the pending notches matters, so a burst of notches still makes one
        // step.
        const f32 s = c->zoom_steps > 0 ? 1.0f : -1.0f;
        const f32 h = c->desired_eye[2];
        // A step that would push further past the limit is skipped, but the pending notches are
        // still cleared below.
        if ((s > 0.0f && h < lim.hi) || (s < 0.0f && h > lim.lo)) {
            f32 anchor[3] = {c->desired_eye[0], c->desired_eye[1], 0.0f};
            bool have_anchor = true;
            if (c->follow_mode == 0) {
                const i32 pixel[2] = {c->mouse_x, c->mouse_y};
                f32 ray[6];
                pixel_ray(c, pixel, ray);
                if (std::fabs(ray[5]) >= kFlatRay) {
                    // Solves for the point where the pointer's ray reaches z = 0.
                    const f32 k = ray[2] / ray[5];
                    anchor[0] = ray[0] - k * ray[3];
                    anchor[1] = ray[1] - k * ray[4];
                    anchor[2] = ray[2] - k * ray[5];
                } else {
                    have_anchor = false; // a flat ray meets no point of the map
                }
            } else if (world_matrices != nullptr && c->followed_entity != 0) {
                const f32* m = world_matrices[c->followed_entity].m;
                anchor[0] = m[12];
                anchor[1] = m[13];
                anchor[2] = m[14];
            }
            // Without the followed entity's matrix the anchor stays below the desired eye.
            if (have_anchor) {
                // n points from the anchor to the eye, so a positive step moves away from the
                // anchor (out) and a negative one moves towards it.
                f32 n[3] = {c->desired_eye[0] - anchor[0], c->desired_eye[1] - anchor[1],
                            c->desired_eye[2] - anchor[2]};
                normalize3(n);
                const f32 k = s * h * kZoomStep * c->speed;
                for (int i = 0; i < 3; ++i)
                    c->desired_eye[i] += k * n[i];
                // If the step overshoots a limit, the distance from the anchor is scaled by limit
                // over height. With the anchor on z = 0, a height of 1800 against a limit of 1500
                // gives fit 0.833, and the eye lands exactly at height 1500 on the same line.
                f32 fit = 0.0f;
                if (c->desired_eye[2] > lim.hi)
                    fit = lim.hi / c->desired_eye[2];
                else if (c->desired_eye[2] < lim.lo)
                    fit = lim.lo / c->desired_eye[2];
                if (fit != 0.0f) {
                    const f32 d[3] = {c->desired_eye[0] - anchor[0], c->desired_eye[1] - anchor[1],
                                      c->desired_eye[2] - anchor[2]};
                    const f32 len = fit * length3(d);
                    for (int i = 0; i < 3; ++i)
                        c->desired_eye[i] = anchor[i] + len * n[i];
                }
            }
        }
        c->zoom_steps = 0;
    }
}

static void smooth_height(camera_state* c, f32 step) {
    // Gaps under 0.05 snap closed; otherwise the gap shrinks by step, capped at 0.2. With speed 2,
    // rate 5 and 16 ms frames, step is 0.16, so 16 percent of the gap closes this frame.
    if (std::fabs(c->eye[2] - c->desired_eye[2]) < kHeightSnap) {
        c->eye[2] = c->desired_eye[2];
    } else {
        const f32 a = std::min(step, kMaxHeightFraction);
        if (a >= 1.0f)
            c->eye[2] = c->desired_eye[2];
        else if (a > 0.0f)
            c->eye[2] = c->eye[2] + (c->desired_eye[2] - c->eye[2]) * a;
    }
}

// Pan vectors: up, left, down, right; faster the higher the eye.
static void pan_vectors(const camera_state* c, f32 step, f32 dirs[4][3]) {
    // Rows 1 and 0 of the view are the camera's up and right axes in world space. At height 200
    // the scale is 20, so a step of 0.16 pans 3.2 units at full hold.
    const f32 g = std::sqrt(2.0f * c->eye[2]);
    const f32 pan = step * g;
    const f32* v = c->view;
    const f32 d[4][3] = {{v[1] * pan, v[5] * pan, v[9] * pan},
                         {-v[0] * pan, -v[4] * pan, -v[8] * pan},
                         {-v[1] * pan, -v[5] * pan, -v[9] * pan},
                         {v[0] * pan, v[4] * pan, v[8] * pan}};
    std::memcpy(dirs, d, sizeof(d));
}

// How far the pointer sits into each window edge's margin (0 outside it); a zero margin turns an
// axis off.
static void edge_factors(camera_state* c, f32 edge[4]) {
    // Follow mode 1 ignores the window edges.
    if (c->follow_mode != 1) {
        const i64 mx = (i64)(kEdgeMargin * (f64)c->viewport_width);
        const i64 my = (i64)(kEdgeMargin * (f64)c->viewport_height);
        // Distances to the top, left, bottom and right edges; y is measured from the bottom,
        // because device y = 2y / height - 1 puts height at the top. Odd indices use the
        // horizontal margin.
        const i64 ds[4] = {(i64)c->viewport_height - c->mouse_y, (i64)c->mouse_x, (i64)c->mouse_y,
                           (i64)c->viewport_width - c->mouse_x};
        for (int i = 0; i < 4; ++i) {
            const i64 m = (i & 1) ? mx : my;
            if (m > 0 && ds[i] >= 0 && ds[i] <= m) {
                // The factor is 1 on the edge and falls to 0 at the inner side of the margin. With
                // a 48-pixel margin and the pointer at x = 12, the left factor is 0.75.
                edge[i] = (f32)(m - ds[i]) / (f32)m;
                c->rate = kInputRate;
            }
        }
    }
}

// Moves the desired eye by the window edges and the held direction keys; returns whether an edge
// pans.
static bool pan_by_edges_and_keys(camera_state* c, const f32 edge[4], const f32 dirs[4][3], f64 avg,
                                  u8 pointer_over_ui) {
    bool edge_pan = false;
    if (c->input_active) {
        const u64* actions = camera_actions();
        for (int i = 0; i < 4; ++i) {
            // An edge on direction i takes over from that direction's keys this frame and cancels
            // any follow.
            if (edge[i] != 0.0f) {
                edge_pan = true;
                c->followed_entity = 0;
                c->follow_mode = 0;
                if (c->edge_hold > 0.0 && !pointer_over_ui) {
                    // edge_hold is squared, so edge panning starts slowly and reaches full speed
                    // after it has grown to 1.
                    const f32 k = (f32)(c->edge_hold * c->edge_hold) * edge[i];
                    for (int j = 0; j < 3; ++j)
                        c->desired_eye[j] += k * dirs[i][j];
                }
                continue;
            }
            bool held = false;
            // The flag is set by camera_on_input but re-checked against the window's key state
            // every frame, so a release missed by the input path still clears it.
            if (c->direction_keys[i]) {
                const i32 k0 = key_for_action(c->key_bindings, actions[2 * i]);
                held = media_window_is_virtual_key_down((u32)k0) != 0;
                if (!held) {
                    const i32 k1 = key_for_action(c->key_bindings, actions[2 * i + 1]);
                    held = media_window_is_virtual_key_down((u32)k1) != 0;
                }
                c->direction_keys[i] = held ? 1 : 0;
            }
            if (held) {
                // Holding a key reaches full hold after 2 seconds of frame time; releasing it
                // decays in 1 second. The pan scales with the square root of the hold.
                c->key_hold[i] = (f32)std::min((f64)c->key_hold[i] + 0.5 * avg, 1.0);
                const f32 k = std::sqrt(c->key_hold[i]);
                for (int j = 0; j < 3; ++j)
                    c->desired_eye[j] += k * dirs[i][j];
                c->followed_entity = 0;
                c->follow_mode = 0;
            } else {
                c->key_hold[i] = (f32)std::max((f64)c->key_hold[i] - avg, 0.0);
            }
        }
    }
    return edge_pan;
}

// Edge panning speeds up the longer the pointer rests at an edge; a short delay before it starts.
static void update_edge_hold(camera_state* c, bool edge_pan, f64 avg, u8 pointer_over_ui) {
    if (edge_pan && !pointer_over_ui)
        c->edge_hold = std::min(c->edge_hold + avg, 1.0);
    else
        c->edge_hold = -0.05;
}

// Keeps the followed entity in view: the desired eye goes where the entity shows at the desired
// height, until the follow time runs out (mode 2 follows for good).
static void follow_entity(camera_state* c, const world_matrix* world_matrices, f64 avg) {
    if (c->followed_entity != 0 && world_matrices != nullptr) {
        const f32* m = world_matrices[c->followed_entity].m;
        const f32 q[4] = {m[12], m[13], m[14], 1.0f};
        // An entity at the exact origin is treated as having no position and is not followed.
        if (q[0] != 0.0f || q[1] != 0.0f || q[2] != 0.0f) {
            const f32 height = c->eye[2];
            // Measures the entity's depth with the matrices at the height the camera is heading
            // to, then restores the real height and matrices.
            c->eye[2] = c->desired_eye[2];
            camera_update_matrices(c);
            f32 clip[4];
            mat4_transform_vec4(clip, c->view_projection, q);
            const f32 depth = clip[3] != 0.0f ? clip[2] / clip[3] : 0.0f;
            const f32* ip = c->inverse_projection;
            const f32 ip9 = ip[9], ip11 = ip[11], ip13 = ip[13], ip15 = ip[15];
            c->eye[2] = height;
            camera_update_matrices(c);
            c->desired_eye[0] = q[0];
            // The quotient is the camera-space y of the screen centre at the entity's depth, which
            // is nonzero only because of the shear; subtracting it keeps the entity near the
            // centre despite the tilt.
            c->desired_eye[1] = q[1] - (depth * ip9 + ip13) / (depth * ip11 + ip15) + 1.0f;
            c->follow_time_left -= avg;
            // Mode 1 follows until kFollowTime seconds of frame time have passed, then drops the
            // entity and resets the timer; mode 2 never expires.
            if (!(c->follow_time_left > 0.0) && c->follow_mode != 2) {
                c->follow_mode = 0;
                c->follow_time_left = kFollowTime;
                c->followed_entity = 0;
            }
        }
    }
}

// The map's bounds, with some slack beyond the far edge.
static void clamp_to_bounds(camera_state* c) {
    const f32* b = c->bounds;
    // Empty bounds, such as those set by camera_set_world_size, turn this clamp off. Y may go up
    // to 10 beyond max y.
    if (!unrestricted() && b[0] <= b[2] && b[1] <= b[3]) {
        c->desired_eye[0] = std::clamp(c->desired_eye[0], b[0], b[2]);
        if (c->desired_eye[1] < b[1])
            c->desired_eye[1] = b[1];
        else if (c->desired_eye[1] > b[3] + kBoundsSlackY)
            c->desired_eye[1] = b[3] + kBoundsSlackY;
    }
}

static void move_eye_xy(camera_state* c, f32 step) {
    if (step >= 1.0f) {
        c->eye[0] = c->desired_eye[0];
        c->eye[1] = c->desired_eye[1];
    } else if (step > 0.0f) {
        c->eye[0] = c->eye[0] + (c->desired_eye[0] - c->eye[0]) * step;
        c->eye[1] = c->eye[1] + (c->desired_eye[1] - c->eye[1]) * step;
    }
    // The target keeps the eye's x and y, so the view stays straight down.
    c->target[0] = c->eye[0];
    c->target[1] = c->eye[1];
}

static void clamp_eye_height(camera_state* c, height_limits lim) {
    if (c->eye[2] < lim.lo)
        c->eye[2] = lim.lo;
    else if (c->eye[2] > lim.hi)
        c->eye[2] = lim.hi;
}

static void clamp_desired_to_map(camera_state* c) {
    // A NaN from earlier steps resets the coordinate to 0; a map of size 0 pins it there.
    c->desired_eye[0] = clamp_or_zero(c->desired_eye[0], 0.0f, (f32)c->map_width);
    c->desired_eye[1] = clamp_or_zero(c->desired_eye[1], 0.0f, (f32)c->map_height);
}

void camera_update(camera_state* c, f64 frame_seconds, const world_matrix* world_matrices,
                   u8 pointer_over_ui) {
    const height_limits lim = current_limits();
    const f64 avg = filter_frame_time(c, frame_seconds);
    // With speed 2, rate 5 and a filtered time of 0.016 s, step is 0.16; rate rises to 10 whenever
    // input arrives.
    const f32 step = (f32)((f64)c->speed * (f64)c->rate * avg);
    apply_zoom(c, world_matrices, lim);
    smooth_height(c, step);
    f32 dirs[4][3];
    // Uses the view from the previous frame's matrices, so panning follows the orientation that
    // was last drawn.
    pan_vectors(c, step, dirs);
    f32 edge[4] = {0, 0, 0, 0};
    edge_factors(c, edge);
    const bool edge_pan = pan_by_edges_and_keys(c, edge, dirs, avg, pointer_over_ui);
    update_edge_hold(c, edge_pan, avg, pointer_over_ui);
    // Runs after panning, so a pan that cleared the followed entity this frame skips following.
    follow_entity(c, world_matrices, avg);
    clamp_to_bounds(c);
    move_eye_xy(c, step);
    clamp_eye_height(c, lim);
    clamp_desired_to_map(c);
    // Rebuilds the matrices from the final eye so conversions made before the next update match
    // this frame.
    camera_update_matrices(c);
}

u8 camera_on_input(void* object, const u8*, const u8*, const u8*, const u8* mouse,
                   const media_action_list* actions) {
    camera_state* c = (camera_state*)object;
    c->input_reached = 1;
    if (mouse != nullptr) {
        const u32 kind = input_read_u32(mouse, MOUSE_RECORD_KIND);
        // Other mouse kinds are ignored and left for other handlers.
        if (kind != MOUSE_KIND_PRESS && kind != MOUSE_KIND_WHEEL && kind != MOUSE_KIND_MOVE) return 0;
        c->mouse_x = input_read_i32(mouse, MOUSE_RECORD_X);
        c->mouse_y = input_read_i32(mouse, MOUSE_RECORD_Y);
        if (kind == MOUSE_KIND_WHEEL) {
            // Saturates instead of overflowing on an endless burst between two frames.
            const bool out = input_read_i32(mouse, MOUSE_RECORD_WHEEL) < 0;
            // A wheel delta below 0 counts as a notch out.
            if (out && c->zoom_steps < INT32_MAX) ++c->zoom_steps;
            if (!out && c->zoom_steps > INT32_MIN) --c->zoom_steps;
            c->rate = kInputRate;
        }
        // Moves only update the pointer position and are not consumed, so other handlers still see
        // them.
        return kind == MOUSE_KIND_MOVE ? 0 : 1;
    }
    if (actions == nullptr || actions->key_record == nullptr || c->key_bindings == nullptr) return 0;
    const i32 code = input_read_i32(actions->key_record, KEY_RECORD_CODE);
    const u8 pressed = actions->key_record[KEY_RECORD_PRESSED];
    // Codes outside the key table are rejected before they are used as an index.
    if (code < 0 || (u32)code >= MEDIA_KEY_CODE_COUNT) return 0;
    const u64* camera_keys = camera_actions();
    bool handled = false;
    for (int k = 0; k < 8; ++k)
        for (u32 t = 0; t < KEY_BINDING_TABLE_COUNT; ++t)
            if (key_binding_lists(&c->key_bindings[t], code, camera_keys[k])) {
                c->direction_keys[k / 2] = pressed;
                handled = true;
            }
    if (!handled) return 0;
    // While following, the desired eye is pulled to 10 percent of its remaining gap from the eye,
    // so the view does not run on towards the followed target after the key takes over.
    if (c->follow_mode != 0)
        for (int i = 0; i < 3; ++i)
            c->desired_eye[i] = c->eye[i] + (c->desired_eye[i] - c->eye[i]) * 0.1f;
    c->rate = kInputRate;
    return 1;
}

// ---- conversions ----

void camera_screen_to_world(const camera_state* c, const i32* pixels, const f32* depths, f32* out,
                            u64 count) {
    const f32 w = (f32)c->viewport_width;
    const f32 h = (f32)c->viewport_height;
    for (u64 i = 0; i < count; ++i) {
        // Maps pixel 0 to -1 and the viewport size to +1; the 64-bit product avoids overflow. With
        // width 1920, x = 960 gives 0.
        const f32 xd = (f32)(2 * (i64)pixels[2 * i]) / w - 1.0f;
        const f32 yd = (f32)(2 * (i64)pixels[2 * i + 1]) / h - 1.0f;
        device_to_world(c, xd, yd, depths[i], out + 3 * i);
    }
}

void camera_unproject_points(const camera_state* c, const f32* pixels, const f32* depths, f32* out,
                             u64 count) {
    const f32 w = (f32)c->viewport_width;
    const f32 h = (f32)c->viewport_height;
    for (u64 i = 0; i < count; ++i) {
        // Same mapping as camera_screen_to_world but for fractional pixels.
        const f32 xd = 2.0f * pixels[2 * i] / w - 1.0f;
        const f32 yd = 2.0f * pixels[2 * i + 1] / h - 1.0f;
        device_to_world(c, xd, yd, depths[i], out + 3 * i);
    }
}

f32* camera_screen_point_at_z(const camera_state* c, f32 out[3], const i32 pixel[2], f32 z) {
    f32 ray[6];
    pixel_ray(c, pixel, ray);
    if (std::fabs(ray[5]) >= kFlatRay) {
        // k is the distance along the unit direction to height z; flat rays skip this and leave
        // out as it was.
        const f32 k = (z - ray[2]) / ray[5];
        out[0] = ray[0] + k * ray[3];
        out[1] = ray[1] + k * ray[4];
        out[2] = ray[2] + k * ray[5];
    }
    return out;
}

bool camera_screen_ray_hit_plane(const camera_state* c, const i32 pixel[2], f32 out_z4[3], f32 out_z0[3],
                                 f32 out_z_minus_50[3]) {
    camera_screen_point_at_z(c, out_z4, pixel, 4.0f);
    f32 ray[6];
    pixel_ray(c, pixel, ray);
    const f32 ground[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    // With a normal of (0, 0, 1), n·p + d = 0 means z = -d, so d = 50 gives the plane z = -50.
    const f32 floor[4] = {0.0f, 0.0f, 1.0f, 50.0f};
    // The result for z = 0 is not returned; only the z = -50 hit decides the return value.
    ray_plane_intersect(ray, ground, out_z0);
    return ray_plane_intersect(ray, floor, out_z_minus_50);
}

void camera_project_point(const camera_state* c, const f32 point[3], f32 out_pixel[2]) {
    const f32 p[4] = {point[0], point[1], point[2], 1.0f};
    f32 clip[4];
    mat4_transform_vec4(clip, c->view_projection, p);
    // The inverse of the pixel mapping in camera_screen_to_world, applied after the perspective
    // divide.
    out_pixel[0] = (clip[0] / clip[3] + 1.0f) * 0.5f * (f32)c->viewport_width;
    out_pixel[1] = (clip[1] / clip[3] + 1.0f) * 0.5f * (f32)c->viewport_height;
}

bool ray_plane_intersect(const f32 ray[6], const f32 plane[4], f32 out[3]) {
    const f32 denom = dot3(plane, ray + 3);
    if (std::fabs(denom) < kFlatRay) return false;
    // Solves n·(o + t·dir) + d = 0 for t; t may be negative, so a point behind the ray's origin is
    // also returned.
    const f32 t = -(dot3(plane, ray) + plane[3]) / denom;
    out[0] = ray[0] + t * ray[3];
    out[1] = ray[1] + t * ray[4];
    out[2] = ray[2] + t * ray[5];
    return true;
}
