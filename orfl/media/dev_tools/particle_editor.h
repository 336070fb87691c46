// The particle-effect editor's mode "Particle": it selects a particle type of the entity module by
// name, reads and writes its fields one by one on a copy that it hands back to the module after
// every write, and saves the type as a source file of the game's data build.
#pragma once

#include <cstddef>

#include "api/outside_types.h"
#include "km_sys/types.h"

// A curve of the particle type: 32 points (x, y) and the count in use.
struct particle_curve {
    f32 points[32][2];
    u32 count;
};
static_assert(sizeof(particle_curve) == 260);

struct particle_texture {
    char name[256];
    f32 speed, angle, scale;
    u32 flags; // bit 0 random UV, bit 1 is mask
};
static_assert(sizeof(particle_texture) == 272);

struct particle_force {
    u32 type; // 0 none, 1 gravity, 2 point
    f32 strength;
    f32 value[3];
};
static_assert(sizeof(particle_force) == 20);

// A particle type as the entity module holds it (its second block, the params, follows below).
struct particle_type_header {
    hashed_name name;
    char color_tint[256];
    particle_texture textures[4];
    particle_force forces[4];
    particle_curve alpha, size, emission;
};
static_assert(sizeof(particle_type_header) == 2272);
static_assert(offsetof(particle_type_header, textures) == 320);
static_assert(offsetof(particle_type_header, forces) == 1408);
static_assert(offsetof(particle_type_header, alpha) == 1488);
static_assert(offsetof(particle_type_header, emission) == 2008);
// The module lays headers out 2272 bytes apart.
constexpr u64 PARTICLE_HEADER_SIZE = 2272;

// Byte offsets inside a type's params block; the first 360 bytes are the module's own.
enum particle_params_offset : u64 {
    PARTICLE_PARAMS_FLAGS = 360, // bit 0 rotation from direction, bit 1 loop, bit 2 use PBR
    PARTICLE_PARAMS_LIFE_MIN = 364,
    PARTICLE_PARAMS_LIFE_EXTRA = 368,
    PARTICLE_PARAMS_PER_SECOND = 372,
    PARTICLE_PARAMS_CULL_DISTANCE = 388,
    PARTICLE_PARAMS_SIZE_MIN = 392,
    PARTICLE_PARAMS_SIZE_EXTRA = 396,
    PARTICLE_PARAMS_SPREAD_MIN = 400,
    PARTICLE_PARAMS_SPREAD_EXTRA = 404,
    PARTICLE_PARAMS_VELOCITY_MIN = 408,
    PARTICLE_PARAMS_VELOCITY_EXTRA = 412,
    PARTICLE_PARAMS_VELOCITY_DAMPING = 416,
    PARTICLE_PARAMS_ROTATION_MIN = 420,
    PARTICLE_PARAMS_ROTATION_EXTRA = 424,
    PARTICLE_PARAMS_ROTATION_VELOCITY_MIN = 428,
    PARTICLE_PARAMS_ROTATION_VELOCITY_EXTRA = 432,
    PARTICLE_PARAMS_ROTATION_VELOCITY_DAMPING = 436,
    PARTICLE_PARAMS_EMITTER_LIFE = 440,
    PARTICLE_PARAMS_EMITTER_TYPE = 444,
    PARTICLE_PARAMS_EMITTER_VALUE0 = 448,
    PARTICLE_PARAMS_END = 460,
};
// The editor's copy holds the header and the params in 4096 bytes: a params stride beyond this
// selects no type.
constexpr u64 PARTICLE_EDITOR_COPY_SIZE = 4096;
constexpr u64 PARTICLE_PARAMS_STRIDE_LIMIT = PARTICLE_EDITOR_COPY_SIZE - PARTICLE_HEADER_SIZE;

struct particle_editor_state;

// The three operations of the mode "Particle".
void particle_editor_select_type(particle_editor_state* editor, const char* type_name, u64 mode);
void particle_editor_field(property_value* out, particle_editor_state* editor, const char* field,
                           const property_value* value, u8 set, u8 display);
void particle_editor_save(particle_editor_state* editor, u64 mode);

// Writes the selected type's source file: under the option game-dev-data-path as
// "<path>/particle/<name>.data.cpp", else "<name>.data.cpp" in the home folder. Through a
// temporary file and a rename: true when the file was replaced whole, else false with the old
// file kept and a log line saying why.
bool particle_editor_write_source(particle_editor_state* editor);
