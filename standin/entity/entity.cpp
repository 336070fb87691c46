// The entity module stand-in: entity managers that hand out ids (never 0), pass creations to the
// registered systems, and queue destructions and enablings until a commit; and the module's own
// systems with the least behaviour the presentation relies on (family rows, tags, events, key
// values, property contexts, colours, culling, camera, debug lines).
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/outside_types.h"
#include "core/bus.h"
#include "km_sys/hash.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

namespace {

// Every per-id table is sized to 65536 entries, so any u16 id indexes it without a range check.
constexpr u32 ID_SLOTS = 65536;
// Ids handed out: 1 to 0xFFFE. 0 means "no entity" and 0xFFFF has no entry in the id maps.
constexpr u32 LAST_ID = 0xFFFE;

// The low 16 bits of core_name_hash; being constexpr, the keys can feed static_assert and the
// constant key arrays below.
constexpr u16 key_of(const char* name) {
    return (u16)(core_name_hash(name) & 0xFFFF);
}
constexpr u16 FAMILY_SET_PARENT_KEY = key_of("FAMILY_SET_PARENT");
constexpr u16 COLOR_KEY = key_of("COLOR");
// These asserts pin both keys at compile time, so a change to core_name_hash or to the key names
// stops the build instead of quietly changing which entries the family and colour systems accept.
static_assert(FAMILY_SET_PARENT_KEY == 27197);
static_assert(COLOR_KEY == 54114);

// Kept to the very end: the exit summary reads it.
std::map<std::string, u64>& counters() {
    // A function-local static is built on its first call and, since statics are destroyed in
    // reverse order of construction, it outlives g_exit_summary, whose constructor calls
    // counters() first.
    static std::map<std::string, u64> c;
    return c;
}
void count(const char* key, u64 n = 1) {
    // operator[] starts a new key at zero, so a counter needs no setup; n defaults to 1.
    counters()[key] += n;
}

std::vector<standin_entity_trigger>& triggers() {
    // Every event trigger is appended here and kept until standin_entity_reset_records clears it.
    static std::vector<standin_entity_trigger> t;
    return t;
}
std::vector<standin_entity_removed_call>& removed_calls() {
    // Filled through standin_entity_record_removed and cleared together with the triggers.
    static std::vector<standin_entity_removed_call> r;
    return r;
}

// Templates the game defined (standin_entity_define_template): their component entries, with the
// data bytes owned here. An entity made from a defined template gets its entries.
struct entity_template {
    std::string name;
    std::vector<component_entry> entries;
    // One owned byte copy per kept entry; each entry's data points into its copy's buffer, which a
    // move of the vector keeps in place, so the pointers survive storing the template in the
    // table.
    std::vector<std::vector<u8>> data;
};
struct template_table {
    // Guards by_hash; every reader and writer of the table takes it.
    std::mutex mutex;
    std::unordered_map<u64, entity_template> by_hash;
};
template_table& templates() {
    static template_table t;
    return t;
}

// Appends the entries of a defined template (nothing for an unknown hash).
void append_template_entries(u64 hash, std::vector<component_entry>& out) {
    // A template hash of 0 means the record names no template, so the table is not even locked.
    if (hash == 0) return;
    std::lock_guard<std::mutex> lock(templates().mutex);
    const auto it = templates().by_hash.find(hash);
    // The copied entries keep pointing at the table's bytes; create_entity uses them only within
    // its own call.
    if (it != templates().by_hash.end())
        out.insert(out.end(), it->second.entries.begin(), it->second.entries.end());
}

// The name of a defined template; empty for any other hash.
std::string template_name(u64 hash) {
    // The name is returned as a copy so the lock can be released before the caller uses it.
    if (hash == 0) return {};
    std::lock_guard<std::mutex> lock(templates().mutex);
    const auto it = templates().by_hash.find(hash);
    return it == templates().by_hash.end() ? std::string() : it->second.name;
}

// Fills a system record: its name (text and km_hash) and context.
void fill_record(entity_component_system* out, const char* name, void* context) {
    // Zeroing first leaves every hook null, so a system sets only the hooks it has and the manager
    // skips the rest. At most 55 bytes of text are copied but km_hash covers the whole name, so a
    // 60-character name keeps its full hash while its text is cut to 55.
    std::memset(out, 0, sizeof(*out));
    const u64 length = std::strlen(name);
    std::memcpy(out->name.name, name, length < 55 ? length : 55);
    out->name.hash = km_hash(name, length);
    out->context = context;
}

template <class T> T* context_of(const entity_component_system* record) {
    // A plain cast with no check; a record whose context was cleared gives null.
    return (T*)record->context;
}

// The module's functions take the system's record (as its create function filled it, or a copy).
template <class T> T* state_of(const void* record) {
    // Takes void* so every typed handle of the module can be passed; only the context is read, so
    // a copy of the record works as well as the original.
    return (T*)((const entity_component_system*)record)->context;
}

struct exit_summary {
    // Made first, so the counters outlive the summary that prints them.
    exit_summary() { counters(); }
    // Runs at program exit and prints every counter on one line in key order, since std::map is
    // sorted, such as "STANDIN entity: commits=2 created=5"; the flush writes it out before the
    // rest of teardown.
    ~exit_summary() {
        std::string line = "STANDIN entity:";
        for (const auto& [key, value] : counters())
            line += " " + key + "=" + std::to_string(value);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
} g_exit_summary;

} // namespace

// Exported wrappers that let code outside this anonymous namespace reach the counters, record
// filling and the removal log.
void standin_entity_count(const char* key, u64 n) {
    count(key, n);
}
void standin_entity_fill_record(entity_component_system* out, const char* name, void* context) {
    fill_record(out, name, context);
}
void standin_entity_record_removed(const standin_entity_removed_call& call) {
    removed_calls().push_back(call);
}

// ---- entity managers ----

struct entity_manager {
    // Copied from the caller at creation and not otherwise read here.
    entity_manager_config config;
    // alive, enabled and templates are indexed by id; alive turns 0 only at the commit that
    // applies a destruction.
    std::vector<u8> alive = std::vector<u8>(ID_SLOTS);
    std::vector<u8> enabled = std::vector<u8>(ID_SLOTS);
    std::vector<u64> templates = std::vector<u64>(ID_SLOTS);
    // Ids freed by commits, reused last in, first out before next_id moves on.
    std::vector<u16> free_ids;
    // Starts at 1, so id 0 is never handed out.
    u32 next_id = 1;
    std::vector<entity_component_system> systems;
    // Parallel to systems, one flag per registered system at the same index; register and
    // unregister change both together so the indexes stay matched.
    std::vector<u8> created_since_commit;
    // Raw ids as asked for, duplicates and unknown ids included; the commit filters them.
    std::vector<u16> pending_destroy;
    // One enable call: its ids, the flag byte read at call time, and the time; the commit applies
    // these in call order.
    struct pending_enable {
        std::vector<u16> ids;
        u8 flag;
        i64 time;
    };
    std::vector<pending_enable> pending_enables;
    // Snapshots of the latest calls, read by the test hooks below.
    standin_entity_create_call last_create{};
    standin_entity_enable_call last_enable{};
    standin_entity_update_call last_update{};
    u64 enable_calls = 0;
    u64 destroyed = 0;
    // Called in registration order after each commit that destroys at least one entity.
    std::vector<std::pair<entity_destroyed_fn, void*>> destroyed_callbacks;
};

namespace {

u16 allocate_id(entity_manager* m) {
    // Example: destroying 5 then 7 and committing pushes 5 then 7, so the next two creations get 7
    // and then 5.
    if (!m->free_ids.empty()) {
        const u16 id = m->free_ids.back();
        m->free_ids.pop_back();
        return id;
    }
    // Returns 0 once every id up to LAST_ID is in use and none has been freed; create_entity
    // treats that as a refusal.
    if (m->next_id > LAST_ID) return 0;
    return (u16)m->next_id++;
}

// A system takes a creation when it lists one of the entity's keys, or lists none.
bool system_wants(const entity_component_system* s, const component_entry* entries, u64 n) {
    // Example: the colour system lists only COLOR_KEY, so it sees an entity only when one of the
    // gathered entries has that key; a system with no list or an empty list sees every creation.
    if (s->create_components == nullptr) return false;
    if (s->get_component_types == nullptr) return true;
    u64 key_count = 0;
    const u16* keys = s->get_component_types(s, &key_count);
    if (keys == nullptr || key_count == 0) return true;
    for (u64 i = 0; i < n; ++i)
        for (u64 k = 0; k < key_count; ++k)
            if (entries[i].component_key == keys[k]) return true;
    return false;
}

} // namespace

KM_EXPORT entity_manager* entity_entity_manager_create(const entity_manager_config* config) {
    entity_manager* m = new entity_manager();
    // A null config leaves the value-initialized default.
    if (config != nullptr) m->config = *config;
    count("managers");
    return m;
}

KM_EXPORT void entity_entity_manager_destroy(entity_manager* manager) {
    // Only the manager is freed; each system's state is released by that system's own destroy
    // function.
    delete manager;
}

// Told the ids of every commit's destroyed entities, after the systems dropped them.
KM_EXPORT void entity_entity_manager_register_on_entity_destroyed_callback(entity_manager* manager,
                                                                           entity_destroyed_fn callback,
                                                                           void* user) {
    // A null manager or callback is ignored; registering the same callback twice makes it run
    // twice.
    if (manager != nullptr && callback != nullptr) manager->destroyed_callbacks.push_back({callback, user});
}

KM_EXPORT void entity_entity_manager_register_system(entity_manager* manager,
                                                     const entity_component_system* system) {
    // The record is copied, so later changes to the caller's record are not seen; hooks are called
    // with a pointer to this copy, which carries the same context.
    manager->systems.push_back(*system);
    manager->created_since_commit.push_back(0);
    count("systems");
}

// Removes the registered system of the record's name; a record never registered changes nothing.
KM_EXPORT void entity_entity_manager_unregister_system(entity_manager* manager,
                                                       const entity_component_system* system) {
    for (size_t i = 0; i < manager->systems.size(); ++i) {
        // A match needs both the name hash and the context pointer, so two systems of one name
        // with separate states are told apart; only the first match is removed.
        if (manager->systems[i].name.hash == system->name.hash &&
            manager->systems[i].context == system->context) {
            manager->systems.erase(manager->systems.begin() + (std::ptrdiff_t)i);
            manager->created_since_commit.erase(manager->created_since_commit.begin() + (std::ptrdiff_t)i);
            count("unregistered");
            return;
        }
    }
}

KM_EXPORT bool entity_entity_manager_get_system(entity_manager* manager, const hashed_name* name,
                                                entity_component_system* out) {
    // The first registered system with that name hash wins; out is left untouched when none
    // matches.
    for (const entity_component_system& s : manager->systems) {
        if (s.name.hash == name->hash) {
            *out = s;
            return true;
        }
    }
    return false;
}

KM_EXPORT bool entity_entity_manager_try_get_system(entity_manager* manager, const hashed_name* name,
                                                    entity_component_system* out) {
    // Behaves exactly like get_system.
    return entity_entity_manager_get_system(manager, name, out);
}

KM_EXPORT u16 entity_entity_manager_create_entity(entity_manager* manager,
                                                  const entity_create_record* records, u32 record_count,
                                                  i64 time) {
    // Each record's own entries come first, then its template's, record by record; template_hash
    // keeps the first nonzero template hash among the records.
    std::vector<component_entry> entries;
    u64 template_hash = 0;
    for (u32 r = 0; r < record_count; ++r) {
        for (u16 k = 0; k < records[r].entry_count; ++k)
            entries.push_back(records[r].entries[k]);
        append_template_entries(records[r].template_hash, entries);
        if (template_hash == 0) template_hash = records[r].template_hash;
    }
    // The id is taken after the entries are gathered, and last_create is filled even when the id
    // is 0, so a refused attempt still shows in the snapshot.
    const u16 id = allocate_id(manager);
    standin_entity_create_call& call = manager->last_create;
    call = standin_entity_create_call{};
    call.record_count = record_count;
    call.id = id;
    call.time = time;
    // The snapshot keeps at most 16 records, while record_count holds the full number.
    for (u32 r = 0; r < record_count && r < 16; ++r) {
        call.template_hashes[r] = records[r].template_hash;
        call.flags[r] = records[r].flag;
        call.data[r] = records[r].data;
        call.entry_counts[r] = records[r].entry_count;
        call.first_keys[r] = records[r].entry_count != 0 ? records[r].entries[0].component_key : 0;
    }
    // first_value is set only when the first record's first entry is exactly 16 bytes; otherwise
    // it stays zero from the reset above.
    if (record_count != 0 && records[0].entry_count != 0 && records[0].entries[0].size == 16)
        std::memcpy(&call.first_value, records[0].entries[0].data, 16);
    // A refusal marks nothing alive and calls no system.
    if (id == 0) {
        count("refused");
        return 0;
    }
    manager->alive[id] = 1;
    // An entity is enabled as soon as it is made; only later enable changes wait for a commit.
    manager->enabled[id] = 1;
    manager->templates[id] = template_hash;
    count("created");
    // Counted per record, so two records naming the same defined template add 2 to its created
    // counter.
    for (u32 r = 0; r < record_count; ++r) {
        const std::string name = template_name(records[r].template_hash);
        if (!name.empty()) count(("created[" + name + "]").c_str());
    }
    // Children made under a templated entity count by the parent's template.
    for (const component_entry& e : entries)
        if (e.component_key == FAMILY_SET_PARENT_KEY && e.size >= 2 && e.data != nullptr) {
            u16 parent;
            std::memcpy(&parent, e.data, 2);
            // The parent's stored template hash is 0 when it was made without one, giving an empty
            // name and no count; only the first parent entry is looked at.
            const std::string name = template_name(manager->templates[parent]);
            if (!name.empty()) count(("children_of[" + name + "]").c_str());
            break;
        }
    component_create_record created;
    std::memset(&created, 0, sizeof(created));
    created.entity_id = id;
    // The entries pointer refers to this function's local vector, so systems can use it only
    // during the call.
    created.entries = entries.data();
    created.entry_count = (u16)entries.size();
    // Components exist on the returned id: every interested system gets the entity now.
    for (u64 i = 0; i < manager->systems.size(); ++i) {
        const entity_component_system* s = &manager->systems[i];
        if (!system_wants(s, entries.data(), entries.size())) continue;
        s->create_components(s, &created, 1);
        manager->created_since_commit[i] = 1;
    }
    return id;
}

KM_EXPORT void entity_entity_manager_destroy_entities(entity_manager* manager, const u16* ids, u64 n) {
    // Only queued: the entity stays alive, keeps its id and stays in every system until the next
    // commit.
    for (u64 i = 0; i < n; ++i)
        manager->pending_destroy.push_back(ids[i]);
}

KM_EXPORT void entity_entity_manager_enable_entities(entity_manager* manager, const u16* ids, u64 n, i64 time,
                                                     const u8* enable) {
    // The flag is read through enable at once, so enable must point at a byte; the snapshot keeps
    // the first 64 ids while count keeps the full number.
    manager->enable_calls++;
    standin_entity_enable_call& call = manager->last_enable;
    call.count = n;
    call.flag = *enable;
    call.time = time;
    for (u64 i = 0; i < n && i < 64; ++i)
        call.ids[i] = ids[i];
    // The ids are copied, so the caller's array may change after the call returns.
    manager->pending_enables.push_back({std::vector<u16>(ids, ids + n), *enable, time});
}

KM_EXPORT const u8* entity_entity_manager_get_enabled_entities(entity_manager* manager) {
    // One byte per id, 1 when enabled; the vector is never resized, so the pointer stays valid for
    // the manager's lifetime.
    return manager->enabled.data();
}

KM_EXPORT u64 entity_entity_manager_calc_all_entities(entity_manager* manager, u16* out, u64 capacity) {
    u64 n = 0;
    // Ids come in ascending order and stop at capacity; the return is how many were written.
    // Entities queued for destruction still count until the commit.
    for (u32 id = 1; id <= LAST_ID && n < capacity; ++id)
        if (manager->alive[id]) out[n++] = (u16)id;
    return n;
}

// A commit runs in three steps, post_create, destructions, then enables, so an enable of an entity
// destroyed in the same commit finds it dead and is dropped.
KM_EXPORT void entity_entity_manager_commit_pending(entity_manager* manager, i64) {
    count("commits");
    for (u64 i = 0; i < manager->systems.size(); ++i) {
        // Only systems that received a creation since the previous commit run post_create, and
        // each flag is cleared before its hook runs.
        if (!manager->created_since_commit[i]) continue;
        manager->created_since_commit[i] = 0;
        const entity_component_system* s = &manager->systems[i];
        if (s->post_create != nullptr) s->post_create(s);
    }
    if (!manager->pending_destroy.empty()) {
        std::vector<u16> ids;
        for (u16 id : manager->pending_destroy) {
            // Ids of 0, out of range or already dead are skipped; since the first copy of a
            // duplicate marks the entity dead, it is destroyed once.
            if (id == 0 || id > LAST_ID || !manager->alive[id]) continue;
            manager->alive[id] = 0;
            ids.push_back(id);
        }
        manager->pending_destroy.clear();
        if (!ids.empty()) {
            // Every system with a destroy hook is told, not only those that took the entity's
            // creation, and all are told before any id is freed.
            for (const entity_component_system& s : manager->systems)
                if (s.destroy_components != nullptr) s.destroy_components(&s, ids.data(), ids.size());
            for (u16 id : ids) {
                const std::string name = template_name(manager->templates[id]);
                if (!name.empty()) count(("destroyed[" + name + "]").c_str());
                // Clearing enabled and templates before the id goes to free_ids means a reused id
                // starts without the old entity's state in these tables.
                manager->enabled[id] = 0;
                manager->templates[id] = 0;
                manager->free_ids.push_back(id);
            }
            manager->destroyed += ids.size();
            count("destroyed", ids.size());
            // The callbacks run last, once all systems have dropped the entities and the ids are
            // free.
            for (const auto& [callback, user] : manager->destroyed_callbacks)
                callback(ids.data(), ids.size(), user);
        }
    }
    std::vector<entity_manager::pending_enable> enables;
    // Swapping the queue out first means enables requested by hooks during this walk wait for the
    // next commit.
    enables.swap(manager->pending_enables);
    for (const auto& e : enables) {
        // Only live ids are applied; enabled stores 0 or 1 whatever the flag byte, so a flag of 2
        // stores 1 while set_enabled still receives the original byte. Each system with a
        // set_enabled hook is called even when no id survived.
        std::vector<u16> ids;
        for (u16 id : e.ids)
            if (id != 0 && id <= LAST_ID && manager->alive[id]) ids.push_back(id);
        for (u16 id : ids)
            manager->enabled[id] = e.flag != 0;
        for (const entity_component_system& s : manager->systems)
            if (s.set_enabled != nullptr) s.set_enabled(&s, ids.data(), ids.size(), 0, &e.flag);
        count("enabled", ids.size());
    }
}

KM_EXPORT void entity_entity_manager_update(entity_manager* manager, f64 dt, i64 time) {
    // count counts calls; seconds and time hold the latest values, and each system's update
    // receives only dt.
    manager->last_update.count++;
    manager->last_update.seconds = dt;
    manager->last_update.time = time;
    for (const entity_component_system& s : manager->systems)
        if (s.update != nullptr) s.update(&s, dt);
}

// ---- family ----

struct family_state {
    // The live rows, one per id; the block never moves, so a pointer to it stays valid.
    family_info* rows;
    struct listener {
        family_relation_changed_fn callback;
        void* user;
    };
    // Called in registration order for each reparenting, never for reorders.
    std::vector<listener> listeners;
};

namespace {

// Siblings form a ring: the parent's first_child is the head, next and previous link the children
// both ways, and the head's previous is the last child. Example: with ring 4, 7, 9 and head 4,
// unlinking 7 leaves 4 and 9, unlinking 4 moves the head to 7, and unlinking a lone child clears
// the head. The child's own links are zeroed in every case.
void family_unlink(family_info* rows, u16 child) {
    family_info& c = rows[child];
    const u16 parent = c.parent;
    if (parent != 0) {
        if (c.next == child || c.next == 0) {
            rows[parent].first_child = 0;
        } else {
            rows[c.previous].next = c.next;
            rows[c.next].previous = c.previous;
            if (rows[parent].first_child == child) rows[parent].first_child = c.next;
        }
    }
    c.parent = 0;
    c.next = 0;
    c.previous = 0;
}

// The child joins at the end of the ring, just before the head: with children 4, 7, 9, adding 12
// gives 4, 7, 9, 12. Callers unlink the child first, so its old links are not carried in.
void family_link(family_info* rows, u16 child, u16 parent) {
    family_info& p = rows[parent];
    family_info& c = rows[child];
    c.parent = parent;
    if (p.first_child == 0) {
        p.first_child = child;
        c.next = child;
        c.previous = child;
        return;
    }
    const u16 first = p.first_child;
    const u16 last = rows[first].previous;
    rows[last].next = child;
    c.previous = last;
    c.next = first;
    rows[first].previous = child;
}

// True when `ancestor` is `id` or above it.
bool family_is_above(const family_info* rows, u16 ancestor, u16 id) {
    // Walks up the parent chain from id, at most ID_SLOTS steps.
    for (u32 steps = 0; id != 0 && steps < ID_SLOTS; ++steps) {
        if (id == ancestor) return true;
        id = rows[id].parent;
    }
    return false;
}

// The family system's only listed key, so system_wants hands it only creations carrying a parent
// entry.
const u16 k_family_keys[] = {FAMILY_SET_PARENT_KEY};
const u16* family_types(const entity_component_system*, u64* n) {
    *n = 1;
    return k_family_keys;
}

// Relation codes 3 and 4 reorder siblings; any other code goes to the reparenting path of
// set_relation.
constexpr u32 RELATION_SWAP_PREVIOUS = 3;
constexpr u32 RELATION_SWAP_NEXT = 4;

// The child changes places with its previous (code 3) or next sibling in its parent's ring.
void family_swap(family_info* rows, u16 child, u32 relation) {
    // x and y are the adjacent pair to exchange, x first; before and after are their outer
    // neighbours. Example: with ring 4, 7, 9 and head 4, code 3 on 7 gives x 4, y 7 and the ring
    // 7, 4, 9 with head 7.
    const u16 parent = rows[child].parent;
    // A child without a parent has no ring and is left as it is.
    if (parent == 0) return;
    const u16 x = relation == RELATION_SWAP_PREVIOUS ? rows[child].previous : child;
    const u16 y = relation == RELATION_SWAP_PREVIOUS ? child : rows[child].next;
    if (x == 0 || y == 0 || x == y) return;
    const u16 before = rows[x].previous;
    const u16 after = rows[y].next;
    // Two children: the ring stays, only which one comes first changes.
    if (before != y) {
        rows[before].next = y;
        rows[y].previous = before;
        rows[y].next = x;
        rows[x].previous = y;
        rows[x].next = after;
        rows[after].previous = x;
    }
    u16& first = rows[parent].first_child;
    if (first == x)
        first = y;
    else if (first == y)
        first = x;
}

// The kind passed to listeners: 1 when a parent is gained, 2 when one is lost.
constexpr i32 RELATION_PARENT_SET = 1;
constexpr i32 RELATION_PARENT_REMOVED = 2;

// Listeners hear of every change after the rows hold it; the value is the parent gained or lost.
void family_notify(family_state* system, u16 entity, u16 parent, i32 kind) {
    count(kind == RELATION_PARENT_SET ? "relation_set" : "relation_removed");
    // A listener may register more while it runs.
    for (u64 i = 0; i < system->listeners.size(); ++i) {
        // The listener is copied before the call because a push_back from inside the callback may
        // reallocate the vector and leave a reference dangling.
        const family_state::listener l = system->listeners[i];
        l.callback(entity, parent, kind, l.user);
    }
}

} // namespace

// Only reparenting reaches the listeners; swaps and moves to the end change the ring silently.
// Example: with child 5 under 3, code 1 and parent 8 unlinks 5, appends it to 8's children and
// tells listeners (5, 8, 1); parent 0 instead detaches it and reports (5, 3, 2).
KM_EXPORT void family_component_system_set_relation(family_component_system* record, u16 child, u16 parent,
                                                    u32 relation) {
    family_state* system = state_of<family_state>(record);
    family_info* rows = system->rows;
    // A child of 0 or either id above LAST_ID is ignored; parent 0 is allowed and means none.
    if (child == 0 || child > LAST_ID || parent > LAST_ID) return;
    if (relation == RELATION_SWAP_PREVIOUS || relation == RELATION_SWAP_NEXT) {
        family_swap(rows, child, relation);
        return;
    }
    // Code 0 naming the parent the child already has, or naming none, moves the child to the end of
    // its siblings (a child without a parent stays as it is).
    if (relation == 0 && (parent == 0 || rows[child].parent == parent)) {
        const u16 current = rows[child].parent;
        if (current == 0) return;
        family_unlink(rows, child);
        family_link(rows, child, current);
        return;
    }
    // Setting the parent a child already has, including 0 for a parentless child, changes nothing
    // and tells no one. The loop check after it also refuses a child as its own parent; if 2 is
    // the parent of 6, making 6 the parent of 2 is refused.
    if (rows[child].parent == parent) return;
    // A parent below the child would close a loop.
    if (parent != 0 && family_is_above(rows, child, parent)) return;
    const u16 former = rows[child].parent;
    family_unlink(rows, child);
    if (parent != 0) family_link(rows, child, parent);
    if (parent != 0)
        family_notify(system, child, parent, RELATION_PARENT_SET);
    else
        family_notify(system, child, former, RELATION_PARENT_REMOVED);
}

KM_EXPORT void family_component_system_register_relation_changed_cb(family_component_system* record,
                                                                    family_relation_changed_fn callback,
                                                                    void* user) {
    // A null callback is ignored; listeners are never removed.
    if (callback == nullptr) return;
    state_of<family_state>(record)->listeners.push_back({callback, user});
}

namespace {

void family_create(const entity_component_system* record, const component_create_record* records, u64 n) {
    for (u64 r = 0; r < n; ++r)
        for (u16 k = 0; k < records[r].entry_count; ++k) {
            const component_entry& e = records[r].entries[k];
            // The entry's first 2 bytes are read as the parent id.
            if (e.component_key != FAMILY_SET_PARENT_KEY || e.size < 2 || e.data == nullptr) continue;
            u16 parent;
            std::memcpy(&parent, e.data, 2);
            // Code 0 with a parent other than the current one falls through to reparenting, so
            // listeners hear RELATION_PARENT_SET; a parent of 0 on a parentless entity changes
            // nothing. Passing the record as the handle works because state_of reads only its
            // context.
            family_component_system_set_relation((family_component_system*)record, records[r].entity_id,
                                                 parent, 0);
        }
}

void family_destroy(const entity_component_system* record, const u16* ids, u64 n) {
    // After its children are released, each destroyed entity is also detached from its own parent,
    // with no notice for that step.
    family_state* system = context_of<family_state>(record);
    family_info* rows = system->rows;
    for (u64 i = 0; i < n; ++i) {
        const u16 id = ids[i];
        if (id == 0 || id > LAST_ID) continue;
        // Children of a destroyed entity are left without a parent, and their listeners hear of it.
        for (u32 steps = 0; rows[id].first_child != 0 && steps < ID_SLOTS; ++steps) {
            const u16 child = rows[id].first_child;
            family_unlink(rows, child);
            family_notify(system, child, id, RELATION_PARENT_REMOVED);
        }
        family_unlink(rows, id);
    }
}

} // namespace

KM_EXPORT void family_component_system_create(const void*, entity_component_system* out) {
    family_state* f = new family_state();
    // The () value-initializes every row to zero, so every id starts with no parent, children or
    // siblings.
    f->rows = new family_info[ID_SLOTS]();
    fill_record(out, "FAMILY_SYSTEM", f);
    out->get_component_types = family_types;
    out->create_components = family_create;
    out->destroy_components = family_destroy;
}

KM_EXPORT void family_component_system_destroy(entity_component_system* record) {
    family_state* f = context_of<family_state>(record);
    // The first call clears the context, so a second call returns here without freeing again.
    if (f == nullptr) return;
    delete[] f->rows;
    delete f;
    record->context = nullptr;
}

KM_EXPORT const family_info* family_component_system_get_family_info(family_component_system* record, u64,
                                                                     u64) {
    family_state* system = state_of<family_state>(record);
    // The two u64 arguments are ignored; the pointer is to the live rows, indexed by id, so it
    // shows every later change.
    return system->rows;
}

// ---- tags ----

struct tag_state {
    struct tag_set {
        // One bit per id, bit id & 7 of byte id >> 3, so id 13 is bit 5 of byte 1; list holds the
        // same ids for iteration.
        std::vector<u8> bits = std::vector<u8>(ID_SLOTS / 8);
        std::vector<u16> list;
    };
    // Sets keyed by tag hash; unordered_map nodes never move, so pointers into a set's vectors
    // survive inserting other tags.
    std::unordered_map<u64, tag_set> tags;
    std::vector<u16> multi;
};

namespace {

void tag_remove(tag_state::tag_set& set, u16 id) {
    // A clear bit means the id is not in the list, so it returns early. The last id fills the
    // hole: removing 3 from [3, 8, 11] leaves [11, 8].
    if (!((set.bits[id >> 3] >> (id & 7)) & 1)) return;
    set.bits[id >> 3] &= (u8) ~(1u << (id & 7));
    for (u64 i = 0; i < set.list.size(); ++i)
        if (set.list[i] == id) {
            set.list[i] = set.list.back();
            set.list.pop_back();
            break;
        }
}

void tag_destroy_components(const entity_component_system* record, const u16* ids, u64 n) {
    // Every destroyed id is removed from every tag.
    tag_state* t = context_of<tag_state>(record);
    for (auto& [hash, set] : t->tags)
        for (u64 i = 0; i < n; ++i)
            tag_remove(set, ids[i]);
}

} // namespace

KM_EXPORT void tag_component_system_create(const void*, entity_component_system* out) {
    // Only a destroy hook: with no create hook the manager never passes this system creations.
    fill_record(out, "TAG_SYSTEM", new tag_state());
    out->destroy_components = tag_destroy_components;
}

KM_EXPORT void tag_component_system_destroy(entity_component_system* record) {
    delete context_of<tag_state>(record);
    record->context = nullptr;
}

KM_EXPORT void tag_component_system_tag_entities(tag_component_system* record, const hashed_name* tag,
                                                 const u16* ids, u64 n) {
    tag_state* system = state_of<tag_state>(record);
    // operator[] creates a set the first time a tag is used.
    auto& set = system->tags[tag->hash];
    for (u64 i = 0; i < n; ++i) {
        const u16 id = ids[i];
        // An id already tagged is skipped, so the list never holds it twice; the counter still
        // adds all n.
        if ((set.bits[id >> 3] >> (id & 7)) & 1) continue;
        set.bits[id >> 3] |= (u8)(1u << (id & 7));
        set.list.push_back(id);
    }
    count("tagged", n);
}

KM_EXPORT void tag_component_system_untag_entities(tag_component_system* record, const hashed_name* tag,
                                                   const u16* ids, u64 n) {
    tag_state* system = state_of<tag_state>(record);
    // find rather than operator[], so untagging a tag never used creates nothing and is not
    // counted.
    auto it = system->tags.find(tag->hash);
    if (it == system->tags.end()) return;
    for (u64 i = 0; i < n; ++i)
        tag_remove(it->second, ids[i]);
    count("untagged", n);
}

KM_EXPORT u32 tag_component_system_query_tagged_entities_hash(tag_component_system* record, u64 hash,
                                                              const u16** out) {
    tag_state* system = state_of<tag_state>(record);
    // An unknown hash creates an empty set; the pointer written to out refers to the set's list
    // and holds only until that tag is changed.
    auto& set = system->tags[hash];
    *out = set.list.data();
    return (u32)set.list.size();
}

KM_EXPORT u32 tag_component_system_query_tagged_entities(tag_component_system* record, const char* tag,
                                                         const u16** out) {
    return tag_component_system_query_tagged_entities_hash(record, km_hash(tag, std::strlen(tag)), out);
}

// Entities carrying any of the tags, each once.
KM_EXPORT u32 tag_component_system_query_tagged_entities_multi(tag_component_system* record,
                                                               const char* const* tags, u32 tag_count,
                                                               u16* out, u32 capacity) {
    tag_state* system = state_of<tag_state>(record);
    // Ids are collected in tag order, each list in its own order, and marked in a local bitset so
    // an id carrying several of the tags comes once. The return counts only ids written: lists [4,
    // 9] and [9, 12] with capacity 2 give [4, 9] and 2, and 12 is lost.
    std::vector<u8> seen(ID_SLOTS / 8);
    u32 n = 0;
    for (u32 t = 0; t < tag_count; ++t) {
        // Like the single query, this creates empty sets for unknown tag names.
        auto& set = system->tags[km_hash(tags[t], std::strlen(tags[t]))];
        for (u16 id : set.list) {
            if ((seen[id >> 3] >> (id & 7)) & 1) continue;
            seen[id >> 3] |= (u8)(1u << (id & 7));
            if (n < capacity) out[n++] = id;
        }
    }
    return n;
}

// True when the entity carries every one of the tags.
KM_EXPORT bool tag_component_system_has_tag_hashes(tag_component_system* record, const u64* hashes, u64 n,
                                                   u16 entity) {
    tag_state* system = state_of<tag_state>(record);
    // An empty hash list gives true; a tag never used gives false.
    for (u64 i = 0; i < n; ++i) {
        auto it = system->tags.find(hashes[i]);
        if (it == system->tags.end() || !((it->second.bits[entity >> 3] >> (entity & 7)) & 1)) return false;
    }
    return true;
}

KM_EXPORT const u8* tag_component_system_get_tag_bitset_hash(tag_component_system* record, u64 hash) {
    tag_state* system = state_of<tag_state>(record);
    // The set is created when missing, so a pointer is always returned; the bit vector keeps its
    // size, so the pointer stays valid while the system lives.
    return system->tags[hash].bits.data();
}

// ---- events ----

struct event_state {
    // A listener is matched by event hash; user is handed back unchanged to the callback.
    struct listener {
        u64 hash;
        void* user;
        event_listener_fn callback;
    };
    std::vector<listener> listeners;
    // Other event systems whose listeners also hear this one's triggers; only one step is taken,
    // since a connected system's own connections are not followed.
    std::vector<event_state*> connected;
};

namespace {

void call_listeners(event_state* system, u64 hash, const property_value* args, u64 n) {
    // A listener may register more while it runs.
    for (u64 i = 0; i < system->listeners.size(); ++i) {
        const auto l = system->listeners[i];
        // The second callback argument is always 0.
        if (l.hash == hash) l.callback(l.user, 0, args, n);
    }
}

} // namespace

KM_EXPORT void event_component_system_create(const void*, entity_component_system* out) {
    fill_record(out, "EVENT_SYSTEM", new event_state());
}

KM_EXPORT void event_component_system_destroy(entity_component_system* record) {
    delete context_of<event_state>(record);
    record->context = nullptr;
}

KM_EXPORT void event_component_system_register_listener(event_component_system* record, const char* name,
                                                        void* user, event_listener_fn callback) {
    event_state* system = state_of<event_state>(record);
    system->listeners.push_back({km_hash(name, std::strlen(name)), user, callback});
}

KM_EXPORT void event_component_system_connect_systems(const entity_component_system* a,
                                                      const entity_component_system* b) {
    event_state* ea = context_of<event_state>(a);
    event_state* eb = context_of<event_state>(b);
    // Null states or a system connected to itself are ignored; connecting the same pair twice
    // makes their listeners run twice per trigger.
    if (ea == nullptr || eb == nullptr || ea == eb) return;
    ea->connected.push_back(eb);
    eb->connected.push_back(ea);
}

// Listeners are called at once, on this system and the ones connected to it; every trigger is kept.
KM_EXPORT void event_component_system_trigger_event_hash(event_component_system* record, u64 hash,
                                                         const property_value* args, u64 n) {
    event_state* system = state_of<event_state>(record);
    standin_entity_trigger t{};
    t.hash = hash;
    t.count = n;
    // Up to 8 arguments are kept; count holds the full number.
    for (u64 i = 0; i < n && i < 8; ++i)
        t.args[i] = args[i];
    triggers().push_back(t);
    count("triggers");
    // Hashed once, on the first trigger; the lengths 16 and 15 are those of the two texts.
    static const u64 anim_start = km_hash("anim_event_start", 16);
    static const u64 anim_stop = km_hash("anim_event_stop", 15);
    if (hash == anim_start) count("anim_event_starts");
    if (hash == anim_stop) count("anim_event_stops");
    // This system's listeners run first, then each connected system's, in connect order.
    call_listeners(system, hash, args, n);
    for (event_state* other : system->connected)
        call_listeners(other, hash, args, n);
}

KM_EXPORT void event_component_system_trigger_event(event_component_system* record, const char* name,
                                                    const property_value* args, u64 n) {
    // Only this text form checks for null; the hash form does not.
    if (record == nullptr || name == nullptr) return;
    event_component_system_trigger_event_hash(record, km_hash(name, std::strlen(name)), args, n);
}

// ---- key values ----

// Values are kept by copy; a single text is copied too, since the caller's text (a chain literal,
// scratch) does not outlive the call.
struct stored_value {
    // For the text case tested below, payload is read as a pointer to the text: it is copied into
    // text and payload is pointed at that copy.
    property_value value{};
    std::string text;
    stored_value() = default;
    explicit stored_value(const property_value& v) : value(v) {
        if (v.type == 11 && v.count == 1 && v.payload != 0) {
            text = (const char*)(uintptr_t)v.payload;
            value.payload = (u64)(uintptr_t)text.c_str();
        }
    }
    // Copying rebuilds through the converting constructor, so the copy owns its text and its
    // payload points into its own string instead of the source's, which may be destroyed first.
    stored_value(const stored_value& o) : stored_value(o.value) {}
    // Assignment keeps the same rule. Since the copy operations are user-declared, no implicit
    // move exists, so moves also go through these copies and never leave payload pointing at a
    // string whose buffer moved.
    stored_value& operator=(const stored_value& o) {
        if (this != &o) {
            text.clear();
            value = o.value;
            if (o.value.type == 11 && o.value.count == 1 && o.value.payload != 0) {
                text = o.text;
                value.payload = (u64)(uintptr_t)text.c_str();
            }
        }
        return *this;
    }
};

struct key_value_state {
    // One value per pair of entity id and key.
    std::map<std::pair<u16, u64>, stored_value> values;
};

KM_EXPORT void key_value_component_system_create(const void*, entity_component_system* out) {
    fill_record(out, "KEY_VALUE_SYSTEM", new key_value_state());
}

KM_EXPORT void key_value_component_system_destroy(entity_component_system* record) {
    delete context_of<key_value_state>(record);
    record->context = nullptr;
}

// A missing key reports an all-zero value (type 0).
KM_EXPORT void key_value_component_system_get_value(key_value_component_system* record, u16 entity, u64 key,
                                                    property_value* out) {
    key_value_state* system = state_of<key_value_state>(record);
    // For a stored text, the payload written to out points into the stored copy, valid until that
    // value is set again or erased.
    auto it = system->values.find({entity, key});
    *out = it != system->values.end() ? it->second.value : property_value{};
}

KM_EXPORT void key_value_component_system_set_value(key_value_component_system* record, u16 entity, u64 key,
                                                    const property_value* value) {
    key_value_state* system = state_of<key_value_state>(record);
    // Replaces any earlier value of the pair and counts every set.
    system->values[{entity, key}] = stored_value(*value);
    count("key_value_sets");
}

KM_EXPORT void key_value_component_system_set_values(key_value_component_system* record, u16 entity,
                                                     const u64* keys, const property_value* values, u64,
                                                     u64 n) {
    // The fifth argument is ignored; each value goes through set_value and is counted there.
    for (u64 i = 0; i < n; ++i)
        key_value_component_system_set_value(record, entity, keys[i], &values[i]);
}

KM_EXPORT void key_value_component_system_clear_values_by_hash(key_value_component_system* record,
                                                               const u16* ids, u64 id_count, const u64* keys,
                                                               u64 key_count) {
    key_value_state* system = state_of<key_value_state>(record);
    // Every id is paired with every key; pairs not present are ignored.
    for (u64 i = 0; i < id_count; ++i)
        for (u64 k = 0; k < key_count; ++k)
            system->values.erase({ids[i], keys[k]});
}

// ---- colours ----

struct color_state {
    // stride colours per id, laid out at entity id times stride plus slot.
    std::vector<u32> colours;
    // Set to 4 by create and not changed afterwards.
    u32 stride;
    // Starts at 0 because the state is value-initialized with new color_state().
    u64 marked;
};

namespace {

void color_create(const entity_component_system* record, const component_create_record* records, u64 n) {
    color_state* c = context_of<color_state>(record);
    for (u64 r = 0; r < n; ++r)
        for (u16 k = 0; k < records[r].entry_count; ++k) {
            const component_entry& e = records[r].entries[k];
            // An entry needs at least 5 bytes: the first 4 are the colour and the fifth picks the
            // slot. Example: entity 10 with slot 2 writes index 42; a slot of 4 or more is
            // skipped.
            if (e.component_key != COLOR_KEY || e.size < 5 || e.data == nullptr) continue;
            const u8* d = (const u8*)e.data;
            if (d[4] < c->stride)
                std::memcpy(&c->colours[(u64)records[r].entity_id * c->stride + d[4]], d, 4);
        }
}

const u16 k_color_keys[] = {COLOR_KEY};
const u16* color_types(const entity_component_system*, u64* n) {
    *n = 1;
    return k_color_keys;
}

} // namespace

// Four colours per entity, as every configuration asks; the buffer has room for every id. The
// configuration itself is not read (callers hand records of different lengths).
KM_EXPORT void color_component_system_create(const void*, entity_component_system* out) {
    color_state* c = new color_state();
    c->stride = 4;
    // 65536 ids times 4 slots, all zero; the vector is never resized, so pointers to it stay
    // valid.
    c->colours.assign((u64)ID_SLOTS * c->stride, 0);
    fill_record(out, "COLOR_SYSTEM", c);
    out->get_component_types = color_types;
    out->create_components = color_create;
}

KM_EXPORT void color_component_system_destroy(entity_component_system* record) {
    delete context_of<color_state>(record);
    record->context = nullptr;
}

// The buffer is returned and, when out_buffer is not null, also written there; either out pointer
// may be null.
KM_EXPORT u32* color_component_system_access_color_buffer(color_component_system* record, void** out_buffer,
                                                          u32* stride) {
    color_state* system = state_of<color_state>(record);
    if (stride != nullptr) *stride = system->stride;
    if (out_buffer != nullptr) *out_buffer = system->colours.data();
    return system->colours.data();
}

KM_EXPORT void color_component_system_mark_update_entities(color_component_system* record, const u16*,
                                                           u64 n) {
    // The ids are not read; only their number is added.
    color_state* system = state_of<color_state>(record);
    system->marked += n;
}

// ---- block culling ----

struct block_cull_state {
    // Grid size in blocks, set by initialize.
    u32 blocks_per_row, block_rows;
    u8 initialized;
    // Counts ids passed to update_entities, even when nothing is placed.
    u64 updates;
    block_cull_system_config config;
    std::vector<std::vector<u16>> blocks; // per block, row by row: the entities in it
    std::vector<u32> block_of;            // per entity id: its block, or ~0
    std::vector<std::vector<u16>> answer; // the last query's rows
};

namespace {

constexpr u32 NO_BLOCK = 0xFFFFFFFFu;

void leave_block(block_cull_state* s, u16 id) {
    // Ids outside block_of, which is every id before initialize, and ids in no block return at
    // once.
    if (id >= s->block_of.size() || s->block_of[id] == NO_BLOCK) return;
    std::vector<u16>& members = s->blocks[s->block_of[id]];
    for (size_t i = 0; i < members.size(); ++i) {
        if (members[i] != id) continue;
        // The last member fills the hole, so a block's order changes on removal.
        members[i] = members.back();
        members.pop_back();
        break;
    }
    s->block_of[id] = NO_BLOCK;
}

void block_cull_destroy_components(const entity_component_system* record, const u16* ids, u64 n) {
    block_cull_state* s = context_of<block_cull_state>(record);
    // A null state or id array does nothing.
    for (u64 i = 0; s != nullptr && ids != nullptr && i < n; ++i)
        leave_block(s, ids[i]);
}

} // namespace

// Entities are put in blocks where the configuration's position function says they stand; an
// entity it places nowhere (x of ~0, or outside the grid) is in no block.
KM_EXPORT void block_cull_component_system_create(const void* config, entity_component_system* out) {
    block_cull_state* s = new block_cull_state();
    // Without a config, positions stays null and updates place nothing.
    if (config != nullptr) s->config = *(const block_cull_system_config*)config;
    fill_record(out, "BLOCK_CULL_SYSTEM", s);
    out->destroy_components = block_cull_destroy_components;
}

KM_EXPORT void block_cull_component_system_destroy(entity_component_system* record) {
    delete context_of<block_cull_state>(record);
    record->context = nullptr;
}

KM_EXPORT void block_cull_component_system_initialize(block_cull_component_system* record, u32 per_row,
                                                      u32 rows) {
    block_cull_state* system = state_of<block_cull_state>(record);
    system->blocks_per_row = per_row;
    system->block_rows = rows;
    system->initialized = 1;
    // A grid too large for the stand-in keeps no blocks rather than failing the allocation.
    const u64 blocks = (u64)per_row * rows;
    // Example: 1024 by 1024 is exactly 1 << 20 blocks and is kept, 1025 by 1024 keeps none; the
    // product is taken in 64 bits so it cannot wrap. Initializing again drops every membership.
    system->blocks.assign(blocks <= (1u << 20) ? blocks : 0, {});
    system->block_of.assign(ID_SLOTS, NO_BLOCK);
}

KM_EXPORT void block_cull_component_system_deinitialize(block_cull_component_system* record) {
    block_cull_state* system = state_of<block_cull_state>(record);
    system->initialized = 0;
    system->blocks.clear();
    // Clears both tables, so later updates return early and queries return empty rows.
    system->block_of.clear();
}

KM_EXPORT void block_cull_component_system_update_entities(block_cull_component_system* record,
                                                           const u16* ids, u32 n) {
    block_cull_state* s = state_of<block_cull_state>(record);
    s->updates += n;
    if (!s->initialized || s->blocks.empty() || s->config.positions == nullptr || ids == nullptr || n == 0)
        return;
    // Both outputs start at NO_BLOCK, so a position the function leaves unwritten lands outside
    // the grid.
    std::vector<u32> x(n, NO_BLOCK), y(n, NO_BLOCK);
    s->config.positions(s->config.user, ids, x.data(), y.data(), n);
    for (u32 i = 0; i < n; ++i) {
        // Leaving first means a moved entity is never in two blocks, and one moved off the grid
        // ends in none.
        leave_block(s, ids[i]);
        if (x[i] >= s->blocks_per_row || y[i] >= s->block_rows) continue;
        // Blocks run row by row: with 8 per row, x 3 and y 2 give block 19.
        const u32 block = y[i] * s->blocks_per_row + x[i];
        s->blocks[block].push_back(ids[i]);
        s->block_of[ids[i]] = block;
    }
}

// One list per row of the rectangle: the entities of its blocks, left to right; valid until the
// next query.
KM_EXPORT void block_cull_component_system_query_blocks(block_cull_component_system* record, u32 first_column,
                                                        u32 first_row, u32 width, u32 height, u16** lists,
                                                        u64* lengths) {
    block_cull_state* s = state_of<block_cull_state>(record);
    // One list per requested row, so lists and lengths need room for height entries.
    s->answer.assign(height, {});
    for (u32 i = 0; i < height; ++i) {
        const u64 row = (u64)first_row + i;
        // Columns and rows past the grid are clipped: on a grid 4 wide, first column 2 with width
        // 5 reads columns 2 and 3.
        for (u64 c = first_column; !s->blocks.empty() && row < s->block_rows && c < s->blocks_per_row &&
                                   c < (u64)first_column + width;
             ++c) {
            const std::vector<u16>& members = s->blocks[row * s->blocks_per_row + c];
            s->answer[i].insert(s->answer[i].end(), members.begin(), members.end());
        }
        // An empty row reports null with length 0.
        if (lists != nullptr) lists[i] = s->answer[i].empty() ? nullptr : s->answer[i].data();
        if (lengths != nullptr) lengths[i] = s->answer[i].size();
    }
}

// ---- camera ----

struct camera_state {
    // Stored and not read by any function here.
    u32 width, height;
};

KM_EXPORT void camera_component_system_create(const void*, entity_component_system* out) {
    fill_record(out, "CAMERA_SYSTEM", new camera_state());
}

KM_EXPORT void camera_component_system_destroy(entity_component_system* record) {
    delete context_of<camera_state>(record);
    record->context = nullptr;
}

KM_EXPORT void camera_component_system_get_matrices(camera_component_system*, u16, f32* m1, f32* m2, f32* m3,
                                                    f32* m4, f32* m5, f32* m6) {
    f32* all[6] = {m1, m2, m3, m4, m5, m6};
    for (f32* m : all) {
        if (m == nullptr) continue;
        // Each non-null output becomes a 4 by 4 identity: 16 floats zeroed, then the diagonal at
        // 0, 5, 10 and 15 set to 1. The entity id is ignored.
        std::memset(m, 0, 64);
        m[0] = m[5] = m[10] = m[15] = 1;
    }
}

KM_EXPORT void camera_component_system_set_width_height(camera_component_system* record, u16, u32 width,
                                                        u32 height) {
    camera_state* system = state_of<camera_state>(record);
    system->width = width;
    system->height = height;
}

KM_EXPORT bool camera_component_system_process_input(camera_component_system*, u16, u64, u64, u64, u64, u64,
                                                     u64) {
    // Input is never consumed.
    return false;
}

// ---- debug lines and particles ----

struct debugline_state {
    // Per set name: the pointer from init_lines, the count since the last reset and copies of the
    // lines. Value-initialization in create starts resets and renders at zero.
    std::map<std::string, const u8*> enable_flags;
    std::map<std::string, u64> added;
    std::map<std::string, std::vector<standin_debug_line>> lines; // since the set's last reset
    u64 resets, renders;
};

KM_EXPORT void debugline_component_system_create(const void*, entity_component_system* out) {
    // The configuration pointer is never read.
    fill_record(out, "DEBUGLINE_SYSTEM", new debugline_state());
}

KM_EXPORT void debugline_component_system_destroy(entity_component_system* record) {
    delete context_of<debugline_state>(record);
    record->context = nullptr;
}

KM_EXPORT void debugline_component_system_init_lines(debugline_component_system* record, const char* set,
                                                     const u8* enabled) {
    debugline_state* system = state_of<debugline_state>(record);
    // The pointer itself is stored, and the test hook returns it as given; a later call for the
    // set replaces it.
    system->enable_flags[set] = enabled;
}

KM_EXPORT void debugline_component_system_add_lines(debugline_component_system* record, const char* set,
                                                    const void* lines, u64 n) {
    debugline_state* system = state_of<debugline_state>(record);
    // Refused and counted when the set is null or lines is null with a nonzero count; n of 0 with
    // null lines adds nothing.
    if (set == nullptr || (lines == nullptr && n != 0)) {
        count("debuglines_refused");
        return;
    }
    // operator[] creates the set's list on first use.
    std::vector<standin_debug_line>& kept = system->lines[set];
    const standin_debug_line* given = (const standin_debug_line*)lines;
    kept.insert(kept.end(), given, given + n);
    system->added[set] += n;
    count("debuglines", n);
}

// The same lines from separate arrays, each walked with its own byte stride (0 repeats the first).
KM_EXPORT void debugline_component_system_add_lines2(debugline_component_system* record, const char* set,
                                                     const void* starts, u64 start_stride, const void* ends,
                                                     u64 end_stride, const u32* start_colours,
                                                     u64 start_colour_stride, const u32* end_colours,
                                                     u64 end_colour_stride, u32 n) {
    debugline_state* system = state_of<debugline_state>(record);
    // Both position arrays are needed when n is nonzero; a null colour array leaves that colour
    // zero.
    if (set == nullptr || (n != 0 && (starts == nullptr || ends == nullptr))) {
        count("debuglines_refused");
        return;
    }
    std::vector<standin_debug_line>& kept = system->lines[set];
    for (u32 i = 0; i < n; ++i) {
        standin_debug_line line{};
        // Position reads take 12 bytes at i times the stride, colour reads 4; a stride of 12 walks
        // packed positions, 0 reuses the first.
        std::memcpy(line.start, (const u8*)starts + i * start_stride, 12);
        std::memcpy(line.end, (const u8*)ends + i * end_stride, 12);
        if (start_colours != nullptr)
            std::memcpy(&line.start_colour, (const u8*)start_colours + i * start_colour_stride, 4);
        if (end_colours != nullptr)
            std::memcpy(&line.end_colour, (const u8*)end_colours + i * end_colour_stride, 4);
        kept.push_back(line);
    }
    system->added[set] += n;
    count("debuglines", n);
}

KM_EXPORT void debugline_component_system_reset_lines(debugline_component_system* record, const char* set) {
    debugline_state* system = state_of<debugline_state>(record);
    // Clears one set only, creating it if unknown; resets counts every call.
    system->added[set] = 0;
    system->lines[set].clear();
    system->resets++;
}

KM_EXPORT void debugline_component_system_render(debugline_component_system* record) {
    debugline_state* system = state_of<debugline_state>(record);
    // Only counted; nothing is drawn.
    system->renders++;
}

struct particle_state {
    // Only call counts are kept.
    u64 computes, renders;
};

KM_EXPORT void particle_component_system_create(const void*, entity_component_system* out) {
    fill_record(out, "PARTICLE_SYSTEM", new particle_state());
}

KM_EXPORT void particle_component_system_destroy(entity_component_system* record) {
    delete context_of<particle_state>(record);
    record->context = nullptr;
}

KM_EXPORT void particle_component_system_compute(particle_component_system* record) {
    particle_state* system = state_of<particle_state>(record);
    system->computes++;
}

// The u32 argument is ignored.
KM_EXPORT void particle_component_system_render(particle_component_system* record, u32) {
    particle_state* system = state_of<particle_state>(record);
    system->renders++;
}

// ---- systems the presentation only creates and registers (SPAWN and MODIFIER: entity_media.cpp;
// CLASSIFICATION: modifier_systems.cpp; TRANSITION: transition_systems.cpp) ----

namespace {

struct plain_system {
    u64 reserved;
};

} // namespace

// Defines a create and destroy pair under the given prefix for a system that sets no hooks, so the
// manager never calls into it.
#define STANDIN_PLAIN_SYSTEM(prefix, name)                                                                   \
    KM_EXPORT void prefix##_create(const void*, entity_component_system* out) {                              \
        fill_record(out, name, new plain_system());                                                          \
    }                                                                                                        \
    KM_EXPORT void prefix##_destroy(entity_component_system* record) {                                       \
        delete context_of<plain_system>(record);                                                             \
        record->context = nullptr;                                                                           \
    }
STANDIN_PLAIN_SYSTEM(debug_name_system, "DEBUG_NAME_SYSTEM")
#undef STANDIN_PLAIN_SYSTEM

// ---- textures of entities: the hashes each entity was given, until they are reset ----

struct texture_state {
    // One list of hashes per id, all empty at first.
    std::vector<std::vector<u64>> hashes = std::vector<std::vector<u64>>(ID_SLOTS);
};

namespace {

void texture_destroy_components(const entity_component_system* record, const u16* ids, u64 n) {
    texture_state* t = context_of<texture_state>(record);
    // A destroyed entity loses its hashes, so a reused id starts without textures.
    for (u64 i = 0; i < n; ++i)
        t->hashes[ids[i]].clear();
}

} // namespace

KM_EXPORT void texture_component_system_create(const void*, entity_component_system* out) {
    fill_record(out, "TEXTURE_SYSTEM", new texture_state());
    out->destroy_components = texture_destroy_components;
}

KM_EXPORT void texture_component_system_destroy(entity_component_system* record) {
    delete context_of<texture_state>(record);
    record->context = nullptr;
}

// The entity's hashes become the given ones (a count of 0 leaves it without textures).
KM_EXPORT void texture_component_system_set_texture_hashes(const entity_component_system* record,
                                                           const u64* hashes, u16 n, u32, u16 entity) {
    texture_state* system = context_of<texture_state>(record);
    if (system == nullptr) return; // a system never created takes nothing
    // A null array with a nonzero count is refused and counted.
    if (hashes == nullptr && n != 0) {
        count("texture_hashes_refused");
        return;
    }
    // The third argument is ignored; the list is replaced, not appended to.
    system->hashes[entity].assign(hashes, hashes + n);
    count("texture_hash_sets");
}

KM_EXPORT void texture_component_system_reset_textures(const entity_component_system* record, u16 entity) {
    texture_state* system = context_of<texture_state>(record);
    if (system == nullptr) return;
    // Clears only this entity and counts the call.
    system->hashes[entity].clear();
    count("texture_resets");
}

// ---- hooks for tests ----

KM_EXPORT const standin_entity_create_call* standin_entity_last_create(entity_manager* manager) {
    // These hooks return pointers into the manager, valid while it lives.
    return &manager->last_create;
}
KM_EXPORT const standin_entity_enable_call* standin_entity_last_enable(entity_manager* manager) {
    return &manager->last_enable;
}
KM_EXPORT const standin_entity_update_call* standin_entity_last_update(entity_manager* manager) {
    return &manager->last_update;
}
KM_EXPORT u64 standin_entity_enable_count(entity_manager* manager) {
    return manager->enable_calls;
}
KM_EXPORT u64 standin_entity_destroyed_count(entity_manager* manager) {
    return manager->destroyed;
}
KM_EXPORT bool standin_entity_alive(entity_manager* manager, u16 id) {
    // Stays 1 for entities queued for destruction until the commit.
    return manager->alive[id] != 0;
}
KM_EXPORT u64 standin_entity_template(entity_manager* manager, u16 id) {
    // 0 for an entity made without a template.
    return manager->templates[id];
}
KM_EXPORT u64 standin_entity_trigger_count() {
    return triggers().size();
}
KM_EXPORT const standin_entity_trigger* standin_entity_trigger_at(u64 index) {
    // An index past the end gives null.
    return index < triggers().size() ? &triggers()[index] : nullptr;
}
KM_EXPORT u64 standin_entity_removed_count() {
    return removed_calls().size();
}
KM_EXPORT const standin_entity_removed_call* standin_entity_removed_at(u64 index) {
    return index < removed_calls().size() ? &removed_calls()[index] : nullptr;
}
KM_EXPORT u8 standin_entity_has_tag(tag_component_system* record, u64 hash, u16 id) {
    tag_state* system = state_of<tag_state>(record);
    auto it = system->tags.find(hash);
    // find, so asking about an unknown tag creates no set.
    return it != system->tags.end() && ((it->second.bits[id >> 3] >> (id & 7)) & 1);
}
KM_EXPORT u64 standin_entity_counter(const char* key) {
    // find, so an unknown key reads 0 without being created.
    auto it = counters().find(key);
    return it != counters().end() ? it->second : 0;
}
KM_EXPORT u64 standin_entity_debuglines_added(debugline_component_system* record, const char* set) {
    debugline_state* system = state_of<debugline_state>(record);
    // An unknown set reads 0, inserted by operator[].
    return system->added[set];
}
KM_EXPORT const u8* standin_entity_debuglines_flag(debugline_component_system* record, const char* set) {
    debugline_state* system = state_of<debugline_state>(record);
    // An unknown set reads a null pointer.
    return system->enable_flags[set];
}
// Copies up to `capacity` lines of the set (as added since its last reset); returns how many it holds.
KM_EXPORT u64 standin_entity_debuglines(debugline_component_system* record, const char* set,
                                        standin_debug_line* out, u64 capacity) {
    debugline_state* system = state_of<debugline_state>(record);
    const std::vector<standin_debug_line>& kept = system->lines[set];
    for (u64 i = 0; i < kept.size() && i < capacity; ++i)
        out[i] = kept[i];
    // The full count is returned even past capacity.
    return kept.size();
}
// Copies up to `capacity` of the entity's texture hashes; returns how many it has.
KM_EXPORT u64 standin_entity_texture_hashes(const entity_component_system* record, u16 entity, u64* out,
                                            u64 capacity) {
    const std::vector<u64>& kept = context_of<texture_state>(record)->hashes[entity];
    for (u64 i = 0; i < kept.size() && i < capacity; ++i)
        out[i] = kept[i];
    // Returns the full count, which may exceed what was copied.
    return kept.size();
}
// Destructions asked for and not yet applied by a commit.
KM_EXPORT u64 standin_entity_pending_destroys(entity_manager* manager) {
    // Counts the raw queue, duplicates and ids the commit will skip included.
    return manager->pending_destroy.size();
}
KM_EXPORT u64 standin_entity_colors_marked(color_component_system* record) {
    color_state* system = state_of<color_state>(record);
    return system->marked;
}
// Whether the culling grid is set up, and its size in blocks.
KM_EXPORT u8 standin_entity_block_cull_grid(block_cull_component_system* record, u32* per_row, u32* rows) {
    // Both out pointers are written without a check; the return is 1 between initialize and
    // deinitialize.
    block_cull_state* system = state_of<block_cull_state>(record);
    *per_row = system->blocks_per_row;
    *rows = system->block_rows;
    return system->initialized;
}
// Defines (or replaces) the template `name`: entities created from its hash get copies of these
// entries, data bytes included. Entries without data or with a key of 0 are left out.
KM_EXPORT void standin_entity_define_template(const char* name, const component_entry* entries, u16 count) {
    // A null or empty name defines nothing.
    if (name == nullptr || *name == 0) return;
    entity_template t;
    t.name = name;
    // The first pass copies the bytes of every kept entry; a size-0 entry gets an empty copy.
    for (u16 i = 0; entries != nullptr && i < count; ++i) {
        if (entries[i].component_key == 0 || (entries[i].data == nullptr && entries[i].size != 0)) continue;
        const u8* bytes = (const u8*)entries[i].data;
        t.data.emplace_back(bytes, bytes + entries[i].size);
    }
    u64 k = 0;
    // The second pass skips the same entries, so the k-th kept entry pairs with the k-th byte
    // copy; an empty copy gives a null data pointer.
    for (u16 i = 0; entries != nullptr && i < count; ++i) {
        if (entries[i].component_key == 0 || (entries[i].data == nullptr && entries[i].size != 0)) continue;
        component_entry e = entries[i];
        e.data = t.data[k].empty() ? nullptr : t.data[k].data();
        t.entries.push_back(e);
        ++k;
    }
    const u64 hash = km_hash(name, std::strlen(name));
    std::lock_guard<std::mutex> lock(templates().mutex);
    // Replaces any template of the same hash, freeing the old bytes.
    templates().by_hash[hash] = std::move(t);
}

KM_EXPORT void standin_entity_reset_records() {
    // Counters are kept; only the two logs are emptied.
    triggers().clear();
    removed_calls().clear();
}
