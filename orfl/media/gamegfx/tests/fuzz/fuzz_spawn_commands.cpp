// Fuzzes the spawn commands: texts from entity files (and the palette they name) are outside input.
// What must hold: no crash and no access outside the entity's colour record or the palette record
// (the sanitizers watch), whatever the token count, names or palette entry count.
//
// Input: the first byte is the palette's entry count, the next 16 bytes the palette name the colour
// chain yields, the rest command texts separated by newlines.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/game_data.h"
#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "km_sys/shared.h"
#include "orfl/media/gamegfx/media_state.h"
#include "api/outside_api.h"
#include "orfl/media/gamegfx/spawn_commands.h"

namespace {

u16 g_next_id = 1;
u32 g_colours[65536 * 4];
std::string g_chain;

u16 create_entity(entity_manager*, const entity_create_record*, u32, i64) {
    const u16 id = g_next_id;
    g_next_id = g_next_id == 65534 ? 1 : (u16)(g_next_id + 1);
    return id;
}
u32* colour_buffer(color_component_system*, void**, u32* words) {
    *words = 4;
    return g_colours;
}
void mark(color_component_system*, const u16*, u64) {}
property_value context(property_component_system*, u16 entity, u32) {
    return {2, 1, 107654, entity};
}
void evaluate(property_component_system*, const char*, const property_value*, property_value*, char* buffer,
              u64 size) {
    std::strncpy(buffer, g_chain.c_str(), size - 1);
    buffer[size - 1] = 0;
}

struct world {
    shared_shared* libraries[4] = {};
    gfx_context gfx{};
    media_state* state = nullptr;
    game_color_palette palette{};
    game_database database{};
};

world* setup() {
    static world* w = [] {
        world* n = new world();
        // World creation goes through the entity, ui, render and texture stand-ins.
        const char* const modules[4] = {"entity", "ui", "render", "texture"};
        void (*const binders[4])(shared_shared*) = {initialize_pointers_entity, initialize_pointers_ui,
                                                    initialize_pointers_render, initialize_pointers_texture};
        for (u32 i = 0; i < 4; ++i) {
            n->libraries[i] = shared_shared_create(modules[i], true, nullptr);
            if (n->libraries[i] == nullptr) std::abort();
            binders[i](n->libraries[i]);
        }
        n->state = (media_state*)std::calloc(1, sizeof(media_state));
        media_state_construct(n->state, &n->gfx);
        media_world_create(n->state, 65535, nullptr, nullptr, nullptr);
        g_entity_api.entity_entity_manager_create_entity = create_entity;
        g_entity_api.color_component_system_access_color_buffer = colour_buffer;
        g_entity_api.color_component_system_mark_update_entities = mark;
        g_entity_api.property_component_system_get_context = context;
        g_entity_api.property_component_system_evaluate_chain_string = evaluate;
        n->database.palettes = &n->palette;
        n->database.palette_count = 1;
        n->state->game_database = &n->database;
        return n;
    }();
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    world* w = setup();
    if (size < 17) return 0;
    // The palette as the game database holds it, its count taken from the input as it stands.
    std::memset(&w->palette, 0x33, sizeof(w->palette));
    w->palette.entry_count = data[0];
    g_chain.assign((const char*)data + 1, strnlen((const char*)data + 1, 16));
    std::snprintf(w->palette.name, sizeof(w->palette.name), "%s", g_chain.c_str());
    w->palette.name_hash = km_hash(g_chain.data(), g_chain.size());

    std::vector<std::string> texts;
    std::string current;
    for (size_t i = 17; i < size; ++i) {
        if (data[i] == '\n') {
            texts.push_back(current);
            current.clear();
        } else if (data[i] != 0) {
            current.push_back((char)data[i]);
        }
    }
    texts.push_back(current);
    std::vector<const char*> commands;
    for (const std::string& t : texts)
        commands.push_back(t.c_str());
    const u16 root = (u16)(1 + data[0] % 1000);
    gfx_spawn_command_run(w->state, root, commands.data(), commands.size());
    return 0;
}
