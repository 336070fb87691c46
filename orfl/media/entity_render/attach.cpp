// World matrices of the presentation entities: W = L x W[parent], or through a bone or joint of the
// parent. "A x B" below applies A first, so it is mat4_multiply(out, B, A).
#include "orfl/media/entity_render/attach.h"
#include "orfl/media/entity_render/render_buffer.h"

#include <cstring>
#include <emmintrin.h>
#include <new>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "media/media_math.h"
#include "media/render_resources.h"
#include "api/debug_menu.h"
#include "orfl/media/entity_render/anim2d.h"
#include "orfl/media/entity_render/model.h"
#include "orfl/media/entity_render/transform.h"

const char* const ATTACH_DEBUG_LINES = "Media/Attach/Debug bones and joints";

namespace {

constexpr u16 NO_RANGE_LOW = 0xFFFF;
// Entries of the subtree list past the capacity, read by the walk's look-ahead.
constexpr u32 WORK_AHEAD = 16;
const u16 k_component_types[] = {ATTACH_COMPONENT_KEY};

attach_context* context_of(const void* record) {
    return record != nullptr ? (attach_context*)((const entity_component_system*)record)->context : nullptr;
}

bool is_linked(const entity_component_system& system) {
    return system.name.hash != 0 || system.context != nullptr;
}

bool lookup(entity_manager* manager, const char* name, entity_component_system* out) {
    std::memset((void*)out, 0, sizeof(*out));
    if (g_entity_api.entity_entity_manager_get_system == nullptr || manager == nullptr) return false;
    hashed_name key;
    hashed_name_init(&key, name);
    if (g_entity_api.entity_entity_manager_get_system(manager, &key, out)) return true;
    std::memset((void*)out, 0, sizeof(*out));
    return false;
}

u16 parent_of(const attach_context* c, u16 e) {
    if (c->family == nullptr) return 0;
    const u16 p = c->family[e].parent;
    return p < c->capacity ? p : 0;
}

const world_matrix* anim2d_model_matrices(attach_context* c, u16** slots = nullptr) {
    if (!is_linked(c->anim2d)) return nullptr;
    world_matrix* model = nullptr;
    anim2d_component_system_get_matrix_arrays((anim2d_component_system*)&c->anim2d, slots, &model, nullptr);
    return model;
}

const world_matrix* local_matrices(attach_context* c) {
    if (!is_linked(c->transform)) return nullptr;
    return transform_component_system_get_matrices((transform_component_system*)&c->transform);
}

bool has_model(attach_context* c, u16 entity) {
    return is_linked(c->model) && model_component_system_get_model_object((model_component_system*)&c->model,
                                                                          entity, nullptr) != nullptr;
}

void rebuild_bone_entries(attach_context* c) {
    c->bone_entries.clear();
    for (u32 i = 0; i < c->entries.size(); ++i) {
        const attach_entry& e = c->entries[i];
        if (e.resolved && (e.target & ATTACH_JOINT) == 0) c->bone_entries.push_back(i);
    }
}

// The last entry moves into the gap.
void remove_entry(attach_context* c, u32 index) {
    c->entry_of[c->entries[index].entity] = 0;
    const u32 last = (u32)c->entries.size() - 1;
    if (index != last) {
        c->entries[index] = c->entries[last];
        c->entry_of[c->entries[index].entity] = index + 1;
    }
    c->entries.pop_back();
}

void queue_entity(attach_context* c, u16 entity) {
    if (entity >= c->capacity || c->queued[entity]) return;
    c->queued[entity] = 1;
    c->relation_queue.push_back(entity);
}

void set_entry(attach_context* c, u16 entity, u64 hash, u16 mode) {
    if (entity >= c->capacity) return;
    const u32 existing = c->entry_of[entity];
    if (hash == ATTACH_DETACH) {
        if (existing != 0) {
            remove_entry(c, existing - 1);
            rebuild_bone_entries(c);
        }
        return;
    }
    const u16 parent = parent_of(c, entity);
    attach_entry entry{entity, parent, ATTACH_JOINT | ATTACH_TARGET_MASK, mode, 0};
    const i64 slot =
        is_linked(c->anim2d)
            ? anim2d_component_system_get_bone_index((anim2d_component_system*)&c->anim2d, parent, hash)
            : -1;
    if (slot >= 0) {
        if (slot > ATTACH_TARGET_MASK) {
            // The target field holds 15 bits: a later slot cannot be named. No attachment is kept.
            sys_printf_logtype("PLAYFRONT", "attachment of entity %u to animation slot %ld refused\n",
                               (u32)entity, (long)slot);
            c->refused++;
            if (existing != 0) {
                remove_entry(c, existing - 1);
                rebuild_bone_entries(c);
            }
            return;
        }
        entry.target = (u16)slot;
        entry.resolved = 1;
    } else if (has_model(c, parent)) {
        const u64 joint = model_component_system_find_bone((model_component_system*)&c->model, parent, hash);
        if (joint <= ATTACH_TARGET_MASK) {
            entry.target = (u16)(ATTACH_JOINT | joint);
            entry.resolved = 1;
        }
    }
    if (existing != 0) {
        c->entries[existing - 1] = entry;
    } else {
        c->entries.push_back(entry);
        c->entry_of[entity] = (u32)c->entries.size();
    }
    rebuild_bone_entries(c);
}

constexpr const world_matrix& k_identity = IDENTITY_WORLD_MATRIX;

// W[e] of an entity with an attachment entry, parent p. False when the entry names nothing the
// parent has: the caller then takes the plain parent product.
__attribute__((noinline)) bool compute_attached(attach_context* c, const attach_entry& entry, u16 p,
                                                const f32* L, const world_matrix* bones, f32* W) {
    if (entry.mode != 0 && entry.mode != 1) return true; // left as it is
    if (!entry.resolved) return false;
    f32 B[16];
    if ((entry.target & ATTACH_JOINT) != 0) {
        if (!has_model(c, p)) return false;
        model_component_system_get_bone_matrix((model_component_system*)&c->model, p,
                                               entry.target & ATTACH_TARGET_MASK, B);
    } else {
        if (bones == nullptr) return false;
        std::memcpy(B, bones[entry.target].m, 64);
    }
    const f32* Wp = c->world[p].m;
    f32 t[16];
    if (entry.mode == 0) {
        mat4_multiply(t, B, L);  // L x B
        mat4_multiply(W, Wp, t); // (L x B) x W[p]
    } else {
        mat4_multiply(t, Wp, B); // B x W[p]
        f32 T[16];
        std::memcpy(T, k_identity.m, 64);
        T[12] = t[12];
        T[13] = t[13];
        T[14] = t[14];
        mat4_multiply(W, T, L); // L x T
    }
    return true;
}

// The address of element i of an array, for a fetch only: it may lie past the array's end.
inline const void* fetch_address(const void* base, u64 i, u64 size) {
    return (const void*)((uintptr_t)base + i * size);
}

// Widens [*low, *high] to take in n ids; eight at a time, as signed numbers shifted by 0x8000
// (the unsigned minimum and maximum need a later instruction set).
void u16_range(const u16* ids, u32 n, u16* low, u16* high) {
    const __m128i bias = _mm_set1_epi16((short)0x8000);
    __m128i lo = _mm_set1_epi16((short)(*low ^ 0x8000)), hi = _mm_set1_epi16((short)(*high ^ 0x8000));
    u32 i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_xor_si128(_mm_loadu_si128((const __m128i*)(ids + i)), bias);
        lo = _mm_min_epi16(lo, v);
        hi = _mm_max_epi16(hi, v);
    }
    alignas(16) u16 los[8], his[8];
    _mm_store_si128((__m128i*)los, _mm_xor_si128(lo, bias));
    _mm_store_si128((__m128i*)his, _mm_xor_si128(hi, bias));
    u16 l = *low, h = *high;
    for (int k = 0; k < 8; ++k) {
        l = los[k] < l ? los[k] : l;
        h = his[k] > h ? his[k] : h;
    }
    for (; i < n; ++i) {
        l = ids[i] < l ? ids[i] : l;
        h = ids[i] > h ? ids[i] : h;
    }
    *low = l;
    *high = h;
}

// Walks the subtree listed from work[0] level by level, parents before children (ids of one level
// tend to lie together); each id enters the list once, so it never holds more than the capacity.
// Sibling rings stop after as many steps as there are ids, so a damaged family array cannot hold
// the frame. The forms without local matrices or attachment entries keep the common loop lean.
template <bool kLocal, bool kEntries>
void walk(attach_context* c, const world_matrix* local, const world_matrix* bones, u16& low_io,
          u16& high_io) {
    const family_info* family = c->family;
    u8* done = c->done.data();
    const u8 stamp = c->done_stamp;
    world_matrix* world = c->world.data();
    const u32* entry_of = c->entry_of.data();
    const attach_entry* entries = c->entries.data();
    u16* work = c->work.data();
    u16 low = low_io, high = high_io;
    u32 tail = 1;
    const u32 last_id = (u32)c->capacity - 1;
    for (u32 next = 0; next < tail; ++next) {
        // The list runs ahead of the walk: fetch the matrices of an entry a few places on. The list
        // has room for WORK_AHEAD more entries past the capacity, and what lies past its end is an
        // id of an earlier walk or 0, so no bound is tested; a fetch never faults, so neither the
        // child nor the parent is checked.
        {
            const u16 ahead = work[next + WORK_AHEAD];
            if (kLocal) __builtin_prefetch(local[ahead].m);
            __builtin_prefetch(world[ahead].m, 1);
            __builtin_prefetch(fetch_address(family, family[ahead].first_child, sizeof(family_info)));
            __builtin_prefetch(fetch_address(world, family[ahead].parent, sizeof(world_matrix)));
        }
        const u16 x = work[next];
        const f32* L = kLocal ? local[x].m : k_identity.m;
        f32* W = world[x].m;
        const u16 parent = family[x].parent;
        const u16 first = family[x].first_child;
        // Only ids 1 to capacity - 1 are parents: one bound serves both tests below.
        const u16 p = (u32)parent - 1 < last_id ? parent : 0;
        if (p == 0)
            std::memcpy(W, L, 64);
        else if (!kEntries || entry_of[x] == 0 ||
                 !compute_attached(c, entries[entry_of[x] - 1], p, L, bones, W))
            mat4_multiply(W, world[p].m, L); // L x W[p]
        // Ids 1 to capacity - 1 are children; an id already listed is written past the end and not
        // counted.
        u16 child = first;
        if ((u32)child - 1 < last_id) {
            u32 budget = last_id + 1;
            do {
                const u32 fresh = done[child] != stamp;
                done[child] = stamp;
                work[tail] = child;
                tail += fresh;
                child = family[child].next;
            } while (child != first && (u32)child - 1 < last_id && --budget != 0);
        }
    }
    // The refreshed range takes in the walked ids in one pass afterwards: cheaper than comparing each
    // child as it is pushed.
    u16_range(work + 1, tail - 1, &low, &high);
    low_io = low;
    high_io = high;
}

// Brings e, its ancestors not yet refreshed and all their descendants up to date, walking the
// topmost such ancestor's subtree. The walk along parents stops after as many steps as there are
// ids.
void refresh(attach_context* c, u16 e, const world_matrix* local, const world_matrix* bones) {
    const u16 capacity = c->capacity;
    u8* done = c->done.data();
    const u8 stamp = c->done_stamp;
    if (e >= capacity || done[e] == stamp) return;
    const family_info* family = c->family;
    u16 top = e;
    for (u32 steps = 0; family != nullptr && steps < capacity; ++steps) {
        const u16 p = family[top].parent;
        if (p == 0 || p >= capacity || done[p] == stamp) break;
        top = p;
    }
    done[top] = stamp;
    c->low = top < c->low ? top : c->low;
    c->high = top > c->high ? top : c->high;
    if (family == nullptr) {
        // No family: every entity stands alone.
        std::memcpy(c->world[top].m, local != nullptr ? local[top].m : k_identity.m, 64);
        return;
    }
    c->work[0] = top;
    const bool entries = !c->entries.empty();
    if (local != nullptr) {
        if (entries)
            walk<true, true>(c, local, bones, c->low, c->high);
        else
            walk<true, false>(c, local, bones, c->low, c->high);
    } else {
        if (entries)
            walk<false, true>(c, local, bones, c->low, c->high);
        else
            walk<false, false>(c, local, bones, c->low, c->high);
    }
}

void draw_bones(attach_context* c) {
    entity_component_system lines;
    if (!lookup(c->manager, "DEBUGLINE_SYSTEM", &lines)) return;
    debugline_component_system* set = (debugline_component_system*)&lines;
    if (g_entity_api.debugline_component_system_init_lines != nullptr)
        g_entity_api.debugline_component_system_init_lines(set, ATTACH_DEBUG_LINES, &c->debug_flag);
    if (g_entity_api.debugline_component_system_reset_lines != nullptr)
        g_entity_api.debugline_component_system_reset_lines(set, ATTACH_DEBUG_LINES);
    if (!c->debug_flag || !is_linked(c->anim2d) ||
        g_entity_api.debugline_component_system_add_lines == nullptr)
        return;
    anim2d_component_system* anim = (anim2d_component_system*)&c->anim2d;
    anim2d_skeleton in_place[1024];
    std::vector<anim2d_skeleton> spilled;
    anim2d_skeleton* skeletons = in_place;
    u64 count = anim2d_component_system_get_skeletons(anim, in_place, 1024);
    if (count > 1024) {
        spilled.resize(count);
        count = anim2d_component_system_get_skeletons(anim, spilled.data(), count);
        if (count > spilled.size()) count = spilled.size();
        skeletons = spilled.data();
    }
    u16* slots = nullptr;
    const world_matrix* model = anim2d_model_matrices(c, &slots);
    if (model == nullptr || slots == nullptr) return;
    std::vector<debug_line> out;
    for (u64 s = 0; s < count; ++s) {
        const anim2d_skeleton& k = skeletons[s];
        if (k.bone_count == 0 || k.entity >= c->capacity || slots[k.entity] == 0xFFFF) continue;
        const world_matrix* B = model + slots[k.entity];
        const f32* W = c->world[k.entity].m;
        out.clear();
        auto moved = [&](u32 b, f32 m[16]) { mat4_multiply(m, W, B[b].m); }; // B[b] x W
        for (u32 b = 1; b < k.bone_count; ++b) {
            u32 parent = k.parents != nullptr ? k.parents[b] : b;
            if (parent >= k.bone_count) parent = b;
            f32 mb[16], mp[16];
            moved(b, mb);
            moved(parent, mp);
            out.push_back({{mb[12], mb[13], mb[14]}, 0xFFFFFF00u, {mp[12], mp[13], mp[14]}, 0xFFFF0000u});
        }
        static const u32 k_axis_colors[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
        for (u32 b = 0; b < k.bone_count; ++b) {
            f32 mb[16];
            moved(b, mb);
            for (int a = 0; a < 3; ++a) {
                const vector3 from{mb[12], mb[13], mb[14]};
                const vector3 to{mb[12] + 0.2f * mb[4 * a], mb[13] + 0.2f * mb[4 * a + 1],
                                 mb[14] + 0.2f * mb[4 * a + 2]};
                out.push_back({from, k_axis_colors[a], to, k_axis_colors[a]});
            }
        }
        g_entity_api.debugline_component_system_add_lines(set, ATTACH_DEBUG_LINES, out.data(), out.size());
    }
}

void relation_changed(u16 entity, u64 value, i32 kind, void* user) {
    attach_on_relation_changed(entity, (u16)value, kind, user);
}

} // namespace

void attach_component_system_create(const attach_component_system_create_info* info,
                                    entity_component_system* out) {
    std::memset((void*)out, 0, sizeof(*out));
    attach_context* c = new (std::nothrow) attach_context();
    if (c == nullptr) return;
    c->manager = info->manager;
    c->thread = info->thread;
    c->kept_a = info->kept_a;
    c->kept_b = info->kept_b;
    c->capacity = info->capacity;
    // The tables come first: the family keeps the context once it is registered below.
    const auto fill = [c] {
        // One matrix more than the capacity: readers index by any u16 id of a full-size world.
        c->world.resize((u64)c->capacity + 1);
        // All zero without being written: ids never used keep the kernel's zero pages.
        c->entry_of.resize(c->capacity);
        c->queued.resize(c->capacity);
        c->done.resize(c->capacity);
        c->work.resize((u64)c->capacity + WORK_AHEAD);
        c->gone.resize(c->capacity);
        // One entry and one queued relation at most per id: the lists never grow past this, so
        // the calls of the entity module allocate nothing later.
        c->entries.reserve(c->capacity);
        c->bone_entries.reserve(c->capacity);
        c->relation_queue.reserve(c->capacity);
    };
    if (!component_system_try_fill("ATTACH_SYSTEM", fill, [c] { delete c; })) return;
    entity_component_system family;
    lookup(c->manager, "ANIM2D_SYSTEM", &c->anim2d);
    lookup(c->manager, "TRANSFORM_SYSTEM", &c->transform);
    if (lookup(c->manager, "FAMILY_SYSTEM", &family)) {
        if (g_entity_api.family_component_system_get_family_info != nullptr)
            c->family =
                g_entity_api.family_component_system_get_family_info((family_component_system*)&family, 0, 0);
        if (g_entity_api.family_component_system_register_relation_changed_cb != nullptr)
            g_entity_api.family_component_system_register_relation_changed_cb(
                (family_component_system*)&family, relation_changed, c);
    }
    c->done_stamp = 1;
    c->low = NO_RANGE_LOW;
    c->high = 0;
    if (c->thread != nullptr)
        c->transform_ssbo = render_buffer_create(c->thread, 5, 2, (u64)c->capacity * 64, 0);
    if (info->debug_menu != nullptr)
        debug_menu_add_bool_item(info->debug_menu, ATTACH_DEBUG_LINES, nullptr, &c->debug_flag);

    component_system_record_init(out, "ATTACH_SYSTEM");
    out->context = c;
    out->get_component_types = attach_component_system_get_component_types;
    out->update = attach_update;
    out->create_components = attach_component_system_create_components;
    out->destroy_components = attach_component_system_destroy_components;
}

void attach_component_system_destroy(entity_component_system* record) {
    attach_context* c = context_of(record);
    if (c == nullptr) return;
    if (c->transform_ssbo != 0 && g_render_api.render_render_thread_destroy_buffer != nullptr)
        g_render_api.render_render_thread_destroy_buffer(c->thread, c->transform_ssbo);
    delete c;
    record->context = nullptr;
}

world_matrix* attach_component_system_get_world_matrices(attach_component_system* system) {
    attach_context* c = context_of(system);
    return c != nullptr ? c->world.data() : nullptr;
}

const id_change_log* attach_component_system_get_changes(attach_component_system* system) {
    attach_context* c = context_of(system);
    return c != nullptr ? &c->changes : nullptr;
}

// Takes effect at the next update: the entity is queued for it.
void attach_component_system_update_entity(attach_component_system* system, u16 entity, u64 joint_hash,
                                           u16 attach_value) {
    attach_context* c = context_of(system);
    if (c == nullptr || entity >= c->capacity) return;
    set_entry(c, entity, joint_hash, attach_value);
    queue_entity(c, entity);
}

void attach_component_system_set_model_system(attach_component_system* system,
                                              const entity_component_system* model) {
    attach_context* c = context_of(system);
    if (c != nullptr && model != nullptr) c->model = *model;
}

void attach_component_system_request_required_resources(const entity_component_system* record,
                                                        render_resource_requests* requests) {
    attach_context* c = context_of(record);
    if (c == nullptr) return;
    render_resource_requests_add_buffer(requests, "transform_ssbo", c->transform_ssbo);
}

const u16* attach_component_system_get_component_types(const entity_component_system*, u64* out_count) {
    *out_count = 1;
    return k_component_types;
}

void attach_component_system_create_components(const entity_component_system* record,
                                               const component_create_record* records, u64 count) {
    attach_context* c = context_of(record);
    if (c == nullptr) return;
    for (u64 r = 0; r < count; ++r) {
        const component_create_record& rec = records[r];
        for (u16 k = 0; k < rec.entry_count; ++k) {
            const component_entry& e = rec.entries[k];
            // A component shorter than its record is ignored.
            if (e.component_key != ATTACH_COMPONENT_KEY || e.size < sizeof(attach_component) ||
                e.data == nullptr)
                continue;
            attach_component a;
            std::memcpy(&a, e.data, sizeof(a));
            set_entry(c, rec.entity_id, a.bone.hash, a.mode);
            queue_entity(c, rec.entity_id);
        }
    }
}

void attach_component_system_destroy_components(const entity_component_system* record, const u16* ids,
                                                u64 count) {
    attach_context* c = context_of(record);
    if (c == nullptr || count == 0) return;
    u8* gone = c->gone.data();
    for (u64 i = 0; i < count; ++i)
        if (ids[i] < c->capacity) gone[ids[i]] = 1;
    bool removed = false;
    for (u32 i = 0; i < c->entries.size();) {
        const attach_entry& e = c->entries[i];
        if (gone[e.entity] || (e.parent < c->capacity && gone[e.parent])) {
            remove_entry(c, i); // the moved entry is examined in turn
            removed = true;
        } else {
            ++i;
        }
    }
    if (removed) rebuild_bone_entries(c);
    for (u64 i = 0; i < count; ++i)
        if (ids[i] < c->capacity) gone[ids[i]] = 0;
}

void attach_on_relation_changed(u16 entity, u16, i32 kind, void* user) {
    attach_context* c = (attach_context*)user;
    if (c == nullptr || (kind != 1 && kind != 2)) return;
    queue_entity(c, entity);
}

void attach_update(const entity_component_system* record, f64) {
    attach_context* c = context_of(record);
    if (c == nullptr) return;
    // Fetched every update: the neighbours own these arrays.
    const world_matrix* local = local_matrices(c);
    const world_matrix* bones = anim2d_model_matrices(c);
    c->low = NO_RANGE_LOW;
    c->high = 0;
    if (is_linked(c->transform)) {
        u64 changed_count = 0;
        const u16* changed = transform_component_system_get_changed(
            (transform_component_system*)&c->transform, &changed_count);
        // Most listed entities were already reached through an ancestor: test before calling.
        const u8* done = c->done.data();
        const u8 stamp = c->done_stamp;
        for (u64 i = 0; changed != nullptr && i < changed_count; ++i)
            if (changed[i] < c->capacity && done[changed[i]] != stamp) refresh(c, changed[i], local, bones);
    }
    for (u16 e : c->relation_queue) {
        refresh(c, e, local, bones);
        c->queued[e] = 0;
    }
    c->relation_queue.clear();
    for (u32 index : c->bone_entries)
        refresh(c, c->entries[index].entity, local, bones);
    if (c->low <= c->high && g_render_api.render_render_thread_write_buffer != nullptr &&
        c->transform_ssbo != 0) {
        g_render_api.render_render_thread_write_buffer(c->thread, c->transform_ssbo, &c->world[c->low],
                                                       ((u64)c->high - c->low + 1) * 64, (u64)c->low * 64);
        c->uploads++;
    }
    if (c->low <= c->high) c->changes.mark(c->low, c->high);
    c->changes.close();
    // A new stamp marks the next update's ids, so the marks need no clearing each frame; the array
    // is cleared only when the stamps run out.
    if (++c->done_stamp == 0) {
        std::memset(c->done.data(), 0, c->done.size());
        c->done_stamp = 1;
    }
    draw_bones(c);
}
