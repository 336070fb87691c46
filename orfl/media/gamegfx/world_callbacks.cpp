/*
 * Implements the small callbacks the presentation world hands out. A query-pass classifier scans
 * compiled query bytes for function-call terms. Two UI input passes differ only in their pass
 * argument. Position and view-index providers look up a UI entity's gfx entity or its key values.
 * A block-cull pass maps positions to 16-unit blocks, a runner unpacks paperdoll spawn-command
 * blocks, and a walk follows a family ring. The providers read everything through the
 * media_world_links passed as user, so its pointers must be set before any call. The hashes the
 * key-value providers use are computed once, at static initialization, in g_keys.
 */
#include "orfl/media/gamegfx/world_callbacks.h"

#include <cstring>

#include "api/outside_api.h"
#include "core/bus.h"
#include "km_sys/hash.h"
#include "orfl/media/gamegfx/world_links.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/gamegfx/map_sync.h"
#include "orfl/media/gamegfx/spawn_commands.h"
#include "orfl/media/property/ui_property.h"

namespace {

constexpr const char* OVERWORLD_TAG = "CURRENTLY_IN_OVERWORLD";
// In a compiled query, the byte at offset 8 holds the term count and 8-byte terms begin at offset
// 12. A term's first byte is its kind, and bytes 4 to 7 hold the called function's hash.
constexpr u32 COMPILED_QUERY_TERM_COUNT = 8;
constexpr u32 COMPILED_QUERY_TERMS = 12;
constexpr u8 TERM_FUNCTION_CALL = 1;

// Functions whose calls make a query a game query, one that switches entities on, or one that
// enumerates; the unnamed ones are known by their hashes only.
constexpr u32 GAME_FUNCTIONS[] = {core_name_hash("GAME"), core_name_hash("GAME_CTX"),
                                  core_name_hash("GAME_CTX_MAYBE"), core_name_hash("MOUNTAINHOME"),
                                  0x1EBB9B16u};
constexpr u32 SET_ENABLED_FUNCTIONS[] = {core_name_hash("ENABLE"), 0x3AFAF1E5u};
constexpr u32 ENUMERATE_FUNCTION = 0x58050E35u;

// A linear search, which is enough because the lists hold at most five hashes.
template <u64 N> bool listed(const u32 (&list)[N], u32 hash) {
    for (u32 h : list)
        if (h == hash) return true;
    return false;
}

u64 text_hash(const char* text) {
    return km_hash(text, std::strlen(text));
}

// SPAWN_POS_X, _Y, _Z, OFFSET_X, _Y, _Z: hashed once, in this order.
struct position_keys {
    u64 keys[6];
    u64 overworld;
    position_keys() {
        const char* names[6] = {"SPAWN_POS_X", "SPAWN_POS_Y", "SPAWN_POS_Z",
                                "OFFSET_X",    "OFFSET_Y",    "OFFSET_Z"};
        for (u32 i = 0; i < 6; ++i)
            keys[i] = text_hash(names[i]);
        overworld = text_hash(OVERWORLD_TAG);
    }
};
// Built once at static initialization instead of hashing the names on every call.
const position_keys g_keys;

// The presentation entity a UI entity's property context holds, or 0.
u16 context_gfx_entity(media_world_links* links, u16 ui_entity) {
    property_value context{};
    g_entity_api.property_component_system_get_context_with_skip(links->ui_property, ui_entity, 0, &context);
    // A PROPERTY_ANY context yields 0 without being read as an entity.
    if (context.type == PROPERTY_ANY) return 0;
    const u16 id = property_value_get_entity(&context, ENTITY_WORLD_GFX);
    // Ids at or beyond MEDIA_ID_MAP_SIZE also give 0, so callers can index their per-id tables
    // with the result.
    return id < MEDIA_ID_MAP_SIZE ? id : 0;
}

} // namespace

const char* media_query_pass_tag(void*, const void* const* queries, u64 count) {
    // With no queries there is no pass to choose, so null is returned.
    if (count == 0) return nullptr;
    bool game = false, set_enabled = false, enumerate = false;
    // The flags are ORed across every term of every query, so one matching call anywhere in the
    // list decides the result.
    for (u64 q = 0; q < count; ++q) {
        const u8* query = (const u8*)queries[q];
        const u8 terms = query[COMPILED_QUERY_TERM_COUNT];
        for (u32 t = 0; t < terms; ++t) {
            const u8* term = query + COMPILED_QUERY_TERMS + 8 * t;
            if (term[0] != TERM_FUNCTION_CALL) continue;
            u32 hash;
            std::memcpy(&hash, term + 4, 4);
            game |= listed(GAME_FUNCTIONS, hash);
            set_enabled |= listed(SET_ENABLED_FUNCTIONS, hash);
            enumerate |= hash == ENUMERATE_FUNCTION;
        }
    }
    // Enumeration outranks switching on, which outranks neither, and each is split by whether a
    // game function was called. E.g. calls to ENABLE and GAME without the enumerate function yield
    // GAME_SET_ENABLED.
    if (enumerate) return game ? "GAME_ENUMERATE" : "PER_FRAME_ENUMERATE";
    if (set_enabled) return game ? "GAME_SET_ENABLED" : "PER_FRAME_SET_ENABLED";
    return game ? "GAME" : "PER_FRAME";
}

u8 media_ui_input_first_pass(void* input_system, const u8* message_1, const u8* key, const u8* message_2,
                             const u8* mouse, const media_action_list* actions) {
    // The same UI input call as the second pass, with final argument 0 instead of 1.
    return g_ui_api.input_component_system_process_input((input_component_system*)input_system, message_1,
                                                         key, message_2, mouse, actions, 0);
}

u8 media_ui_input_second_pass(void* input_system, const u8* message_1, const u8* key, const u8* message_2,
                              const u8* mouse, const media_action_list* actions) {
    return g_ui_api.input_component_system_process_input((input_component_system*)input_system, message_1,
                                                         key, message_2, mouse, actions, 1);
}

bool ui_entity_ctx_to_pos(void* user, u16 ui_entity, f32 out[3]) {
    media_world_links* links = (media_world_links*)user;
    const u16 gfx = context_gfx_entity(links, ui_entity);
    // Returns true (no position) when the UI entity has no gfx context, there is no id map, or its
    // gfx entity maps to no game entity.
    if (gfx == 0 || links->game_by_gfx == nullptr || links->game_by_gfx[gfx] == 0) return true;
    const world_matrix* matrices = attach_component_system_get_world_matrices(links->attach);
    if (matrices == nullptr) return true;
    // The translation is elements 12 to 14 of the matrix, the same place the block cull reads x
    // and y from.
    std::memcpy(out, &matrices[gfx].m[12], 3 * sizeof(f32));
    return false;
}

bool ui_entity_kvs_to_pos(void* user, u16 ui_entity, f32 out[3]) {
    media_world_links* links = (media_world_links*)user;
    property_value values[6] = {};
    // Reads all six keys in one call, in g_keys order: three spawn coordinates, then three
    // offsets.
    g_entity_api.key_value_component_system_get_values(links->ui_key_values, ui_entity, g_keys.keys, values,
                                                       0, 6);
    for (u32 axis = 0; axis < 3; ++axis) {
        out[axis] = property_value_to_f32(&values[axis]);
        // Offsets of type PROPERTY_ANY are skipped; e.g. SPAWN_POS_X 10 with OFFSET_X 2.5 gives x
        // 12.5. The function returns false even when no key is set.
        if (values[3 + axis].type != PROPERTY_ANY) out[axis] += property_value_to_f32(&values[3 + axis]);
    }
    return false;
}

u64 ui_entity_view_index(void* user, u16 ui_entity) {
    media_world_links* links = (media_world_links*)user;
    const u16 gfx = context_gfx_entity(links, ui_entity);
    if (gfx == 0) return 0;
    // View 1 requires the gfx entity to carry the overworld tag; a UI entity without a gfx context
    // gets view 0.
    return g_entity_api.tag_component_system_has_tag(links->tags, OVERWORLD_TAG, gfx) ? 1 : 0;
}

u64 ui_entity_view_index_key_value(void* user, u16 ui_entity) {
    media_world_links* links = (media_world_links*)user;
    property_value value{};
    g_entity_api.key_value_component_system_get_value(links->ui_key_values, ui_entity, g_keys.overworld,
                                                      &value);
    // Only a BOOL with a nonzero payload counts as the overworld.
    return value.type == PROPERTY_BOOL && value.payload != 0 ? 1 : 0;
}

void media_block_cull_positions(void* user, const u16* ids, u32* out_block_x, u32* out_block_y, u64 count) {
    media_world_links* links = (media_world_links*)user;
    // Every x starts as 0xFFFFFFFF, so the early returns and the skipped entities all read as
    // having no block.
    for (u64 i = 0; i < count; ++i)
        out_block_x[i] = 0xFFFFFFFFu;
    if (links->map == nullptr || links->map->blocks == nullptr) return;
    const world_matrix* matrices = attach_component_system_get_world_matrices(links->attach);
    if (matrices == nullptr) return;
    const f32 width = (f32)links->map->width;
    const f32 height = (f32)links->map->height;
    const u8* overworld = g_entity_api.tag_component_system_get_tag_bitset(links->tags, OVERWORLD_TAG);
    const u8* enabled = g_entity_api.entity_entity_manager_get_enabled_entities(links->gfx_manager);
    for (u64 i = 0; i < count; ++i) {
        const u16 id = ids[i];
        // Disabled entities and overworld-tagged ones are skipped; a null bitset leaves that test
        // out.
        if (enabled != nullptr && enabled[id] == 0) continue;
        // Bit id & 7 of byte id >> 3: id 13 is bit 5 of byte 1.
        if (overworld != nullptr && ((overworld[id >> 3] >> (id & 7)) & 1)) continue;
        u64 blob = 0;
        // A light without a model is placed by the light system, not by blocks.
        if (model_component_system_get_model_object(links->model, id, &blob) == nullptr &&
            light_component_system_has_light(links->light, id))
            continue;
        const f32 x = matrices[id].m[12];
        const f32 y = matrices[id].m[13];
        // The negated test also rejects NaN; only points inside the map's width by height get a
        // block.
        if (!(x >= 0.0f && x < width && y >= 0.0f && y < height)) continue;
        // Blocks are 16 units wide: x 37.9 truncates to 37, which is block 2.
        out_block_x[i] = (u32)x / 16;
        out_block_y[i] = (u32)y / 16;
    }
}

void paperdoll_spawn_commands(void* user, const u16* ids, const void* const* blocks, u64 count) {
    media_world_links* links = (media_world_links*)user;
    // One buffer is reused for every block: it is emptied each time and destroyed once at the end.
    small_vector<const char*, 128> texts;
    small_vector_init(&texts);
    for (u64 e = 0; e < count; ++e) {
        const u8* data = (const u8*)blocks[e];
        u64 n;
        // Each block starts with an 8-byte count n, followed by n NUL-terminated texts packed back
        // to back.
        std::memcpy(&n, data, 8);
        small_vector_resize(&texts, 0);
        const char* text = (const char*)(data + 8);
        for (u64 t = 0; t < n; ++t) {
            small_vector_push(&texts, &text);
            // Steps past the text and its terminator to the next text.
            text += std::strlen(text) + 1;
        }
        // Runs the texts under ids[e], passing pointers into the block's own bytes.
        gfx_spawn_command_run(links->state, ids[e], small_vector_data(&texts), n);
    }
    small_vector_destroy(&texts);
}

bool media_family_children(const family_info* rows, u16 parent, small_vector<u16, 1024>* out) {
    const u16 first = rows[parent].first_child;
    // A first_child of 0 means no children, and the result still counts as a proper ring.
    if (first == 0) return true;
    u16 child = first;
    // Each step appends the current child before moving on, so the first child is appended once.
    // E.g. first 5 with next links 5→7→5 appends 5 and 7 and returns true.
    for (u32 steps = 0; steps < MEDIA_ID_MAP_SIZE; ++steps) {
        small_vector_push(out, &child);
        child = rows[child].next;
        if (child == first) return true;
        // A link to 0 ends the walk with false, and the children found so far stay in out.
        if (child == 0) return false;
    }
    // Reached after MEDIA_ID_MAP_SIZE steps without the first child coming round again.
    return false;
}
