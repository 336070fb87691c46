// The two cameras of the presentation: the world camera of the media state, which these functions
// only steer (target, tracked entity, mode, speed), and the overworld camera entity. Every handler
// here gets the media state as user data.
#include <cmath>
#include <cstring>
#include <limits>

#include "api/game_data.h"
#include "api/outside_api.h"
#include "media/camera.h"
#include "orfl/media/property/media_property_part.h"
#include "orfl/media/entity_render/attach.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/property/media_results.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/entity_render/transform.h"

namespace {

// A typed pointer to three i32 in 16.16 fixed point.
constexpr u32 TYPE_FIXED_VEC3 = 0x3e7ef1eb;
// A typed pointer to a job record of the game library: its third word points at the job's entry,
// whose u32 after the first 8 bytes is the job id.
constexpr u32 TYPE_JOB = 0x8ef3d381;
// Follow modes stored in camera.follow_mode; CAMERA_TRACKING reports any other stored value as
// plain TRACKED.
constexpr u32 MODE_MOVE_TO = 1;
constexpr u32 MODE_FOLLOW = 2;
// Values stored into camera.rate. The slow rate is used only by CAMERA_MOVE_TO, and the normal one
// by the other moves.
constexpr f32 SPEED_SLOW = 1.0f;
constexpr f32 SPEED_NORMAL = 5.0f;
// The camera looks at a point from this height, slightly south of it.
constexpr f32 ABOVE_HEIGHT = 50.0f;
constexpr f32 ABOVE_Y_OFFSET = 5.0f;

// Three f32 into the scratch as a VEC3 result; with less than 12 bytes of scratch the result is
// none and nothing is written.
u64 write_vec3(property_chain_call* call, const f32 xyz[3]) {
    if (call->scratch == nullptr || call->scratch_capacity < 3 * sizeof(f32)) {
        media_result_none(call->result);
        return 0;
    }
    // The 12 bytes written here are returned as the scratch bytes the result now occupies.
    std::memcpy(call->scratch, xyz, 3 * sizeof(f32));
    *call->result = property_value{};
    call->result->type = PROPERTY_TYPED_POINTER;
    call->result->count = 1;
    call->result->type_hash = PROPERTY_TYPE_VEC3;
    call->result->payload = (u64)(uintptr_t)call->scratch;
    return 3 * sizeof(f32);
}

// A position value: VEC3, the fixed-point vector or an f32 value of at least three elements.
// False for anything else, unless report is set; then the mismatch is reported as a VEC3 read.
bool read_position(const property_value* value, f32 out[3], bool report) {
    if (value == nullptr) return false;
    if (value->type == PROPERTY_TYPED_POINTER && value->type_hash == PROPERTY_TYPE_VEC3) {
        const f32* p = (const f32*)property_value_get_typed_pointer(value, PROPERTY_TYPE_VEC3);
        if (p == nullptr) return false;
        std::memcpy(out, p, 3 * sizeof(f32));
        return true;
    }
    if (value->type == PROPERTY_TYPED_POINTER && value->type_hash == TYPE_FIXED_VEC3) {
        const i32* p = (const i32*)property_value_get_typed_pointer(value, TYPE_FIXED_VEC3);
        if (p == nullptr) return false;
        // Each element is 16.16 fixed point: 98304 / 65536 gives 1.5, and -32768 gives -0.5.
        for (int i = 0; i < 3; ++i)
            out[i] = (f32)p[i] / 65536.0f;
        return true;
    }
    // One element is held inline and is no position; three or more are behind the pointer.
    if (value->type == PROPERTY_F32 && value->type_hash == 0 && value->count >= 3 && value->payload != 0) {
        std::memcpy(out, (const f32*)(uintptr_t)value->payload, 3 * sizeof(f32));
        return true;
    }
    if (report) property_value_get_typed_pointer(value, PROPERTY_TYPE_VEC3);
    return false;
}

// The entity's TRANSFORM position; false when there is none (no system, id beyond its capacity).
bool transform_position(const media_property_part* state, u16 entity, f32 out[3]) {
    const entity_component_system* system = (const entity_component_system*)state->transform;
    if (system == nullptr || system->context == nullptr) return false;
    // The id is checked against the transform arrays' capacity before it indexes the position
    // array.
    if (entity >= ((const transform_arrays*)system->context)->capacity) return false;
    const vector3* positions = transform_component_system_get_positions(state->transform);
    if (positions == nullptr) return false;
    out[0] = positions[entity].x;
    out[1] = positions[entity].y;
    out[2] = positions[entity].z;
    return true;
}

// Tests for the CURRENTLY_IN_OVERWORLD tag. It is false whenever the tag system or its API entry
// is missing, so every entity then counts as outside the overworld.
bool overworld_entity(const media_property_part* state, u16 entity) {
    return state->tags != nullptr && g_entity_api.tag_component_system_has_tag != nullptr &&
           g_entity_api.tag_component_system_has_tag(state->tags, "CURRENTLY_IN_OVERWORLD", entity);
}

// Sets only the desired eye and rate, leaving the current eye as it is. The point's height is
// dropped: for point (10, 20, 3) the desired eye becomes (10, 25, 50).
void target_above(media_property_part* state, const f32 point[3], f32 speed) {
    camera_state& camera = state->camera;
    camera.desired_eye[0] = point[0];
    camera.desired_eye[1] = point[1] + ABOVE_Y_OFFSET;
    camera.desired_eye[2] = ABOVE_HEIGHT;
    camera.rate = speed;
}

// Aims the overworld camera entity at the position, and does nothing when the camera system or its
// API entry is absent.
void point_overworld_camera(const media_property_part* state, const f32 position[3]) {
    if (state->camera_system != nullptr && g_entity_api.camera_component_system_set_target != nullptr)
        g_entity_api.camera_component_system_set_target(state->camera_system, state->camera_entity, position,
                                                        0);
}

} // namespace

// Buckets the current eye height, not the desired one: z of 250 gives CAM_ZOOM_MEDIUM, exactly 100
// is already MEDIUM and exactly 500 is FAR. Without state the height counts as 0, which gives
// CAM_ZOOM_CLOSE.
u64 property_fn_CAMERA_ZOOM_LEVEL(property_chain_call* call) {
    const media_property_part* state = media_function_state(call);
    const f32 z = state != nullptr ? state->camera.eye[2] : 0.0f;
    media_result_text(call->result, z < 100.0f   ? "CAM_ZOOM_CLOSE"
                                    : z < 500.0f ? "CAM_ZOOM_MEDIUM"
                                                 : "CAM_ZOOM_FAR");
    return 0;
}

u64 property_fn_CAMERA_POS(property_chain_call* call) {
    const media_property_part* state = media_function_state(call);
    if (state == nullptr) {
        media_result_none(call->result);
        return 0;
    }
    // Reports the current eye, which can differ from desired_eye while a move is under way.
    return write_vec3(call, state->camera.eye);
}

u64 property_fn_CAMERA_MOVE_TO(property_chain_call* call) {
    media_property_part* state = media_function_state(call);
    // The result is set to none first, so every early return below answers none.
    media_result_none(call->result);
    if (state == nullptr) return 0;
    const u16 entity = property_value_get_entity(&call->self, ENTITY_WORLD_GFX);
    f32 position[3];
    // No entity named (id 0 or another value): nothing to move to.
    if (entity == 0 || overworld_entity(state, entity) || !transform_position(state, entity, position))
        return 0;
    // Entities tagged as in the overworld are left alone. Otherwise the world camera is sent above
    // the entity's transform position at the slow rate, without recording the entity as followed.
    target_above(state, position, SPEED_SLOW);
    return 0;
}

u64 property_fn_CAMERA_SET_TARGET_ENTITY(property_chain_call* call) {
    media_property_part* state = media_function_state(call);
    media_result_none(call->result);
    if (state == nullptr) return 0;
    const u16 entity = property_value_get_entity(&call->self, ENTITY_WORLD_GFX);
    // Tracking id 0 would mean tracking nothing with a mode set.
    if (entity == 0 || overworld_entity(state, entity)) return 0;
    camera_state& camera = state->camera;
    // Naming the entity that is already followed switches to FOLLOW, while a different entity gets
    // MOVE_TO and becomes the followed one. Only the height of the desired eye is set here; its x
    // and y keep their old values.
    camera.follow_mode = camera.followed_entity == entity ? MODE_FOLLOW : MODE_MOVE_TO;
    camera.followed_entity = entity;
    camera.desired_eye[2] = ABOVE_HEIGHT;
    camera.rate = SPEED_NORMAL;
    return 0;
}

u64 property_fn_CAMERA_TRACKING(property_chain_call* call) {
    const media_property_part* state = media_function_state(call);
    const u16 entity = property_value_get_entity(&call->self, ENTITY_WORLD_GFX);
    const char* text = "UNTRACKED";
    // Only the followed entity id is compared; any other id, or no media state, answers UNTRACKED.
    if (state != nullptr && state->camera.followed_entity == entity) {
        const u32 mode = state->camera.follow_mode;
        text = mode == MODE_FOLLOW    ? "CAMERA_TRACK_FOLLOW"
               : mode == MODE_MOVE_TO ? "CAMERA_TRACK_MOVE_TO"
                                      : "TRACKED";
    }
    media_result_text(call->result, text);
    return 0;
}

u64 property_fn_CAMERA_MOVE_SCREENSPACE(property_chain_call* call) {
    media_property_part* state = media_function_state(call);
    media_result_none(call->result);
    const property_value* a = media_function_arg(call, 0);
    if (state == nullptr || a == nullptr) return 0;
    // The argument must be an IVEC2 of pixel offsets; any other value leaves the camera unchanged.
    const i32* offset = (const i32*)property_value_get_typed_pointer(a, PROPERTY_TYPE_IVEC2);
    if (offset == nullptr) return 0;
    camera_state& camera = state->camera;
    // The drag runs from the cursor minus the offset to the cursor itself, and both screen points
    // are projected onto the ground plane.
    const i32 from[2] = {camera.mouse_x - offset[0], camera.mouse_y - offset[1]};
    const i32 to[2] = {camera.mouse_x, camera.mouse_y};
    // A ray that misses the ground leaves its point unset: no move then.
    const f32 unset = std::numeric_limits<f32>::quiet_NaN();
    f32 unused_a[3], unused_b[3], a_ground[3] = {unset, unset, unset}, b_ground[3] = {unset, unset, unset};
    camera_screen_ray_hit_plane(&camera, from, unused_a, a_ground, unused_b);
    camera_screen_ray_hit_plane(&camera, to, unused_a, b_ground, unused_b);
    if (std::isnan(a_ground[0]) || std::isnan(b_ground[0])) return 0;
    // The desired eye moves against the ground delta, so the ground under the first point ends up
    // under the cursor: ground points at x 100 and 104 shift the eye's x by -4. The height is not
    // touched.
    camera.desired_eye[0] -= b_ground[0] - a_ground[0];
    camera.desired_eye[1] -= b_ground[1] - a_ground[1];
    return 0;
}

u64 property_fn_CAMERA_MOVE_TO_POSITION(property_chain_call* call) {
    media_property_part* state = media_function_state(call);
    media_result_none(call->result);
    f32 position[3];
    if (state == nullptr || !read_position(media_function_arg(call, 0), position, true)) return 0;
    // The origin counts as no position and is ignored.
    if (position[0] == 0 && position[1] == 0 && position[2] == 0) return 0;
    const property_value* overworld = media_function_arg(call, 1);
    // The overworld camera is used only with exactly two arguments and a second one whose low byte
    // is nonzero. Otherwise the world camera goes above the point at the normal rate.
    if (call->arg_count == 2 && overworld != nullptr && (u8)overworld->payload != 0)
        point_overworld_camera(state, position);
    else
        target_above(state, position, SPEED_NORMAL);
    return 0;
}

u64 property_fn_CAMERA_MOVE_TO_JOB(property_chain_call* call) {
    media_property_part* state = media_function_state(call);
    media_result_none(call->result);
    const property_value* a = media_function_arg(call, 0);
    if (state == nullptr || a == nullptr) return 0;
    // job[2] is the pointer to the job's entry. A null entry, or a missing game world, job broker
    // or API entry, ends the call with both cameras unchanged.
    const u64* job = (const u64*)property_value_get_typed_pointer(a, TYPE_JOB);
    const game_state_record* game = (const game_state_record*)state->game_state;
    const game_entity_world* world = game != nullptr ? game->entity_world : nullptr;
    if (job == nullptr || job[2] == 0 || world == nullptr || world->job_broker == nullptr ||
        g_game_entity_api.job_broker_system_get_job_world_pos == nullptr)
        return 0;
    u32 job_id;
    std::memcpy(&job_id, (const u8*)(uintptr_t)job[2] + 8, sizeof(job_id));
    i32 fixed[3] = {0, 0, 0};
    u16 entity = 0;
    // The broker fills a 16.16 position and the entity at the job, and both stay zero if it writes
    // nothing. An all-zero position ends the call.
    g_game_entity_api.job_broker_system_get_job_world_pos(world->job_broker, job_id, fixed, &entity);
    if (fixed[0] == 0 && fixed[1] == 0 && fixed[2] == 0) return 0;
    const bool overworld =
        entity != 0 && world->tags != nullptr && g_entity_api.tag_component_system_has_tag != nullptr &&
        g_entity_api.tag_component_system_has_tag(world->tags, "CURRENTLY_IN_OVERWORLD", entity);
    // Converts from 16.16: 655360 becomes 10.0.
    const f32 position[3] = {(f32)fixed[0] / 65536.0f, (f32)fixed[1] / 65536.0f, (f32)fixed[2] / 65536.0f};
    if (overworld) {
        // The open event fires only when the overworld is not already being watched; the flag
        // itself is not set in this branch.
        if (state->watching_overworld == 0 && state->events != nullptr &&
            g_entity_api.event_component_system_trigger_event != nullptr)
            g_entity_api.event_component_system_trigger_event(state->events, "ORFL_EVENT_OVERWORLD_OPEN",
                                                              nullptr, 0);
        point_overworld_camera(state, position);
    } else {
        // The outliner keeps its layout: only the flag changes.
        state->watching_overworld = 0;
        target_above(state, position, SPEED_NORMAL);
    }
    return 0;
}

// Accepts either a position value or an entity whose transform position is used. A position with x
// and y both zero is ignored, whatever its height.
u64 property_fn_OVERWORLD_CAMERA_LOOK_AT_POS(property_chain_call* call) {
    const media_property_part* state = media_function_state(call);
    media_result_none(call->result);
    const property_value* a = media_function_arg(call, 0);
    if (state == nullptr || a == nullptr) return 0;
    f32 position[3];
    if (!read_position(a, position, false)) {
        const u16 entity = property_value_get_entity(a, ENTITY_WORLD_GFX);
        if (entity == 0 || !transform_position(state, entity, position)) return 0;
    }
    if (position[0] == 0 && position[1] == 0) return 0;
    point_overworld_camera(state, position);
    return 0;
}

u64 property_fn_POS(property_chain_call* call) {
    const media_property_part* state = media_function_state(call);
    const u16 entity = property_value_get_entity(&call->self, ENTITY_WORLD_GFX);
    media_result_none(call->result);
    if (state == nullptr || state->attach == nullptr) return 0;
    const attach_context* context =
        (const attach_context*)((const entity_component_system*)state->attach)->context;
    // The entity id must lie within the attach context's world entries before it indexes the world
    // matrices.
    if (context == nullptr || entity >= context->world.size()) return 0;
    const world_matrix* matrices = attach_component_system_get_world_matrices(state->attach);
    if (matrices == nullptr) return 0;
    // Elements 12 to 14 of the entity's world matrix are written out as the VEC3.
    return write_vec3(call, &matrices[entity].m[12]);
}

u64 property_fn_WATCHING_OVERWORLD(property_chain_call* call) {
    media_property_part* state = media_function_state(call);
    *call->result = call->self;
    const property_value* a = media_function_arg(call, 0);
    if (state == nullptr || a == nullptr) return 0;
    // Any nonzero low byte sets the flag to 1. The outliner is refreshed after the flag changes,
    // so it sees the new value.
    state->watching_overworld = (u8)a->payload != 0 ? 1 : 0;
    outliner_refresh(state, 0);
    return 0;
}

u64 property_fn_IS_WATCHING_OVERWORLD(property_chain_call* call) {
    const media_property_part* state = media_function_state(call);
    // False without a media state.
    media_result_bool(call->result, state != nullptr && state->watching_overworld != 0);
    return 0;
}
