// Stand-in for the entity render component systems until they are built: calls are logged in
// order, transforms and a few per-entity facts are kept.
#include <cstring>

#include "km_sys/hash.h"
#include <new>

#include "orfl/media/anim2d.h"
#include "orfl/media/fakes/entity_render_fake.h"
#include "orfl/media/fakes/fake_log.h"
#include "orfl/media/model.h"
#include "orfl/media/visibility.h"
#include "orfl/media/transform_keys.h"

namespace {

enum fake_kind : u32 {
    FAKE_TRANSFORM,
    FAKE_ATTACH,
    FAKE_ANIM2D,
    FAKE_MODEL,
    FAKE_LIGHT,
    FAKE_POSTFX,
    FAKE_SPRITE,
    FAKE_DEBUGOBJECT,
    FAKE_NONE
};

struct fake_name {
    const char* name;
    fake_kind kind;
};
const fake_name k_names[] = {
    {"TRANSFORM_SYSTEM", FAKE_TRANSFORM},
    {"ATTACH_SYSTEM", FAKE_ATTACH},
    {"ANIM2D_SYSTEM", FAKE_ANIM2D},
    {"MODEL_SYSTEM", FAKE_MODEL},
    {"LIGHT_SYSTEM", FAKE_LIGHT},
    {"POSTFX_SYSTEM", FAKE_POSTFX},
    {"SPRITE_ANIMATION_SYSTEM", FAKE_SPRITE},
    {"DEBUGOBJECT_SYSTEM", FAKE_DEBUGOBJECT},
};

fake_kind kind_of(const entity_component_system* record) {
    for (const fake_name& n : k_names)
        if (std::strcmp(record->name.name, n.name) == 0) return n.kind;
    return FAKE_NONE;
}

const u16 k_transform_keys[] = {TRANSFORM_POSITION_KEY, TRANSFORM_ROTATION_KEY, TRANSFORM_SCALE_KEY,
                                TRANSFORM_OFFSET_KEY,   TRANSFORM_FLIP_X_KEY,   FIXED_POSITION_KEY,
                                FIXED_ROTATION_KEY};

const u16* transform_types(const entity_component_system*, u64* count) {
    *count = sizeof(k_transform_keys) / sizeof(k_transform_keys[0]);
    return k_transform_keys;
}

// New entities' transform components: values are stored, handlers of their keys called.
void transform_create(const entity_component_system* record, const component_create_record* records,
                      u64 count) {
    transform_fake* t = (transform_fake*)record->context;
    for (u64 r = 0; r < count; ++r) {
        const u16 id = records[r].entity_id;
        for (u16 k = 0; k < records[r].entry_count; ++k) {
            const component_entry* e = &records[r].entries[k];
            if (e->component_key == TRANSFORM_POSITION_KEY && e->size >= 12)
                std::memcpy(&t->positions[id], e->data, 12);
            if (e->component_key == TRANSFORM_ROTATION_KEY && e->size >= 16)
                std::memcpy(&t->rotations[id], e->data, 16);
            if (e->component_key == TRANSFORM_SCALE_KEY && e->size >= 12)
                std::memcpy(&t->scales[id], e->data, 12);
            for (u32 h = 0; h < t->handler_count; ++h)
                if (t->handlers[h].key == e->component_key)
                    t->handlers[h].function((const transform_component_system*)record, t->handlers[h].user,
                                            id, e);
        }
    }
}

} // namespace

void entity_render_fake_create(const char* name, entity_component_system* out) {
    std::memset(out, 0, sizeof(*out));
    std::strncpy(out->name.name, name, 55);
    out->name.hash = km_hash(name, std::strlen(name));
    fake_log(std::string("entity_render_fake_create ") + name);
    switch (kind_of(out)) {
    case FAKE_TRANSFORM:
        out->context = new transform_fake();
        out->get_component_types = transform_types;
        out->create_components = transform_create;
        break;
    case FAKE_ATTACH: {
        attach_fake* a = new attach_fake();
        for (world_matrix& m : a->matrices)
            m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1;
        out->context = a;
        break;
    }
    case FAKE_ANIM2D: {
        // The real system, empty: no archive and no blob, so no entity can be bound.
        anim2d_create_info info{};
        info.capacity = 0xFFFF;
        info.matrices_per_entity = 1;
        anim2d_component_system_create(&info, out);
        break;
    }
    case FAKE_MODEL: {
        // The real system, empty: no archive, no pipelines, so it draws nothing.
        model_system_config config{};
        config.capacity = 0xFFFF;
        config.view_count = MODEL_DRAW_LIST_COUNT;
        model_component_system_create(&config, out);
        break;
    }
    case FAKE_LIGHT:
        out->context = new light_fake();
        break;
    case FAKE_POSTFX:
        out->context = new postfx_fake();
        break;
    case FAKE_SPRITE:
        out->context = new sprite_animation_fake();
        break;
    case FAKE_DEBUGOBJECT:
        out->context = new debugobject_fake();
        break;
    case FAKE_NONE:
        break;
    }
}

void entity_render_fake_destroy(entity_component_system* record) {
    switch (kind_of(record)) {
    case FAKE_TRANSFORM:
        delete (transform_fake*)record->context;
        break;
    case FAKE_ATTACH:
        delete (attach_fake*)record->context;
        break;
    case FAKE_ANIM2D:
        anim2d_component_system_destroy(record);
        break;
    case FAKE_MODEL:
        model_component_system_destroy(record);
        break;
    case FAKE_LIGHT:
        delete (light_fake*)record->context;
        break;
    case FAKE_POSTFX:
        delete (postfx_fake*)record->context;
        break;
    case FAKE_SPRITE:
        delete (sprite_animation_fake*)record->context;
        break;
    case FAKE_DEBUGOBJECT:
        delete (debugobject_fake*)record->context;
        break;
    case FAKE_NONE:
        break;
    }
    record->context = nullptr;
}

void transform_component_system_set_positions(transform_component_system* record, const u16* ids, u64 count,
                                              const vector3* values) {
    transform_fake* system = fake_state<transform_fake>(record);
    fake_log("transform_component_system_set_positions");
    for (u64 i = 0; i < count; ++i)
        system->positions[ids[i]] = values[i];
}

void transform_component_system_set_rotations(transform_component_system* record, const u16* ids, u64 count,
                                              const quaternion* values) {
    transform_fake* system = fake_state<transform_fake>(record);
    fake_log("transform_component_system_set_rotations");
    for (u64 i = 0; i < count; ++i)
        system->rotations[ids[i]] = values[i];
}

void transform_component_system_set_scales(transform_component_system* record, const u16* ids, u64 count,
                                           const vector3* values) {
    transform_fake* system = fake_state<transform_fake>(record);
    fake_log("transform_component_system_set_scales");
    for (u64 i = 0; i < count; ++i)
        system->scales[ids[i]] = values[i];
}

void transform_component_system_set_flip_x(transform_component_system* record, const u16* ids, u64 count,
                                           const u8* values) {
    transform_fake* system = fake_state<transform_fake>(record);
    fake_log("transform_component_system_set_flip_x");
    system->set_flip_calls++;
    for (u64 i = 0; i < count; ++i)
        system->flip_x[ids[i]] = values[i];
}

void transform_component_system_set_components(transform_component_system* record, const u16* ids, u64 count,
                                               const u16* keys, u64 key_count, const void* values, u8) {
    transform_fake* system = fake_state<transform_fake>(record);
    system->set_components_calls++;
    const u8* v = (const u8*)values;
    for (u64 i = 0; i < count; ++i) {
        const u16 id = ids[i];
        for (u64 k = 0; k < key_count; ++k) {
            switch (keys[k]) {
            case TRANSFORM_POSITION_KEY:
                std::memcpy(&system->positions[id], v, 12);
                v += 12;
                break;
            case TRANSFORM_OFFSET_KEY:
                v += 12;
                break;
            case TRANSFORM_SCALE_KEY:
                std::memcpy(&system->scales[id], v, 12);
                v += 12;
                break;
            case TRANSFORM_ROTATION_KEY:
                std::memcpy(&system->rotations[id], v, 16);
                v += 16;
                break;
            case TRANSFORM_FLIP_X_KEY:
                system->flip_x[id] = *v;
                v += 1;
                break;
            default:
                break;
            }
        }
    }
}

void transform_component_system_register_component_handler(transform_component_system* record, void* user,
                                                           transform_component_handler handler, u16 key) {
    transform_fake* system = fake_state<transform_fake>(record);
    fake_log("transform_component_system_register_component_handler");
    if (system->handler_count < sizeof(system->handlers) / sizeof(system->handlers[0]))
        system->handlers[system->handler_count++] = {user, handler, key};
}

world_matrix* attach_component_system_get_world_matrices(attach_component_system* record) {
    attach_fake* system = fake_state<attach_fake>(record);
    return system->matrices;
}

void attach_component_system_update_entity(attach_component_system* record, u16 entity, u64 joint_hash,
                                           u16 attach_value) {
    attach_fake* system = fake_state<attach_fake>(record);
    fake_log("attach_component_system_update_entity");
    system->update_calls++;
    system->last_entity = entity;
    system->last_joint_hash = joint_hash;
    system->last_value = attach_value;
}

void light_component_system_set_visibility_filter(light_component_system* record, void* user,
                                                  light_visibility_filter filter) {
    light_fake* system = fake_state<light_fake>(record);
    fake_log("light_component_system_set_visibility_filter");
    system->filter_user = user;
    system->filter = filter;
}

bool light_component_system_has_light(light_component_system* record, u16 entity) {
    light_fake* system = fake_state<light_fake>(record);
    return system->has_light[entity] != 0;
}

void light_component_system_dispatch_clusters(light_component_system*) {
    fake_log("light_component_system_dispatch_clusters");
}

void postfx_component_system_set_flags(postfx_component_system* record, u32 flags) {
    postfx_fake* system = fake_state<postfx_fake>(record);
    fake_log("postfx_component_system_set_flags");
    system->flags = flags;
}

void postfx_component_system_resize(postfx_component_system* record, u32 width, u32 height, u32 scaled_width,
                                    u32 scaled_height) {
    postfx_fake* system = fake_state<postfx_fake>(record);
    fake_log("postfx_component_system_resize");
    system->sizes[0] = width;
    system->sizes[1] = height;
    system->sizes[2] = scaled_width;
    system->sizes[3] = scaled_height;
}

void postfx_run_passes(postfx_component_system*) {
    fake_log("postfx_run_passes");
}

void postfx_component_system_present(postfx_component_system*, u64, u64) {
    fake_log("postfx_component_system_present");
}

u64 postfx_component_system_get_screenshot_buffer(postfx_component_system* record) {
    postfx_fake* system = fake_state<postfx_fake>(record);
    return system->screenshot_buffer;
}

u64 postfx_component_system_get_readback_buffer(postfx_component_system* record) {
    postfx_fake* system = fake_state<postfx_fake>(record);
    return system->readback_buffer;
}

void postfx_component_system_set_preview_callback(postfx_component_system* record, void* user,
                                                  postfx_preview_callback callback) {
    postfx_fake* system = fake_state<postfx_fake>(record);
    fake_log("postfx_component_system_set_preview_callback");
    system->preview_user = user;
    system->preview = callback;
}

void sprite_animation_component_system_render(sprite_animation_component_system* record, u64) {
    sprite_animation_fake* system = fake_state<sprite_animation_fake>(record);
    fake_log("sprite_animation_component_system_render");
    system->render_calls++;
}

void debugobject_component_system_render(debugobject_component_system* record) {
    debugobject_fake* system = fake_state<debugobject_fake>(record);
    fake_log("debugobject_component_system_render");
    system->render_calls++;
}

// The fakes own no GPU resources: nothing to report.
void light_component_system_request_required_resources(const entity_component_system*,
                                                       render_resource_requests*) {}
void attach_component_system_request_required_resources(const entity_component_system*,
                                                        render_resource_requests*) {}
void postfx_component_system_request_required_resources(const entity_component_system*,
                                                        render_resource_requests*) {}
void sprite_animation_component_system_request_required_resources(const entity_component_system*,
                                                                  render_resource_requests*) {}
