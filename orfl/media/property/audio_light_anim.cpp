// Audio, light and animation functions: sounds and mixer volumes posted to the audio thread, the
// audio view, what lies at a map position, the light setters and the 2D animation queries.
#include <cstdio>
#include <cstring>

#include "api/game_data.h"
#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "media/audio.h"
#include "orfl/media/property/media_property_part.h"
#include "orfl/media/entity_render/anim2d.h"
#include "orfl/media/base/gamegfx_support.h"
#include "orfl/media/entity_render/light.h"
#include "orfl/media/property/media_results.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/world/game_database.h"

namespace {

// Where the clip record and the clip event keep their name hashes.
constexpr u64 CLIP_NAME_HASH_OFFSET = 128;
// Name hashes are read from these offsets as raw u64 words through read_u64.
constexpr u64 CLIP_EVENT_NAME_HASH_OFFSET = 120;
// Both biome records and material rows begin with a hashed_name.
constexpr u64 RECORD_NAME_HASH_OFFSET = 56;

// Returns "" rather than null when the argument is missing or is not a string, so callers can
// format or post it directly.
const char* text_arg(const property_chain_call* call, u32 index) {
    const property_value* a = media_function_arg(call, index);
    const char* text = a != nullptr ? property_value_get_string(a) : nullptr;
    return text != nullptr ? text : "";
}

// Even a null pointer yields a typed pointer of count 1 with payload 0, not PROPERTY_NONE.
void write_pointer(property_value* result, u32 type_hash, const void* pointer) {
    *result = property_value{};
    result->type = PROPERTY_TYPED_POINTER;
    result->count = 1;
    result->type_hash = type_hash;
    result->payload = (u64)(uintptr_t)pointer;
}

// A null result is accepted and left alone, so callers can pass call->result unchecked.
void write_none(property_value* result) {
    if (result == nullptr) return;
    *result = property_value{};
    result->type = PROPERTY_NONE;
}

// memcpy reads a u64 at any byte offset without alignment or aliasing requirements.
u64 read_u64(const void* base, u64 offset) {
    u64 word;
    std::memcpy(&word, (const u8*)base + offset, sizeof(word));
    return word;
}

void post_volume(property_chain_call* call, u32 message_id) {
    bus_message message;
    // Argument 0 is the bus or VCA name and argument 1 is the volume. The lambda runs immediately
    // and gives 0.0 when the second argument is missing.
    audio_message_volume(&message, message_id, text_arg(call, 0), [&] {
        const property_value* v = media_function_arg(call, 1);
        return v != nullptr ? property_value_to_f32(v) : 0.0f;
    }());
    gamegfx_post(&message);
}

// The cell of a position: x and y truncated toward zero, false outside the map or without a grid.
bool cell_of(const media_property_part* state, const property_value* position, u32* cx, u32* cy) {
    // The position must be a vec3 typed pointer; any other value gives no cell.
    const f32* p = (const f32*)property_value_get_typed_pointer(position, PROPERTY_TYPE_VEC3);
    if (p == nullptr) return false;
    const map_record& map = state->map;
    if (map.cells == nullptr || map.blocks == nullptr) return false;
    // Compare as floats first: a value far outside the i32 range must not reach the conversion.
    if (!(p[0] > -1.0f && p[0] < (f32)map.width && p[1] > -1.0f && p[1] < (f32)map.height)) return false;
    // Truncation toward zero maps a value in (-1, 0) to 0, so -0.5 lands in cell 0, while -1.0 was
    // already refused by the float test. A NaN fails every comparison and is refused too.
    const i64 x = (i64)p[0], y = (i64)p[1];
    // The integer bounds catch values just below the limit that truncate onto it. For example,
    // with width 100 the value 99.9 gives x = 99, which is accepted.
    if (x < 0 || y < 0 || (u64)x >= map.width || (u64)y >= map.height) return false;
    *cx = (u32)x;
    *cy = (u32)y;
    return true;
}

// The block word of a block, or null when the block lies outside the grid.
const u32* block_word(const map_record& map, i64 bx, i64 by) {
    // Blocks are stored row-major. With blocks_per_row 10, block (3, 2) has index 2 * 10 + 3 = 23,
    // and that index must still fall below block_count.
    if (bx < 0 || by < 0 || (u64)bx >= map.blocks_per_row || (u64)by >= map.block_rows) return nullptr;
    const u64 index = (u64)by * map.blocks_per_row + (u64)bx;
    return index < map.block_count ? &map.blocks[index] : nullptr;
}

const void* biome_record_at(const void* database, u64 index) {
    const game_record_type* type = (const game_record_type*)db_find_biome_record_type(database);
    // Gives null when the database has no biome record type, the type has no records, or the index
    // is at or past record_count.
    if (type == nullptr || type->records == nullptr || index >= type->record_count) return nullptr;
    return type->records[index];
}

const void* biome_record_named(const void* database, u64 hash) {
    const game_record_type* type = (const game_record_type*)db_find_biome_record_type(database);
    if (type == nullptr || type->records == nullptr) return nullptr;
    // A linear search that returns the first record whose name word matches, skipping null
    // records.
    for (u32 i = 0; i < type->record_count; ++i) {
        const void* record = type->records[i];
        if (record != nullptr && read_u64(record, RECORD_NAME_HASH_OFFSET) == hash) return record;
    }
    return nullptr;
}

const u8* material_row_at(const void* database, u64 index) {
    if (index >= db_material_count(database)) return nullptr;
    // The row array's address is stored as a u64 at DB_MATERIAL_ROWS_OFFSET in the database. Rows
    // are DB_MATERIAL_ROW_SIZE bytes apart, so row 2 starts at rows + 2 * DB_MATERIAL_ROW_SIZE.
    const u8* rows = (const u8*)(uintptr_t)read_u64(database, DB_MATERIAL_ROWS_OFFSET);
    return rows + index * DB_MATERIAL_ROW_SIZE;
}

const u8* material_row_named(const void* database, u64 hash) {
    const u64 count = db_material_count(database);
    // Returns the first row whose name word equals the hash, or null when no row matches.
    for (u64 i = 0; i < count; ++i) {
        const u8* row = material_row_at(database, i);
        if (read_u64(row, RECORD_NAME_HASH_OFFSET) == hash) return row;
    }
    return nullptr;
}

// The biome of the cell's block, or the caverns outside the map. An index beyond the biome records
// (or a database without the biome descriptor) gives no record.
const void* biome_at(const media_property_part* state, const property_value* position) {
    u32 cx, cy;
    if (!cell_of(state, position, &cx, &cy))
        return biome_record_named(state->game_database, media_text_hash("DAWNLIT_CAVERNS"));
    // A block covers 16 by 16 cells, so cell (37, 5) lies in block (2, 0). The low five bits of
    // the block word, 0..31, index the biome records.
    const u32* word = block_word(state->map, cx / 16, cy / 16);
    return word != nullptr ? biome_record_at(state->game_database, *word & 31) : nullptr;
}

// The material of the cell, or granite outside the map; an index beyond the rows gives none.
const void* material_at(const media_property_part* state, const property_value* position) {
    u32 cx, cy;
    if (!cell_of(state, position, &cx, &cy))
        return material_row_named(state->game_database, media_text_hash("granite"));
    // Cells are row-major by map width. The low five bits of the cell, 0..31, index the material
    // rows, so cell (4, 2) on a width-100 map is entry 204.
    const u64 cell = (u64)cy * state->map.width + cx;
    return cell < state->map.cell_count ? material_row_at(state->game_database, state->map.cells[cell] & 31)
                                        : nullptr;
}

u64 record_from_position(property_chain_call* call, u32 type_hash,
                         const void* (*lookup)(const media_property_part*, const property_value*)) {
    // The position is the call's self value, and the state comes from user_data. A missing state
    // writes a null typed pointer, and a missing result writes nothing.
    if (call->result == nullptr) return 0;
    const media_property_part* state = (const media_property_part*)call->user_data;
    write_pointer(call->result, type_hash, state != nullptr ? lookup(state, &call->self) : nullptr);
    return 0;
}

// The light functions take an f32 only: anything else goes through the typed read (which reports the
// mismatch) and changes nothing, rather than setting the light to zero.
bool light_value(const property_chain_call* call, f32* out) {
    const property_value* v = media_function_arg(call, 0);
    if (v == nullptr) return false;
    *out = property_value_get_f32(v);
    // *out is written even for a mismatched value, but only a single f32 returns true.
    return v->type == PROPERTY_F32 && v->count == 1;
}

const anim_event_record* anim_event_of(const property_chain_call* call) {
    // Null when self is not an animation-event typed pointer.
    return (const anim_event_record*)property_value_get_typed_pointer(&call->self, PROPERTY_TYPE_ANIM_EVENT);
}

} // namespace

// ---- sounds and mixer ----

u64 property_fn_TRIGGER_SOUND(property_chain_call* call) {
    char path[AUDIO_NAME_FIELD] = {};
    // The sound name is prefixed with "event:/", and snprintf truncates the path to
    // AUDIO_NAME_FIELD bytes including the terminator.
    std::snprintf(path, sizeof(path), "event:/%s", text_arg(call, 0));
    bus_message message;
    // No instance is named, so the sound cannot be stopped or moved later.
    audio_message_trigger(&message, path, ~0ull);
    gamegfx_post(&message);
    write_none(call->result);
    return 0;
}

u64 property_fn_SET_BUS_VOLUME(property_chain_call* call) {
    // The bus and VCA setters differ only in the message id posted.
    post_volume(call, FACILITATOR_MSG_AUDIO_BUS_VOLUME);
    write_none(call->result);
    return 0;
}

u64 property_fn_SET_VCA_VOLUME(property_chain_call* call) {
    post_volume(call, FACILITATOR_MSG_AUDIO_VCA_VOLUME);
    write_none(call->result);
    return 0;
}

u64 property_fn_AUDIO_SET_VIEW(property_chain_call* call) {
    const media_property_part* state = (const media_property_part*)call->user_data;
    const property_value* v = media_function_arg(call, 0);
    // The result is set to none before the checks, so the call yields none even when there is no
    // key-value system.
    write_none(call->result);
    if (state == nullptr || state->key_values == nullptr) return 0;
    property_value view{};
    view.type = PROPERTY_U64;
    view.count = 1;
    // The view is stored as the name hash of argument 0, or 0 when the argument is missing, under
    // KV_VIEW on the gfx base entity.
    view.payload = v != nullptr ? property_value_to_name_hash(v) : 0;
    g_entity_api.key_value_component_system_set_value(state->key_values, state->gfx_base_entity,
                                                      media_text_hash("KV_VIEW"), &view);
    return 0;
}

// ---- what lies at a position ----

u64 property_fn_AUDIO_PRESENCE(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    const media_property_part* state = (const media_property_part*)call->user_data;
    f32 presence = 0.0f;
    const property_value* position = media_function_arg(call, 0);
    u32 cx, cy;
    if (state != nullptr && position != nullptr && cell_of(state, position, &cx, &cy)) {
        // cell_of has already confirmed the vec3 pointer, so reading its third component is
        // covered.
        const f32 z = ((const f32*)property_value_get_typed_pointer(position, PROPERTY_TYPE_VEC3))[2];
        // Ring r of blocks is heard only above its height.
        const f32 thresholds[4] = {0.0f, 50.0f, 200.0f, 400.0f};
        const i64 bx = cx / 16, by = cy / 16;
        u64 sum = 0, count = 0;
        // Ring 0 is always sampled. Each further ring is added only while z exceeds its threshold,
        // and the thresholds ascend, so the loop stops at the first miss. At z = 120, rings 0 and
        // 1 give 1 + 8 = 9 blocks.
        for (i64 r = 0; r < 4; ++r) {
            if (r > 0 && !(z > thresholds[r])) break;
            for (i64 dy = -r; dy <= r; ++dy) {
                for (i64 dx = -r; dx <= r; ++dx) {
                    // Only the border of the (2r + 1)-sided square is kept, so ring 1 adds 8
                    // blocks, ring 2 adds 16 and ring 3 adds 24.
                    if (dx != -r && dx != r && dy != -r && dy != r) continue;
                    const u32* word = block_word(state->map, bx + dx, by + dy);
                    // Blocks outside the grid are neither summed nor counted, so near the map edge
                    // the mean is taken over fewer blocks.
                    if (word == nullptr) continue;
                    // Bits 17 and 18 of the block word give each block a value from 0 to 3.
                    sum += (*word >> 17) & 3;
                    ++count;
                }
            }
        }
        // The result is the mean value over the sampled blocks, for example a sum of 12 over 9
        // blocks gives about 1.33. With no cell or no blocks it stays 0.
        if (count > 0) presence = (f32)sum / (f32)count;
    }
    *call->result = property_value{};
    call->result->type = PROPERTY_F32;
    call->result->count = 1;
    std::memcpy(&call->result->payload, &presence, sizeof(presence));
    return 0;
}

u64 property_fn_BIOME_FROM_POS(property_chain_call* call) {
    // The biome's typed pointer is null when the block index has no record.
    return record_from_position(call, PROPERTY_TYPE_MAP_BIOME, biome_at);
}

u64 property_fn_MATERIAL_FROM_POS(property_chain_call* call) {
    return record_from_position(call, PROPERTY_TYPE_MAP_MATERIAL, material_at);
}

// ---- lights ----

u64 property_fn_LIGHT_SET_RADIUS(property_chain_call* call) {
    light_component_system* light = (light_component_system*)call->user_data;
    f32 radius;
    write_none(call->result);
    // A missing light system or a non-f32 argument leaves the light unchanged.
    if (light == nullptr || !light_value(call, &radius)) return 0;
    // The single value is given as both radius arguments.
    light_component_system_set_radius(light, property_value_get_entity(&call->self, ENTITY_WORLD_GFX), radius,
                                      radius);
    return 0;
}

u64 property_fn_LIGHT_SET_INTENSITY(property_chain_call* call) {
    light_component_system* light = (light_component_system*)call->user_data;
    f32 intensity;
    write_none(call->result);
    if (light == nullptr || !light_value(call, &intensity)) return 0;
    // The entity is read from self in the ENTITY_WORLD_GFX world.
    light_component_system_set_intensity(light, property_value_get_entity(&call->self, ENTITY_WORLD_GFX),
                                         intensity);
    return 0;
}

// ---- animation ----

u64 property_fn_ANIMATION(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    anim2d_component_system* anim2d = (anim2d_component_system*)call->user_data;
    const u8* clip = nullptr;
    // Only an entity self is queried, and its type_hash is passed as the world argument. Any other
    // self leaves the clip null, giving a null typed pointer.
    if (anim2d != nullptr && call->self.type == PROPERTY_ENTITY) {
        const u16 id = property_value_get_entity(&call->self, call->self.type_hash);
        // Queries the state of exactly one entity into `clip`.
        anim2d_component_system_get_states(anim2d, &id, 1, &clip);
    }
    write_pointer(call->result, PROPERTY_TYPE_ANIMATION, clip);
    return 0;
}

u64 property_fn_ANIM_EVENT_IS_EVENT(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    const anim_event_record* event = anim_event_of(call);
    const property_value* name = media_function_arg(call, 0);
    // True only when the event, its event record and the name all exist and the name hash at
    // offset 120 equals the argument's name hash.
    const bool equal =
        event != nullptr && event->event != nullptr && name != nullptr &&
        read_u64(event->event, CLIP_EVENT_NAME_HASH_OFFSET) == property_value_to_name_hash(name);
    media_result_bool(call->result, equal);
    return 0;
}

u64 property_fn_ANIM_EVENT_IS_NAME(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    const anim_event_record* event = anim_event_of(call);
    const property_value* name = media_function_arg(call, 0);
    // Same test as the event check, but against the clip record's name hash at offset 128.
    const bool equal = event != nullptr && event->clip != nullptr && name != nullptr &&
                       read_u64(event->clip, CLIP_NAME_HASH_OFFSET) == property_value_to_name_hash(name);
    media_result_bool(call->result, equal);
    return 0;
}

u64 property_fn_ANIM_EVENT_ENTITY(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    const anim_event_record* event = anim_event_of(call);
    // Without an event the result is left untouched, not set to none.
    if (event == nullptr) return 0;
    // user_data carries the world number itself, not a pointer.
    const u32 world = (u32)(uintptr_t)call->user_data;
    // The result becomes one entity, the event's, in that world.
    property_value_set_entities(call->result, &event->entity, world, 1);
    return 0;
}
