// What the steps of the world creation share. world_create.cpp runs them in order and holds the steps
// that join the worlds; world_create_gfx.cpp, world_create_data.cpp and world_create_ui.cpp each make
// one world.
#pragma once

#include <cstring>

#include "api/outside_api.h"
#include "core/bus.h"
#include "km_sys/hash.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/gamegfx/world_names.h"
#include "orfl/media/world/world_system.h"

namespace world_creation {

constexpr u32 GFX_WORLD = 19494; // core_name_hash("GFX")
constexpr u32 UI_WORLD = 252;    // core_name_hash("UI")
static_assert(core_name_hash("GFX") == GFX_WORLD && core_name_hash("UI") == UI_WORLD);

inline u64 text_hash(const char* text) {
    return km_hash(text, std::strlen(text));
}

// A name into a fixed field, cut to fit and terminated; the field's rest stays as it was (zero).
inline void copy_text(char* out, u64 capacity, const char* text) {
    const u64 n = strnlen(text, capacity - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

inline u16 component_key(const char* name) {
    return (u16)(core_name_hash(name) & 0xFFFF);
}

inline void register_system(entity_manager* manager, const entity_component_system* record) {
    if (manager != nullptr) g_entity_api.entity_entity_manager_register_system(manager, record);
}

inline u16 create_entity(entity_manager* manager, const entity_create_record* records, u32 count) {
    if (manager == nullptr) return 0;
    return g_entity_api.entity_entity_manager_create_entity(manager, records, count, 0);
}

// TRANSITION of both worlds gets the same curves.
void register_curves(entity_component_system* transition);

// The world creation's steps, in the order media_world_create calls them, and what they share.
struct world_build {
    const entity_api& e;
    const ui_api& ui;
    media_state* state;
    u16* gfx_by_game;
    void* game_world;
    debug_menu_context* debug_menu;
    gfx_context* gfx;
    render_thread* thread;
    render_device* device;
    void* archive;
    localization_manager* const* localization_place;
    localization_manager* localization;
    u16 capacity;
    entity_manager* gm;
    entity_manager* dm;
    media_gfx_systems& g;
    media_data_systems& d;
    media_ui_world& uw;
    media_ui_systems& u;
    // Made by the steps for the ones after them.
    texture_manager* tm = nullptr;
    const char* pass_names[MEDIA_PROPERTY_PASS_COUNT] = {};
    u8 pass_flags[MEDIA_PROPERTY_PASS_COUNT] = {};
    // The world systems copy what they keep of the configuration during their create call.
    world_system_config world_config{};
    u8 reserved = 0;
    f32 scale = 1.0f;
    entity_manager* um = nullptr;
    u16 debug_name_key = 0;

    void build_key_bindings();
    void remember_game_world();
    void create_collectors_and_textures();
    void create_per_frame_buffers();
    void create_gfx_debug_names();
    void create_gfx_base_systems();
    void create_transforms_and_debug_objects();
    void create_gfx_debug_lines();
    void create_anim2d_and_attach();
    void create_gfx_colors();
    void create_lights();
    void create_gfx_textures();
    void create_models_and_postfx();
    void create_world_systems();
    void create_tags();
    void create_bounding_and_vegetation();
    void create_block_cull();
    void create_gfx_key_values();
    void create_camera_system();
    void create_particles();
    void create_game_data_systems();
    void set_up_particle_editor();
    void read_ui_scale();
    void create_ui_world();
    void create_ui_debug_names();
    void create_ui_master();
    void create_ui_family();
    void create_edit_text_entity();
    void create_ui_base_systems();
    void create_ui_module_systems();
    void set_up_ui_input();
    void create_ui_layers();
    void register_game_events_and_spawn();
    void create_sprite_animation_and_gfx_audio();
    void create_transitions_fluid_and_paperdoll();
    void create_samplers_and_fixed_textures();
    void add_ui_input_handlers();
    void register_property_queries();
    void create_tooltips_and_tiles();
};

} // namespace world_creation
