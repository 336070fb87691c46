/*
 * Builds the component entries the game library asks for and hands it the table of builders. Each
 * data builder takes a zeroed block from a bump arena and writes the component's fields at fixed
 * offsets by copy. It then fills the entry with a 16-bit key hashed from the component name, plus
 * the block size and pointer. When the arena lacks room, the entry is zeroed and null is returned;
 * otherwise the entry pointer comes back. init_gfx_api, the exported start call, sets up the
 * "game" library's pointer tables and passes it a table from gfx_api_make_table through its
 * set_gfx_api export, exiting the process when the library or the export is missing.
 */
#include "orfl/media/base/gfx_api.h"

#include <cstring>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "core/bus.h"
#include "km_sys/hash.h"
#include "km_sys/process.h"
#include "km_sys/shared.h"

namespace {

// Bytes 76 to 95 of an ANIM2D block and 16 to 23 of a POINT_LIGHT block are never written and stay
// zero from the arena.
constexpr u32 DEBUGOBJECT_SIZE = 4;
constexpr u32 MODEL_SIZE = 8;
constexpr u32 ANIM2D_SIZE = 96;
constexpr u32 ATTACH_SIZE = 72;
constexpr u32 COLOR_SIZE = 5;
constexpr u32 POINT_LIGHT_SIZE = 24;
constexpr u32 VECTOR3_SIZE = 12;
constexpr u32 QUATERNION_SIZE = 16;

constexpr u32 ANIM2D_CLIP_OFFSET = 8;
constexpr u32 ANIM2D_SPEED_OFFSET = 72;
constexpr u32 ATTACH_BONE_OFFSET = 8;

// Blocks are packed without alignment: every field goes in by copy.
template <typename T> void put(u8* block, u32 offset, T value) {
    std::memcpy(block + offset, &value, sizeof(value));
}

// The whole hashed_name is copied in. In ANIM2D the clip sits at offset 8 ahead of the speed at
// 72, so a hashed_name larger than 64 bytes would overlap the speed.
void put_hashed_name(u8* block, u32 offset, const char* text) {
    hashed_name name;
    hashed_name_init(&name, text);
    std::memcpy(block + offset, &name, sizeof(name));
}

// Only the low 16 bits of the name hash form the key, so names whose hashes agree in those bits
// share a key.
component_entry* fill_entry(component_entry* out, const char* component_name, u16 size, u8* block) {
    out->component_key = gfx_component_key(component_name);
    out->size = size;
    out->data = block;
    return out;
}

// Callers learn of failure from the null return; the zeroed entry has key 0, size 0 and no data.
component_entry* refuse(component_entry* out) {
    std::memset(out, 0, sizeof(*out));
    return nullptr;
}

component_entry* build_debugobject(component_entry* out, gfx_api_arena* arena, u32 shape) {
    u8* block = gfx_api_arena_alloc_4(arena);
    if (block == nullptr) return refuse(out);
    put(block, 0, shape);
    return fill_entry(out, "DEBUGOBJECT", DEBUGOBJECT_SIZE, block);
}

// The size is narrowed to u16 for the entry; the callers here pass 12 or 16.
component_entry* build_vector(component_entry* out, gfx_api_arena* arena, const char* component_name,
                              const f32* values, u32 size) {
    u8* block = gfx_api_arena_alloc(arena, size);
    if (block == nullptr) return refuse(out);
    std::memcpy(block, values, size);
    return fill_entry(out, component_name, (u16)size, block);
}

} // namespace

u16 gfx_component_key(const char* component_name) {
    return (u16)(core_name_hash(component_name) & 0xFFFFu);
}

u8* gfx_api_arena_alloc(gfx_api_arena* arena, u32 n) {
    // The sum is taken in 64 bits so it cannot wrap. For example, with used 4000, capacity 4096
    // and n 100, the request is refused and used stays 4000.
    if ((u64)arena->used + n > arena->capacity) return nullptr;
    u8* block = arena->base + arena->used;
    arena->used += n;
    // Blocks are zeroed so any field a builder does not write reads as zero.
    std::memset(block, 0, n);
    return block;
}

u8* gfx_api_arena_alloc_4(gfx_api_arena* arena) {
    return gfx_api_arena_alloc(arena, 4);
}
u8* gfx_api_arena_alloc_12(gfx_api_arena* arena) {
    return gfx_api_arena_alloc(arena, 12);
}

component_entry* gfx_api_debugobject_3(component_entry* out, gfx_api_arena* arena) {
    return build_debugobject(out, arena, 3);
}

component_entry* gfx_api_debugobject_7(component_entry* out, gfx_api_arena* arena) {
    return build_debugobject(out, arena, 7);
}

// Three distinct functions of the same behaviour: the game library tells them apart by slot, so
// they must not be folded into one (clang folds no functions and does not know the attribute).
#if defined(__clang__)
#define GFX_API_NOT_FOLDED [[gnu::noinline]]
#else
#define GFX_API_NOT_FOLDED [[gnu::noipa]]
#endif
GFX_API_NOT_FOLDED component_entry* gfx_api_dummy_component(component_entry* out, gfx_api_arena*) {
    return fill_entry(out, "DUMMY_COMPONENT", 0, nullptr);
}

GFX_API_NOT_FOLDED component_entry* gfx_api_dummy_component_2(component_entry* out, gfx_api_arena*) {
    return fill_entry(out, "DUMMY_COMPONENT", 0, nullptr);
}

GFX_API_NOT_FOLDED component_entry* gfx_api_dummy_component_3(component_entry* out, gfx_api_arena*) {
    return fill_entry(out, "DUMMY_COMPONENT", 0, nullptr);
}

// Tag components carry no data: size 0 and a null block. Because nothing is allocated, they never
// fail.
component_entry* gfx_api_dynamic(component_entry* out, gfx_api_arena*) {
    return fill_entry(out, "DYNAMIC", 0, nullptr);
}

component_entry* gfx_api_model(component_entry* out, gfx_api_arena* arena, const char* model_name) {
    u8* block = gfx_api_arena_alloc(arena, MODEL_SIZE);
    if (block == nullptr) return refuse(out);
    // The model name's bytes are hashed without the terminator and stored at offset 0.
    put(block, 0, km_hash(model_name, std::strlen(model_name)));
    return fill_entry(out, "MODEL", MODEL_SIZE, block);
}

component_entry* gfx_api_anim2d(component_entry* out, gfx_api_arena* arena, const char* set_name,
                                const char* clip_name) {
    u8* block = gfx_api_arena_alloc(arena, ANIM2D_SIZE);
    if (block == nullptr) return refuse(out);
    put(block, 0, km_hash(set_name, std::strlen(set_name)));
    put_hashed_name(block, ANIM2D_CLIP_OFFSET, clip_name);
    // The speed starts at 1.0; the rest of the block past the clip name stays zero.
    put(block, ANIM2D_SPEED_OFFSET, 1.0f);
    return fill_entry(out, "ANIM2D", ANIM2D_SIZE, block);
}

component_entry* gfx_api_attach(component_entry* out, gfx_api_arena* arena, u16 first, u32 second,
                                u16 attach_value, const char* bone_name) {
    u8* block = gfx_api_arena_alloc(arena, ATTACH_SIZE);
    if (block == nullptr) return refuse(out);
    // Field order in the block differs from parameter order: first at 0, attach_value at 2, second
    // at 4.
    put(block, 0, first);
    put(block, 2, attach_value);
    put(block, 4, second);
    put_hashed_name(block, ATTACH_BONE_OFFSET, bone_name);
    return fill_entry(out, "ATTACH", ATTACH_SIZE, block);
}

component_entry* gfx_api_color(component_entry* out, gfx_api_arena* arena, const u8* colour, u8 colour_slot) {
    u8* block = gfx_api_arena_alloc(arena, COLOR_SIZE);
    if (block == nullptr) return refuse(out);
    // The four colour bytes are copied as given, and the slot follows in byte 4.
    std::memcpy(block, colour, 4);
    block[4] = colour_slot;
    return fill_entry(out, "COLOR", COLOR_SIZE, block);
}

component_entry* gfx_api_point_light(component_entry* out, gfx_api_arena* arena, f32 radius, f32 intensity,
                                     const char* flicker_curve) {
    u8* block = gfx_api_arena_alloc(arena, POINT_LIGHT_SIZE);
    if (block == nullptr) return refuse(out);
    put(block, 0, radius);
    put(block, 4, intensity);
    // No curve and an empty curve both mean no flicker.
    const u64 curve = flicker_curve != nullptr && flicker_curve[0] != 0
                          ? km_hash(flicker_curve, std::strlen(flicker_curve))
                          : 0;
    put(block, 8, curve);
    return fill_entry(out, "POINT_LIGHT", POINT_LIGHT_SIZE, block);
}

component_entry* gfx_api_transform_position(component_entry* out, gfx_api_arena* arena, const f32* vector) {
    return build_vector(out, arena, "TRANSFORM_POSITION", vector, VECTOR3_SIZE);
}

component_entry* gfx_api_transform_offset(component_entry* out, gfx_api_arena* arena, const f32* vector) {
    return build_vector(out, arena, "TRANSFORM_OFFSET", vector, VECTOR3_SIZE);
}

component_entry* gfx_api_transform_scale(component_entry* out, gfx_api_arena* arena, const f32* vector) {
    return build_vector(out, arena, "TRANSFORM_SCALE", vector, VECTOR3_SIZE);
}

component_entry* gfx_api_transform_rotation(component_entry* out, gfx_api_arena* arena,
                                            const f32* quaternion) {
    return build_vector(out, arena, "TRANSFORM_ROTATION", quaternion, QUATERNION_SIZE);
}

gfx_api gfx_api_make_table() {
    gfx_api table;
    table.debugobject_shape3 = gfx_api_debugobject_3;
    table.debugobject_shape7 = gfx_api_debugobject_7;
    table.dummy_component = gfx_api_dummy_component;
    table.dummy_component_2 = gfx_api_dummy_component_2;
    table.dynamic = gfx_api_dynamic;
    table.model = gfx_api_model;
    table.dummy_component_3 = gfx_api_dummy_component_3;
    table.anim2d = gfx_api_anim2d;
    table.attach = gfx_api_attach;
    table.color = gfx_api_color;
    table.point_light = gfx_api_point_light;
    table.transform_position = gfx_api_transform_position;
    table.transform_offset = gfx_api_transform_offset;
    table.transform_scale = gfx_api_transform_scale;
    table.transform_rotation = gfx_api_transform_rotation;
    return table;
}

KM_EXPORT void init_gfx_api() {
    // sys_exit does not return here, so nothing below runs without the library.
    shared_shared* game = shared_shared_get_loaded_library("game", true);
    if (game == nullptr) sys_exit(-1, "playfront: the game library \"game\" is not loaded; cannot start");
    // Both pointer tables are set up from the handle before it is destroyed, right after the
    // export lookup.
    initialize_pointers_main(game);
    initialize_pointers_game_entity(game);
    const auto set_gfx_api = (set_gfx_api_fn)shared_shared_load_function(game, "set_gfx_api");
    shared_shared_destroy(game); // a non-owning handle: the library stays loaded
    if (set_gfx_api == nullptr)
        sys_exit(-1, "playfront: the game library has no export \"set_gfx_api\"; cannot start");
    // The table lives only for the call; the game library copies it.
    const gfx_api table = gfx_api_make_table();
    set_gfx_api(&table);
}
