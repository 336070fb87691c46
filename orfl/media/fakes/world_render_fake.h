// What the world render fakes keep, for tests to read and set.
#pragma once

#include <vector>

#include "orfl/media/world_render.h"
#include "api/outside_types.h"

// The systems' functions take the record the fake filled (or a copy); its context is the fake.
template <class T> T* fake_state(const void* record) {
    return (T*)((const entity_component_system*)record)->context;
}

// One update_cells call as it arrived.
struct world_render_fake_update {
    u16 map_entity;
    std::vector<u32> blocks;
    u8 fluid_step;
};

struct world_render_fake_common {
    std::vector<world_render_fake_update> updates;
};

struct fluid_gfx_fake : world_render_fake_common {};
