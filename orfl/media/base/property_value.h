// Values of the property language: type codes, world ids and type-name hashes, the typed getters,
// the conversions between types, element access and the text form of a value.
//
// A getter (and a conversion of a value claiming types 3 to 8 or 11) whose type, type hash or count
// does not fit returns zero or null and writes one log line; it never reads through the payload.
#pragma once

#include "api/outside_types.h"
#include "core/bus.h"
#include "km_sys/format.h"
#include "km_sys/types.h"
#include "media/chain_compiler.h"

enum property_type : u16 {
    PROPERTY_ANY = 0,
    PROPERTY_NONE = 1,
    PROPERTY_ENTITY = 2,
    PROPERTY_U64 = 3,
    PROPERTY_I64 = 4,
    PROPERTY_F32 = 5,
    PROPERTY_F64 = 6,
    PROPERTY_FIXED32 = 7,
    PROPERTY_FIXED64 = 8,
    PROPERTY_BOOL = 9,
    PROPERTY_TYPED_POINTER = 10,
    PROPERTY_TEXT = 11,
};

// World tags of entity-id values: core_name_hash of the world's name.
constexpr u32 ENTITY_WORLD_UI = core_name_hash("UI");
constexpr u32 ENTITY_WORLD_GFX = core_name_hash("GFX");
constexpr u32 ENTITY_WORLD_GAME = core_name_hash("GAME");
static_assert(ENTITY_WORLD_UI == 252 && ENTITY_WORLD_GFX == 19494 && ENTITY_WORLD_GAME == 107654);

// Type hashes of typed-pointer values: core_name_hash of the record type's name.
constexpr u32 PROPERTY_TYPE_PLAYER_COMMAND = core_name_hash("PLAYER_COMMAND");
constexpr u32 PROPERTY_TYPE_RECIPE = core_name_hash("RECIPE");
constexpr u32 PROPERTY_TYPE_IVEC2 = core_name_hash("IVEC2");
constexpr u32 PROPERTY_TYPE_VEC3 = core_name_hash("VEC3");
constexpr u32 PROPERTY_TYPE_CLASSIFICATION = core_name_hash("CLASSIFICATION");
constexpr u32 PROPERTY_TYPE_RELATION_SINGLE = core_name_hash("RELATION_SINGLE");
constexpr u32 PROPERTY_TYPE_RELATION_STATE = core_name_hash("RELATION_STATE");
constexpr u32 PROPERTY_TYPE_KM_TAG = core_name_hash("KM_TAG");
constexpr u32 PROPERTY_TYPE_MAP_BIOME = core_name_hash("MAP_BIOME");
constexpr u32 PROPERTY_TYPE_MAP_MATERIAL = core_name_hash("MAP_MATERIAL");
constexpr u32 PROPERTY_TYPE_ANIM_EVENT = core_name_hash("ANIM_EVENT");
constexpr u32 PROPERTY_TYPE_ANIMATION = core_name_hash("ANIMATION");
constexpr u32 PROPERTY_TYPE_SAVEGAME_INFO = core_name_hash("SAVEGAME_INFO");
constexpr u32 PROPERTY_TYPE_INVENTORY_FILTER_UI_ENTRY = core_name_hash("INVENTORY_FILTER_UI_ENTRY");
constexpr u32 PROPERTY_TYPE_PROPERTY_CHAIN_HEADER = core_name_hash("PROPERTY_CHAIN_HEADER");
// A lobby member has no record: its 8-byte elements are the member ids themselves.
constexpr u32 PROPERTY_TYPE_LOBBY_MEMBER = 0x6066abdf;

static_assert(PROPERTY_TYPE_PLAYER_COMMAND == 0x9d369ed9);
static_assert(PROPERTY_TYPE_RECIPE == 0x588ca32);
static_assert(PROPERTY_TYPE_IVEC2 == 0xa29bcd8);
static_assert(PROPERTY_TYPE_VEC3 == 0x5a1655);
static_assert(PROPERTY_TYPE_CLASSIFICATION == 0x2597ff26);
static_assert(PROPERTY_TYPE_RELATION_SINGLE == 0x333b882c);
static_assert(PROPERTY_TYPE_RELATION_STATE == 0xe131804c);
static_assert(PROPERTY_TYPE_MAP_BIOME == 0x10569680);
static_assert(PROPERTY_TYPE_MAP_MATERIAL == 0x5b98f4d4);
static_assert(PROPERTY_TYPE_ANIM_EVENT == 0x98e612c4);
static_assert(PROPERTY_TYPE_ANIMATION == 0x926cf06f);
static_assert(PROPERTY_TYPE_SAVEGAME_INFO == 0x29399c4b);
static_assert(PROPERTY_TYPE_INVENTORY_FILTER_UI_ENTRY == 0x4a1324dc);
static_assert(PROPERTY_TYPE_PROPERTY_CHAIN_HEADER == 0xc4e07e76);

// Typed getters: the first element (inline when count is 1, element 0 of the array otherwise).
u16 property_value_get_entity(const property_value* value, u32 world);
u64 property_value_get_u64(const property_value* value);
i64 property_value_get_i64(const property_value* value);
f32 property_value_get_f32(const property_value* value);
f64 property_value_get_f64(const property_value* value);
// Write the raw fixed-point number (16 fraction bits) to out and return out.
i32* property_value_get_fixed32(const property_value* value, i32* out);
i64* property_value_get_fixed64(const property_value* value, i64* out);
const char* property_value_get_string(const property_value* value);
void* property_value_get_typed_pointer(const property_value* value, u32 type_hash);
// Lenient: texts of the given type hash and their count, else null and 0. For count 1 the
// pointer leads to the payload itself.
const char* const* property_value_get_string_array(const property_value* value, u32 type_hash,
                                                   u64* out_count);

// Conversions: never fail; a type they do not convert gives 0.
f32 property_value_to_f32(const property_value* value);
f64 property_value_to_f64(const property_value* value);
u64 property_value_to_u64(const property_value* value);
i64 property_value_to_i64(const property_value* value);
i32* property_value_to_fixed32(const property_value* value, i32* out);
i64* property_value_to_fixed64(const property_value* value, i64* out);
// u64 as is, km_hash of a text, the hash of a KM_TAG record; 0 for anything else.
u64 property_value_to_name_hash(const property_value* value);

// The text form of a value, cut to capacity - 1 bytes and terminated (nothing at all when
// capacity is 0); returns the length written without the terminator.
u64 property_value_format(const property_value* value, char* buffer, u64 capacity);

// Entity ids of a world: one id is copied inline, several keep the caller's array.
void property_value_set_entities(property_value* out, const u16* ids, u32 world, u64 count);
// Element index of a list value as a one-element value; zero-filled when there is none.
void property_value_get_element(const property_value* value, property_value* out, u64 index);

// The one object printer of a property value: "%Opv" takes the address of a property_value and
// prints its text form. Registered with the formatter by property_value_register_printer.
constexpr const char* PROPERTY_VALUE_PRINTER_NAME = "pv";
u64 property_value_print_object(print_custom_object_request* request);
// Registers the printer above; call while modules start, before other threads format.
void property_value_register_printer(void);
// Whether a localized text may be used as a format for parameter values: each conversion is the
// printer above or "%%", and it has no more printers than parameters.
bool property_value_is_parameter_format(const char* text, u64 parameters);
