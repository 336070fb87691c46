// What the world render fakes keep, for tests to read and set.
#pragma once

#include <vector>

#include "orfl/media/world_render.h"
#include "orfl/media/fakes/entity_render_fake.h"

// One update_cells call as it arrived.
struct world_render_fake_update {
    u16 map_entity;
    std::vector<u32> blocks;
    u8 fluid_step;
};

struct world_render_fake_common {
    std::vector<world_render_fake_update> updates;
};

struct map_tiles_fake : world_render_fake_common {
    std::vector<u16> entities;
};
struct fluid_gfx_fake : world_render_fake_common {};
struct vegetation_fake : world_render_fake_common {};
struct global_light_fake : world_render_fake_common {};
struct paperdoll_fake_system {
    paperdoll_callback_fn callback;
    void* user;
    std::vector<u16> ids;
    std::vector<const void*> blocks;
};
