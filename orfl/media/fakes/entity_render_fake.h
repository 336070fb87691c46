// What the entity render fakes keep, for tests to read and set. The context of each record that
// entity_render_fake_create fills is one of these.
#pragma once

#include "api/outside_types.h"
#include "orfl/media/entity_render.h"

constexpr u32 FAKE_ENTITY_SLOTS = 65536;

// The systems' functions take the record the fake filled (or a copy); its context is the fake.
template <class T> T* fake_state(const void* record) {
    return (T*)((const entity_component_system*)record)->context;
}

struct transform_fake {
    vector3 positions[FAKE_ENTITY_SLOTS];
    quaternion rotations[FAKE_ENTITY_SLOTS];
    vector3 scales[FAKE_ENTITY_SLOTS];
    u8 flip_x[FAKE_ENTITY_SLOTS];
    struct handler {
        void* user;
        transform_component_handler function;
        u16 key;
    } handlers[8];
    u32 handler_count;
    u32 set_components_calls;
    u32 set_flip_calls;
};

struct attach_fake {
    world_matrix matrices[FAKE_ENTITY_SLOTS];
    u32 update_calls;
    u16 last_entity;
    u64 last_joint_hash;
    u16 last_value;
};

struct light_fake {
    u8 has_light[FAKE_ENTITY_SLOTS];
    void* filter_user;
    light_visibility_filter filter;
};

struct postfx_fake {
    u32 flags;
    u32 sizes[4];
    u64 screenshot_buffer;
    u64 readback_buffer;
    void* preview_user;
    postfx_preview_callback preview;
};

struct sprite_animation_fake {
    u32 render_calls;
};

struct debugobject_fake {
    u32 render_calls;
};
