// World feedback: a negative health value makes the entity blink red, and a building's state flags
// give it a rock model while razed and hide its own presentation-only children while any is set.
// Both listeners take game events whose arguments come from the game: they read only what is there.
#include "orfl/media/ui/world_feedback.h"

#include <cstring>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "core/array.h"
#include "km_sys/hash.h"
#include "orfl/media/ui/media_ui_part.h"
#include "orfl/media/base/entity_ids.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/base/name_constants.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/entity_render/transform_keys.h"

namespace {

// The value-updated event carries up to four rows after the entity list, each ROW_WIDTH arguments
// long, so row i starts at argument 1 + 4 i.
constexpr u64 ROW_COUNT = 4;
constexpr u64 ROW_WIDTH = 4; // key, label, unread, value
// A state-change event gives each listed entity three flag arguments, in list order, after
// argument 0.
constexpr u64 FLAGS_PER_ENTITY = 3;
constexpr u32 DAMAGE_RED = 0xFF0000FFu; // bytes red 255, green 0, blue 0, alpha 255
// Bit mask given to the bitflag system to mark a presentation entity whose building has any state
// flag set.
constexpr u32 BUILDING_STATE_MASK = 0x1;
constexpr u32 RELATION_PARENT = 2;
// Component key under which the razed model's tag hash is passed at creation; the assertion pins
// its value at compile time.
constexpr u16 TAG_KEY = component_key_of("TAG");
static_assert(TAG_KEY == 5065);
constexpr const char* RAZED_TAG = "RAZED_BUILDING_MODEL";
// A broken family ring must not hold the walk forever.
constexpr u32 CHILD_WALK_LIMIT = 65536;

struct row_keys {
    u64 hash[ROW_COUNT];
};
// Computed on first use; C++ makes the initialisation thread-safe.
const row_keys& message_row_keys() {
    // The four row hashes are built once into a function-local static from the name with its digit
    // replaced, so row 2 hashes "KV_MESSAGE_ROW_2_LABEL".
    static const row_keys keys = [] {
        row_keys k{};
        char name[] = "KV_MESSAGE_ROW_0_LABEL";
        for (u64 i = 0; i < ROW_COUNT; ++i) {
            // Index 15 is the digit's place in the name; sizeof minus one keeps the terminating
            // null out of the hash.
            name[15] = (char)('0' + i);
            k.hash[i] = km_hash(name, sizeof(name) - 1);
        }
        return k;
    }();
    return keys;
}

// The float's bit pattern, not its converted value, goes into the low 32 bits of a property
// payload.
u64 f32_payload(f32 f) {
    u32 bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// The game entities of argument 0, or null when it is not a non-empty list of GAME entity ids.
const u16* game_entities(const property_value* args, u64 count, u64* n) {
    *n = 0;
    if (args == nullptr || count == 0) return nullptr;
    const property_value& v = args[0];
    if (v.type != PROPERTY_ENTITY || v.type_hash != ENTITY_WORLD_GAME || v.count == 0) return nullptr;
    if (v.count > 1 && v.payload == 0) return nullptr;
    *n = v.count;
    // A single id is stored inline in the payload, while a longer list keeps a pointer there,
    // which is why a zero payload with a count above 1 is refused.
    return v.count == 1 ? (const u16*)&v.payload : (const u16*)(uintptr_t)v.payload;
}

u16 gfx_of(const media_ui_part* media, u16 game_entity) {
    return gsync_gfx_of(media->gfx_by_game, game_entity);
}

// Sets the entity's colour to DAMAGE_RED at once, then adds a transition whose value runs from 255
// to 0 between 0 and 0.5 s on an ease-out curve through the chain expression.
void blink(media_ui_part* media, u16 e) {
    u32 stride = 0;
    u32* colours = g_entity_api.color_component_system_access_color_buffer(media->colors, nullptr, &stride);
    // The colour buffer is strided per entity; a null buffer skips the write, but the entity is
    // still marked for update.
    if (colours != nullptr) colours[(u64)e * stride] = DAMAGE_RED;
    g_entity_api.color_component_system_mark_update_entities(media->colors, &e, 1);

    transition_desc desc{};
    desc.curve = PLAYFRONT_HASH("ease_out_quad");
    desc.id = PLAYFRONT_HASH("damage_blink");
    desc.start_time = 0.0f;
    desc.end_time = 0.5f;
    desc.one = 1.0f;
    desc.chain = "SET_COLOR_A( UINT('0'), ARG('0') )";
    desc.from = property_value{PROPERTY_F32, 1, 0, f32_payload(255.0f)};
    desc.to = property_value{PROPERTY_F32, 1, 0, f32_payload(0.0f)};
    g_entity_api.transition_component_system_add_transition(
        (transition_component_system*)&media->gfx_world.transition, e, &desc);
}

// Calls fn(child) for every child of e in ring order; stops early when fn returns true.
template <class F> u16 walk_children(media_ui_part* media, u16 e, F fn) {
    const family_info* rows = g_entity_api.family_component_system_get_family_info(media->family, 0, 0);
    if (rows == nullptr || e == 0) return 0;
    // Family rows are indexed by entity id and children form a ring through next; the walk ends at
    // a zero link, on coming back to the first child, or after CHILD_WALK_LIMIT steps.
    const u16 first = rows[e].first_child;
    u16 c = first;
    for (u32 steps = 0; c != 0 && steps < CHILD_WALK_LIMIT; ++steps) {
        // The first child for which fn returns true is the result; 0 means no match, no family
        // data or entity 0.
        if (fn(c)) return c;
        c = rows[c].next;
        if (c == first) break;
    }
    return 0;
}

} // namespace

void world_feedback_register_listeners(media_ui_part* media) {
    g_entity_api.event_component_system_register_listener(media->events, "ORFL_EVENT_VALUE_UPDATED_IMPORTANT",
                                                          media, world_feedback_on_value_updated);
    g_entity_api.event_component_system_register_listener(media->events, "ORFL_EVENT_ENTITY_STATE_CHANGED",
                                                          media, world_feedback_on_entity_state_changed);
}

void world_feedback_on_value_updated(void* user, u16, const property_value* args, u64 count) {
    media_ui_part* media = (media_ui_part*)user;
    u64 n = 0;
    const u16* ids = game_entities(args, count, &n);
    if (ids == nullptr) return;
    const row_keys& keys = message_row_keys();
    // A row is read only when its value, the row's last argument, is there.
    for (u64 i = 0; i < ROW_COUNT && count >= 1 + ROW_WIDTH * (i + 1); ++i) {
        const property_value& key = args[1 + ROW_WIDTH * i];
        // A key other than this row's hash ends the whole handler, not just the row.
        if (key.type != PROPERTY_U64 || key.count != 1 || key.payload != keys.hash[i]) return;
        const property_value& label = args[2 + ROW_WIDTH * i];
        if (label.type != PROPERTY_TEXT || label.count != 1 || label.payload == 0) return;
        // Only the health row matters; any other label moves on to the next row.
        if (std::strcmp((const char*)(uintptr_t)label.payload, "STATUSBAR_HEALTH") != 0) continue;
        const property_value& value = args[4 + ROW_WIDTH * i];
        // The sign is taken from the low 32 bits, so a zero or positive health value ends the
        // handler without a blink.
        if (value.type != PROPERTY_FIXED32 || value.count != 1 || (i32)(u32)value.payload >= 0) return;
        // Only the first listed entity blinks, and only if it has a presentation entity; the
        // handler stops after the first health row either way.
        const u16 e = gfx_of(media, ids[0]);
        if (e != 0) blink(media, e);
        return;
    }
}

void world_feedback_on_entity_state_changed(void* user, u16, const property_value* args, u64 count) {
    media_ui_part* media = (media_ui_part*)user;
    u64 n = 0;
    const u16* ids = game_entities(args, count, &n);
    if (ids == nullptr) return;
    // Only entities whose three flags all came with the event.
    const u64 complete = (count - 1) / FLAGS_PER_ENTITY;
    if (n > complete) n = complete;
    for (u64 j = 0; j < n; ++j) {
        u8 flags[FLAGS_PER_ENTITY];
        for (u64 k = 0; k < FLAGS_PER_ENTITY; ++k)
            flags[k] = (u8)(args[1 + FLAGS_PER_ENTITY * j + k].payload & 0xFF) != 0;
        razed_building_apply_state(media, ids[j], flags);
    }
}

void razed_building_apply_state(media_ui_part* media, u16 game_entity, const u8 flags[3]) {
    if (!g_entity_api.tag_component_system_has_tag_registered(media->tags, &g_razed_building_model))
        g_entity_api.tag_component_system_register_tag(media->tags, &g_razed_building_model);
    // A game entity without a presentation entity has nothing to show.
    const u16 e = gfx_of(media, game_entity);
    if (e == 0) return;
    const bool razed = flags[0] != 0;
    // A model is destroyed when the razed flag is clear and created only when the flag is set and
    // no model exists, so a repeated event with the same flags leaves the model as it is.
    const u16 model = razed_building_find_model(media, e);
    if (model != 0 && !razed) {
        g_entity_api.entity_entity_manager_destroy_entities(media->gfx_manager, &model, 1);
    } else if (model == 0 && razed) {
        razed_building_create_model(media, e);
    }
    // Given the game id, not e; enable_children looks up the presentation entity itself.
    razed_building_enable_children(media, game_entity, flags);
    // The bit is set while any flag is set and cleared only when all three are clear, the same
    // test that decides whether children are enabled.
    if (flags[0] == 0 && flags[1] == 0 && flags[2] == 0) {
        g_entity_api.bitflag_component_system_clear_bit(media->bitflags, BUILDING_STATE_MASK, e);
    } else {
        g_entity_api.bitflag_component_system_set_bit(media->bitflags, BUILDING_STATE_MASK, e);
    }
}

u16 razed_building_find_model(media_ui_part* media, u16 presentation_entity) {
    return walk_children(media, presentation_entity, [&](u16 c) {
        return g_entity_api.tag_component_system_has_tag(media->tags, RAZED_TAG, c);
    });
}

void razed_building_create_model(media_ui_part* media, u16 presentation_entity) {
    if (presentation_entity == 0) return;
    u64 tag = g_razed_building_model.hash;
    f32 origin[3] = {0.0f, 0.0f, 0.0f};
    // The new entity is built from two layers: these explicit entries (the tag hash and an origin
    // position) and then the rock template.
    const component_entry values[2] = {
        {TAG_KEY, sizeof(tag), 0, &tag},
        {TRANSFORM_POSITION_KEY, sizeof(origin), 0, origin},
    };
    entity_create_record layers[2]{};
    layers[0].entries = values;
    layers[0].entry_count = 2;
    layers[1].template_hash = PLAYFRONT_HASH("model/debug/razed_rocks.entity");
    u16 model = 0;
    g_entity_api.entity_entity_manager_create_entities(media->gfx_manager, layers, 2, &model, 1, 0);
    // A failed creation leaves model at 0, and nothing is parented, animated or queued.
    if (model == 0) return;
    // Parenting puts the model in the presentation entity's child ring, where find_model and
    // enable_children see it.
    g_entity_api.family_component_system_set_relation(media->family, model, presentation_entity,
                                                      RELATION_PARENT);

    anim2d_play_request play{};
    hashed_name_init(&play.clip, "active");
    play.speed = 1.0f;
    play.start_time = 0.0f;
    play.still_frame = 0;
    play.mode = 1;
    play.lock = 1;
    play.random_start = 0;
    // The "active" clip starts at normal speed from time 0; it is skipped when there is no 2D
    // animation system.
    if (media->anim2d != nullptr) anim2d_component_system_start_animations(media->anim2d, &model, &play, 1);

    entity_list_append(&media->cull_dirty_entities, &media->cull_dirty_bits, presentation_entity);
}

void razed_building_enable_children(media_ui_part* media, u16 game_entity, const u8 flags[3]) {
    const u16 e = gfx_of(media, game_entity);
    small_vector<u16, 256> children;
    small_vector_init(&children);
    walk_children(media, e, [&](u16 c) {
        // Children that map back to a game entity (after a bounds check on game_by_gfx) and the
        // rock model itself are left alone; only the rest are collected.
        const bool stands_for_game = c < media->game_by_gfx.count && media->game_by_gfx.data[c] != 0;
        if (!stands_for_game && !g_entity_api.tag_component_system_has_tag(media->tags, RAZED_TAG, c))
            small_vector_push(&children, c);
        return false;
    });
    // The collected children are enabled only when all three flags are clear.
    const u8 enabled = flags[0] == 0 && flags[1] == 0 && flags[2] == 0;
    g_entity_api.entity_entity_manager_enable_entities(media->gfx_manager, small_vector_data(&children),
                                                       small_vector_size(&children), 0, &enabled);
    small_vector_destroy(&children);
}
