// What the world render fakes keep, for tests to read and set.
#pragma once

#include <vector>

#include "orfl/media/world_render.h"
#include "api/outside_types.h"

// The systems' functions take the record the fake filled (or a copy); its context is the fake.
template <class T> T* fake_state(const void* record) {
    return (T*)((const entity_component_system*)record)->context;
}
