// The light component system: point lights follow their entities' world matrices, a visibility
// filter picks the lights of each frame and their shadow slots, and the visible ones go to the GPU
// unchanged for the light and clustering compute passes. Spot lights are kept and looked up alike
// but neither moved nor uploaded. Flicker curves come from the archive once, at creation.
#pragma once

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/entity_render/visibility.h"

constexpr u16 POINT_LIGHT_KEY = 30766;
constexpr u16 SPOT_LIGHT_KEY = 24707;

// What world creation hands to light_component_system_create.
struct light_component_system_init {
    entity_manager* manager; // to find ATTACH_SYSTEM's world matrices
    render_thread* thread;
    ozk_archive* archive; // flicker curves
    u64 point_light_capacity;
    u64 spot_light_capacity;
    u32 lights_per_group; // work group size of the light pass
    u32 unused;
    const char* light_pipeline; // null: no light pass
    u32 shadow_capacity;
    u32 cluster_width, cluster_height, cluster_depth;
};

struct spot_light_record {
    f32 x, y, z; // where the entity stood when the light was made
    f32 intensity;
    u32 entity; // lookups compare the low 16 bits
    f32 radius0, radius1, value2;
};
static_assert(sizeof(spot_light_record) == 32);

// POINT_LIGHT component data.
struct point_light_component {
    f32 radius;
    f32 intensity;
    u64 flicker_hash; // km_hash of the curve's name, 0 for none
    u32 shadow_mode;
    u32 unused;
};
static_assert(sizeof(point_light_component) == 24);

// One curve of a flicker file: 16 header bytes, then these records.
struct light_flicker_record {
    char name[64];
    u64 hash; // replaced at load by the km_hash of the name
    u32 values[14];
};
static_assert(sizeof(light_flicker_record) == 128);

// A curve as the shaders read it.
struct light_flicker_entry {
    u32 words[16];
};

constexpr u64 LIGHT_FLICKER_HEADER_SIZE = 16;
constexpr const char* LIGHT_FLICKER_DIRECTORY = "gfx_data/light_flicker/";
constexpr u32 LIGHT_FLICKER_FILE_KIND = 2;
// The identity word has ten bits for the curve index.
constexpr u32 LIGHT_FLICKER_ADDRESSABLE = 1024;

// The system's context, reached through its record.
struct light_system_context {
    render_thread* thread;
    core_array<point_light_record> points;
    core_array<spot_light_record> spots;
    const world_matrix* matrices; // ATTACH's array; null when ATTACH was not found
    u16 point_capacity;
    u16 spot_capacity;
    u64 light_ssbo;
    u64 flicker_ssbo;
    u64 cluster_image;
    u64 haze_image;
    void* filter_user;
    light_visibility_filter filter;
    core_array<point_light_record> staging;
    core_array<u16> visible;
    core_array<u16> shadow;
    core_array<u8> shadow_weights;
    u64 rng_state;
    u64 rng_increment;
    core_array<light_flicker_record> curves;
    u32 lights_per_group;
    render_pipeline* light_pipeline;
    render_pipeline* cluster_pipeline;
    u32 cluster_width, cluster_height, cluster_depth;
    u32 upload_count; // records of the last upload, the zero record included
    u64 light_ssbo_size;
};

void light_component_system_create(const light_component_system_init* init, entity_component_system* out);
void light_component_system_destroy(entity_component_system* record);
void light_component_system_set_radius(light_component_system* system, u16 entity, f32 a, f32 b);
void light_component_system_set_intensity(light_component_system* system, u16 entity, f32 value);

// Appends the curves of one flicker file with their hashes replaced. A file whose header or
// record count does not fit its size is refused whole, with a message naming `path`. Returns the
// number of curves appended.
u64 light_flicker_read(core_array<light_flicker_record>* curves, const void* data, u64 size,
                       const char* path);
// Ascending by hash.
void light_flicker_sort(core_array<light_flicker_record>* curves);
// The curve's values in the shaders' order.
light_flicker_entry light_flicker_entry_of(const light_flicker_record& curve);

// Where creation takes the generator's seed from (crypto_get_rand64 unless a test sets another;
// null restores it).
void light_component_system_set_seed_source(u64 (*source)());
