// Context functions: from a UI widget to the presentation or game entity behind it, and the small
// functions that query or act on presentation entities and the media state directly.
#include <cmath>
#include <cstring>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/property/media_property_part.h"
#include "orfl/media/base/entity_ids.h"
#include "orfl/media/property/media_results.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"

namespace {

// Where the clip record keeps the name hash the clips are sorted by.
constexpr u64 CLIP_NAME_HASH_OFFSET = 128;

// Writes a one-element entity list of the given world.
void write_entity(property_value* result, u32 world, u16 id) {
    property_value_set_entities(result, &id, world, 1);
}

void write_u64(property_value* result, u64 value) {
    *result = property_value{};
    result->type = PROPERTY_U64;
    result->count = 1;
    result->payload = value;
}

// Entity values carry their world id in type_hash.
bool is_entity_of(const property_value& value, u32 world) {
    return value.type == PROPERTY_ENTITY && value.type_hash == world;
}

// Levels n of the context functions: argument 0 when it is above 1, else 1.
u64 levels(const property_chain_call* call) {
    const property_value* a = media_function_arg(call, 0);
    // An argument of 3 gives 3 levels, so CTX skips 2 contexts. An absent argument, 0 or 1 all
    // give 1 level and no skip.
    const u64 n = a != nullptr ? property_value_to_u64(a) : 1;
    return n > 1 ? n : 1;
}

// The ids of an entity list of the world, or null with count 0 for anything else.
const u16* entity_ids(const property_value& value, u32 world, u64* count) {
    *count = 0;
    if (!is_entity_of(value, world) || value.count == 0) return nullptr;
    // A single id sits inline in the payload; more ids are behind the payload pointer.
    const u16* ids = value.count == 1 ? (const u16*)&value.payload : (const u16*)(uintptr_t)value.payload;
    if (ids == nullptr) return nullptr;
    *count = value.count;
    return ids;
}

property_component_system* property_system(const media_property_part* state, u32 world) {
    // The UI world has its own property system; every other world, GFX and GAME included, uses the
    // presentation one.
    return world == ENTITY_WORLD_UI ? state->ui_property : state->property;
}

void context_with_skip(const media_property_part* state, u32 world, u16 id, u64 skip, property_value* out) {
    property_component_system* system = property_system(state, world);
    // Without that property system the result is left as it was.
    if (system == nullptr) return;
    g_entity_api.property_component_system_get_context_with_skip(system, id, skip, out);
}

// The entity's own context; the module's third argument is 1 here.
property_value own_context(const media_property_part* state, u32 world, u16 id) {
    property_component_system* system = property_system(state, world);
    if (system == nullptr) return property_value{};
    return g_entity_api.property_component_system_get_context(system, id, 1);
}

bool context_of_type(const media_property_part* state, u32 world, u16 id, u32 wanted_world,
                     property_value* out) {
    property_component_system* system = property_system(state, world);
    if (system == nullptr) return false;
    // Asks for a context that is an entity of wanted_world. It is false when none is found or
    // there is no property system.
    return g_entity_api.property_component_system_get_context_of_type(system, id, 1, PROPERTY_ENTITY,
                                                                      wanted_world, out);
}

// CTX on an entity of the world: the context n levels up.
u64 ctx_in(property_chain_call* call, u32 world) {
    // With no result to write, nothing is done.
    if (call->result == nullptr) return 0;
    const media_property_part* state = media_function_state(call);
    if (state == nullptr) return 0;
    const u16 id = property_value_get_entity(&call->self, world);
    // levels(call) - 1 is never below 0, because levels returns at least 1.
    context_with_skip(state, world, id, levels(call) - 1, call->result);
    return 0;
}

u64 parent_ctx_in(property_chain_call* call, u32 world) {
    if (call->result == nullptr) return 0;
    const media_property_part* state = media_function_state(call);
    if (state == nullptr) return 0;
    const u16 id = property_value_get_entity(&call->self, world);
    family_component_system* family = world == ENTITY_WORLD_UI ? state->ui_family : state->family;
    const family_info* rows =
        family != nullptr ? g_entity_api.family_component_system_get_family_info(family, 0, 0) : nullptr;
    // Without family info the parent counts as entity 0. The answer is the parent's own context,
    // not one reached by skipping up from the entity.
    const u16 parent = rows != nullptr ? rows[id].parent : 0;
    *call->result = own_context(state, world, parent);
    return 0;
}

// The game entity behind an entity of the world. Only a game entity is ever written: a GFX entity
// found on the way stays a step, so the result is a game entity or what the module preset.
void game_of(const media_property_part* state, u32 world, u16 id, property_value* result) {
    property_value found{};
    // A direct GAME context wins.
    if (context_of_type(state, world, id, ENTITY_WORLD_GAME, &found)) {
        *result = found;
        return;
    }
    // Only UI entities take the second route, through their GFX entity.
    if (world != ENTITY_WORLD_UI) return;
    property_value gfx{};
    if (!context_of_type(state, ENTITY_WORLD_UI, id, ENTITY_WORLD_GFX, &gfx)) return;
    const u16 gfx_id = property_value_get_entity(&gfx, ENTITY_WORLD_GFX);
    // The route runs from the UI entity to its GFX context, then to that GFX entity's GAME
    // context. If any step fails, the result keeps the module's preset.
    if (context_of_type(state, ENTITY_WORLD_GFX, gfx_id, ENTITY_WORLD_GAME, &found)) *result = found;
}

} // namespace

// ---- context functions ----

u64 property_fn_CTX(property_chain_call* call) {
    return ctx_in(call, ENTITY_WORLD_UI);
}

u64 property_fn_CTX_GFX(property_chain_call* call) {
    return ctx_in(call, ENTITY_WORLD_GFX);
}

u64 property_fn_CTX_MAYBE(property_chain_call* call) {
    // A result still of type ANY means no context was found; it becomes UI entity 0, so callers
    // always get an entity value.
    ctx_in(call, ENTITY_WORLD_UI);
    if (call->result != nullptr && call->result->type == PROPERTY_ANY)
        write_entity(call->result, ENTITY_WORLD_UI, 0);
    return 0;
}

u64 property_fn_GFX_CTX_MAYBE(property_chain_call* call) {
    ctx_in(call, ENTITY_WORLD_UI);
    // Any result that is not a GFX entity, including a UI context that was found, is replaced by
    // GFX entity 0.
    if (call->result != nullptr && !is_entity_of(*call->result, ENTITY_WORLD_GFX))
        write_entity(call->result, ENTITY_WORLD_GFX, 0);
    return 0;
}

u64 property_fn_PARENT_CTX(property_chain_call* call) {
    return parent_ctx_in(call, ENTITY_WORLD_UI);
}

u64 property_fn_PARENT_CTX_GFX(property_chain_call* call) {
    return parent_ctx_in(call, ENTITY_WORLD_GFX);
}

u64 property_fn_GAME_CTX(property_chain_call* call) {
    // The UI context is taken first. When it is a GFX entity, the answer becomes that GFX entity's
    // own context; otherwise the UI context stays as the answer.
    ctx_in(call, ENTITY_WORLD_UI);
    const media_property_part* state = media_function_state(call);
    if (state == nullptr || call->result == nullptr || !is_entity_of(*call->result, ENTITY_WORLD_GFX))
        return 0;
    const u16 gfx_id = property_value_get_entity(call->result, ENTITY_WORLD_GFX);
    *call->result = own_context(state, ENTITY_WORLD_GFX, gfx_id);
    return 0;
}

u64 property_fn_GAME_CTX_MAYBE(property_chain_call* call) {
    property_fn_GAME_CTX(call);
    property_value* result = call->result;
    if (result == nullptr) return 0;
    // ANY, or an entity of another world, becomes GAME entity 0; values of other types pass
    // through unchanged.
    if (result->type == PROPERTY_ANY ||
        (result->type == PROPERTY_ENTITY && result->type_hash != ENTITY_WORLD_GAME))
        write_entity(result, ENTITY_WORLD_GAME, 0);
    return 0;
}

u64 property_fn_GFX(property_chain_call* call) {
    const media_property_part* state = media_function_state(call);
    if (state == nullptr || call->result == nullptr) return 0;
    const u16 id = property_value_get_entity(&call->self, ENTITY_WORLD_UI);
    *call->result = own_context(state, ENTITY_WORLD_UI, id);
    return 0;
}

u64 property_fn_GAME(property_chain_call* call) {
    const media_property_part* state = media_function_state(call);
    if (state == nullptr || call->result == nullptr) return 0;
    game_of(state, ENTITY_WORLD_UI, property_value_get_entity(&call->self, ENTITY_WORLD_UI), call->result);
    return 0;
}

u64 property_fn_GAME_GFX(property_chain_call* call) {
    const media_property_part* state = media_function_state(call);
    if (state == nullptr || call->result == nullptr) return 0;
    game_of(state, ENTITY_WORLD_GFX, property_value_get_entity(&call->self, ENTITY_WORLD_GFX), call->result);
    return 0;
}

// ---- media functions ----

// A missing or non-text tag name finds nothing: an empty list.
u64 property_fn_GFX_TAGGED_ENTITIES(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    property_value* result = call->result;
    *result = property_value{};
    // The result is an empty GFX list before any check, so every early return answers with no
    // entities.
    result->type = PROPERTY_ENTITY;
    result->type_hash = ENTITY_WORLD_GFX;
    const media_property_part* state = media_function_state(call);
    const property_value* name = media_function_arg(call, 0);
    if (state == nullptr || state->tags == nullptr || name == nullptr) return 0;
    const char* text = property_value_get_string(name);
    if (text == nullptr) return 0;
    const u16* ids = nullptr;
    const u64 count = g_entity_api.tag_component_system_query_tagged_entities_hash(
        state->tags, km_hash(text, std::strlen(text)), &ids);
    if (count == 0 || ids == nullptr) return 0;
    // The count is narrowed to u16 for the list.
    property_value_set_entities(result, ids, ENTITY_WORLD_GFX, (u16)count);
    return 0;
}

u64 property_fn_HAS_TAG(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    const media_property_part* state = media_function_state(call);
    u64 count = 0;
    const u16* ids = entity_ids(call->self, ENTITY_WORLD_GFX, &count);
    const property_value* name = media_function_arg(call, 0);
    // An empty list, a missing tag system or a missing name answers false.
    bool all = state != nullptr && state->tags != nullptr && count != 0 && name != nullptr;
    if (all) {
        const u64 hash = property_value_to_name_hash(name);
        // Every entity must carry the tag; the loop stops at the first one that does not.
        for (u64 i = 0; i < count && all; ++i)
            all = g_entity_api.tag_component_system_has_tag_hashes(state->tags, &hash, 1, ids[i]);
    }
    media_result_bool(call->result, all);
    return 0;
}

// Without the flag argument nothing is enabled or disabled.
u64 property_fn_ENABLE_GFX(property_chain_call* call) {
    if (call->result != nullptr) media_result_none(call->result);
    const media_property_part* state = media_function_state(call);
    const property_value* flag_value = media_function_arg(call, 0);
    u64 count = 0;
    const u16* ids = entity_ids(call->self, ENTITY_WORLD_GFX, &count);
    if (state == nullptr || state->gfx_manager == nullptr || flag_value == nullptr || count == 0) return 0;
    // Any nonzero low byte enables. One flag value is passed for all the listed ids.
    const u8 flag = (u8)(flag_value->payload & 0xFF) != 0 ? 1 : 0;
    g_entity_api.entity_entity_manager_enable_entities(state->gfx_manager, ids, count, 0, &flag);
    return 0;
}

u64 property_fn_DESTROY_SELF_GFX(property_chain_call* call) {
    if (call->result != nullptr) media_result_none(call->result);
    const media_property_part* state = media_function_state(call);
    if (state == nullptr || state->gfx_manager == nullptr) return 0;
    const property_value* keep = media_function_arg(call, 0);
    // An absent argument destroys the entity; a given one whose low byte is 0 keeps it.
    if (keep != nullptr && (keep->payload & 0xFF) == 0) return 0;
    const u16 id = property_value_get_entity(&call->self, ENTITY_WORLD_GFX);
    // Id 0 is no entity and is never destroyed.
    if (id == 0) return 0;
    g_entity_api.entity_entity_manager_destroy_entities(state->gfx_manager, &id, 1);
    return 0;
}

u64 property_fn_TO_GFX_ENT(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    const media_property_part* state = media_function_state(call);
    const u16 game_id = property_value_get_entity(&call->self, ENTITY_WORLD_GAME);
    // Maps the game entity to its GFX entity, or to 0 without a media state.
    write_entity(call->result, ENTITY_WORLD_GFX, state != nullptr ? gsync_gfx_of(state, game_id) : 0);
    return 0;
}

// The view's cull result of the frame is the model collector's main draw list.
u64 property_fn_IS_VISIBLE(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    const media_property_part* state = media_function_state(call);
    const u16 id = property_value_get_entity(&call->self, ENTITY_WORLD_GFX);
    bool visible = false;
    // The main draw list must exist among the collector's lists.
    if (state != nullptr && id != 0 && state->model_collector.draw_lists.count > DRAW_LIST_MAIN) {
        const model_draw_list& list = state->model_collector.draw_lists.data[DRAW_LIST_MAIN];
        // Each run of ids is scanned linearly, and the search ends at the first match.
        for (u64 r = 0; r < list.list_count && !visible; ++r) {
            const u16* run = list.lists != nullptr ? list.lists[r] : nullptr;
            const u64 length = list.lengths != nullptr ? list.lengths[r] : 0;
            for (u64 i = 0; run != nullptr && i < length; ++i)
                if (run[i] == id) {
                    visible = true;
                    break;
                }
        }
    }
    media_result_bool(call->result, visible);
    return 0;
}

// Slot k of the entity's colours gets the alpha byte, on the 0 to 255 scale (low 8 bits of the
// truncated alpha). A slot outside the entity's colours writes nothing.
u64 property_fn_SET_COLOR_A(property_chain_call* call) {
    if (call->result != nullptr) media_result_none(call->result);
    const media_property_part* state = media_function_state(call);
    const property_value* slot_value = media_function_arg(call, 0);
    const property_value* alpha_value = media_function_arg(call, 1);
    if (state == nullptr || state->colors == nullptr || slot_value == nullptr || alpha_value == nullptr)
        return 0;
    // A slot or alpha of another type would read as 0 and land in slot 0: leave the colours alone.
    if (slot_value->type != PROPERTY_U64 || alpha_value->type != PROPERTY_F32) return 0;
    const u16 id = property_value_get_entity(&call->self, ENTITY_WORLD_GFX);
    const u64 slot = property_value_get_u64(slot_value);
    const f32 alpha = property_value_get_f32(alpha_value);
    u32 stride = 0;
    // stride is the number of colour slots per entity, and the entity id selects a row of stride
    // u32 values.
    u32* colours = g_entity_api.color_component_system_access_color_buffer(state->colors, nullptr, &stride);
    if (colours == nullptr || slot >= stride) return 0;
    // Alpha 300.7 truncates to 300 and wraps to 44. Alpha -1.5 truncates to -1, fmod keeps -1, and
    // the adjustment gives 255. NaN or infinity writes 0.
    f64 low = std::isfinite(alpha) ? std::fmod(std::trunc((f64)alpha), 256.0) : 0.0;
    if (low < 0) low += 256.0;
    ((u8*)&colours[(u64)id * stride + slot])[3] = (u8)low;
    // The entity is marked so the colour system takes up the changed colour.
    g_entity_api.color_component_system_mark_update_entities(state->colors, &id, 1);
    return 0;
}

u64 property_fn_HASH_ANIMATION(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    const u8* clip = (const u8*)property_value_get_typed_pointer(&call->self, PROPERTY_TYPE_ANIMATION);
    u64 hash = 0;
    // A self that is not an animation clip gives hash 0.
    if (clip != nullptr) std::memcpy(&hash, clip + CLIP_NAME_HASH_OFFSET, sizeof(hash));
    write_u64(call->result, hash);
    return 0;
}

u64 property_fn_UI_MASTER_ENTITY(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    const media_property_part* state = media_function_state(call);
    // Answers the UI master entity, or 0 without a media state.
    write_entity(call->result, ENTITY_WORLD_UI, state != nullptr ? state->ui_master : 0);
    return 0;
}

// A one-element value of a type that has no "invalid" form is not valid either: false rather
// than whatever the evaluator preset.
u64 property_fn_IS_VALID(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    const property_value& self = call->self;
    bool valid = false;
    // Lists and empty values are never valid.
    if (self.count == 1) {
        switch (self.type) {
        case PROPERTY_ENTITY:
            valid = (u16)self.payload != 0;
            break;
        case PROPERTY_U64:
            // A u64 with all bits set is invalid.
            valid = self.payload != ~(u64)0;
            break;
        case PROPERTY_TYPED_POINTER:
        case PROPERTY_TEXT:
            valid = self.payload != 0;
            break;
        default:
            break;
        }
    }
    media_result_bool(call->result, valid);
    return 0;
}

u64 property_fn_HAS_GAMESTATE(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    const media_property_part* state = media_function_state(call);
    // True only with a media state whose game_state_complete is nonzero.
    media_result_bool(call->result, state != nullptr && state->game_state_complete != 0);
    return 0;
}

u64 property_fn_GFX_AUDIO_ENTITY(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    const media_property_part* state = media_function_state(call);
    // Answers the base GFX entity, or 0 without a media state.
    write_entity(call->result, ENTITY_WORLD_GFX, state != nullptr ? state->gfx_base_entity : 0);
    return 0;
}

// ---- resolution ----

namespace {

// Width and height into scratch as an IVEC2; none without a device or room.
u64 write_resolution(property_chain_call* call, bool ui_units) {
    if (call->result == nullptr) return 0;
    media_result_none(call->result);
    const media_property_part* state = media_function_state(call);
    // Needs 8 bytes of scratch for the two i32.
    if (state == nullptr || state->gfx == nullptr || call->scratch == nullptr || call->scratch_capacity < 8)
        return 0;
    render_statistics statistics{};
    g_render_api.render_render_device_get_statistics(state->gfx->device, &statistics);
    i32 size[2] = {(i32)statistics.window_width, (i32)statistics.window_height};
    // The scale is held between 50 and 200; 0 would divide by zero and counts as 100.
    const i64 scale = (i64)state->ui_scale;
    // In UI units the pixels are scaled by 100 / scale: a 1920-wide window at scale 150 gives
    // 1280, and at scale 100 or 0 it stays 1920.
    if (ui_units && scale != 100 && scale != 0)
        for (i32& v : size)
            v = (i32)((i64)v * 100 / scale);
    std::memcpy(call->scratch, size, sizeof(size));
    *call->result = property_value{};
    call->result->type = PROPERTY_TYPED_POINTER;
    call->result->count = 1;
    call->result->type_hash = PROPERTY_TYPE_IVEC2;
    call->result->payload = (u64)(uintptr_t)call->scratch;
    // The 8 bytes written are claimed from scratch.
    return sizeof(size);
}

} // namespace

u64 property_fn_RESOLUTION(property_chain_call* call) {
    // Answers the window size in pixels.
    return write_resolution(call, false);
}

u64 property_fn_UI_RESOLUTION(property_chain_call* call) {
    // Answers the window size in UI units.
    return write_resolution(call, true);
}
