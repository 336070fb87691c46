// ANIM2D_SYSTEM: plays skeletal clips of the archive's model files on presentation entities. Each
// animated entity owns a run of bone matrix slots (model space for attachments, skinning for the
// GPU); the update evaluates the moving entities serially or as one task per entity, uploads the
// slots it wrote and raises the clip events the clips passed.
#pragma once

#include <atomic>
#include <vector>

#include "api/outside_types.h"
#include "core/pcg32.h"
#include "core/zeroed_vector.h"
#include "km_sys/types.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/entity_render/gpu_range_allocator.h"
#include "orfl/media/entity_render/transform_keys.h"

constexpr u16 ANIM2D_KEY = component_key_of("ANIM2D");
static_assert(ANIM2D_KEY == 28357);

constexpr u32 ANIM2D_COMPONENT_SIZE = 96;
constexpr u32 ANIM2D_EVENT_CAPACITY = 2048;
constexpr u16 ANIM2D_NO_SLOT = 0xFFFF;
constexpr u16 ANIM2D_NO_FRAME = 0xFFFF;
constexpr u64 ANIM2D_BONE_RANGE_UNIT = 256; // four matrices
constexpr f64 ANIM2D_TICK_SECONDS = 0.1;

enum anim2d_play_mode : u32 { ANIM2D_LOOP = 0, ANIM2D_ONCE = 1, ANIM2D_PING_PONG = 2 };

struct anim2d_create_info {
    entity_manager* manager;
    render_thread* thread; // null: nothing is uploaded
    ozk_archive* archive;  // null: the single blob below is read instead
    const void* blob;      // a model file, with its size in bytes
    u64 blob_size;
    u16 capacity;            // entity ids lie below this
    u16 matrices_per_entity; // the matrix arrays hold capacity × this many matrices
    const char* bones_buffer_name;
    const char* offsets_buffer_name;
    const u8* const* visible; // address of the visible-entity bit set's data pointer, or null
};

// One animated model of the loaded files; its tables stay inside the file.
struct anim2d_animation_set {
    u64 hash;
    const u8* inverse_bind;     // 16 f32 per bone, or null (identity)
    const u8* parents;          // u8 per bone, or null (every bone a root)
    const u8* rest_translation; // 3 f32 per bone, or null (zero)
    const u8* rest_scale;       // 3 f32 per bone, or null (one)
    const u8* rest_rotation;    // 4 f32 per bone, or null (identity)
    u32 inverse_bind_stride, parent_stride, translation_stride, scale_stride, rotation_stride;
    const u8* clips;
    u16 clip_count;
    const u8* events; // null when none
    u16 event_count;
    const u8* bones;
    u32 bone_count;
    const u8* model;
    const u8* blob;
    std::vector<u8> clip_usable; // per clip: frames, duration and tracks passed the load checks
};

struct anim2d_entity {
    const anim2d_animation_set* set;
    u16 entity;
    u16 clip;
    u32 first_event, end_event; // indices into the set's event table
    f32 clip_time;
    f32 speed;
    u32 mode;
    u16 last_frame;
    u8 enabled;
    u8 local;
    i8 direction; // +1 while the clip time grows with the running time, -1 while it falls
    u8 evaluated; // by the current update's task
    u8 started;   // a clip was started: until then the record has no clip
    f64 target_time;
    f64 running_time;
    f32 root_from[3], root_to[3];
    f32 window_start, window_end;
};

// Handed to the event system by pointer (48 bytes).
struct anim_event_record {
    entity_manager* manager;
    const u8* clip;
    const u8* event;
    u16 entity;
    u8 zero[6];
    const world_matrix* bone; // model-space matrix of the event's bone, or null
    u64 event_hash;           // "anim_event_start" or "anim_event_stop"
};
static_assert(sizeof(anim_event_record) == 48);

// One entry of anim2d_component_system_get_skeletons (24 bytes).
struct anim2d_skeleton {
    u16 entity;
    u8 pad0[6];
    const u8* parents;
    u32 bone_count;
    u8 pad1[4];
};
static_assert(sizeof(anim2d_skeleton) == 24);

struct anim2d_context {
    ozk_archive* archive;
    std::vector<anim2d_animation_set> sets; // ascending by hash
    entity_manager* manager;
    render_thread* thread;
    u64 bones_buffer, offsets_buffer;
    u16 capacity;
    std::vector<u16> slots;             // per entity id: first matrix slot, or ANIM2D_NO_SLOT
    zeroed_vector<world_matrix> model;  // model-space bone matrices
    zeroed_vector<world_matrix> skin;   // skinning matrices: the bones buffer's contents
    std::vector<anim2d_entity> records; // binding order
    std::vector<u32> record_of;         // per entity id: index into records, or ~0u
    i32 dirty_low, dirty_high;          // matrix slots written since the last upload: [low, high)
    u16 changed_low, changed_high;      // entity ids whose slot changed since the last upload
    std::vector<char> bones_buffer_name, offsets_buffer_name;
    pcg32 random;
    anim_event_record events[ANIM2D_EVENT_CAPACITY];
    alignas(64) std::atomic<u32> event_count;
    alignas(64) u8 after_event_count;
    entity_component_system event_system; // zero when the entity manager has none
    f32 tick_fraction;
    const u8* const* visible;
    gpu_range_allocator ranges;
    u64 refused_bindings;
    u64 refused_sets;
};

void anim2d_component_system_create(const anim2d_create_info* info, entity_component_system* out);
void anim2d_component_system_destroy(entity_component_system* record);

// Entity module callbacks.
const u16* anim2d_component_system_get_component_types(const entity_component_system* record, u64* out_count);
void anim2d_update(const entity_component_system* record, f64 frame_seconds);
void anim2d_component_system_create_components(const entity_component_system* record,
                                               const component_create_record* records, u64 count);
void anim2d_component_system_destroy_components(const entity_component_system* record, const u16* ids,
                                                u64 count);
void anim2d_component_system_set_enabled(const entity_component_system* record, const u16* ids, u64 count,
                                         u64 unused, const u8* flag);

void anim2d_component_system_get_states(anim2d_component_system* system, const u16* ids, u64 count,
                                        const u8** out_clips);
void anim2d_component_system_get_matrix_arrays(anim2d_component_system* system, u16** out_slots,
                                               world_matrix** out_model, world_matrix** out_skin);
// The matrix slot of the entity's bone, or -1.
i64 anim2d_component_system_get_bone_index(anim2d_component_system* system, u16 entity, u64 bone_hash);
// One entry per bound entity in binding order, at most `max`; returns the number of bound entities.
u64 anim2d_component_system_get_skeletons(anim2d_component_system* system, anim2d_skeleton* out, u64 max);

// The clip time of a running time under a play mode; *direction tells whether it moves forward.
f32 anim2d_apply_play_mode(u32 mode, f32 duration, f32 running, f32 speed, i8* direction);
struct anim2d_frame_pair {
    u16 f0, f1;
    f32 blend;
};
anim2d_frame_pair anim2d_frame_pair_of(f32 clip_time, f32 duration, u16 frames, u8 flags, u32 mode,
                                       i8 direction);
