// SPRITE_ANIMATION_SYSTEM: flip-book animations on sprites. Each animated entity shows one cell of
// a sprite sheet chosen from the elapsed time of its animation; an animation repeats, or ends and
// removes the sprite, or ends and destroys its entity.
#pragma once

#include <cstddef>

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"
#include "orfl/media/entity_render/entity_render.h"

constexpr u16 SPRITE_ANIMATION_COMPONENT_KEY = 25303;
constexpr u32 SPRITE_ANIMATION_FILE_KIND = 11;
constexpr u64 SPRITE_ANIMATION_RECORD_SIZE = 88;

// The configuration world creation hands over: five 8-byte words.
struct sprite_animation_component_system_init {
    u16 capacity; // sizes the two GPU buffers
    u16 unused0;
    u32 unused1;
    render_device* device;
    render_thread* thread;
    ozk_archive* archive;
    entity_manager* entities;
};
static_assert(sizeof(sprite_animation_component_system_init) == 40);

// One animation file; the hash slot is replaced at load by the km_hash of the file's name.
struct sprite_animation_record {
    u64 hash;
    f32 frames_per_second;
    f32 start_time; // the first frame shows until then, in every repetition
    u8 columns;
    u8 rows;
    u8 frame_count;
    u8 unused0;
    u32 end_mode; // 1 remove the sprite, 2 also destroy the entity, other values repeat
    u8 unused1[64];
};
static_assert(sizeof(sprite_animation_record) == SPRITE_ANIMATION_RECORD_SIZE);
static_assert(offsetof(sprite_animation_record, columns) == 16 &&
              offsetof(sprite_animation_record, end_mode) == 20);

enum sprite_end_mode : u32 {
    SPRITE_END_REMOVE = 1,
    SPRITE_END_DESTROY = 2,
};

// The component data.
struct sprite_animation_component {
    u64 animation_hash;
    u32 unused;
    f32 speed; // factor on the frame time
};
static_assert(sizeof(sprite_animation_component) == 16);

struct sprite_state {
    sprite_animation_component component;
    u8 frame;
    f32 elapsed;
    u64 animation; // index into the animation list; 0 is the empty record
};
static_assert(sizeof(sprite_state) == 32);

struct sprite_disabled {
    sprite_state state;
    u64 entity; // the low 16 bits are the entity id
};
static_assert(sizeof(sprite_disabled) == 40);

struct sprite_uv_rect {
    f32 u, v, width, height; // in units of the whole sheet
};
static_assert(sizeof(sprite_uv_rect) == 16);

struct sprite_animation_context {
    u64 instance_buffer;
    u64 uv_buffer;
    render_pipeline* pipeline;
    render_thread* thread;
    entity_manager* entities;
    core_array<u16> active_ids;
    core_array<sprite_state> active_states;
    core_array<sprite_disabled> disabled;
    core_array<sprite_uv_rect> uvs;
    core_array<sprite_animation_record> animations;
    u32 capacity;
};

// Reads one animation file (outside input). Refuses, with false and a message, a file shorter than
// a record, or whose frame layout cannot be played (no frame rate, frames, columns or rows, or an
// end time that is not above 0).
bool sprite_animation_read_file(sprite_animation_record* out, const char* name, const void* data, u64 size);
// Whether the update can play this animation; the empty record cannot.
bool sprite_animation_is_playable(const sprite_animation_record* animation);
// Advances one sprite by frame_seconds (already scaled by nothing: the sprite's speed is applied
// here) and writes its rectangle. Returns true when an ending animation has passed its end; the
// state is then left at that time and the rectangle is not written.
bool sprite_animation_advance(const sprite_animation_record* animation, sprite_state* state,
                              f32 frame_seconds, sprite_uv_rect* out);

KM_EXPORT void sprite_animation_component_system_create(const sprite_animation_component_system_init* init,
                                                        entity_component_system* out);
KM_EXPORT void sprite_animation_component_system_destroy(const entity_component_system* record);

// Entity module callbacks.
const u16* sprite_animation_component_system_get_component_types(const entity_component_system* system,
                                                                 u64* out_count);
void sprite_animation_component_system_update(const entity_component_system* system, f64 frame_seconds);
void sprite_animation_component_system_create_components(const entity_component_system* system,
                                                         const component_create_record* records, u64 count);
void sprite_animation_component_system_destroy_components(const entity_component_system* system,
                                                          const u16* ids, u64 count);
void sprite_animation_component_system_set_enabled(const entity_component_system* system, const u16* ids,
                                                   u64 count, u64 unused, const u8* flag);
