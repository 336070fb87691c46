// Stand-in for the world render component systems until they are built: calls are logged in
// order and the block lists each system was handed are kept.
#include <cstring>

#include "km_sys/hash.h"

#include "orfl/media/fakes/fake_log.h"
#include "orfl/media/fakes/world_render_fake.h"
#include "orfl/media/transform_keys.h"
#include "orfl/media/world/global_light.h"
#include "orfl/media/world/map_tiles.h"
#include "orfl/media/world/vegetation.h"
#include "orfl/media/world/map.h"
#include "orfl/media/world/paperdoll.h"
#include "orfl/media/world/rope.h"

namespace {

enum world_kind : u32 { W_MAP, W_TILES, W_FLUID, W_VEGETATION, W_LIGHT, W_PAPERDOLL, W_ROPE, W_NONE };

world_kind kind_of(const char* name) {
    static const char* const names[] = {"MAP_SYSTEM",        "MAP_TILES_SYSTEM",    "FLUID_GFX_SYSTEM",
                                        "VEGETATION_SYSTEM", "GLOBAL_LIGHT_SYSTEM", "PAPERDOLL_SYSTEM",
                                        "ROPE_SYSTEM"};
    for (u32 i = 0; i < 7; ++i)
        if (std::strcmp(name, names[i]) == 0) return (world_kind)i;
    return W_NONE;
}

void record_update(world_render_fake_common* system, u16 entity, const u32* blocks, u32 count, u8 step) {
    world_render_fake_update u;
    u.map_entity = entity;
    if (count != 0) u.blocks.assign(blocks, blocks + count);
    u.fluid_step = step;
    system->updates.push_back(u);
}

} // namespace

void world_render_fake_create(const char* name, entity_component_system* out) {
    std::memset(out, 0, sizeof(*out));
    std::strncpy(out->name.name, name, 55);
    out->name.hash = km_hash(name, std::strlen(name));
    fake_log(std::string("world_render_fake_create ") + name);
    switch (kind_of(name)) {
    case W_MAP: {
        // The real map system, without a database, archive or textures.
        world_system_config config{};
        const u8 reserved = 0;
        map_component_system_create(out, &config, &reserved);
        break;
    }
    case W_TILES: {
        // Built for real; without render thread, archive or database it has no tiles and draws nothing.
        const world_system_config config{};
        const u8 reserved = 0;
        map_tiles_component_system_create(out, &config, &reserved);
        break;
    }
    case W_FLUID:
        out->context = new fluid_gfx_fake();
        break;
    case W_VEGETATION: {
        // The real system, with nothing to read: no archive, no database, no render thread.
        const world_system_config config{};
        const u8 reserved = 0;
        vegetation_component_system_create(out, &config, &reserved);
        break;
    }
    case W_LIGHT: {
        // Built for real: created here with an empty configuration until world creation makes it.
        const world_system_config config{};
        const u64 items_per_block = 32;
        global_light_component_system_create(out, &config, &items_per_block);
        break;
    }
    case W_PAPERDOLL: {
        // Built for real; without a callback its batches go nowhere.
        const paperdoll_config config{};
        paperdoll_component_system_create(&config, out);
        break;
    }
    case W_ROPE:
        // Built for real: without transforms, manager or map it records ropes but makes no points
        // until world creation hands it its settings.
        rope_component_system_create(out, nullptr);
        break;
    case W_NONE:
        break;
    }
}

void world_render_fake_destroy(entity_component_system* record) {
    switch (kind_of(record->name.name)) {
    case W_MAP:
        map_component_system_destroy(record);
        break;
    case W_TILES:
        map_tiles_component_system_destroy(record);
        break;
    case W_FLUID:
        delete (fluid_gfx_fake*)record->context;
        break;
    case W_VEGETATION:
        vegetation_component_system_destroy(record);
        break;
    case W_LIGHT:
        global_light_component_system_destroy(record);
        break;
    case W_PAPERDOLL:
        paperdoll_component_system_destroy(record);
        break;
    case W_ROPE:
        rope_component_system_destroy(record);
        break;
    case W_NONE:
        break;
    }
    record->context = nullptr;
}

void fluid_gfx_component_system_update_cells(fluid_gfx_component_system* record, const u32* blocks, u32 count,
                                             u8 fluid_step) {
    fluid_gfx_fake* system = fake_state<fluid_gfx_fake>(record);
    fake_log("fluid_gfx_component_system_update_cells");
    record_update(system, 0, blocks, count, fluid_step);
}

void fluid_gfx_component_system_update_textures(fluid_gfx_component_system*, u32, u32) {
    fake_log("fluid_gfx_component_system_update_textures");
}

void fluid_gfx_component_system_dispatch(fluid_gfx_component_system*) {
    fake_log("fluid_gfx_component_system_dispatch");
}

// The fakes own no GPU resources: nothing to report, at set-up or in any frame.
void fluid_gfx_component_system_request_required_resources(const entity_component_system*,
                                                           render_resource_requests*) {}
