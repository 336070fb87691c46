// Walking and changing the entity trees of the UI and GFX worlds from property chains: parents,
// children and siblings in the family ring table, ids in the id table, spawning and destroying UI
// entities, and the grid cells of the ui module's layout system.
#include <cstring>

#include "api/outside_api.h"
#include "core/array.h"
#include "km_sys/hash.h"
#include "km_sys/text.h"
#include "orfl/media/property/media_property_part.h"
#include "api/outside_api.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/property/property_sets.h"
#include "orfl/media/base/property_value.h"

namespace {

// Ids are u16: a walk of a sound table never takes more steps than there are ids. The bound keeps
// a damaged table (a ring broken by 0, a parent loop) from looping forever.
constexpr u32 WALK_LIMIT = 65536;

// The relation key of the parent entry in each spawned entity's first part. It is the low 16 bits
// of the name hash, and the static_assert fails the build if that hash ever gives another value.
constexpr u16 FAMILY_SET_PARENT_KEY = (u16)(core_name_hash("FAMILY_SET_PARENT") & 0xFFFF);
static_assert(FAMILY_SET_PARENT_KEY == 27197);

// Codes passed to family_component_system_set_relation. SET_PARENT sends 2 together with the
// parent entity; both swaps send 0 as the other entity.
constexpr u32 RELATION_PARENT = 2;
constexpr u32 RELATION_SWAP_PREVIOUS = 3;
constexpr u32 RELATION_SWAP_NEXT = 4;

// The spawned entity gets its parent part plus one part per argument (at most 255).
constexpr u32 MAX_SPAWN_PARTS = 256;

// The evaluator always hands a result record; a call without one only has its effects.
void write_value(property_chain_call* call, const property_value& value) {
    // A plain struct copy: a payload that is a pointer, such as ID_STRING's text, still points at
    // the same memory.
    if (call->result != nullptr) *call->result = value;
}

// The result is reset to a value-initialised property_value before typing it, so no old type_hash
// or payload survives. write_bool and write_u64 reset it the same way.
void write_none(property_chain_call* call) {
    if (call->result == nullptr) return;
    *call->result = property_value{};
    call->result->type = PROPERTY_NONE;
}

// The id goes in as-is with a count of 1. The functions below write id 0 to mean no entity.
void write_entity(property_chain_call* call, u32 world, u16 id) {
    if (call->result == nullptr) return;
    property_value_set_entities(call->result, &id, world, 1);
}

void write_bool(property_chain_call* call, bool b) {
    if (call->result == nullptr) return;
    *call->result = property_value{};
    call->result->type = PROPERTY_BOOL;
    call->result->count = 1;
    call->result->payload = b ? 1 : 0;
}

void write_u64(property_chain_call* call, u64 x) {
    if (call->result == nullptr) return;
    *call->result = property_value{};
    call->result->type = PROPERTY_U64;
    call->result->count = 1;
    call->result->payload = x;
}

// What a world function reads of its world; rows and ids are null when the world lacks them.
struct tree_view {
    u32 world = 0;
    u16 self = 0;
    const family_info* rows = nullptr;
    const hashed_name* ids = nullptr;
};

// The returned table is indexed directly by entity id in the accessors below, with no bounds
// check.
const family_info* family_rows(family_component_system* family) {
    if (family == nullptr || g_entity_api.family_component_system_get_family_info == nullptr) return nullptr;
    return g_entity_api.family_component_system_get_family_info(family, 0, 0);
}

const hashed_name* id_table(entity_component_system* ids) {
    if (ids == nullptr || g_entity_api.id_component_system_get_ids == nullptr) return nullptr;
    // The table comes back through the out parameter; it stays null if the call does not set it.
    const hashed_name* table = nullptr;
    g_entity_api.id_component_system_get_ids(ids, &table);
    return table;
}

// user_data must be a world_property_context. Without one, world and self are 0 and both tables
// are null, so every accessor below returns 0.
tree_view view_of(const property_chain_call* call) {
    tree_view v;
    const world_property_context* context = (const world_property_context*)call->user_data;
    if (context == nullptr) return v;
    v.world = context->world;
    v.self = property_value_get_entity(&call->self, context->world);
    v.rows = family_rows(context->family);
    v.ids = id_table(context->ids);
    return v;
}

// Each accessor returns 0 without a table, and 0 is the no-entity link, so any walk over the
// missing table stops at once.
u16 parent_of(const tree_view& v, u16 e) {
    return v.rows != nullptr ? v.rows[e].parent : 0;
}
u16 first_child_of(const tree_view& v, u16 e) {
    return v.rows != nullptr ? v.rows[e].first_child : 0;
}
u16 previous_of(const tree_view& v, u16 e) {
    return v.rows != nullptr ? v.rows[e].previous : 0;
}
u16 next_of(const tree_view& v, u16 e) {
    return v.rows != nullptr ? v.rows[e].next : 0;
}
u64 id_hash_of(const tree_view& v, u16 e) {
    return v.ids != nullptr ? v.ids[e].hash : 0;
}

// Plain text argument i, or null when it is absent.
const char* text_argument(const property_chain_call* call, u32 i) {
    // Without an argument list, or with i at or past arg_count, the result is null.
    if (call->args == nullptr || i >= call->arg_count) return nullptr;
    return property_value_get_string(&call->args[i]);
}

// km_hash of the whole text argument; the hash of the empty text for a missing one.
u64 text_hash_argument(const property_chain_call* call) {
    const char* text = text_argument(call, 0);
    if (text == nullptr) text = "";
    return km_hash(text, std::strlen(text));
}

// Returns 0 without an argument, and hashes through property_value_to_name_hash rather than
// km_hash. SIBLING_WITH_ID and HAS_ID use it, while the other id searches use text_hash_argument.
u64 name_hash_argument(const property_chain_call* call) {
    if (call->args == nullptr || call->arg_count == 0) return 0;
    return property_value_to_name_hash(&call->args[0]);
}

// The first child of e, in ring order, whose id hash is `hash`; 0 when none. An id hash of 0 is
// no id: nothing matches it.
u16 child_with_id(const tree_view& v, u16 e, u64 hash) {
    // Children form a ring through next. The walk stops back at the first child, at a 0 link, or
    // after WALK_LIMIT steps. Example: with the ring 5, 7, 9, 5, a search for 9's hash checks 5,
    // then 7, then 9.
    const u16 first = first_child_of(v, e);
    u16 c = first;
    for (u32 steps = 0; c != 0 && steps < WALK_LIMIT; ++steps) {
        if (id_hash_of(v, c) == hash) return c;
        c = next_of(v, c);
        if (c == first) break;
    }
    return 0;
}

// E itself or its first descendant, depth first, whose id hash is `hash`; 0 when none. Without
// recursion, and without allocation while at most 256 entities wait.
u16 child_with_id_recursive(const tree_view& v, u16 e, u64 hash) {
    const family_info* rows = v.rows;
    const hashed_name* ids = v.ids;
    // e itself is checked before any child, so a hash that matches e returns e.
    if (ids == nullptr) return 0; // a world without ids has none to match
    if (ids[e].hash == hash) return e;
    // Without family rows or without children, only e itself could have matched.
    if (rows == nullptr || rows[e].first_child == 0) return 0;
    // Ids are kept inline until 256 siblings are pending at once; only then does the vector
    // allocate.
    small_vector<u16, 256> stack;
    small_vector_init(&stack);
    // The hot loop works on the storage directly and goes through the vector only to grow it. A
    // first child pushed and taken off again at once is simply visited next.
    u16* data = small_vector_data(&stack);
    u32 capacity = small_vector_capacity(&stack);
    u32 n = 0;
    u16 found = 0;
    u16 c = rows[e].first_child;
    for (u32 visits = 0; visits < WALK_LIMIT; ++visits) {
        if (ids[c].hash == hash) {
            found = c;
            break;
        }
        const family_info& row = rows[c];
        // The next sibling is pushed unless it wraps around to the parent's first child; that is
        // how the end of a ring is seen. A 0 parent or a 0 next link pushes nothing.
        if (row.parent != 0 && row.next != 0 && row.next != rows[row.parent].first_child) {
            // The size is synced into the vector before reserving so growth keeps the n pending
            // ids. data and capacity are then read again, because the storage may have moved.
            if (n == capacity) {
                small_vector_set_size_(&stack, n);
                small_vector_reserve(&stack, n + 1);
                data = small_vector_data(&stack);
                capacity = small_vector_capacity(&stack);
            }
            data[n++] = row.next;
        }
        // The search is depth first: it descends when it can, otherwise resumes at the most
        // recently pushed sibling, and ends when the stack is empty.
        if (row.first_child != 0) {
            c = row.first_child;
        } else if (n != 0) {
            c = data[--n];
        } else {
            break;
        }
    }
    // The size is synced before the vector is destroyed. When WALK_LIMIT is reached first, found
    // stays 0.
    small_vector_set_size_(&stack, n);
    small_vector_destroy(&stack);
    return found;
}

// The UI world block of the UI-only functions, null when there is none.
const media_ui_world* ui_world_of(const property_chain_call* call) {
    // Here user_data is read as a media_ui_world, not as a world_property_context. Only the UI
    // functions below use this view.
    return (const media_ui_world*)call->user_data;
}

u16 ui_self(const property_chain_call* call, const media_ui_world* ui) {
    // self is read with the UI world's type_hash as its world.
    return property_value_get_entity(&call->self, ui->type_hash);
}

// Destroys the entity and disables it at once, as destroying from a chain does.
void destroy_and_disable(const media_ui_world* ui, u16 entity) {
    // Each of the two manager calls is skipped when its API pointer is null. Entity 0 or a missing
    // manager does nothing.
    if (entity == 0 || ui->manager == nullptr) return;
    if (g_entity_api.entity_entity_manager_destroy_entities != nullptr)
        g_entity_api.entity_entity_manager_destroy_entities(ui->manager, &entity, 1);
    const u8 disabled = 0;
    if (g_entity_api.entity_entity_manager_enable_entities != nullptr)
        g_entity_api.entity_entity_manager_enable_entities(ui->manager, &entity, 1, 0, &disabled);
}

void set_relation(const property_chain_call* call, u16 other, u32 code) {
    const world_property_context* context = (const world_property_context*)call->user_data;
    // self is read in the context's world. Without a family system or the API entry, nothing
    // changes.
    if (context == nullptr || context->family == nullptr ||
        g_entity_api.family_component_system_set_relation == nullptr)
        return;
    const u16 self = property_value_get_entity(&call->self, context->world);
    g_entity_api.family_component_system_set_relation(context->family, self, other, code);
}

void store_id(const property_chain_call* call, const char* text) {
    const world_property_context* context = (const world_property_context*)call->user_data;
    if (context == nullptr) return;
    const u16 self = property_value_get_entity(&call->self, context->world);
    // The change is skipped when self is 0, when there is no id system, or when the API entry is
    // null.
    if (self == 0 || context->ids == nullptr || g_entity_api.id_component_system_set_ids == nullptr) return;
    hashed_name id{};
    // A null text leaves id zeroed, which clears the entity's id. Otherwise the hash is taken over
    // the whole argument text, not over the copied name.
    if (text != nullptr) {
        sys_strncpy(id.name, text, sizeof(id.name));
        id.hash = km_hash(text, std::strlen(text));
    }
    g_entity_api.id_component_system_set_ids(context->ids, &self, &id, 1);
}

} // namespace

// ---- navigation ----

u64 property_fn_PARENT(property_chain_call* call) {
    // Writes entity 0 when self has no parent or the world has no family table.
    const tree_view v = view_of(call);
    write_entity(call, v.world, parent_of(v, v.self));
    return 0;
}

u64 property_fn_TOP_PARENT(property_chain_call* call) {
    const tree_view v = view_of(call);
    u16 e = v.self;
    // Climbs until the parent is 0; an entity without a parent returns itself. Example: 12, whose
    // parent is 4, whose parent is 1, with no parent above 1, gives 1.
    for (u32 steps = 0; parent_of(v, e) != 0 && steps < WALK_LIMIT; ++steps)
        e = parent_of(v, e);
    write_entity(call, v.world, e);
    return 0;
}

u64 property_fn_FIRST_CHILD(property_chain_call* call) {
    const tree_view v = view_of(call);
    write_entity(call, v.world, first_child_of(v, v.self));
    return 0;
}

u64 property_fn_LAST_CHILD(property_chain_call* call) {
    const tree_view v = view_of(call);
    // Relies on the ring: the previous link of the first child is the last child.
    write_entity(call, v.world, previous_of(v, first_child_of(v, v.self)));
    return 0;
}

u64 property_fn_NEXT_SIBLING(property_chain_call* call) {
    const tree_view v = view_of(call);
    // Follows the ring's next link, the same link child_with_id uses to return to the first child.
    write_entity(call, v.world, next_of(v, v.self));
    return 0;
}

u64 property_fn_IS_LAST_CHILD(property_chain_call* call) {
    const tree_view v = view_of(call);
    // True when self is the previous link of its parent's first child, that is, the last child in
    // the parent's ring.
    write_bool(call, v.self == previous_of(v, first_child_of(v, parent_of(v, v.self))));
    return 0;
}

// Counts the enabled children. A ring broken by a 0 link ends the count there.
u64 property_fn_CHILD_COUNT(property_chain_call* call) {
    const tree_view v = view_of(call);
    const world_property_context* context = (const world_property_context*)call->user_data;
    const u8* enabled = nullptr;
    // Without a manager or the API entry the enabled table stays null, so no child is counted and
    // the result is 0.
    if (context != nullptr && context->manager != nullptr &&
        g_entity_api.entity_entity_manager_get_enabled_entities != nullptr)
        enabled = g_entity_api.entity_entity_manager_get_enabled_entities(context->manager);
    u64 count = 0;
    const u16 first = first_child_of(v, v.self);
    u16 c = first;
    for (u32 steps = 0; c != 0 && steps < WALK_LIMIT; ++steps) {
        // Example: children 5, 7 and 9 with only 7 disabled give a count of 2.
        if (enabled != nullptr && enabled[c] != 0) ++count;
        c = next_of(v, c);
        if (c == first) break;
    }
    write_u64(call, count);
    return 0;
}

// ---- ids and searches ----

u64 property_fn_HAS_ID(property_chain_call* call) {
    const world_property_context* context = (const world_property_context*)call->user_data;
    const property_value& self = call->self;
    // self must be an entity value of this world with at least one id. A list of more than one
    // needs a non-null pointer.
    if (context == nullptr || self.type != PROPERTY_ENTITY || self.type_hash != context->world ||
        self.count == 0 || (self.count > 1 && self.payload == 0)) {
        write_bool(call, false);
        return 0;
    }
    const tree_view v = view_of(call);
    const u64 hash = name_hash_argument(call);
    // A single id is stored inside the payload itself; a list is a pointer held in the payload.
    const u16* list = self.count == 1 ? (const u16*)&self.payload : (const u16*)(uintptr_t)self.payload;
    bool all = true;
    // True only when every listed id has the hash; the loop stops at the first mismatch.
    for (u16 i = 0; i < self.count && all; ++i)
        all = id_hash_of(v, list[i]) == hash;
    write_bool(call, all);
    return 0;
}

u64 property_fn_ID_STRING(property_chain_call* call) {
    const tree_view v = view_of(call);
    // The result points at the name inside the id table itself. Without a table it points at a
    // literal.
    const char* text = v.ids != nullptr ? v.ids[v.self].name : "";
    property_value result{};
    result.type = PROPERTY_TEXT;
    result.count = 1;
    result.payload = (u64)(uintptr_t)text;
    write_value(call, result);
    return 0;
}

u64 property_fn_SET_ID(property_chain_call* call) {
    // With no argument the text is null and this clears the id, as CLEAR_ID does. Returning self
    // lets the chain go on with the same entity.
    store_id(call, text_argument(call, 0));
    write_value(call, call->self);
    return 0;
}

u64 property_fn_CLEAR_ID(property_chain_call* call) {
    store_id(call, nullptr);
    write_value(call, call->self);
    return 0;
}

u64 property_fn_CHILD_WITH_ID(property_chain_call* call) {
    const tree_view v = view_of(call);
    // Only the direct children are searched, compared against km_hash of the text argument.
    write_entity(call, v.world, child_with_id(v, v.self, text_hash_argument(call)));
    return 0;
}

u64 property_fn_HAS_CHILD_WITH_ID(property_chain_call* call) {
    const tree_view v = view_of(call);
    write_bool(call, child_with_id(v, v.self, text_hash_argument(call)) != 0);
    return 0;
}

u64 property_fn_CHILD_WITH_ID_RECURSIVE(property_chain_call* call) {
    const tree_view v = view_of(call);
    write_entity(call, v.world, child_with_id_recursive(v, v.self, text_hash_argument(call)));
    return 0;
}

u64 property_fn_HAS_CHILD_WITH_ID_RECURSIVE(property_chain_call* call) {
    // false is written first and replaced only when a match is found.
    write_bool(call, false);
    const tree_view v = view_of(call);
    if (child_with_id_recursive(v, v.self, text_hash_argument(call)) != 0) write_bool(call, true);
    return 0;
}

u64 property_fn_PARENT_WITH_ID(property_chain_call* call) {
    const tree_view v = view_of(call);
    const u64 hash = text_hash_argument(call);
    u16 found = 0;
    // The climb starts at the parent, so self's own id is never compared, unlike the recursive
    // child search.
    u16 c = parent_of(v, v.self);
    for (u32 steps = 0; c != 0 && steps < WALK_LIMIT; ++steps) {
        if (id_hash_of(v, c) == hash) {
            found = c;
            break;
        }
        c = parent_of(v, c);
    }
    write_entity(call, v.world, found);
    return 0;
}

u64 property_fn_SIBLING_WITH_ID(property_chain_call* call) {
    const tree_view v = view_of(call);
    // The search runs over the parent's children, so self itself can be the entity found.
    write_entity(call, v.world, child_with_id(v, parent_of(v, v.self), name_hash_argument(call)));
    return 0;
}

// ---- tree changes ----

u64 property_fn_SET_PARENT(property_chain_call* call) {
    const world_property_context* context = (const world_property_context*)call->user_data;
    u16 parent = 0;
    // A missing argument or context leaves parent at 0, and the relation is still set with 0.
    if (context != nullptr && call->args != nullptr && call->arg_count != 0)
        parent = property_value_get_entity(&call->args[0], context->world);
    set_relation(call, parent, RELATION_PARENT);
    write_none(call);
    return 0;
}

u64 property_fn_SWAP_PREV_SIBLING(property_chain_call* call) {
    set_relation(call, 0, RELATION_SWAP_PREVIOUS);
    write_none(call);
    return 0;
}

u64 property_fn_SWAP_NEXT_SIBLING(property_chain_call* call) {
    set_relation(call, 0, RELATION_SWAP_NEXT);
    write_none(call);
    return 0;
}

// One child of the self entity from the definitions named by the arguments; the running
// evaluation's arguments become its key values, read as (u64 key, value) pairs. A pair whose key
// is no plain u64, and a key without a value, are skipped.
u64 property_fn_SPAWN_CHILD_ENTITY(property_chain_call* call) {
    const media_ui_world* ui = ui_world_of(call);
    if (ui == nullptr || ui->manager == nullptr ||
        g_entity_api.entity_entity_manager_create_entity == nullptr) {
        // Without the UI block, its manager or the create entry, entity 0 is written, in
        // ENTITY_WORLD_UI when there is no block.
        write_entity(call, ui != nullptr ? ui->type_hash : ENTITY_WORLD_UI, 0);
        return 0;
    }
    u16 parent = ui_self(call, ui);
    component_entry parent_entry{};
    parent_entry.component_key = FAMILY_SET_PARENT_KEY;
    parent_entry.size = sizeof(parent);
    // The entry points at the local parent, which lives until the create call below returns.
    parent_entry.data = &parent;

    const u32 arg_count = call->args != nullptr ? call->arg_count : 0;
    entity_create_record parts[MAX_SPAWN_PARTS];
    // Only the arg_count + 1 parts in use are cleared.
    std::memset(parts, 0, sizeof(entity_create_record) * (arg_count + 1));
    parts[0].entries = &parent_entry;
    parts[0].entry_count = 1;
    for (u32 i = 0; i < arg_count; ++i) {
        const property_value& a = call->args[i];
        u64 definition = 0;
        // A plain u64 argument is the definition hash as-is, and text is hashed with km_hash. Any
        // other argument leaves its part with definition 0.
        if (a.type == PROPERTY_U64 && a.type_hash == 0 && a.count != 0) {
            definition = property_value_get_u64(&a);
        } else if (a.type == PROPERTY_TEXT && a.type_hash == 0 && a.count != 0) {
            const char* text = property_value_get_string(&a);
            if (text != nullptr) definition = km_hash(text, std::strlen(text));
        }
        parts[i + 1].template_hash = definition;
    }
    const u16 child = g_entity_api.entity_entity_manager_create_entity(ui->manager, parts, arg_count + 1, 0);
    // The result is written before the check, so a failed creation reports entity 0.
    write_entity(call, ui->type_hash, child);
    if (child == 0) return 0;

    // The system pointers are addresses of members inside ui->systems, cast to the API types.
    property_component_system* ps = (property_component_system*)&ui->systems.property;
    key_value_component_system* kv = (key_value_component_system*)&ui->systems.key_value;
    if (g_entity_api.property_component_system_get_args == nullptr ||
        g_entity_api.key_value_component_system_set_values == nullptr ||
        ui->systems.key_value.context == nullptr)
        return 0;
    u64 count = 0;
    const property_value* values = nullptr;
    g_entity_api.property_component_system_get_args(ps, &count, &values);
    if (values == nullptr) return 0;
    // Walks in steps of two while a value follows its key. Example: count 5 gives the pairs (0, 1)
    // and (2, 3), and the key at 4 is dropped.
    for (u64 k = 0; k + 1 < count; k += 2) {
        const property_value& key = values[k];
        if (key.type != PROPERTY_U64 || key.type_hash != 0 || key.count == 0) continue;
        const u64 key_hash = property_value_get_u64(&key);
        g_entity_api.key_value_component_system_set_values(kv, child, &key_hash, &values[k + 1], 0, 1);
    }
    return 0;
}

u64 property_fn_DESTROY_SELF(property_chain_call* call) {
    // none is written first, so every exit leaves that result. With no argument, self is
    // destroyed.
    write_none(call);
    const media_ui_world* ui = ui_world_of(call);
    if (ui == nullptr) return 0;
    // The optional argument is read as a bool: its first byte.
    if (call->args != nullptr && call->arg_count != 0 && (u8)call->args[0].payload == 0) return 0;
    destroy_and_disable(ui, ui_self(call, ui));
    return 0;
}

u64 property_fn_DESTROY_PARENT(property_chain_call* call) {
    write_none(call);
    const media_ui_world* ui = ui_world_of(call);
    if (ui == nullptr) return 0;
    u64 levels = 1;
    if (call->args != nullptr && call->arg_count != 0) {
        const property_value& a = call->args[0];
        // A false bool destroys nothing, and a true one keeps levels at 1. Any other type is read
        // as the level count.
        if (a.type == PROPERTY_BOOL) {
            if ((u8)a.payload == 0) return 0;
        } else {
            levels = property_value_to_u64(&a);
        }
    }
    const family_info* rows = family_rows((family_component_system*)&ui->systems.family);
    u16 e = ui_self(call, ui);
    // Past the root the walk stays at 0.
    for (u64 i = 0; i < levels && e != 0; ++i)
        e = rows != nullptr ? rows[e].parent : 0;
    destroy_and_disable(ui, e);
    return 0;
}

// ---- grid layout ----

u64 property_fn_SET_CELLS(property_chain_call* call) {
    write_none(call);
    const media_ui_world* ui = ui_world_of(call);
    if (ui == nullptr || g_ui_api.layout_component_system_set_size == nullptr) return 0;
    i32 cells[2] = {0, 0};
    // A missing argument leaves its cell count at 0.
    for (u32 i = 0; i < 2; ++i)
        if (call->args != nullptr && i < call->arg_count)
            cells[i] = (i32)property_value_to_i64(&call->args[i]);
    // The layout system is copied into a local, and the call receives the local's address.
    entity_component_system layout = ui->systems.layout;
    g_ui_api.layout_component_system_set_size(&layout, ui_self(call, ui), cells);
    return 0;
}

u64 property_fn_GRIDBOX_INDEX(property_chain_call* call) {
    const media_ui_world* ui = ui_world_of(call);
    // Needs scratch room for the two i32 cells. Otherwise the result is none and 0 is returned.
    if (ui == nullptr || call->scratch == nullptr || call->scratch_capacity < 2 * sizeof(i32)) {
        write_none(call);
        return 0;
    }
    const u16 self = ui_self(call, ui);
    u16 grid = 0;
    // Exactly one argument names the grid; otherwise the grid is self's parent.
    if (call->args != nullptr && call->arg_count == 1) {
        grid = property_value_get_entity(&call->args[0], ui->type_hash);
    } else {
        const family_info* rows = family_rows((family_component_system*)&ui->systems.family);
        grid = rows != nullptr ? rows[self].parent : 0;
    }
    i32 cell[2] = {0, 0};
    // Without the API entry, the cell stays at (0, 0).
    if (g_ui_api.layout_component_system_get_child_index != nullptr) {
        entity_component_system layout = ui->systems.layout;
        g_ui_api.layout_component_system_get_child_index(&layout, grid, self, cell);
    }
    std::memcpy(call->scratch, cell, sizeof(cell));
    property_value result{};
    result.type = PROPERTY_TYPED_POINTER;
    result.count = 1;
    result.type_hash = PROPERTY_TYPE_IVEC2;
    result.payload = (u64)(uintptr_t)call->scratch;
    write_value(call, result);
    // Unlike the other functions in this file, returns a nonzero count: the size of the cell
    // copied into scratch, which the result points at.
    return sizeof(cell);
}
