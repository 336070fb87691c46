// Entity render component systems (transforms, models, 2D animation, attachments, lights,
// post-processing, sprite animation, debug shapes): what the presentation core calls of them.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"
#include "media/media_math.h"
#include "orfl/media/entity_render/id_change_log.h"
#include "orfl/media/entity_render/vector_types.h"

// Declares the calls the presentation core makes on the entity render component systems. Those
// systems cover transforms, attachments, 2D animation, models, lights, post-processing, sprite
// animation and debug shapes. Each system type is only named here. The light system's functions
// read a light_component_system pointer as the entity_component_system record and take their state
// from its context. Several systems publish data that others read: attach world matrices feed
// light positions. Id change logs let readers catch up on which entities changed since the
// generation they last saw.
struct anim2d_component_system;
struct attach_component_system;
struct debugobject_component_system;
struct light_component_system;
struct model_component_system;
struct postfx_component_system;
struct sprite_animation_component_system;
struct transform_component_system;
struct light_visibility_query;
struct model_visibility_query;

// Ones at elements 0, 5, 10 and 15. The translation that light.cpp reads from elements 12 to 14 is
// therefore zero.
inline constexpr world_matrix IDENTITY_WORLD_MATRIX = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// Clip request of the 2D animation (bytes 8 to 95 of the ANIM2D component data).
struct anim2d_play_request {
    hashed_name clip;
    f32 speed;
    f32 start_time;
    u16 still_frame;
    u8 pad0[2];
    u32 mode;
    u8 lock;
    u8 random_start;
    u8 pad1[6];
};
// The explicit pad fields spell out the layout, so any change to a field's size or order trips
// this check. The 88 bytes end at byte 95 of the component data.
static_assert(sizeof(anim2d_play_request) == 88);

// Registered per component key through transform_component_system_register_component_handler. It
// is called with the user pointer given at registration, the entity and its component entry.
typedef void (*transform_component_handler)(const transform_component_system* system, void* user, u16 entity,
                                            const component_entry* entry);
typedef void (*model_visibility_filter)(model_visibility_query* query);
// The light system calls this once per update with a query holding the point and spot lists. The
// filter writes indices of visible point lights, and of shadow casters with their slot counts,
// into the query's lists. It reports how many it wrote through the count pointers.
typedef void (*light_visibility_filter)(light_visibility_query* query);
typedef void (*postfx_preview_callback)(void* user, const void* data, u64 size);

void transform_component_system_set_positions(transform_component_system* system, const u16* ids, u64 count,
                                              const vector3* values);
void transform_component_system_set_rotations(transform_component_system* system, const u16* ids, u64 count,
                                              const quaternion* values);
void transform_component_system_set_scales(transform_component_system* system, const u16* ids, u64 count,
                                           const vector3* values);
void transform_component_system_set_flip_x(transform_component_system* system, const u16* ids, u64 count,
                                           const u8* values);
void transform_component_system_set_components(transform_component_system* system, const u16* ids, u64 count,
                                               const u16* keys, u64 key_count, const void* values, u8 set);
void transform_component_system_register_component_handler(transform_component_system* system, void* user,
                                                           transform_component_handler handler, u16 key);

// The light system keeps this pointer from its creation on. It reads each light's position from
// elements 12 to 14 of the matrix at the light's entity id. The array must therefore stay at the
// same address while the light system lives.
world_matrix* attach_component_system_get_world_matrices(attach_component_system* system);
// The ranges of ids whose world matrices each update rewrote.
const id_change_log* attach_component_system_get_changes(attach_component_system* system);
void attach_component_system_update_entity(attach_component_system* system, u16 entity, u64 joint_hash,
                                           u16 attach_value);

void anim2d_component_system_start_animations(anim2d_component_system* system, const u16* ids,
                                              const anim2d_play_request* requests, u64 count);
void anim2d_component_system_set_animation(anim2d_component_system* system, u16 entity, u64 set_hash,
                                           const anim2d_play_request* request);
void anim2d_component_system_set_time(anim2d_component_system* system, u16 entity, f64 time);
void anim2d_component_system_set_tick_fraction(anim2d_component_system* system, f32 fraction);

void model_component_system_set_model(model_component_system* system, const u64* model_hash, u16 entity);
void* model_component_system_get_model_object(model_component_system* system, u16 entity, u64* out_blob);
// The ranges of ids whose model object changed, one per update.
const id_change_log* model_component_system_get_changes(model_component_system* system);
void model_component_system_set_visibility_filter(model_component_system* system, void* user,
                                                  model_visibility_filter filter);
void model_component_system_render(model_component_system* system, u32 draw_list, u8 wireframe);

// The user pointer reaches the filter as the query's state. Until a filter is set, no point light
// is uploaded beyond the zero record, and none casts a shadow.
void light_component_system_set_visibility_filter(light_component_system* system, void* user,
                                                  light_visibility_filter filter);
// True when any point or spot record carries this entity id in its low 16 bits. Both lists are
// searched linearly.
bool light_component_system_has_light(light_component_system* system, u16 entity);
// Dispatches the light pass over the records the last update uploaded, then a barrier, then the
// cluster pass. Calling it before the first update dispatches for the zero record only.
void light_component_system_dispatch_clusters(light_component_system* system);

void postfx_component_system_set_flags(postfx_component_system* system, u32 flags);
void postfx_component_system_resize(postfx_component_system* system, u32 width, u32 height, u32 scaled_width,
                                    u32 scaled_height);
void postfx_run_passes(postfx_component_system* system);
// The swapchain value is what beginning the "swapchain" pass returned (all ones in its low 32 bits:
// nothing is drawn); a null pipeline selects "postfx_swapchain".
void postfx_component_system_present(postfx_component_system* system, u64 swapchain_value,
                                     render_pipeline* pipeline);
u64 postfx_component_system_get_screenshot_buffer(postfx_component_system* system);
// The size of the picture the screenshot buffer holds (the render size, 4 bytes a pixel), also
// when no buffer of that size could be had; 0 x 0 without the system's context.
void postfx_component_system_get_screenshot_size(postfx_component_system* system, u32* width, u32* height);
u64 postfx_component_system_get_readback_buffer(postfx_component_system* system);
void postfx_component_system_set_preview_callback(postfx_component_system* system, void* user,
                                                  postfx_preview_callback callback);

void sprite_animation_component_system_render(sprite_animation_component_system* system, u8 argument);
void debugobject_component_system_render(debugobject_component_system* system);

// Render resources the systems' shaders reach by name (none are created anew per frame here).
void model_component_system_request_required_resources(const entity_component_system* system,
                                                       render_resource_requests* requests);
// Adds the point light buffer, the cluster and haze images and the flicker curve buffer under the
// names the shaders use. A zero handle is added as it stands.
void light_component_system_request_required_resources(const entity_component_system* system,
                                                       render_resource_requests* requests);
void anim2d_component_system_request_required_resources(const entity_component_system* system,
                                                        render_resource_requests* requests);
void attach_component_system_request_required_resources(const entity_component_system* system,
                                                        render_resource_requests* requests);
void postfx_component_system_request_required_resources(const entity_component_system* system,
                                                        render_resource_requests* requests);
void sprite_animation_component_system_request_required_resources(const entity_component_system* system,
                                                                  render_resource_requests* requests);
