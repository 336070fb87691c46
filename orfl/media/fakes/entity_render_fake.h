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
