// The entity stand-in's entity managers: they hand out ids (never 0), pass creations to the
// registered systems and queue destructions and enablings until a commit; and the templates the
// game defines, whose entries the entities made from them get.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/outside_types.h"
#include "km_sys/hash.h"
#include "km_sys/no_throw.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

using namespace entity_standin;

namespace {

// Templates the game defined (standin_entity_define_template): their component entries, with the
// data bytes owned here. An entity made from a defined template gets its entries.
struct entity_template {
    // Each template keeps its own copy of every kept entry's bytes in data, one buffer per entry,
    // in the same order as entries. Each entry's data pointer points into its buffer.
    std::string name;
    std::vector<component_entry> entries;
    std::vector<std::vector<u8>> data;
};
// One process-wide table, keyed by the km_hash of the template name and guarded by its mutex. The
// function-local static below creates it on first use.
struct template_table {
    std::mutex mutex;
    std::unordered_map<u64, entity_template> by_hash;
};
template_table& templates() {
    static template_table t;
    return t;
}

// Appends the entries of a defined template (nothing for an unknown hash).
void append_template_entries(u64 hash, std::vector<component_entry>& out) {
    // A hash of 0 means the record names no template, so the lock and lookup are skipped.
    if (hash == 0) return;
    // The lock is held while the entries are copied, so a define running at the same time cannot
    // replace the template partway through the copy.
    std::lock_guard<std::mutex> lock(templates().mutex);
    const auto it = templates().by_hash.find(hash);
    if (it != templates().by_hash.end())
        out.insert(out.end(), it->second.entries.begin(), it->second.entries.end());
}

// The name of a defined template; empty for any other hash.
std::string template_name(u64 hash) {
    // A hash of 0 names no template, so there is no name to count under.
    if (hash == 0) return {};
    std::lock_guard<std::mutex> lock(templates().mutex);
    const auto it = templates().by_hash.find(hash);
    // The name is returned by value, so the string is still valid after the lock is released.
    return it == templates().by_hash.end() ? std::string() : it->second.name;
}

} // namespace

// One manager per world. The alive, enabled and templates arrays are indexed directly by entity id
// and sized ID_SLOTS, so slot 0 is never used.
struct entity_manager {
    entity_manager_config config;
    std::vector<u8> alive = std::vector<u8>(ID_SLOTS);
    std::vector<u8> enabled = std::vector<u8>(ID_SLOTS);
    std::vector<u64> templates = std::vector<u64>(ID_SLOTS);
    // Ids that a commit freed, reused last-in first-out before next_id grows.
    std::vector<u16> free_ids;
    // Counting starts at 1 so that 0 can stay the result for a refused creation.
    u32 next_id = 1;
    std::vector<entity_component_system> systems;
    // Parallel to systems, index for index. Register and unregister push and erase both vectors in
    // step, so the indices always match.
    std::vector<u8> created_since_commit;
    // May hold duplicates, 0, or ids already dead. The commit filters these out.
    std::vector<u16> pending_destroy;
    struct pending_enable {
        std::vector<u16> ids;
        u8 flag;
        i64 time;
    };
    // Kept in call order and applied in that order at commit, so a later call for the same id
    // wins.
    std::vector<pending_enable> pending_enables;
    // Snapshots for the test hooks. Each one is overwritten by the next call of its kind.
    standin_entity_create_call last_create{};
    standin_entity_enable_call last_enable{};
    standin_entity_update_call last_update{};
    u64 enable_calls = 0;
    u64 destroyed = 0;
    std::vector<std::pair<entity_destroyed_fn, void*>> destroyed_callbacks;
};

namespace {

// Freed ids come first, the most recently freed one first; after that next_id counts up. Example:
// create 1, 2 and 3, destroy 2 and commit; the next create gets 2, and the one after gets 4.
// Returns 0 once next_id passes LAST_ID and nothing is free.
u16 allocate_id(entity_manager* m) {
    if (!m->free_ids.empty()) {
        const u16 id = m->free_ids.back();
        m->free_ids.pop_back();
        return id;
    }
    if (m->next_id > LAST_ID) return 0;
    return (u16)m->next_id++;
}

// A system takes a creation when it lists one of the entity's keys, or lists none.
bool system_wants(const entity_component_system* s, const component_entry* entries, u64 n) {
    // A system without create_components never receives creations, whatever keys it lists.
    if (s->create_components == nullptr) return false;
    if (s->get_component_types == nullptr) return true;
    u64 key_count = 0;
    const u16* keys = s->get_component_types(s, &key_count);
    // A null or empty key list counts as listing none, so the system takes every creation.
    if (keys == nullptr || key_count == 0) return true;
    // Any overlap between the entity's keys and the system's keys is enough.
    for (u64 i = 0; i < n; ++i)
        for (u64 k = 0; k < key_count; ++k)
            if (entries[i].component_key == keys[k]) return true;
    return false;
}

} // namespace

KM_EXPORT entity_manager* entity_entity_manager_create(const entity_manager_config* config) {
    return sys_call_or("entity_entity_manager_create", (entity_manager*)nullptr, [config] {
        // make_unique frees the manager if a later step throws. release hands it to the caller,
        // who frees it with entity_entity_manager_destroy.
        auto m = std::make_unique<entity_manager>();
        // A null config leaves the value-initialized default config.
        if (config != nullptr) m->config = *config;
        count("managers");
        standin_entity_note_work();
        return m.release();
    });
}

KM_EXPORT void entity_entity_manager_destroy(entity_manager* manager) {
    delete manager;
}

// Told the ids of every commit's destroyed entities, after the systems dropped them.
KM_EXPORT void entity_entity_manager_register_on_entity_destroyed_callback(entity_manager* manager,
                                                                           entity_destroyed_fn callback,
                                                                           void* user) {
    // A null manager or callback is ignored. Registering the same pair twice means it is called
    // twice per commit.
    if (manager != nullptr && callback != nullptr) manager->destroyed_callbacks.push_back({callback, user});
}

KM_EXPORT void entity_entity_manager_register_system(entity_manager* manager,
                                                     const entity_component_system* system) {
    // The record is copied by value.
    manager->systems.push_back(*system);
    manager->created_since_commit.push_back(0);
    count("systems");
}

// Removes the registered system of the record's name; a record never registered changes nothing.
KM_EXPORT void entity_entity_manager_unregister_system(entity_manager* manager,
                                                       const entity_component_system* system) {
    for (size_t i = 0; i < manager->systems.size(); ++i) {
        // A match needs both the name hash and the context, so two records of the same name with
        // different contexts stay distinct. Only the first match is removed.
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
    for (const entity_component_system& s : manager->systems) {
        // Matches on the name hash alone and copies out the first registered system with that
        // hash.
        if (s.name.hash == name->hash) {
            *out = s;
            return true;
        }
    }
    return false;
}

KM_EXPORT bool entity_entity_manager_try_get_system(entity_manager* manager, const hashed_name* name,
                                                    entity_component_system* out) {
    return entity_entity_manager_get_system(manager, name, out);
}

KM_EXPORT u16 entity_entity_manager_create_entity(entity_manager* manager,
                                                  const entity_create_record* records, u32 record_count,
                                                  i64 time) {
    std::vector<component_entry> entries;
    u64 template_hash = 0;
    // Entries are gathered per record: the record's own entries, then its template's entries. The
    // entity's template is the first non-zero template hash. Example: records with hashes 0, H1
    // and H2 give template H1.
    for (u32 r = 0; r < record_count; ++r) {
        for (u16 k = 0; k < records[r].entry_count; ++k)
            entries.push_back(records[r].entries[k]);
        append_template_entries(records[r].template_hash, entries);
        if (template_hash == 0) template_hash = records[r].template_hash;
    }
    // The id is allocated only after gathering. last_create below is filled even when the id is 0,
    // so tests can see refused calls.
    const u16 id = allocate_id(manager);
    standin_entity_create_call& call = manager->last_create;
    call = standin_entity_create_call{};
    call.record_count = record_count;
    call.id = id;
    call.time = time;
    // The snapshot keeps at most 16 records.
    for (u32 r = 0; r < record_count && r < 16; ++r) {
        call.template_hashes[r] = records[r].template_hash;
        call.flags[r] = records[r].flag;
        call.data[r] = records[r].data;
        call.entry_counts[r] = records[r].entry_count;
        call.first_keys[r] = records[r].entry_count != 0 ? records[r].entries[0].component_key : 0;
    }
    // first_value is copied only when the first entry of the first record is exactly 16 bytes.
    if (record_count != 0 && records[0].entry_count != 0 && records[0].entries[0].size == 16)
        std::memcpy(&call.first_value, records[0].entries[0].data, 16);
    // A refused creation changes no entity state and calls no system.
    if (id == 0) {
        count("refused");
        return 0;
    }
    manager->alive[id] = 1;
    manager->enabled[id] = 1;
    manager->templates[id] = template_hash;
    count("created");
    standin_entity_note_work();
    for (u32 r = 0; r < record_count; ++r) {
        const std::string name = template_name(records[r].template_hash);
        if (!name.empty()) count(("created[" + name + "]").c_str());
    }
    // Children made under a templated entity count by the parent's template.
    for (const component_entry& e : entries)
        if (e.component_key == FAMILY_SET_PARENT_KEY && e.size >= 2 && e.data != nullptr) {
            // The parent id is read from the entry's first two bytes with memcpy, so the data
            // needs no alignment. Only the first parent entry counts.
            u16 parent;
            std::memcpy(&parent, e.data, 2);
            const std::string name = template_name(manager->templates[parent]);
            if (!name.empty()) count(("children_of[" + name + "]").c_str());
            break;
        }
    // The record is zeroed, so any field not set here reads as 0.
    component_create_record created;
    std::memset(&created, 0, sizeof(created));
    created.entity_id = id;
    created.entries = entries.data();
    created.entry_count = (u16)entries.size();
    // Components exist on the returned id: every interested system gets the entity now.
    for (u64 i = 0; i < manager->systems.size(); ++i) {
        const entity_component_system* s = &manager->systems[i];
        if (!system_wants(s, entries.data(), entries.size())) continue;
        s->create_components(s, &created, 1);
        // Marks the system for one post_create at the next commit, however many entities it took.
        manager->created_since_commit[i] = 1;
    }
    return id;
}

KM_EXPORT void entity_entity_manager_destroy_entities(entity_manager* manager, const u16* ids, u64 n) {
    // Ids are queued unchecked, so a destroy has no effect until
    // entity_entity_manager_commit_pending.
    for (u64 i = 0; i < n; ++i)
        manager->pending_destroy.push_back(ids[i]);
}

KM_EXPORT void entity_entity_manager_enable_entities(entity_manager* manager, const u16* ids, u64 n, i64 time,
                                                     const u8* enable) {
    // Counts every call, including calls with n of 0.
    manager->enable_calls++;
    standin_entity_enable_call& call = manager->last_enable;
    call.count = n;
    // One flag, read from the first byte of enable, applies to all the ids.
    call.flag = *enable;
    call.time = time;
    // The snapshot keeps at most 64 ids, while the queued entry below keeps all n.
    for (u64 i = 0; i < n && i < 64; ++i)
        call.ids[i] = ids[i];
    manager->pending_enables.push_back({std::vector<u16>(ids, ids + n), *enable, time});
}

KM_EXPORT const u8* entity_entity_manager_get_enabled_entities(entity_manager* manager) {
    // The array holds one byte per id slot and changes only at creation and commit. It never
    // resizes, so the pointer stays valid for the manager's life.
    return manager->enabled.data();
}

KM_EXPORT u64 entity_entity_manager_calc_all_entities(entity_manager* manager, u16* out, u64 capacity) {
    u64 n = 0;
    // Walks ids in ascending order and stops at capacity, so the result is the number written
    // rather than the number alive. Example: with 1, 3 and 5 alive and capacity 2, it writes 1 and
    // 3 and returns 2.
    for (u32 id = 1; id <= LAST_ID && n < capacity; ++id)
        if (manager->alive[id]) out[n++] = (u16)id;
    return n;
}

// The order is post_create, then destroys, then enables. An enable queued for an id destroyed in
// the same commit is therefore dropped.
KM_EXPORT void entity_entity_manager_commit_pending(entity_manager* manager, i64) {
    count("commits");
    for (u64 i = 0; i < manager->systems.size(); ++i) {
        if (!manager->created_since_commit[i]) continue;
        manager->created_since_commit[i] = 0;
        const entity_component_system* s = &manager->systems[i];
        if (s->post_create != nullptr) s->post_create(s);
    }
    if (!manager->pending_destroy.empty()) {
        std::vector<u16> ids;
        for (u16 id : manager->pending_destroy) {
            // A duplicate id is skipped the second time, because the first pass already cleared
            // alive.
            if (id == 0 || id > LAST_ID || !manager->alive[id]) continue;
            manager->alive[id] = 0;
            ids.push_back(id);
        }
        manager->pending_destroy.clear();
        if (!ids.empty()) {
            // Every system gets the destroy batch, whether or not it took those entities'
            // creations.
            for (const entity_component_system& s : manager->systems)
                if (s.destroy_components != nullptr) s.destroy_components(&s, ids.data(), ids.size());
            // The template name is read before the slot is cleared. A freed id can be handed out
            // again only after this commit.
            for (u16 id : ids) {
                const std::string name = template_name(manager->templates[id]);
                if (!name.empty()) count(("destroyed[" + name + "]").c_str());
                manager->enabled[id] = 0;
                manager->templates[id] = 0;
                manager->free_ids.push_back(id);
            }
            manager->destroyed += ids.size();
            count("destroyed", ids.size());
            // Callbacks run after every system has dropped the ids and their slots have been
            // reset.
            for (const auto& [callback, user] : manager->destroyed_callbacks)
                callback(ids.data(), ids.size(), user);
        }
    }
    std::vector<entity_manager::pending_enable> enables;
    // The swap empties the queue first, so enables queued while these run wait for the next
    // commit.
    enables.swap(manager->pending_enables);
    for (const auto& e : enables) {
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
    // count grows on every call, while seconds and time keep only the latest values.
    manager->last_update.count++;
    manager->last_update.seconds = dt;
    manager->last_update.time = time;
    for (const entity_component_system& s : manager->systems)
        if (s.update != nullptr) s.update(&s, dt);
}

// ---- hooks for tests ----

KM_EXPORT const standin_entity_create_call* standin_entity_last_create(entity_manager* manager) {
    // The pointer stays valid for the manager's life, but its contents change on the next
    // creation.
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
    return manager->alive[id] != 0;
}
KM_EXPORT u64 standin_entity_template(entity_manager* manager, u16 id) {
    return manager->templates[id];
}
// Destructions asked for and not yet applied by a commit.
KM_EXPORT u64 standin_entity_pending_destroys(entity_manager* manager) {
    // Counts queued entries, including duplicates and ids the commit will drop.
    return manager->pending_destroy.size();
}
// Defines (or replaces) the template `name`: entities created from its hash get copies of these
// entries, data bytes included. Entries without data or with a key of 0 are left out.
KM_EXPORT void standin_entity_define_template(const char* name, const component_entry* entries, u16 count) {
    // A null or empty name is ignored, and any existing template stays as it was.
    if (name == nullptr || *name == 0) return;
    entity_template t;
    t.name = name;
    // Both loops skip the same entries, so k below walks t.data in step with the kept entries.
    for (u16 i = 0; entries != nullptr && i < count; ++i) {
        // An entry of size 0 with null data is kept; it gets an empty buffer and a null data
        // pointer.
        if (entries[i].component_key == 0 || (entries[i].data == nullptr && entries[i].size != 0)) continue;
        const u8* bytes = (const u8*)entries[i].data;
        t.data.emplace_back(bytes, bytes + entries[i].size);
    }
    u64 k = 0;
    for (u16 i = 0; entries != nullptr && i < count; ++i) {
        if (entries[i].component_key == 0 || (entries[i].data == nullptr && entries[i].size != 0)) continue;
        component_entry e = entries[i];
        e.data = t.data[k].empty() ? nullptr : t.data[k].data();
        t.entries.push_back(e);
        ++k;
    }
    // The key is the same km_hash over the name's length that entity records carry as
    // template_hash. Redefining a name replaces its template.
    const u64 hash = km_hash(name, std::strlen(name));
    std::lock_guard<std::mutex> lock(templates().mutex);
    // The template is built without the lock; the lock is held only to store it.
    templates().by_hash[hash] = std::move(t);
}
