// What every world system (map, map tiles, fluids, vegetation, ropes, global light, paper dolls)
// is created from. The configuration lives on the caller's stack during the create call only: each
// system copies what it keeps.
#pragma once

#include <cstddef>

#include "api/outside_types.h"
#include "km_sys/types.h"

struct world_system_config {
    render_thread* thread;
    entity_manager* manager; // the gfx world's manager: other systems by name, new entities
    texture_manager* textures;
    void* archive;       // word 0 of the media configuration object
    void* game_database; // the game's world record (payload word 0 of its world message)
    u16 capacity;        // 0xFFFF
    u8 zero[6];
};
static_assert(sizeof(world_system_config) == 48);
static_assert(offsetof(world_system_config, capacity) == 40);
