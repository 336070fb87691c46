// The game-data world: the classification, modifier and name systems of the second entity manager.
#include <cstring>

#include "api/outside_api.h"
#include "orfl/media/gamegfx/professions.h"
#include "orfl/media/gamegfx/world_build.h"

namespace {

// Word `index` of the game's world record.
const void* world_word(const void* game_world, u32 index) {
    if (game_world == nullptr) return nullptr;
    const void* word;
    std::memcpy(&word, (const u8*)game_world + (u64)index * 8, sizeof(word));
    return word;
}

} // namespace

namespace world_creation {

// The game-data systems.
void world_build::create_game_data_systems() {
    {
        const classification_system_config config{
            dm, 0, 0, 0, world_word(game_world, 19), world_word(game_world, 26), localization};
        e.classification_component_system_create(&config, &d.classification);
        register_system(dm, &d.classification);
    }
    media_profession_modifiers_create((ozk_archive*)archive, dm, localization, &d.modifier);
    register_system(dm, &d.modifier);
    {
        const name_system_config config{dm, 0, archive};
        // The game library's table is bound only when a game runs.
        if (g_game_entity_api.name_system_create != nullptr)
            g_game_entity_api.name_system_create(&config, &d.name);
        register_system(dm, &d.name);
    }
}

} // namespace world_creation
