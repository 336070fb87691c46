// The presentation's camera: a perspective view straight down onto the map plane (z = 0, tile
// units) with a small oblique shear, moved by the wheel, the camera keys, the window edges and the
// followed entity. All matrices follow media_math.h.
#pragma once

#include "km_sys/types.h"
#include "media/media_input.h"

struct world_matrix;

struct camera_state {
    f32 view[16];                    // world to camera
    f32 inverse_view[16];            // columns right, up, back; eye
    f32 projection[16];              // perspective times the shear
    f32 inverse_projection[16];      //
    f32 view_projection[16];         // projection * view
    f32 inverse_view_projection[16]; // inverse view * inverse projection
    f32 target[3];                   // point looked at; x and y follow the eye, z stays 0
    f32 eye[3];                      // z is the height above the map: the zoom
    f32 desired_eye[3];              // where the eye moves to
    f32 up[3];
    f32 near;
    f32 far;
    u32 viewport_width;
    u32 viewport_height;
    u16 followed_entity; // 0: none
    u32 follow_mode;     // 0 free, 1 follow, 2 track
    f64 follow_time_left;
    f32 rate;
    f32 speed;
    i32 zoom_steps;       // +1 per notch out, -1 per notch in
    u8 direction_keys[4]; // held: up, left, down, right
    f32 key_hold[4];
    i32 mouse_x; // 32767 until known
    i32 mouse_y;
    f64 edge_hold;
    u32 map_width;
    u32 map_height;
    f32 bounds[4]; // min x, min y, max x, max y; empty when min > max
    f64 frame_time_samples[32];
    u8 sample_index;
    u8 input_active;
    u8 input_reached;
    const key_binding_table* key_bindings; // the media state's KEY_BINDING_TABLE_COUNT tables
};

// Position unknown: far outside any viewport.
constexpr i32 CAMERA_MOUSE_UNKNOWN = 32767;

camera_state* camera_init(camera_state* camera, const key_binding_table* key_bindings);
void camera_set_viewport(camera_state* camera, u32 width, u32 height);
void camera_set_world_size(camera_state* camera, u32 width, u32 height);
void camera_set_input_active(camera_state* camera, u8 active);
void camera_set_mouse_position(camera_state* camera, i32 x, i32 y);
// Input handler of the media state's list; non-zero when the input is consumed.
u8 camera_on_input(void* camera, const u8* message_1, const u8* key, const u8* message_2, const u8* mouse,
                   const media_action_list* actions);
// world_matrices: indexed by entity id, or null.
void camera_update(camera_state* camera, f64 frame_seconds, const world_matrix* world_matrices,
                   u8 pointer_over_ui);
void camera_update_matrices(camera_state* camera);

// The debug-menu bytes "Unrestricted camera" and "Force artist zoom"; null reads as off.
void camera_bind_debug_switches(const u8* unrestricted, const u8* force_artist_zoom);

// Pixels (x, y pairs) and depths (0 near plane, 1 far plane) to world points (triples).
void camera_screen_to_world(const camera_state* camera, const i32* pixels, const f32* depths, f32* out,
                            u64 count);
void camera_unproject_points(const camera_state* camera, const f32* pixels, const f32* depths, f32* out,
                             u64 count);
// Points of the pixel's ray at z = 4, 0 and -50; returns whether the ray meets z = -50. A point
// the ray does not reach is left as it was.
bool camera_screen_ray_hit_plane(const camera_state* camera, const i32 pixel[2], f32 out_z4[3], f32 out_z0[3],
                                 f32 out_z_minus_50[3]);
// Point of the pixel's ray at height z; out is left as it was for a flat ray. Returns out.
f32* camera_screen_point_at_z(const camera_state* camera, f32 out[3], const i32 pixel[2], f32 z);
void camera_project_point(const camera_state* camera, const f32 point[3], f32 out_pixel[2]);
// ray: origin, direction; plane: normal, distance (n.p + d = 0). False, out untouched, when parallel.
bool ray_plane_intersect(const f32 ray[6], const f32 plane[4], f32 out[3]);
