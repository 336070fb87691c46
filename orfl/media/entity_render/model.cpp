/*
 * Gives entities models by name hash and turns the visible ones into indirect draw commands.
 * set_model finds a model by binary search in the context's sorted list, moves the reference count
 * from the old model to the new one and marks the entity in the change log. Each update asks the
 * visibility filter for per-view id lists, or takes every slot when there is no filter. It groups
 * the commands by base pipeline, stores each view × base pipeline entry's offset and count, and
 * uploads them all at once. render then binds buffers and issues one indirect draw per non-empty
 * entry of a view, so it shows what the latest update wrote.
 */
#include "orfl/media/entity_render/model.h"
#include "orfl/media/entity_render/render_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "api/outside_api.h"
#include "core/core.h"
#include "km_sys/format.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "media/media_runtime.h"
#include "api/hashed_name.h"
#include "orfl/media/entity_render/model_files.h"
#include "orfl/media/entity_render/visibility.h"
#include "api/debug_menu.h"

namespace {

// The single key returned by get_component_types; create_components ignores entries of any other
// key.
const u16 k_component_types[] = {MODEL_KEY};

// After destroy the context is null, so every entry point that goes through here returns early on
// a destroyed record.
model_system_context* context_of(const void* record) {
    return record != nullptr ? (model_system_context*)((const entity_component_system*)record)->context
                             : nullptr;
}

// A model that is in the archive now; entries of vanished models keep only their name.
bool is_live(const model_object* m) {
    return m != nullptr && m->model != nullptr;
}

// Needs c->models sorted ascending by name_hash. A vanished model is still found here; callers
// test is_live themselves.
model_object* find_model(model_system_context* c, u64 hash) {
    auto it = std::lower_bound(c->models.begin(), c->models.end(), hash,
                               [](const model_object& m, u64 h) { return m.name_hash < h; });
    return it != c->models.end() && it->name_hash == hash ? &*it : nullptr;
}

// A hash of 0 means no pipeline, as model_world_pipeline_table writes for a null name, so the scan
// is skipped. It is also skipped when the render API has no name-hash getter. The first pipeline
// whose hash matches wins.
render_pipeline* find_pipeline(const gfx_context* gfx, u64 name_hash) {
    if (name_hash == 0 || gfx == nullptr || g_render_api.render_pipeline_get_name_hash == nullptr)
        return nullptr;
    for (u64 i = 0; i < gfx->pipeline_count; ++i) {
        render_pipeline* p = gfx->pipelines[i];
        if (p != nullptr && g_render_api.render_pipeline_get_name_hash(p) == name_hash) return p;
    }
    return nullptr;
}

// The label drops a leading "pipeline", so "pipeline_model_static" shows as "_model_static". The
// switch points into enabled_pipelines, which update reads each frame to decide whether a base
// pipeline is drawn.
void add_debug_item(model_system_context* c, debug_menu_context* menu, render_pipeline* pipeline, u64 base) {
    const char* name = g_render_api.render_pipeline_get_name != nullptr
                           ? g_render_api.render_pipeline_get_name(pipeline)
                           : nullptr;
    if (name == nullptr) name = "";
    if (std::strncmp(name, "pipeline", 8) == 0) name += 8;
    char path[128];
    sys_snprintf(path, sizeof(path), "Media/Model Component System/Pipelines/%s", name);
    debug_menu_add_bool_item(menu, path, "Draw the models of this pipeline", &c->enabled_pipelines[base]);
}

// Every base pipeline starts enabled. With no base pipeline list the count is 0, so no entries are
// made and update and render draw nothing.
void init_context(model_system_context* c, const model_system_config* config) {
    c->gfx = config->gfx;
    c->thread = config->gfx != nullptr ? config->gfx->thread : nullptr;
    c->archive = config->archive;
    c->capacity = config->capacity;
    c->view_count = config->view_count;
    c->base_pipeline_count = config->base_pipelines != nullptr ? config->base_pipeline_count : 0;
    if (config->texture_system != nullptr) c->texture_system = *config->texture_system;
    c->enabled_pipelines.assign(c->base_pipeline_count, 1);
    c->base_pipelines.assign(config->base_pipelines, config->base_pipelines + c->base_pipeline_count);

    // Entries are view-major: with 13 base pipelines, view 2's base pipeline 4 is entry 2 × 13 + 4
    // = 30. model_world_pipeline_table and update use the same layout.
    c->entries.resize(c->view_count * c->base_pipeline_count);
    for (u64 v = 0; v < c->view_count; ++v) {
        for (u64 b = 0; b < c->base_pipeline_count; ++b) {
            const u64 index = v * c->base_pipeline_count + b;
            // A table shorter than views × base pipelines draws nothing where it has no value.
            const u64 wanted = config->view_pipelines != nullptr && index < config->view_pipeline_count
                                   ? config->view_pipelines[index]
                                   : 0;
            model_pipeline_entry& e = c->entries[index];
            e.layout_group = MODEL_NO_GROUP;
            e.pipeline = find_pipeline(c->gfx, wanted);
        }
    }

    model_index_rebuild(c);
    // One slot per entity id below capacity; set_model and the other per-entity calls ignore
    // larger ids.
    c->slots.assign(c->capacity, model_entity_slot{nullptr, 0});
    c->indirect_buffer =
        render_buffer_create(c->thread, 7, 4, (u64)MODEL_MAX_COMMANDS * MODEL_COMMAND_SIZE, 0);
    // Written before every upload, so never cleared.
    c->commands.reset(new model_draw_command[MODEL_MAX_COMMANDS]);
}

// The menu keeps the switches' addresses: they are added once the context is complete.
void add_debug_items(model_system_context* c, debug_menu_context* menu) {
    // Only view 0's entries decide which switches appear. A base pipeline with no view-0 pipeline
    // gets no switch but stays enabled.
    if (menu == nullptr) return;
    for (u64 b = 0; b < c->base_pipeline_count && b < c->entries.size(); ++b)
        if (c->entries[b].pipeline != nullptr) add_debug_item(c, menu, c->entries[b].pipeline, b);
}

// A refused model leaves the slot as it was, including any model it had before.
void set_model(model_system_context* c, u64 hash, u16 entity) {
    if (entity >= c->slots.size()) return;
    model_object* m = find_model(c, hash);
    if (!is_live(m) || m->base_pipeline == MODEL_NO_PIPELINE) {
        c->refused_set_models++;
        KM_LOG("MEDIA", "MEDIA", "models: entity %u gets no model: %s %016lx\n", (u32)entity,
               m == nullptr ? "no model is named"
                            : (is_live(m) ? "no base pipeline for" : "missing from the archive:"),
               (unsigned long)hash);
        return;
    }
    if (g_entity_api.texture_component_system_set_texture_hashes != nullptr) {
        u64 textures[MODELBLOB_MESH_TEXTURE_SLOTS];
        std::memcpy(textures, m->mesh + MODELBLOB_MESH_TEXTURES, sizeof(textures));
        // The mesh's texture count is clamped to the number of slots copied above, so no more
        // hashes are passed than were read.
        const u16 count = std::min<u16>(modelblob_read<u16>(m->mesh, MODELBLOB_MESH_TEXTURE_COUNT),
                                        MODELBLOB_MESH_TEXTURE_SLOTS);
        g_entity_api.texture_component_system_set_texture_hashes(&c->texture_system, textures, count, 0,
                                                                 entity);
    }
    model_entity_slot& slot = c->slots[entity];
    // Setting the model an entity already has gives the count back before taking it again, so the
    // total is unchanged.
    c->changes.mark(entity, entity);
    // The model it had loses this entity, so the counts stay true when a model is replaced.
    if (slot.model != nullptr && slot.model->reference_count != 0) slot.model->reference_count--;
    m->reference_count++;
    slot.model = m;
    slot.enabled = 1;
}

} // namespace

// Fills the base pipeline hashes and the views × base pipelines table that init_context reads.
// Views 0–15 get the shadow pipeline, 16 the high-resolution shadow one, 17 the base pipeline
// itself, 18 the preview one and the rest the select one. Null names hash to 0 and find no
// pipeline, so the vegetation and alphablend rows are drawn only in view 17.
void model_world_pipeline_table(u64 bases[MODEL_WORLD_BASE_PIPELINES],
                                u64 views[MODEL_WORLD_VIEWS * MODEL_WORLD_BASE_PIPELINES]) {
    struct row {
        const char* base;
        const char* shadow;
        const char* shadow_hires;
        const char* preview;
        const char* select;
    };
    static const row k_rows[MODEL_WORLD_BASE_PIPELINES] = {
        {"model_static", "model_static_shadow", "model_static_shadow_hires", "model_static_preview",
         "model_static_select"},
        {"model_static_nocull", "model_static_shadow", "model_static_shadow_hires",
         "model_static_nocull_preview", "model_static_nocull_select"},
        {"model_skinned", "model_skinned_shadow", "model_skinned_shadow_hires", "model_skinned_preview",
         "model_skinned_select"},
        {"model_skinned_nocull", "model_skinned_shadow", "model_skinned_shadow_hires",
         "model_skinned_nocull_preview", "model_skinned_nocull_select"},
        {"model_static_colormask", "model_static_shadow", "model_static_shadow_hires", "model_static_preview",
         "model_static_colormask_select"},
        {"model_static_colormask_nocull", "model_static_shadow", "model_static_shadow_hires",
         "model_static_nocull_preview", "model_static_colormask_nocull_select"},
        {"model_skinned_colormask", "model_skinned_shadow", "model_skinned_shadow_hires",
         "model_skinned_preview", "model_skinned_colormask_select"},
        {"model_skinned_colormask_nocull", "model_skinned_shadow", "model_skinned_shadow_hires",
         "model_skinned_nocull_preview", "model_skinned_colormask_nocull_select"},
        {"model_static_overworld_border", "model_static_shadow", "model_static_shadow_hires",
         "model_static_preview", "model_static_select"},
        {"model_skinned_vegetation", nullptr, nullptr, nullptr, nullptr},
        {"model_static_vegetation", nullptr, nullptr, nullptr, nullptr},
        {"model_skinned_alphablend", nullptr, nullptr, nullptr, nullptr},
        {"model_static_alphablend", nullptr, nullptr, nullptr, nullptr},
    };
    auto hash = [](const char* name) { return name != nullptr ? km_hash(name, std::strlen(name)) : 0; };
    for (u32 b = 0; b < MODEL_WORLD_BASE_PIPELINES; ++b) {
        const row& r = k_rows[b];
        bases[b] = hash(r.base);
        for (u32 v = 0; v < MODEL_WORLD_VIEWS; ++v) {
            const char* name = v < 16    ? r.shadow
                               : v == 16 ? r.shadow_hires
                               : v == 17 ? r.base
                               : v == 18 ? r.preview
                                         : r.select;
            views[v * MODEL_WORLD_BASE_PIPELINES + b] = hash(name);
        }
    }
}

// A null config zeroes the record, which leaves it with no callbacks. The callbacks are installed
// only after the context was filled without failing.
void model_component_system_create(const model_system_config* config, entity_component_system* out) {
    if (config == nullptr) {
        std::memset((void*)out, 0, sizeof(*out));
        return;
    }
    model_system_context* c = component_system_record_create<model_system_context>(out, "MODEL_SYSTEM");
    if (c == nullptr) return;
    if (!component_system_try_fill(
            "MODEL_SYSTEM", [&] { init_context(c, config); }, model_component_system_destroy, out))
        return;
    add_debug_items(c, config->debug_menu);
    out->get_component_types = model_component_system_get_component_types;
    out->update = model_component_system_update;
    out->create_components = model_component_system_create_components;
    out->destroy_components = model_component_system_destroy_components;
    out->set_enabled = model_component_system_set_enabled;
}

// Zero buffer handles are skipped. The context is destroyed in place and released by size because
// it lives in core-allocated memory. Clearing the record's pointer makes a second destroy return
// at once.
void model_component_system_destroy(entity_component_system* record) {
    model_system_context* c = context_of(record);
    if (c == nullptr) return;
    if (g_render_api.render_render_thread_destroy_buffer != nullptr) {
        for (u64 handle : {c->vertex_buffer, c->index_buffer, c->indirect_buffer})
            if (handle != 0) g_render_api.render_render_thread_destroy_buffer(c->thread, handle);
    }
    c->~model_system_context();
    core_release(c, sizeof(model_system_context));
    record->context = nullptr;
}

const u16* model_component_system_get_component_types(const entity_component_system*, u64* out_count) {
    *out_count = 1;
    return k_component_types;
}

void model_component_system_update(const entity_component_system* record, f64) {
    model_system_context* c = context_of(record);
    if (c == nullptr) return;
    // With no filter, views stays null and each view draws every slot that holds a model, in id
    // order.
    model_draw_list* views = nullptr;
    u64 view_records = 0;
    if (c->filter != nullptr) {
        model_visibility_query query{(model_collector_state*)c->filter_user, &views, &view_records};
        c->filter(&query);
        // A filter may hand fewer records than views; no more than the views are read.
        if (views == nullptr) view_records = 0;
    }

    // View by view: the view's commands are gathered in list order with their base pipeline, then
    // placed base pipeline by base pipeline, one run per entry. Commands past the 65535th are
    // dropped, so once the array is full no further view is gathered.
    u32 written = 0;
    model_draw_command* commands = c->commands.get();
    const u64 base_count = c->base_pipeline_count;
    const u64 slot_count = c->slots.size();
    const model_entity_slot* slots = c->slots.data();
    // Per base pipeline command counts of the current view. Base pipelines are stored in a u8, so
    // 256 counters cover every value.
    u32 counts[256];
    for (u64 v = 0; v < c->view_count; ++v) {
        model_pipeline_entry* entries = c->entries.data() + v * base_count;
        // Commands still free in the shared array. Once it reaches 0, later views gather nothing
        // and their entries get zero counts.
        const u32 room = MODEL_MAX_COMMANDS - written;
        // Base pipelines drawn in this view; 0xFF (no base pipeline) never is.
        u8 usable[256] = {};
        for (u64 b = 0; b < base_count && b < MODEL_NO_PIPELINE; ++b)
            usable[b] = c->enabled_pipelines[b] != 0 && entries[b].pipeline != nullptr;
        std::memset(counts, 0, sizeof(u32) * std::min<u64>(base_count, 256));

        // An upper bound on what this view can gather: the sum of its list lengths, or every slot
        // when there is no filter. It stays 0 for a view the filter gave no record for.
        u64 most = 0;
        if (room != 0 && c->filter != nullptr && v < view_records) {
            for (u64 l = 0; l < views[v].list_count; ++l)
                most += views[v].lists != nullptr && views[v].lengths != nullptr ? views[v].lengths[l] : 0;
        } else if (room != 0 && c->filter == nullptr) {
            most = slot_count;
        }
        // When the whole view fits, commands are gathered straight into place.
        const u32 view_start = written;
        // For example, with room 100 and most 150 the commands are gathered into c->pending and
        // copied later. With most 80 they are written at commands + view_start.
        const bool direct = most <= room;
        if (!direct && c->pending.size() < most) c->pending.resize(most);
        if (c->pending_base.size() < most) c->pending_base.resize(most);
        model_draw_command* pending = direct ? commands + view_start : c->pending.data();
        u8* pending_base = c->pending_base.data();
        u64 gathered = 0;
        u32 used_bases = 0;
        u8 last_base = 0;
        // Skips disabled slots, slots without a model and vanished models. Each base pipeline
        // keeps at most room commands; the total across base pipelines is clamped later.
        // used_bases counts the distinct base pipelines seen, and last_base is the only one when
        // that count is 1.
        auto take = [&](u16 id) {
            const model_entity_slot& slot = slots[id];
            const model_object* m = slot.model;
            if (slot.enabled == 0 || m == nullptr || m->model == nullptr) return;
            const u8 b = m->base_pipeline;
            if (usable[b] == 0 || counts[b] >= room) return;
            used_bases += counts[b]++ == 0;
            last_base = b;
            // The entity id goes in the fifth field, after index count, instance count 1, first
            // index and vertex offset.
            pending[gathered] = {m->index_count, 1, m->first_index, m->vertex_offset, id};
            pending_base[gathered++] = b;
        };
        if (most != 0 && c->filter != nullptr) {
            for (u64 l = 0; l < views[v].list_count; ++l) {
                const u16* ids = views[v].lists[l];
                const u64 length = views[v].lengths[l];
                // Null lists are skipped, and ids at or past the slot count are dropped before
                // take reads a slot.
                if (ids == nullptr) continue;
                for (u64 i = 0; i < length; ++i)
                    if (ids[i] < slot_count) take(ids[i]);
            }
        } else if (most != 0) {
            for (u64 id = 0; id < slot_count; ++id)
                if (slots[id].model != nullptr) take((u16)id);
        }

        // Each entry's run starts where the previous one ended.
        u32 starts[256];
        // For example, counts {3, 0, 5} with 10 already written give entries at 10 (3), 13 (0) and
        // 13 (5), and written becomes 18. When the array nears its end, a later entry's count is
        // cut to what is left, down to 0.
        for (u64 b = 0; b < base_count; ++b) {
            model_pipeline_entry& e = entries[b];
            const u32 wanted = b < 256 ? counts[b] : 0;
            const u32 n = std::min<u32>(wanted, MODEL_MAX_COMMANDS - written);
            e.first_command_offset = (u64)written * MODEL_COMMAND_SIZE;
            e.command_count = n;
            if (b < 256) {
                starts[b] = written;
                counts[b] = n;
            }
            written += n;
        }
        // Every other entry of the view is empty, so the one run starts at view_start, exactly
        // where direct gathering put it.
        if (used_bases == 1) {
            // One run: the gathered commands are already in order (and in place when direct).
            if (!direct)
                std::memcpy(commands + starts[last_base], pending,
                            (u64)counts[last_base] * MODEL_COMMAND_SIZE);
        } else if (used_bases > 1) {
            // When gathered in place the commands occupy their destination, and scattering them
            // there would overwrite ones not yet read, so they are copied out first.
            if (direct) {
                if (c->pending.size() < gathered) c->pending.resize(gathered);
                std::memcpy(c->pending.data(), pending, gathered * MODEL_COMMAND_SIZE);
                pending = c->pending.data();
            }
            // A stable scatter: each base pipeline's commands keep their gathering order. Once an
            // entry's clamped count runs out, its remaining commands are dropped.
            for (u64 k = 0; k < gathered; ++k) {
                const u8 b = pending_base[k];
                if (counts[b] != 0) {
                    commands[starts[b]++] = pending[k];
                    counts[b]--;
                }
            }
        }
    }
    // A single write from offset 0 covers every view's commands; nothing is uploaded when no view
    // wrote any.
    if (written != 0 && c->indirect_buffer != 0 && g_render_api.render_render_thread_write_buffer != nullptr)
        g_render_api.render_render_thread_write_buffer(c->thread, c->indirect_buffer, commands,
                                                       (u64)written * MODEL_COMMAND_SIZE, 0);
    // Called once per update, after the frame's gathering and upload.
    c->changes.close();
}

// The first 8 bytes of each MODEL entry are the model's name hash; shorter entries are skipped.
// Every MODEL entry calls set_model, so a record with two of them ends with the second.
void model_component_system_create_components(const entity_component_system* record,
                                              const component_create_record* records, u64 count) {
    model_system_context* c = context_of(record);
    if (c == nullptr || records == nullptr) return;
    for (u64 r = 0; r < count; ++r) {
        for (u16 k = 0; k < records[r].entry_count; ++k) {
            const component_entry& e = records[r].entries[k];
            if (e.component_key != MODEL_KEY || e.data == nullptr || e.size < 8) continue;
            u64 hash;
            std::memcpy(&hash, e.data, 8);
            set_model(c, hash, records[r].entity_id);
        }
    }
}

// Ids without a model are skipped, with no texture reset and no change mark. The slot is left
// disabled with no model, which set_model can fill again.
void model_component_system_destroy_components(const entity_component_system* record, const u16* ids,
                                               u64 count) {
    model_system_context* c = context_of(record);
    if (c == nullptr || ids == nullptr) return;
    for (u64 i = 0; i < count; ++i) {
        if (ids[i] >= c->slots.size()) continue;
        model_entity_slot& slot = c->slots[ids[i]];
        if (slot.model == nullptr) continue;
        if (g_entity_api.texture_component_system_reset_textures != nullptr)
            g_entity_api.texture_component_system_reset_textures(&c->texture_system, ids[i]);
        if (slot.model->reference_count != 0) slot.model->reference_count--;
        slot = {nullptr, 0};
        c->changes.mark(ids[i], ids[i]);
    }
}

// A single flag, its first byte only, applies to every id. Ids without a model are ignored, and
// set_model enables a slot again whenever it assigns a model.
void model_component_system_set_enabled(const entity_component_system* record, const u16* ids, u64 count, u64,
                                        const u8* flag) {
    model_system_context* c = context_of(record);
    if (c == nullptr || ids == nullptr || flag == nullptr) return;
    for (u64 i = 0; i < count; ++i)
        if (ids[i] < c->slots.size() && c->slots[ids[i]].model != nullptr)
            c->slots[ids[i]].enabled = *flag != 0;
}

void model_component_system_set_model(model_component_system* system, const u64* model_hash, u16 entity) {
    model_system_context* c = context_of(system);
    if (c == nullptr || model_hash == nullptr) return;
    set_model(c, *model_hash, entity);
}

// Returns the model pointer and the blob address only for a live model; otherwise null and 0.
void* model_component_system_get_model_object(model_component_system* system, u16 entity, u64* out_blob) {
    model_system_context* c = context_of(system);
    const model_object* m = c != nullptr && entity < c->slots.size() ? c->slots[entity].model : nullptr;
    if (out_blob != nullptr) *out_blob = is_live(m) ? (u64)m->blob : 0;
    return is_live(m) ? (void*)m->model : nullptr;
}

const id_change_log* model_component_system_get_changes(model_component_system* system) {
    model_system_context* c = context_of(system);
    return c != nullptr ? &c->changes : nullptr;
}

// A null filter switches update back to drawing every slot that holds a model.
void model_component_system_set_visibility_filter(model_component_system* system, void* user,
                                                  model_visibility_filter filter) {
    model_system_context* c = context_of(system);
    if (c == nullptr) return;
    c->filter_user = user;
    c->filter = filter;
}

// Draws the entries of one view with the offsets and counts of the last update. A view with no
// commands returns before any buffer is bound. The index buffer is bound once, then each entry
// binds its layout group's vertex streams. Entries whose group is outside stream_offsets are
// skipped.
void model_component_system_render(model_component_system* system, u32 view, u8 flag) {
    model_system_context* c = context_of(system);
    if (c == nullptr || view >= c->view_count || c->base_pipeline_count == 0) return;
    model_pipeline_entry* entries = c->entries.data() + (u64)view * c->base_pipeline_count;
    bool any = false;
    for (u64 b = 0; b < c->base_pipeline_count; ++b)
        any = any || entries[b].command_count != 0;
    if (!any) return;
    const render_api& r = g_render_api;
    if (r.render_render_thread_set_buffer != nullptr)
        r.render_render_thread_set_buffer(c->thread, &c->index_buffer, 0, nullptr, 1);
    for (u64 b = 0; b < c->base_pipeline_count; ++b) {
        const model_pipeline_entry& e = entries[b];
        if (e.command_count == 0 || e.layout_group >= c->stream_offsets.size()) continue;
        const std::vector<u64>& offsets = c->stream_offsets[e.layout_group];
        if (r.render_render_thread_set_buffer != nullptr)
            r.render_render_thread_set_buffer(c->thread, c->vertex_buffers.data(), 0, offsets.data(),
                                              std::min<u64>(offsets.size(), c->vertex_buffers.size()));
        if (r.render_render_thread_set_pipeline != nullptr)
            r.render_render_thread_set_pipeline(c->thread, e.pipeline, flag);
        if (r.render_render_thread_draw_indexed_indirect != nullptr)
            r.render_render_thread_draw_indexed_indirect(c->thread, c->indirect_buffer,
                                                         e.first_command_offset, e.command_count);
    }
}

// The system's buffers are bound by the system itself; none is published by name.
void model_component_system_request_required_resources(const entity_component_system*,
                                                       render_resource_requests*) {}

// Returns model_index_rebuild's result, or 0 without a context.
u32 model_component_system_reload_if_changed(model_component_system* system) {
    model_system_context* c = context_of(system);
    return c != nullptr ? model_index_rebuild(c) : 0;
}

// For a slot without a live model all five words and the group are 0.
void model_component_system_get_entity_model(model_component_system* system, u16 entity, u32 out_words[5],
                                             u8* out_layout_group) {
    model_system_context* c = context_of(system);
    const model_object* m = c != nullptr && entity < c->slots.size() ? c->slots[entity].model : nullptr;
    if (!is_live(m)) {
        std::memset(out_words, 0, 5 * sizeof(u32));
        if (out_layout_group != nullptr) *out_layout_group = 0;
        return;
    }
    out_words[0] = m->index_count;
    out_words[1] = m->instance_count;
    out_words[2] = m->first_index;
    // vertex_offset is copied bit for bit into the unsigned word.
    std::memcpy(&out_words[3], &m->vertex_offset, 4);
    out_words[4] = m->reserved;
    if (out_layout_group != nullptr) *out_layout_group = m->layout_group;
}

// Buffer handles are given whatever the layout group. The offsets and their count are given only
// for a group that exists, else null and 0.
void model_component_system_get_model_buffers(model_component_system* system, u32 layout_group,
                                              u64* out_index, u64* out_vertex, const u64** out_offsets,
                                              u64* out_offset_count) {
    model_system_context* c = context_of(system);
    const bool known = c != nullptr && layout_group < c->stream_offsets.size();
    if (out_index != nullptr) *out_index = c != nullptr ? c->index_buffer : 0;
    if (out_vertex != nullptr) *out_vertex = c != nullptr ? c->vertex_buffer : 0;
    if (out_offsets != nullptr) *out_offsets = known ? c->stream_offsets[layout_group].data() : nullptr;
    if (out_offset_count != nullptr) *out_offset_count = known ? c->stream_offsets[layout_group].size() : 0;
}

// Bone records lie in the blob at the model's bone offset, each MODELBLOB_BONE_SIZE bytes with its
// hash at byte 128. Returns the first matching index, or all ones when there is no model or no
// bone matches.
u64 model_component_system_find_bone(model_component_system* system, u16 entity, u64 bone_hash) {
    // The blob's address comes back as a u64: written into a pointer through a u64* it would be
    // read back stale by optimized code.
    u64 blob_address = 0;
    const u8* model = (const u8*)model_component_system_get_model_object(system, entity, &blob_address);
    const u8* blob = (const u8*)(uintptr_t)blob_address;
    if (model == nullptr) return ~0ull;
    const u64 bones = modelblob_read<u32>(model, MODELBLOB_MODEL_BONES);
    const u64 count = modelblob_read<u32>(model, MODELBLOB_MODEL_BONE_COUNT);
    for (u64 i = 0; i < count; ++i)
        if (modelblob_read<u64>(blob, bones + i * MODELBLOB_BONE_SIZE + 128) == bone_hash) return i;
    return ~0ull;
}

void model_component_system_get_bone_matrix(model_component_system* system, u16 entity, u64 bone,
                                            f32 out[16]) {
    // The identity is written first so that every early return leaves a usable matrix.
    static const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(out, identity, sizeof(identity));
    // The blob's address comes back as a u64: written into a pointer through a u64* it would be
    // read back stale by optimized code.
    u64 blob_address = 0;
    const u8* model = (const u8*)model_component_system_get_model_object(system, entity, &blob_address);
    const u8* blob = (const u8*)(uintptr_t)blob_address;
    if (model == nullptr) return;
    const u64 table = modelblob_read<u32>(model, MODELBLOB_MODEL_ATTRIBUTES);
    const u64 count = modelblob_read<u32>(model, MODELBLOB_MODEL_ATTRIBUTE_COUNT);
    // Only the first bone-matrix attribute is read; each matrix takes 64 bytes.
    for (u64 i = 0; i < count; ++i) {
        const modelblob_attribute a = modelblob_attribute_at(blob + table + i * MODELBLOB_ATTRIBUTE_SIZE);
        if (a.kind != MODEL_ATTRIBUTE_BONE_MATRICES) continue;
        // Matrices past the array's end (a bone index the file does not cover) give the identity.
        if (bone < modelblob_attribute_bytes(a) / 64) std::memcpy(out, blob + a.data_offset + bone * 64, 64);
        return;
    }
}

// Unlike get_model_object, this takes the object itself and does not test whether the model is
// live.
const void* model_object_get_blob_model(model_component_system*, const model_object* object, u64* out_blob) {
    if (out_blob != nullptr) *out_blob = object != nullptr ? (u64)object->blob : 0;
    return object != nullptr ? object->model : nullptr;
}
