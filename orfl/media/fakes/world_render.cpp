// World render component systems for world creation: the built ones made with an empty
// configuration, and a stand-in for the paper doll until it is built.
#include <cstring>

#include "km_sys/hash.h"

#include "orfl/media/fakes/fake_log.h"
#include "orfl/media/fakes/world_render_fake.h"
#include "orfl/media/transform_keys.h"
#include "orfl/media/world/fluid_gfx.h"
#include "orfl/media/world/global_light.h"
#include "orfl/media/world/map_tiles.h"
#include "orfl/media/world/vegetation.h"
#include "orfl/media/world/map.h"

namespace {

enum world_kind : u32 { W_MAP, W_TILES, W_FLUID, W_VEGETATION, W_LIGHT, W_PAPERDOLL, W_NONE };

world_kind kind_of(const char* name) {
    static const char* const names[] = {"MAP_SYSTEM",        "MAP_TILES_SYSTEM",    "FLUID_GFX_SYSTEM",
                                        "VEGETATION_SYSTEM", "GLOBAL_LIGHT_SYSTEM", "PAPERDOLL_SYSTEM"};
    for (u32 i = 0; i < 6; ++i)
        if (std::strcmp(name, names[i]) == 0) return (world_kind)i;
    return W_NONE;
}

constexpr u16 PAPERDOLL_KEY = 10255;
const u16 k_paperdoll_keys[] = {PAPERDOLL_KEY};
const u16* paperdoll_types(const entity_component_system*, u64* count) {
    *count = 1;
    return k_paperdoll_keys;
}

// Entities with a non-empty PAPERDOLL component wait for post_create.
void paperdoll_create(const entity_component_system* record, const component_create_record* records,
                      u64 count) {
    paperdoll_fake_system* p = (paperdoll_fake_system*)record->context;
    for (u64 r = 0; r < count; ++r)
        for (u16 k = 0; k < records[r].entry_count; ++k)
            if (records[r].entries[k].component_key == PAPERDOLL_KEY && records[r].entries[k].size != 0) {
                p->ids.push_back(records[r].entity_id);
                p->blocks.push_back(records[r].entries[k].data);
            }
}

void paperdoll_post_create(const entity_component_system* record) {
    paperdoll_fake_system* p = (paperdoll_fake_system*)record->context;
    if (!p->ids.empty() && p->callback != nullptr)
        p->callback(p->user, p->ids.data(), p->blocks.data(), p->ids.size());
    p->ids.clear();
    p->blocks.clear();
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
    case W_FLUID: {
        // Built for real; without a database or archive it has no fluid textures or edge shapes.
        const world_system_config config{};
        const u8 reserved = 0;
        fluid_gfx_component_system_create(out, &config, &reserved);
        break;
    }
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
    case W_PAPERDOLL:
        out->context = new paperdoll_fake_system();
        out->get_component_types = paperdoll_types;
        out->create_components = paperdoll_create;
        out->post_create = paperdoll_post_create;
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
        fluid_gfx_component_system_destroy(record);
        break;
    case W_VEGETATION:
        vegetation_component_system_destroy(record);
        break;
    case W_LIGHT:
        global_light_component_system_destroy(record);
        break;
    case W_PAPERDOLL:
        delete (paperdoll_fake_system*)record->context;
        break;
    case W_NONE:
        break;
    }
    record->context = nullptr;
}

void paperdoll_fake_set_callback(entity_component_system* record, paperdoll_callback_fn callback,
                                 void* user) {
    paperdoll_fake_system* p = (paperdoll_fake_system*)record->context;
    p->callback = callback;
    p->user = user;
}
