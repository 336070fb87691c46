// SPRITE_ANIMATION_SYSTEM: animations from the archive's sprite animation files, per-sprite state
// in parallel flat arrays, one UV rectangle and one entity id per sprite uploaded each frame.
// Runs on the render thread and takes no lock.
#include "orfl/media/entity_render/sprite_animation.h"
#include "orfl/media/entity_render/render_buffer.h"

#include <cmath>
#include <cstring>

#include "api/outside_api.h"
#include "core/array.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/text.h"
#include "media/render_resources.h"
#include "api/hashed_name.h"

namespace {

// Name given to the record by create.
const char k_name[] = "SPRITE_ANIMATION_SYSTEM";
// The only key this system handles, reported with count 1.
const u16 k_component_types[] = {SPRITE_ANIMATION_COMPONENT_KEY};

sprite_animation_context* context_of(const void* record) {
    return (sprite_animation_context*)((const entity_component_system*)record)->context;
}

// Swaps the sprite with the last active one and shrinks the active lists.
void remove_active(sprite_animation_context* c, u32 i) {
    const u32 last = c->active_ids.count - 1;
    c->active_ids.data[i] = c->active_ids.data[last];
    c->active_states.data[i] = c->active_states.data[last];
    c->uvs.data[i] = c->uvs.data[last];
    c->active_ids.count--;
    c->active_states.count--;
    c->uvs.count--;
}

// Linear search that returns the first index holding the id.
bool find_active(const sprite_animation_context* c, u16 id, u32* out) {
    for (u32 i = 0; i < c->active_ids.count; ++i) {
        if (c->active_ids.data[i] == id) {
            *out = i;
            return true;
        }
    }
    return false;
}

// False when the GPU buffers have no room for one more active sprite.
bool push_active(sprite_animation_context* c, u16 id, const sprite_state& state) {
    // capacity is the sprite count the UV and instance buffers were sized for in create. The new
    // sprite's UV stays empty until the next update writes it.
    if (c->active_ids.count >= c->capacity) return false;
    const sprite_uv_rect empty = {0, 0, 0, 0};
    core_array_push(&c->active_ids, id);
    core_array_push(&c->active_states, &state);
    core_array_push(&c->uvs, &empty);
    return true;
}

// Index 0 always holds a zeroed record that stands for "not found". Having no frames, it is never
// playable, so sprites pointing at it are drawn as empty rectangles. The directory is asked twice:
// once for the count, then to fill the entries.
void load_animations(sprite_animation_context* c, ozk_archive* archive) {
    const sprite_animation_record empty = {};
    core_array_push(&c->animations, &empty);
    const auto index = g_ozk_api.ozk_archive_index_directory;
    if (index == nullptr || archive == nullptr) return;
    const u64 count = index(archive, "", SPRITE_ANIMATION_FILE_KIND, nullptr, 0);
    // Listings above 0xFFFFFF entries are ignored entirely, so no animation is loaded from them.
    if (count == 0 || count > 0xFFFFFFu) return;
    archive_index_entry* entries = (archive_index_entry*)core_alloc(count * sizeof(archive_index_entry));
    std::memset((void*)entries, 0, count * sizeof(archive_index_entry));
    u64 listed = index(archive, "", SPRITE_ANIMATION_FILE_KIND, entries, count);
    // The second listing is clamped to the size of the first, so the loop never reads past
    // `entries`.
    if (listed > count) listed = count;
    for (u64 i = 0; i < listed; ++i) {
        sprite_animation_record record;
        // Files that fail to read are skipped, so animation indices follow the listing order of
        // accepted files only.
        if (sprite_animation_read_file(&record, entries[i].path, entries[i].data, entries[i].size))
            core_array_push(&c->animations, &record);
    }
    sys_free(entries);
}

} // namespace

// Example: 24 frames at 12 fps starting at 0.5 end at 2.5 and are playable.
bool sprite_animation_is_playable(const sprite_animation_record* a) {
    // Written so that NaN fails every test.
    if (!(a->frames_per_second > 0.0f) || !std::isfinite(a->frames_per_second)) return false;
    if (!std::isfinite(a->start_time)) return false;
    if (a->frame_count == 0 || a->columns == 0 || a->rows == 0) return false;
    // A negative start can make the end non-positive: 10 frames at 10 fps with start -2 end at -1,
    // and the animation is refused.
    const f32 end = (f32)a->frame_count / a->frames_per_second + a->start_time;
    return end > 0.0f && std::isfinite(end);
}

// The caller's copy is only overwritten when the file is accepted, and a refusal is logged with
// the name.
bool sprite_animation_read_file(sprite_animation_record* out, const char* name, const void* data, u64 size) {
    const char* shown = name != nullptr ? name : "(unnamed)";
    if (data == nullptr || size < SPRITE_ANIMATION_RECORD_SIZE) {
        KM_LOG("MEDIA", "MEDIA", "sprite animation %s: %lu bytes, shorter than a record; skipped\n", shown,
               (u64)size);
        return false;
    }
    sprite_animation_record record;
    std::memcpy(&record, data, sizeof(record));
    if (!sprite_animation_is_playable(&record)) {
        KM_LOG("MEDIA", "MEDIA", "sprite animation %s: no usable frame rate, frames or sheet; skipped\n",
               shown);
        return false;
    }
    // The stored hash is replaced by the hash of the file name, so components find animations by
    // name. A null name is hashed as empty text.
    record.hash = name != nullptr ? km_hash(name, std::strlen(name)) : km_hash("", 0);
    *out = record;
    return true;
}

// Returns true only when a remove- or destroy-mode animation has run past its end, keeping the
// overshooting time. Every other mode wraps and returns false with a fresh UV rectangle.
bool sprite_animation_advance(const sprite_animation_record* a, sprite_state* s, f32 frame_seconds,
                              sprite_uv_rect* out) {
    if (!sprite_animation_is_playable(a)) {
        // Nothing to show and no time to keep: the sprite stays, drawn as an empty rectangle.
        s->frame = 0;
        *out = {0, 0, 0, 0};
        return false;
    }
    // speed scales elapsed time: 2 plays twice as fast, and 0 freezes the sprite.
    f32 t = frame_seconds * s->component.speed + s->elapsed;
    const f32 end = (f32)a->frame_count / a->frames_per_second + a->start_time;
    if (t >= end) {
        if (a->end_mode == SPRITE_END_REMOVE || a->end_mode == SPRITE_END_DESTROY) {
            s->elapsed = t;
            return true;
        }
        // The wrap subtracts the full end time. With end 2.5, t = 2.7 becomes 0.2, and t = 6.0
        // becomes 3.5 and then 1.0 by fmod.
        t -= end;
        // A step of many lengths at once (or one so large that subtracting changes nothing) wraps
        // by the remainder instead of looping.
        if (t >= end) t = std::fmod(t, end);
    }
    // Catches a non-finite t, for example from an infinite speed, and restarts at 0.
    if (!std::isfinite(t)) t = 0.0f;
    s->elapsed = t;
    u32 frame = 0;
    // Before start_time the sprite shows frame 0. After it, the frame is the elapsed time times
    // the rate, clamped to the last frame: start 0.5, 12 fps and t = 1.0 give frame 6.
    if (t >= a->start_time) {
        const f32 f = (t - a->start_time) * a->frames_per_second;
        const u32 last = (u32)a->frame_count - 1;
        frame = f >= (f32)last ? last : (u32)f;
    }
    s->frame = (u8)frame;
    const f32 du = 1.0f / (f32)a->columns;
    const f32 dv = 1.0f / (f32)a->rows;
    // Frames run row by row: with 4 columns and 3 rows, frame 6 is column 2, row 1, giving u = 0.5
    // and v = 1/3 in a 0.25 × 1/3 rectangle.
    out->u = (f32)(frame % a->columns) * du;
    out->v = (f32)(frame / a->columns) * dv;
    out->width = du;
    out->height = dv;
    return false;
}

// The pipeline is looked up by name on the device. Without one, sprites still advance, but render
// returns early. Both buffers are sized by capacity: the instance buffer holds one 2-byte id per
// sprite, the UV buffer one rectangle per sprite.
void sprite_animation_component_system_create(const sprite_animation_component_system_init* init,
                                              entity_component_system* out) {
    sprite_animation_context* c = (sprite_animation_context*)core_alloc(sizeof(sprite_animation_context));
    std::memset((void*)c, 0, sizeof(*c));
    c->thread = init->thread;
    c->entities = init->entities;
    c->capacity = init->capacity;
    if (g_render_api.render_render_device_get_pipeline != nullptr)
        c->pipeline =
            g_render_api.render_render_device_get_pipeline(init->device, km_hash("sprite_anim", 11));
    if (c->pipeline == nullptr)
        KM_LOG("MEDIA", "MEDIA", "no pipeline \"sprite_anim\": sprites are animated but not drawn\n");
    load_animations(c, init->archive);
    c->uv_buffer = render_buffer_create(c->thread, 6, 4, (u64)c->capacity * sizeof(sprite_uv_rect), 0x3e);
    c->instance_buffer = render_buffer_create(c->thread, 2, 4, (u64)c->capacity * 2, 0);
    component_system_record_init(out, k_name);
    out->context = c;
    out->get_component_types = sprite_animation_component_system_get_component_types;
    out->update = sprite_animation_component_system_update;
    out->create_components = sprite_animation_component_system_create_components;
    out->destroy_components = sprite_animation_component_system_destroy_components;
    out->set_enabled = sprite_animation_component_system_set_enabled;
}

// A buffer is released only when the destroy slot is bound. The record's context field is not
// cleared here.
void sprite_animation_component_system_destroy(const entity_component_system* record) {
    sprite_animation_context* c = context_of(record);
    if (c == nullptr) return;
    if (g_render_api.render_render_thread_destroy_buffer != nullptr) {
        if (c->instance_buffer != 0)
            g_render_api.render_render_thread_destroy_buffer(c->thread, c->instance_buffer);
        if (c->uv_buffer != 0) g_render_api.render_render_thread_destroy_buffer(c->thread, c->uv_buffer);
    }
    array_free(&c->active_ids);
    array_free(&c->active_states);
    array_free(&c->disabled);
    array_free(&c->uvs);
    array_free(&c->animations);
    core_release(c, sizeof(*c));
}

// Space is reserved first so the slot past the end exists. The entry is copied there and counted
// without any destructor running on e.
void sprite_animation_component_system_request_required_resources(const entity_component_system* record,
                                                                  render_resource_requests* requests) {
    const sprite_animation_context* c = context_of(record);
    if (c == nullptr || requests == nullptr) return;
    // The list takes the entry's bytes, and with them the name's heap block.
    render_resource_entry e;
    small_string_init_cstr(&e.name, "sprite_anim_uv_ssbo");
    e.handle = c->uv_buffer;
    core_array_reserve(&requests->buffers, requests->buffers.count + 1);
    std::memcpy((void*)&requests->buffers.data[requests->buffers.count], &e, sizeof(e));
    requests->buffers.count++;
}

const u16* sprite_animation_component_system_get_component_types(const entity_component_system*,
                                                                 u64* out_count) {
    *out_count = 1;
    return k_component_types;
}

// For each entry with the sprite key and enough data, the component bytes become the start of a
// zeroed state. The state begins at time 0 and at animation 0, the placeholder.
void sprite_animation_component_system_create_components(const entity_component_system* record,
                                                         const component_create_record* records, u64 count) {
    sprite_animation_context* c = context_of(record);
    for (u64 r = 0; r < count; ++r) {
        const u16 id = records[r].entity_id;
        for (u16 k = 0; k < records[r].entry_count; ++k) {
            const component_entry* e = &records[r].entries[k];
            if (e->component_key != SPRITE_ANIMATION_COMPONENT_KEY) continue;
            if (e->data == nullptr || e->size < sizeof(sprite_animation_component)) continue;
            sprite_state state;
            std::memset((void*)&state, 0, sizeof(state));
            std::memcpy(&state.component, e->data, sizeof(state.component));
            // The first animation with a matching hash wins. When none matches, animation stays 0
            // and the sprite shows nothing.
            for (u32 a = 0; a < c->animations.count; ++a) {
                if (c->animations.data[a].hash == state.component.animation_hash) {
                    state.animation = a;
                    break;
                }
            }
            if (state.animation == 0)
                KM_LOG("MEDIA", "MEDIA", "sprite of entity %u: animation %lx not found\n", (u32)id,
                       (u64)state.component.animation_hash);
            // A refused sprite is dropped, not queued: it is in neither the active nor the
            // disabled list.
            if (!push_active(c, id, state))
                KM_LOG("MEDIA", "MEDIA", "sprite of entity %u: %u sprites already active, refused\n", (u32)id,
                       c->capacity);
        }
    }
}

// Ids with no active sprite are ignored.
void sprite_animation_component_system_destroy_components(const entity_component_system* record,
                                                          const u16* ids, u64 count) {
    sprite_animation_context* c = context_of(record);
    for (u64 i = 0; i < count; ++i) {
        u32 at;
        if (find_active(c, ids[i], &at)) remove_active(c, at);
    }
}

// The single flag applies to every id. Disabling moves the state, elapsed time included, into the
// disabled list. Enabling restores the first disabled entry for the id and fills its slot with the
// last disabled entry.
void sprite_animation_component_system_set_enabled(const entity_component_system* record, const u16* ids,
                                                   u64 count, u64, const u8* flag) {
    sprite_animation_context* c = context_of(record);
    if (flag == nullptr) return;
    for (u64 i = 0; i < count; ++i) {
        const u16 id = ids[i];
        if (*flag == 0) {
            u32 at;
            if (!find_active(c, id, &at)) continue;
            const sprite_disabled d = {c->active_states.data[at], id};
            core_array_push(&c->disabled, &d);
            remove_active(c, at);
            continue;
        }
        for (u32 d = 0; d < c->disabled.count; ++d) {
            if ((u16)c->disabled.data[d].entity != id) continue;
            // A full set of GPU slots keeps the sprite disabled.
            if (!push_active(c, id, c->disabled.data[d].state)) break;
            c->disabled.data[d] = c->disabled.data[c->disabled.count - 1];
            c->disabled.count--;
            break;
        }
    }
}

// An ended sprite is removed before the upload, so it is never drawn. The upload covers exactly
// the remaining n sprites.
void sprite_animation_component_system_update(const entity_component_system* record, f64 frame_seconds) {
    sprite_animation_context* c = context_of(record);
    if (c->active_ids.count == 0) return;
    const f32 dt = (f32)frame_seconds;
    for (u32 i = 0; i < c->active_ids.count;) {
        sprite_state* s = &c->active_states.data[i];
        // An out-of-range animation index falls back to the placeholder at 0.
        const u64 index = s->animation < c->animations.count ? s->animation : 0;
        const sprite_animation_record* a = &c->animations.data[index];
        if (!sprite_animation_advance(a, s, dt, &c->uvs.data[i])) {
            ++i;
            continue;
        }
        // Ended: the sprite at the end of the list takes this index and is advanced next.
        const u16 id = c->active_ids.data[i];
        // i is not advanced, so the sprite moved into slot i is handled in this same pass.
        remove_active(c, i);
        if (a->end_mode == SPRITE_END_DESTROY &&
            g_entity_api.entity_entity_manager_destroy_entities != nullptr)
            g_entity_api.entity_entity_manager_destroy_entities(c->entities, &id, 1);
    }
    const u64 n = c->active_ids.count;
    if (g_render_api.render_render_thread_write_buffer != nullptr) {
        g_render_api.render_render_thread_write_buffer(c->thread, c->uv_buffer, c->uvs.data,
                                                       n * sizeof(sprite_uv_rect), 0);
        g_render_api.render_render_thread_write_buffer(c->thread, c->instance_buffer, c->active_ids.data,
                                                       n * 2, 0);
    }
}

// Binds the instance buffer of ids, then issues one draw per active sprite. Each draw gets the
// sprite's list index i, the same index under which update wrote its UV rectangle and id.
void sprite_animation_component_system_render(sprite_animation_component_system* system, u8 argument) {
    sprite_animation_context* c = context_of(system);
    if (c == nullptr || c->active_ids.count == 0 || c->pipeline == nullptr) return;
    const render_api& r = g_render_api;
    if (r.render_render_thread_set_pipeline == nullptr || r.render_render_thread_set_buffer == nullptr ||
        r.render_render_thread_draw == nullptr)
        return;
    r.render_render_thread_set_pipeline(c->thread, c->pipeline, argument);
    r.render_render_thread_set_buffer(c->thread, &c->instance_buffer, 0, nullptr, 1);
    for (u32 i = 0; i < c->active_ids.count; ++i)
        r.render_render_thread_draw(c->thread, 6, 1, 0, i);
}
