/*
 * Keeps point and spot light records for entities that carry the light component keys and uploads
 * the visible point lights to a GPU buffer once per update. Creation borrows world matrices from
 * ATTACH_SYSTEM and loads flicker curves from the archive, sorted by hash. It also seeds a PCG
 * generator that gives each flickering light a random non-zero phase. Each update copies positions
 * out of the matrices and lets the visibility filter pick visible lights and shadow casters. It
 * then writes a zero record followed by the visible lights into light_ssbo.
 * light_component_system_dispatch_clusters then runs the light and cluster compute passes over
 * that upload count. Every public call looks the state up through the record's context and returns
 * early when it is gone.
 */
#include "orfl/media/entity_render/light.h"
#include "orfl/media/entity_render/render_buffer.h"

#include <algorithm>
#include <cstring>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "api/render_records.h"
#include "km_sys/compress.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "km_sys/text.h"
#include "media/render_resources.h"

namespace {

constexpr u64 PCG_MULTIPLIER = 0x5851f42d4c957f2dull;
constexpr u32 IDENTITY_CURVE_SHIFT = 16;
constexpr u32 IDENTITY_MODE_SHIFT = 26;
constexpr u32 SHADOW_MODE_MASK = 0x3F;
constexpr u32 LOW_HALF = 0xFFFF;

// When set, replaces crypto_get_rand64 as the seed of the next system created.
u64 (*g_seed_source)() = nullptr;

light_system_context* context_of(const void* record) {
    return record == nullptr ? nullptr
                             : (light_system_context*)((const entity_component_system*)record)->context;
}

// One output of the published generator (XSH-RR); the state then advances.
u32 pcg_next(light_system_context* c) {
    // The returned value comes from the old state. For example, a rotation of 0 returns the
    // xor-shifted word unchanged, and the mask keeps the left shift in range when the rotation is
    // 0.
    const u64 old = c->rng_state;
    c->rng_state = old * PCG_MULTIPLIER + c->rng_increment;
    const u32 shifted = (u32)(((old >> 18) ^ old) >> 27);
    const u32 rotation = (u32)(old >> 59);
    return (shifted >> rotation) | (shifted << ((32 - rotation) & 31));
}

// A phase of 0 would read as "no flicker".
u32 draw_phase(light_system_context* c) {
    for (;;) {
        // Only the low 16 bits are kept, since frame_word's upper half is reserved for the shadow
        // slot during an update.
        const u32 value = pcg_next(c) & LOW_HALF;
        if (value != 0) return value;
    }
}

// Index of the curve with this hash, or -1.
i64 find_curve(const light_system_context* c, u64 hash) {
    const light_flicker_record* first = c->curves.data;
    const light_flicker_record* last = first + c->curves.count;
    // Binary search, so the curves must already be sorted by hash, as light_flicker_sort leaves
    // them after loading.
    const light_flicker_record* at =
        std::lower_bound(first, last, hash, [](const light_flicker_record& r, u64 h) { return r.hash < h; });
    if (at == last || at->hash != hash) return -1;
    return at - first;
}

void translation_of(const light_system_context* c, u16 entity, f32* out) {
    // Elements 12 to 14 hold the translation, indexed directly by entity id with no bounds check
    // here.
    const f32* m = c->matrices[entity].m;
    out[0] = m[12];
    out[1] = m[13];
    out[2] = m[14];
}

void make_point_light(light_system_context* c, u16 entity, const point_light_component& data) {
    point_light_record light;
    std::memset((void*)&light, 0, sizeof(light));
    // Without attach matrices the position stays at the memset zero.
    if (c->matrices != nullptr) translation_of(c, entity, &light.x);
    light.intensity = data.intensity;
    light.gpu_x = light.x;
    light.gpu_y = light.y;
    light.gpu_z = light.z;
    light.gpu_intensity = light.intensity;
    light.radius = data.radius;
    light.created_radius = data.radius;
    // Low 16 bits hold the entity id, bits 16 to 25 the curve index and bits 26 to 31 the shadow
    // mode. For example, entity 7, curve 3 and mode 2 give 7 | 3 << 16 | 2 << 26. Lookups
    // elsewhere match only the low 16 bits.
    light.id_word = (u32)entity | ((data.shadow_mode & SHADOW_MODE_MASK) << IDENTITY_MODE_SHIFT);
    light.enabled = 1;
    // A zero hash, no loaded curves or an unknown hash leave the light without flicker: curve bits
    // and phase stay 0.
    if (data.flicker_hash != 0 && c->curves.count != 0) {
        const i64 index = find_curve(c, data.flicker_hash);
        if (index >= (i64)LIGHT_FLICKER_ADDRESSABLE) {
            // Ten bits hold the index; a larger one would spill into the shadow mode.
            char name[sizeof(c->curves.data[index].name) + 1];
            // The stored name may fill its field without a terminator, so a terminated copy is
            // printed.
            std::memcpy(name, c->curves.data[index].name, sizeof(name) - 1);
            name[sizeof(name) - 1] = 0;
            sys_printf("light: curve %s is number %li of the sorted curves, past the %u a light can "
                       "address; entity %u gets no flicker\n",
                       name, index, LIGHT_FLICKER_ADDRESSABLE, (u32)entity);
        } else if (index >= 0) {
            light.id_word |= (u32)index << IDENTITY_CURVE_SHIFT;
            light.frame_word = draw_phase(c);
        }
    }
    // Every entry adds a record, so two point light entries for one entity give two records.
    // Lookups find the first, and destroy removes both.
    core_array_push(&c->points, light);
}

void make_spot_light(light_system_context* c, u16 entity, const f32* values) {
    spot_light_record spot;
    std::memset((void*)&spot, 0, sizeof(spot));
    if (c->matrices != nullptr) translation_of(c, entity, &spot.x);
    spot.intensity = 1.0f;
    // Unlike point lights, the entity id is stored whole and no shadow mode or flicker is packed
    // with it.
    spot.entity = entity;
    spot.radius0 = values[0];
    spot.radius1 = values[1];
    spot.value2 = values[2];
    core_array_push(&c->spots, spot);
}

const u16 k_light_keys[] = {POINT_LIGHT_KEY, SPOT_LIGHT_KEY};

const u16* light_component_types(const entity_component_system*, u64* count) {
    *count = 2;
    // Point and spot keys, in that order.
    return k_light_keys;
}

void light_create_components(const entity_component_system* record, const component_create_record* records,
                             u64 count) {
    light_system_context* c = context_of(record);
    // Records with null entries and entries with null data are skipped one by one, not the whole
    // batch.
    if (c == nullptr || records == nullptr) return;
    for (u64 r = 0; r < count; ++r) {
        const component_create_record& create = records[r];
        if (create.entries == nullptr) continue;
        for (u16 k = 0; k < create.entry_count; ++k) {
            const component_entry& e = create.entries[k];
            // Entries shorter than their value are not lights.
            if (e.data == nullptr) continue;
            if (e.component_key == POINT_LIGHT_KEY && e.size >= sizeof(point_light_component)) {
                point_light_component data;
                std::memcpy(&data, e.data, sizeof(data));
                make_point_light(c, create.entity_id, data);
            } else if (e.component_key == SPOT_LIGHT_KEY && e.size >= 3 * sizeof(f32)) {
                f32 values[3];
                std::memcpy(values, e.data, sizeof(values));
                make_spot_light(c, create.entity_id, values);
            }
        }
    }
}

// Removal moves the last record into the freed place, which is examined next.
template <class T, class Match> void remove_matching(core_array<T>* lights, Match match) {
    // Swap removal changes order. For example, removing id 5 from [5, 5, 9] moves the second 5 to
    // the front, tests it again and removes it, leaving [9].
    u32 i = 0;
    while (i < lights->count) {
        if (match(lights->data[i])) {
            lights->data[i] = lights->data[lights->count - 1];
            lights->count--;
        } else {
            ++i;
        }
    }
}

void light_destroy_components(const entity_component_system* record, const u16* ids, u64 count) {
    light_system_context* c = context_of(record);
    if (c == nullptr || ids == nullptr) return;
    for (u64 i = 0; i < count; ++i) {
        const u16 id = ids[i];
        // Removes every record of each id, point lights first, then spots.
        remove_matching(&c->points,
                        [id](const point_light_record& l) { return (l.id_word & LOW_HALF) == id; });
    }
    for (u64 i = 0; i < count; ++i) {
        const u16 id = ids[i];
        remove_matching(&c->spots, [id](const spot_light_record& l) { return (l.entity & LOW_HALF) == id; });
    }
}

void light_set_enabled(const entity_component_system* record, const u16* ids, u64 count, u64,
                       const u8* flag) {
    light_system_context* c = context_of(record);
    if (c == nullptr || ids == nullptr || flag == nullptr) return;
    // Any non-zero flag enables. Only point lights are touched; spots carry no enabled field here,
    // and the fourth argument is ignored.
    const u32 enabled = *flag != 0 ? 1 : 0;
    for (u64 i = 0; i < count; ++i) {
        for (u32 l = 0; l < c->points.count; ++l) {
            if ((c->points.data[l].id_word & LOW_HALF) == ids[i]) c->points.data[l].enabled = enabled;
        }
    }
}

void light_update(const entity_component_system* record, f64) {
    light_system_context* c = context_of(record);
    if (c == nullptr) return;
    for (u32 i = 0; i < c->points.count; ++i) {
        point_light_record& light = c->points.data[i];
        if (c->matrices != nullptr) translation_of(c, (u16)(light.id_word & LOW_HALF), &light.x);
        // The gpu_ copies are what the upload carries. Intensity set between updates reaches the
        // GPU only here.
        light.gpu_x = light.x;
        light.gpu_y = light.y;
        light.gpu_z = light.z;
        light.gpu_intensity = light.intensity;
    }

    // Without a filter nothing takes part.
    u32 visible_count = 0, shadow_count = 0;
    if (c->filter != nullptr) {
        light_visibility_query query;
        std::memset((void*)&query, 0, sizeof(query));
        query.state = (light_collector_state*)c->filter_user;
        query.point_lights = c->points.data;
        query.point_light_count = c->points.count;
        query.spot_lights = c->spots.data;
        query.spot_light_count = c->spots.count;
        query.visible = c->visible.data;
        // The visible and shadow lists were sized at creation (point capacity and shadow
        // capacity), and the filter is told those sizes as its capacities.
        query.visible_capacity = c->visible.count;
        query.visible_count = &visible_count;
        query.casters = c->shadow.data;
        query.caster_layers = c->shadow_weights.data;
        query.caster_capacity = c->shadow.count;
        query.caster_count = &shadow_count;
        c->filter(&query);
    }
    // The lists hold what they were sized to, and light_ssbo the zero record plus what fits.
    u64 fits = c->light_ssbo_size / sizeof(point_light_record);
    // One record's worth is kept for the zero record at index 0. For example, a buffer of 5
    // records leaves room for 4 visible lights.
    fits = fits == 0 ? 0 : fits - 1;
    if (visible_count > c->visible.count) visible_count = c->visible.count;
    if (visible_count > fits) visible_count = (u32)fits;
    if (shadow_count > c->shadow.count) shadow_count = c->shadow.count;

    u32 slot = 0;
    for (u32 k = 0; k < shadow_count; ++k) {
        const u16 index = c->shadow.data[k];
        // An entry past the lights marks nothing, yet its slots stay taken: the later lights keep
        // the slots the filter gave them.
        if (index < c->points.count) {
            u32& word = c->points.data[index].frame_word;
            // Stores slot + 1, so 0 means no shadow. For example, weights 2, 1 and 3 give the
            // three casters slots 1, 3 and 4. The phase in the low half is kept.
            word = (word & LOW_HALF) | ((slot + 1) << 16);
        }
        slot += c->shadow_weights.data[k];
    }

    core_array_resize(&c->staging, visible_count + 1);
    // Record 0 is all zero. The upload's visible lights start at index 1.
    std::memset((void*)c->staging.data, 0, sizeof(point_light_record));
    u32 n = 0;
    for (u32 k = 0; k < visible_count; ++k) {
        const u16 index = c->visible.data[k];
        // Indices past the point list are dropped, so n can be smaller than visible_count. The
        // upload always holds at least the zero record.
        if (index >= c->points.count) continue;
        c->staging.data[++n] = c->points.data[index];
    }
    c->upload_count = n + 1;
    if (c->light_ssbo != 0) {
        // The staged copies still carry the shadow slots; the live records are cleared after the
        // write.
        g_render_api.render_render_thread_write_buffer(c->thread, c->light_ssbo, c->staging.data,
                                                       (u64)c->upload_count * sizeof(point_light_record), 0);
    }

    for (u32 k = 0; k < shadow_count; ++k) {
        const u16 index = c->shadow.data[k];
        // Clearing the slots here means a light that stops casting next frame uploads with 0 in
        // the upper half.
        if (index < c->points.count) c->points.data[index].frame_word &= LOW_HALF;
    }
}

render_pipeline* find_pipeline(render_thread* thread, const char* name) {
    if (g_render_api.render_render_thread_get_pipeline == nullptr) return nullptr;
    // Pipelines are looked up by the km_hash of the name's bytes, without the terminator.
    return g_render_api.render_render_thread_get_pipeline(thread, km_hash(name, std::strlen(name)));
}

u64 create_texture(render_thread* thread, u32 type, u32 width, u32 height, u32 depth) {
    // A 0 handle is what destroy skips, so a missing API entry just leaves the texture absent.
    if (g_render_api.render_render_thread_create_texture == nullptr) return 0;
    render_texture_desc desc;
    std::memset((void*)&desc, 0, sizeof(desc));
    desc.usage = 1;
    desc.format = 48;
    desc.type = type;
    desc.width = width;
    desc.height = height;
    desc.depth = depth;
    desc.counts[0] = 1;
    desc.counts[1] = 0;
    return g_render_api.render_render_thread_create_texture(thread, &desc);
}

void load_flicker_curves(light_system_context* c, ozk_archive* archive) {
    auto index = g_ozk_api.ozk_archive_index_directory;
    if (index == nullptr || archive == nullptr) return;
    // The first call, with no buffer, only counts the files. The second fills at most the sized
    // count, and the result is clamped again in case it differs.
    const u64 files = index(archive, LIGHT_FLICKER_DIRECTORY, LIGHT_FLICKER_FILE_KIND, nullptr, 0);
    if (files == 0) return;
    core_array<archive_index_entry> entries{};
    core_array_resize(&entries, (u32)std::min<u64>(files, 0xFFFFFFFFull));
    std::memset((void*)entries.data, 0, (u64)entries.count * sizeof(archive_index_entry));
    const u64 filled =
        index(archive, LIGHT_FLICKER_DIRECTORY, LIGHT_FLICKER_FILE_KIND, entries.data, entries.count);
    const u64 usable = std::min<u64>(filled, entries.count);
    for (u64 i = 0; i < usable; ++i) {
        const archive_index_entry& e = entries.data[i];
        light_flicker_read(&c->curves, e.data, e.size, e.path);
    }
    array_free(&entries);
    // Sorting after every file is read is what find_curve's binary search depends on. It must
    // happen before any component is created.
    light_flicker_sort(&c->curves);
}

// The curves' shader entries are the buffer's first content.
void build_flicker_buffer(light_system_context* c) {
    // Entry i of the buffer matches curve index i, which is the index packed into a light's
    // id_word. With no curves, both the size and the data size passed are 0.
    const u64 size = (u64)c->curves.count * sizeof(light_flicker_entry);
    core_array<light_flicker_entry> entries{};
    core_array_resize(&entries, c->curves.count);
    for (u32 i = 0; i < c->curves.count; ++i)
        entries.data[i] = light_flicker_entry_of(c->curves.data[i]);
    c->flicker_ssbo = render_buffer_create(c->thread, 5, 1, size, 0, entries.data, size);
    array_free(&entries);
}

} // namespace

void light_component_system_set_seed_source(u64 (*source)()) {
    g_seed_source = source;
}

void light_component_system_create(const light_component_system_init* init, entity_component_system* out) {
    light_system_context* c = (light_system_context*)core_alloc(sizeof(light_system_context));
    std::memset((void*)c, 0, sizeof(*c));
    c->thread = init->thread;
    // Ids and list indices are 16 bits wide.
    c->point_capacity = (u16)std::min<u64>(init->point_light_capacity, 0xFFFF);
    c->spot_capacity = (u16)std::min<u64>(init->spot_light_capacity, 0xFFFF);
    c->lights_per_group = init->lights_per_group;
    c->cluster_width = init->cluster_width;
    c->cluster_height = init->cluster_height;
    c->cluster_depth = init->cluster_depth;

    if (init->light_pipeline != nullptr) c->light_pipeline = find_pipeline(c->thread, init->light_pipeline);
    c->cluster_pipeline = find_pipeline(c->thread, "light_cluster");

    core_array_resize(&c->visible, c->point_capacity);
    // The weights list is kept the same length as the caster list, one slot count per caster.
    core_array_resize(&c->shadow, std::min<u32>(init->shadow_capacity, 0xFFFF));
    core_array_resize(&c->shadow_weights, c->shadow.count);

    // For example, 100 point and 10 spot capacity give (10 + 200) * 32 = 6720 bytes.
    c->light_ssbo_size = ((u64)c->spot_capacity + 2 * (u64)c->point_capacity) * 32;
    c->light_ssbo = render_buffer_create(c->thread, 5, 4, c->light_ssbo_size, 0);
    c->cluster_image = create_texture(c->thread, 6, c->cluster_width, c->cluster_height, c->cluster_depth);
    c->haze_image = create_texture(c->thread, 4, c->cluster_width, c->cluster_height, 1);

    // Without ATTACH the lights stay at the origin.
    if (init->manager != nullptr && g_entity_api.entity_entity_manager_try_get_system != nullptr) {
        hashed_name name;
        hashed_name_init(&name, "ATTACH_SYSTEM");
        entity_component_system attach;
        std::memset((void*)&attach, 0, sizeof(attach));
        if (g_entity_api.entity_entity_manager_try_get_system(init->manager, &name, &attach) &&
            attach.context != nullptr) {
            c->matrices = attach_component_system_get_world_matrices((attach_component_system*)&attach);
        }
    }

    // The published seeding with sequence 0.
    const u64 seed = g_seed_source != nullptr ? g_seed_source() : crypto_get_rand64();
    c->rng_increment = 1;
    // With increment 1, this equals the two-step seeding: start at 0, step, add the seed, step
    // again.
    c->rng_state = seed * PCG_MULTIPLIER + (PCG_MULTIPLIER + 1);

    load_flicker_curves(c, init->archive);
    // Built after loading so the buffer reflects the sorted curves.
    build_flicker_buffer(c);

    // The callbacks are set after the record is initialized, so the init cannot overwrite them.
    component_system_record_init(out, "LIGHT_SYSTEM");
    out->context = c;
    out->get_component_types = light_component_types;
    out->update = light_update;
    out->create_components = light_create_components;
    out->destroy_components = light_destroy_components;
    out->set_enabled = light_set_enabled;
}

void light_component_system_destroy(entity_component_system* record) {
    light_system_context* c = context_of(record);
    if (c == nullptr) return;
    render_thread* thread = c->thread;
    if (g_render_api.render_render_thread_destroy_buffer != nullptr) {
        if (c->light_ssbo != 0) g_render_api.render_render_thread_destroy_buffer(thread, c->light_ssbo);
    }
    if (g_render_api.render_render_thread_destroy_texture != nullptr) {
        if (c->cluster_image != 0)
            g_render_api.render_render_thread_destroy_texture(thread, c->cluster_image);
        if (c->haze_image != 0) g_render_api.render_render_thread_destroy_texture(thread, c->haze_image);
    }
    if (g_render_api.render_render_thread_destroy_buffer != nullptr) {
        if (c->flicker_ssbo != 0) g_render_api.render_render_thread_destroy_buffer(thread, c->flicker_ssbo);
    }
    array_free(&c->curves);
    array_free(&c->visible);
    array_free(&c->shadow);
    array_free(&c->shadow_weights);
    array_free(&c->staging);
    array_free(&c->spots);
    array_free(&c->points);
    core_release(c, sizeof(*c));
    // With the context cleared, every later call through this record returns at its null check.
    record->context = nullptr;
}

void light_component_system_request_required_resources(const entity_component_system* record,
                                                       render_resource_requests* requests) {
    light_system_context* c = context_of(record);
    if (c == nullptr) return;
    render_resource_requests_add_buffer(requests, "light_ssbo", c->light_ssbo);
    render_resource_requests_add_image(requests, "light_cluster_image", c->cluster_image, 0);
    render_resource_requests_add_image(requests, "light_cluster_haze_image", c->haze_image, 0);
    render_resource_requests_add_buffer(requests, "light_flicker_ssbo", c->flicker_ssbo);
}

bool light_component_system_has_light(light_component_system* system, u16 entity) {
    light_system_context* c = context_of(system);
    if (c == nullptr) return false;
    for (u32 i = 0; i < c->points.count; ++i)
        if ((c->points.data[i].id_word & LOW_HALF) == entity) return true;
    for (u32 i = 0; i < c->spots.count; ++i)
        if ((c->spots.data[i].entity & LOW_HALF) == entity) return true;
    return false;
}

void light_component_system_set_visibility_filter(light_component_system* system, void* user,
                                                  light_visibility_filter filter) {
    light_system_context* c = context_of(system);
    if (c == nullptr) return;
    c->filter_user = user;
    c->filter = filter;
}

void light_component_system_dispatch_clusters(light_component_system* system) {
    light_system_context* c = context_of(system);
    if (c == nullptr) return;
    const render_api& r = g_render_api;
    if (r.render_render_thread_set_pipeline == nullptr || r.render_render_thread_write_constants == nullptr ||
        r.render_render_thread_dispatch == nullptr ||
        r.render_render_thread_insert_write_read_barrier == nullptr)
        return;
    // The upload count includes the zero record, so it is always at least 1 after an update.
    const u32 constant = c->upload_count;
    // A missing pipeline skips its pass.
    if (c->light_pipeline != nullptr) {
        const u32 group = c->lights_per_group != 0 ? c->lights_per_group : 1;
        r.render_render_thread_set_pipeline(c->thread, c->light_pipeline, 0);
        r.render_render_thread_write_constants(c->thread, c->light_pipeline, 4, &constant, sizeof(constant),
                                               0);
        // Rounds up. For example, 10 records with 4 per group dispatch 3 groups, and a
        // lights_per_group of 0 counts as 1.
        r.render_render_thread_dispatch(c->thread, (constant + group - 1) / group, 1, 1);
    }
    // The barrier sits between the two passes and is inserted even when the light pass was
    // skipped.
    r.render_render_thread_insert_write_read_barrier(c->thread, 4, 4);
    if (c->cluster_pipeline != nullptr) {
        r.render_render_thread_set_pipeline(c->thread, c->cluster_pipeline, 0);
        r.render_render_thread_write_constants(c->thread, c->cluster_pipeline, 4, &constant, sizeof(constant),
                                               0);
        // Integer division: a cluster width of 30 dispatches 3 groups across.
        r.render_render_thread_dispatch(c->thread, c->cluster_width / 8, c->cluster_height / 8, 1);
    }
}

void light_component_system_set_radius(light_component_system* system, u16 entity, f32 a, f32 b) {
    light_system_context* c = context_of(system);
    if (c == nullptr) return;
    for (u32 i = 0; i < c->points.count; ++i) {
        // Only the first matching record changes, and point lights are searched before spots. A
        // point light takes only `a`, and its created_radius stays as it was.
        if ((c->points.data[i].id_word & LOW_HALF) == entity) {
            c->points.data[i].radius = a;
            return;
        }
    }
    for (u32 i = 0; i < c->spots.count; ++i) {
        if ((c->spots.data[i].entity & LOW_HALF) == entity) {
            c->spots.data[i].radius0 = a;
            c->spots.data[i].radius1 = b;
            return;
        }
    }
}

void light_component_system_set_intensity(light_component_system* system, u16 entity, f32 value) {
    light_system_context* c = context_of(system);
    if (c == nullptr) return;
    for (u32 i = 0; i < c->points.count; ++i) {
        if ((c->points.data[i].id_word & LOW_HALF) == entity) {
            // Reaches the GPU copy at the next update.
            c->points.data[i].intensity = value;
            return;
        }
    }
    for (u32 i = 0; i < c->spots.count; ++i) {
        if ((c->spots.data[i].entity & LOW_HALF) == entity) {
            c->spots.data[i].intensity = value;
            return;
        }
    }
}
