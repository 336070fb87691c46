/*
 * Turns each spawn declaration that fires on a game event into a new entity, with the world's
 * media_world_links as user data. media_spawn_listener routes by the spawn's world. spawn_ui finds
 * a parent (a layer root, the argument's UI entity, that entity's family parent, or the result of
 * a property chain), packs argument pairs as key values plus an optional property context, and
 * creates the entity; on interface layers it then disables it and queues it for the next game
 * pass. spawn_gfx either only evaluates a chain, or places a presentation entity at an event
 * position, under an entity, or on an animated entity's bone.
 */
#include "orfl/media/gamegfx/spawn_listener.h"

#include <cstring>

#include "api/outside_api.h"
#include "core/array.h"
#include "core/bus.h"
#include "km_sys/hash.h"
#include "media/media_math.h"
#include "orfl/media/gamegfx/world_links.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/property/ui_property.h"

namespace {

// Component keys are the low 16 bits of the core name hash, computed at compile time.
constexpr u16 key_of(const char* name) {
    return (u16)(core_name_hash(name) & 0xFFFF);
}
constexpr u16 FAMILY_SET_PARENT_KEY = key_of("FAMILY_SET_PARENT");
constexpr u16 KEY_VALUE_ARRAY_KEY = key_of("KEY_VALUE_ARRAY");
constexpr u16 PROPERTY_CTX_KEY = key_of("PROPERTY_CTX");
constexpr u16 TRANSFORM_POSITION_KEY = key_of("TRANSFORM_POSITION");
constexpr u16 ATTACH_KEY = key_of("ATTACH");
// Size of the 16-byte-aligned stack scratch handed to each chain evaluation.
constexpr u64 SCRATCH_SIZE = 4096;
// Spawns in view: the visible map area grown by this many tiles on each side.
constexpr f32 VIEW_MARGIN = 32.0f;

// Hashes computed once at static initialization with km_hash, so no event needs to hash these
// names again.
struct spawn_hashes {
    u64 spawn_gfx_entity;
    u64 spawn_pos[3];
    spawn_hashes() {
        const char* event = "ORFL_EVENT_SPAWN_GFX_ENTITY";
        spawn_gfx_entity = km_hash(event, std::strlen(event));
        const char* names[3] = {"SPAWN_POS_X", "SPAWN_POS_Y", "SPAWN_POS_Z"};
        for (u32 i = 0; i < 3; ++i)
            spawn_pos[i] = km_hash(names[i], std::strlen(names[i]));
    }
};
const spawn_hashes g_hashes;

// Layout of the KEY_VALUE_ARRAY component: two parallel arrays of count entries, pinned by the
// assert to three 8-byte words.
struct key_value_array_data {
    const u64* keys;
    const property_value* values;
    u64 count;
};
static_assert(sizeof(key_value_array_data) == 24);

// The key and value lists of one spawn, 128 pairs in place.
struct pair_lists {
    small_vector<u64, 128> keys;
    small_vector<property_value, 128> values;
    // small_vector needs explicit init and destroy; tying them to construction and destruction
    // frees both lists on every early return of spawn_ui.
    pair_lists() {
        small_vector_init(&keys);
        small_vector_init(&values);
    }
    ~pair_lists() {
        small_vector_destroy(&keys);
        small_vector_destroy(&values);
    }
    // Pushes key and value together, so index i of one list always matches index i of the other.
    void add(u64 key, const property_value& value) {
        small_vector_push(&keys, &key);
        small_vector_push(&values, &value);
    }
};

// Copies the float's bits into the start of the payload; the rest of the value stays zeroed.
property_value f32_value(f32 v) {
    property_value out{};
    out.type = PROPERTY_F32;
    out.count = 1;
    std::memcpy(&out.payload, &v, sizeof(v));
    return out;
}

component_entry component_entry_of(u16 key, u16 size, const void* data) {
    component_entry e{};
    e.component_key = key;
    e.size = size;
    e.data = (void*)data;
    return e;
}

// The first record supplies the explicit component entries and the second names the template by
// hash; callers treat a returned 0 as no entity created.
u16 create_from_entries(entity_manager* manager, const component_entry* entries, u16 count,
                        u64 template_hash) {
    entity_create_record records[2] = {};
    records[0].entries = entries;
    records[0].entry_count = count;
    records[1].template_hash = template_hash;
    return g_entity_api.entity_entity_manager_create_entity(manager, records, 2, 0);
}

// The UI entity a value holds, or 0.
u16 ui_entity_of(const property_value& value) {
    return property_value_get_entity(&value, ENTITY_WORLD_UI);
}

// Null when the world has no attach system, and every caller then skips the spawn.
const world_matrix* world_matrices(media_world_links* links) {
    return links->attach != nullptr ? attach_component_system_get_world_matrices(links->attach) : nullptr;
}

// The descriptor's height bits, read as a float, must exceed the camera eye's z; with no camera
// the spawn is skipped. E.g. height 40 passes with the eye at z 25 and fails at z 40.
bool below_height_limit(media_world_links* links, u64 descriptor) {
    return links->camera_eye != nullptr && (f32)(descriptor & SPAWN_GFX_HEIGHT_MASK) > links->camera_eye[2];
}

// visible_area is {min x, max x, min y, max y}, widened by VIEW_MARGIN on every side, bounds
// included. With x range 100..200, x 70 passes and x 67 fails.
bool in_view(media_world_links* links, f32 x, f32 y) {
    const f32* area = links->visible_area;
    if (area == nullptr) return false;
    return x >= area[0] - VIEW_MARGIN && x <= area[1] + VIEW_MARGIN && y >= area[2] - VIEW_MARGIN &&
           y <= area[3] + VIEW_MARGIN;
}

// Interface layers whose new entities wait for the next game pass before showing.
bool is_deferred_layer(u64 layer) {
    return layer == UI_LAYER_INTERFACE_WORLD_PASSIVE || layer == UI_LAYER_INTERFACE_WORLD_INTERACTIVE ||
           layer == UI_LAYER_INTERFACE || layer == UI_LAYER_INTERFACE_POPUP ||
           layer == UI_LAYER_INTERFACE_TOOLTIP;
}

void spawn_ui(media_world_links* links, const spawn_record* spawn, const property_value& first,
              const property_value* args, u64 count) {
    const u64 descriptor = spawn->descriptor;
    const u64 layer = descriptor & SPAWN_UI_LAYER_MASK;

    u16 parent = 0;
    // The byte above SPAWN_UI_PARENT_SHIFT picks how the parent is found; any mode above 3 keeps
    // parent 0.
    switch ((descriptor >> SPAWN_UI_PARENT_SHIFT) & 0xFF) {
    case 0:
        // A layer outside the table has no root; in the other modes the layer only decides the
        // deferral, and no deferred layer lies past the table.
        if (layer >= MEDIA_UI_LAYER_COUNT) return;
        parent = links->ui_layers[layer];
        break;
    case 1:
        parent = ui_entity_of(first);
        if (parent == 0) return;
        break;
    case 2: {
        const u16 child = ui_entity_of(first);
        if (child == 0) return;
        // The family rows are indexed by entity id, so the child's row holds its parent.
        const family_info* rows =
            g_entity_api.family_component_system_get_family_info(links->ui_family, 0, 0);
        if (rows == nullptr) return;
        parent = rows[child].parent;
        break;
    }
    case 3: {
        alignas(16) u8 scratch[SCRATCH_SIZE];
        property_value result{};
        // Runs the spawn's chain with the first argument as input and the remaining arguments as
        // chain arguments; the result must be a UI entity to serve as parent.
        g_entity_api.property_component_system_evaluate_chain_args(
            links->ui_property, spawn->chain, &first, &result, count > 1 ? args + 1 : nullptr,
            count > 1 ? count - 1 : 0, scratch, SCRATCH_SIZE);
        parent = ui_entity_of(result);
        if (parent == 0) return;
        break;
    }
    default:
        break;
    }

    pair_lists pairs;
    // Keys are u64 hashes and every key has its value; anything else is not a spawn we can read.
    for (u64 i = (descriptor & SPAWN_UI_PAIRS_FROM_FIRST) ? 0 : 1; i < count; i += 2) {
        if (i + 1 >= count) return;
        // A key must be a plain u64 with no type hash; any other type drops the spawn, not just
        // the pair.
        if (args[i].type != PROPERTY_U64 || args[i].type_hash != 0) return;
        pairs.add(args[i].payload, args[i + 1]);
    }

    property_value context = first;
    // The context becomes the game entity's presentation entity, and its world position (matrix
    // translation, elements 12..14) is appended under the three SPAWN_POS keys.
    if (spawn->game_entity_argument) {
        const u16 game = property_value_get_entity(&first, ENTITY_WORLD_GAME);
        if (game == 0 || game >= MEDIA_ID_MAP_SIZE || links->gfx_by_game == nullptr) return;
        const u16 gfx = links->gfx_by_game[game];
        const world_matrix* matrices = world_matrices(links);
        if (gfx == 0 || gfx >= MEDIA_ID_MAP_SIZE || matrices == nullptr) return;
        context = property_value{};
        context.type = PROPERTY_ENTITY;
        context.count = 1;
        context.type_hash = ENTITY_WORLD_GFX;
        context.payload = gfx;
        for (u32 axis = 0; axis < 3; ++axis)
            pairs.add(g_hashes.spawn_pos[axis], f32_value(matrices[gfx].m[12 + axis]));
    } else if (spawn->context_of_argument) {
        const u16 ui = ui_entity_of(first);
        if (ui == 0) return;
        // The context is taken from the argument's UI entity rather than the argument itself.
        context = g_entity_api.property_component_system_get_context(links->ui_property, ui, 1);
    }

    // These pointers borrow pairs' storage, so the component data is only valid until pairs is
    // destroyed after the create call.
    const key_value_array_data key_values{small_vector_data(&pairs.keys), small_vector_data(&pairs.values),
                                          small_vector_size(&pairs.keys)};
    // At most three entries: parent, key values, and the context only when the first argument's
    // type is not PROPERTY_ANY and SPAWN_UI_NO_CONTEXT is clear.
    component_entry entries[3];
    u16 n = 0;
    entries[n++] = component_entry_of(FAMILY_SET_PARENT_KEY, 2, &parent);
    entries[n++] = component_entry_of(KEY_VALUE_ARRAY_KEY, sizeof(key_values), &key_values);
    if (first.type != PROPERTY_ANY && !(descriptor & SPAWN_UI_NO_CONTEXT))
        entries[n++] = component_entry_of(PROPERTY_CTX_KEY, sizeof(context), &context);
    const u16 id = create_from_entries(links->ui_manager, entries, n, spawn->template_hash);
    // A failed create, a SPAWN_UI_NOT_DEFERRED spawn or a layer outside the interface set leaves
    // the entity enabled as created.
    if (id == 0 || (descriptor & SPAWN_UI_NOT_DEFERRED) || !is_deferred_layer(layer)) return;
    // Shown together with the game state that caused it: the next game pass enables it.
    const u8 off = 0;
    g_entity_api.entity_entity_manager_enable_entities(links->ui_manager, &id, 1, 0, &off);
    // The queued id is how the next game pass finds the disabled entity to enable it.
    core_array_push(&links->pending_ui_enables, id);
}

void spawn_at_event_position(media_world_links* links, const spawn_record* spawn, const property_value* args,
                             u64 count) {
    // Arguments alternate key and value, so x, y and z sit at 1, 3 and 5; fewer than 6 arguments
    // cannot carry all three.
    if (count < 6 || !below_height_limit(links, spawn->descriptor)) return;
    f32 position[3];
    for (u32 axis = 0; axis < 3; ++axis)
        position[axis] = property_value_to_f32(&args[1 + 2 * axis]);
    if (!in_view(links, position[0], position[1])) return;
    const component_entry e = component_entry_of(TRANSFORM_POSITION_KEY, sizeof(position), position);
    create_from_entries(links->gfx_manager, &e, 1, spawn->template_hash);
}

void spawn_under_entity(media_world_links* links, const spawn_record* spawn, const property_value& first) {
    // The argument's presentation entity becomes the parent and the argument itself the property
    // context; no view or height test applies here.
    const u16 parent = property_value_get_entity(&first, ENTITY_WORLD_GFX);
    const property_value context = first;
    const component_entry entries[2] = {component_entry_of(PROPERTY_CTX_KEY, sizeof(context), &context),
                                        component_entry_of(FAMILY_SET_PARENT_KEY, 2, &parent)};
    create_from_entries(links->gfx_manager, entries, 2, spawn->template_hash);
}

void spawn_on_anim_event(media_world_links* links, const spawn_record* spawn, const property_value& first) {
    // The payload of a typed pointer with the anim event type hash is the address of the event
    // record; a null address is skipped.
    if (first.type_hash != ANIM_EVENT_TYPE_HASH || first.payload == 0) return;
    const anim_event_record* event = (const anim_event_record*)(uintptr_t)first.payload;
    if (!below_height_limit(links, spawn->descriptor)) return;
    const world_matrix* matrices = world_matrices(links);
    const u16 animated = event->entity;
    if (matrices == nullptr || animated >= MEDIA_ID_MAP_SIZE) return;
    // The animated entity's world matrix, times the bone's matrix when the event has one, gives
    // the point whose translation x and y (m[12], m[13]) is tested against the view.
    f32 m[16];
    std::memcpy(m, matrices[animated].m, sizeof(m));
    if (event->bone != nullptr) mat4_multiply(m, m, event->bone->m);
    if (!in_view(links, m[12], m[13])) return;

    const u16 parent = animated;
    component_entry entries[2];
    entries[0] = component_entry_of(FAMILY_SET_PARENT_KEY, 2, &parent);
    f32 position[3] = {0.0f, 0.0f, 0.0f};
    spawn_attach_component attach{};
    // Position-only puts the child at the bone's local translation (origin without a bone) under
    // its parent; otherwise an ATTACH component follows the bone named by the clip event, left
    // zeroed when the name's hash is 0.
    if (spawn->descriptor & SPAWN_GFX_POSITION_ONLY) {
        if (event->bone != nullptr) std::memcpy(position, event->bone->m + 12, sizeof(position));
        entries[1] = component_entry_of(TRANSFORM_POSITION_KEY, sizeof(position), position);
    } else {
        hashed_name bone{};
        if (event->event != nullptr) std::memcpy(&bone, event->event + ANIM_CLIP_EVENT_BONE, sizeof(bone));
        if (bone.hash != 0) {
            attach.entity = animated;
            attach.mode = 0;
            attach.world = ENTITY_WORLD_GFX;
            attach.bone = bone;
        }
        entries[1] = component_entry_of(ATTACH_KEY, sizeof(attach), &attach);
    }
    create_from_entries(links->gfx_manager, entries, 2, spawn->template_hash);
}

void spawn_gfx(media_world_links* links, const spawn_record* spawn, u64 event_hash,
               const property_value& first, const property_value* args, u64 count) {
    // SPAWN_EVALUATE_ONLY runs the chain only for its effects and discards the result.
    if (spawn->descriptor == SPAWN_EVALUATE_ONLY) {
        alignas(16) u8 scratch[SCRATCH_SIZE];
        property_value result{};
        g_entity_api.property_component_system_evaluate_chain_args(
            links->ui_property, spawn->chain, &first, &result, count > 1 ? args + 1 : nullptr,
            count > 1 ? count - 1 : 0, scratch, SCRATCH_SIZE);
        return;
    }
    // The spawn event places by position; otherwise the first argument's type chooses, and any
    // other type spawns nothing.
    if (event_hash == g_hashes.spawn_gfx_entity) {
        spawn_at_event_position(links, spawn, args, count);
    } else if (first.type == PROPERTY_ENTITY) {
        spawn_under_entity(links, spawn, first);
    } else if (first.type == PROPERTY_TYPED_POINTER) {
        spawn_on_anim_event(links, spawn, first);
    }
}

} // namespace

void media_spawn_listener(void* user, const spawn_record* spawn, u64 event_hash, const property_value* args,
                          u64 count) {
    media_world_links* links = (media_world_links*)user;
    // Without arguments the first argument reads as an empty value.
    const property_value first = count != 0 ? args[0] : property_value{};
    // Spawns for any other world are ignored.
    if (spawn->world == ENTITY_WORLD_UI) {
        spawn_ui(links, spawn, first, args, count);
    } else if (spawn->world == ENTITY_WORLD_GFX) {
        spawn_gfx(links, spawn, event_hash, first, args, count);
    }
}
