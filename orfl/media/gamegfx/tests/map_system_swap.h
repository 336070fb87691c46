// A real map system in the media state's map slot for one test, made from a database of the
// test's; its colour-grading file is `grading` whatever the path (none when null), and the texture
// that becomes is 77. The world's own map system comes back at the end.
#pragma once

#include <vector>

#include "api/outside_api.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/world/map.h"

inline std::vector<u8>* g_map_swap_grading = nullptr;

struct map_system_swap {
    media_state* state;
    map_component_system* saved;
    entity_component_system record{};
    decltype(g_ozk_api) saved_ozk = g_ozk_api;
    decltype(g_texture_api) saved_texture = g_texture_api;

    map_system_swap(media_state* s, void* database, std::vector<u8>* grading, render_thread* thread = nullptr)
        : state(s), saved(s->map_system) {
        g_map_swap_grading = grading;
        g_ozk_api.ozk_archive_access_file_by_hash = [](ozk_archive*, u64, archive_index_entry* out) -> u8 {
            if (g_map_swap_grading == nullptr) return 0;
            *out = archive_index_entry{};
            out->size = g_map_swap_grading->size();
            out->data = g_map_swap_grading->data();
            return 1;
        };
        g_texture_api.texture_texture_manager_load_texture_raw_from_data =
            [](texture_manager*, const void*, const char*) -> u32 { return 77; };
        world_system_config config{};
        config.thread = thread;
        config.game_database = database;
        const u8 reserved = 0;
        map_component_system_create(&record, &config, &reserved);
        state->map_system = (map_component_system*)&record;
    }
    ~map_system_swap() {
        state->map_system = saved;
        map_component_system_destroy(&record);
        g_ozk_api = saved_ozk;
        g_texture_api = saved_texture;
    }
    // A map entity for `map`, as the entity module would hand it over.
    void add_map(u16 entity, const map_record* map) {
        const map_record* data[2] = {map, nullptr};
        component_entry entry{MAP_COMPONENT_KEY, 16, 0, data};
        component_create_record created{};
        created.entity_id = entity;
        created.entries = &entry;
        created.entry_count = 1;
        record.create_components(&record, &created, 1);
    }
};
