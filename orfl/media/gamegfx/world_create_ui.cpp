// The UI world: its entity manager, master and edit-text entities, component systems, input and
// layers.
#include <cstring>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "core/reactor.h"
#include "media/audio_system.h"
#include "media/ui_canvas.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/gamegfx/options.h"
#include "orfl/media/gamegfx/world_callbacks.h"
#include "orfl/media/gamegfx/world_names.h"
#include "orfl/media/base/gamegfx_base.h"
#include "orfl/media/base/gamegfx_support.h"
#include "orfl/media/property/transition_curves.h"
#include "orfl/media/gamegfx/world_build.h"

namespace world_creation {

// The same value that most MEDIA_UI_LAYERS entries carry. create_edit_text_entity writes it into
// both words of the edit-text entity's BITFLAG component.
constexpr u64 UI_LAYER_FLAGS = 0xFC00;

// UI scale.
void world_build::read_ui_scale() {
    // The platform scaling is read as a percentage and inverted: 125 gives 100/125 = 0.8, and 100
    // gives 1.0. create_ui_module_systems hands `scale` to every ui-module system, and
    // create_ui_layers multiplies the window size by it, so this must run before both.
    scale = 100.0f / (f32)playfront_ui_scaling();
    state->ui_scale_factor = scale;
}

// The UI world.
void world_build::create_ui_world() {
    uw.gfx = gfx;
    uw.textures = tm;
    uw.archive = (ozk_archive*)archive;
    uw.localization = localization;
    uw.type_hash = UI_WORLD;
    uw.particle_editor = &state->particle_editor;
    {
        // The task manager comes from g_core when it exists; otherwise the manager is created with
        // a null one.
        const entity_manager_config config{g_core != nullptr ? g_core->task_manager : nullptr, archive, 0};
        uw.manager = e.entity_entity_manager_create(&config);
    }
    // The manager is kept in three places: `um` for the create calls below, the media state, and
    // the links that the world callbacks read through their user pointer.
    um = uw.manager;
    state->ui_manager = um;
    state->links.ui_manager = um;
}

// DEBUG_NAME (UI), only on request.
void world_build::create_ui_debug_names() {
    // The slot is zeroed first so that, with the option off, it holds no leftover data. The
    // debug-name system is only created and registered when the option is on.
    std::memset((void*)&u.debug_name, 0, sizeof(u.debug_name));
    if (gamegfx_option_bool(&playfront_option_ui_debugnames, PLAYFRONT_DEFAULT_UI_DEBUGNAMES)) {
        const debug_name_system_config config{0xFFFF, 0, 0, "ui", um};
        e.debug_name_system_create(&config, &u.debug_name);
        register_system(um, &u.debug_name);
    }
}

// The UI master entity.
void world_build::create_ui_master() {
    // Kept as a member because create_edit_text_entity reuses it for its own DEBUG_NAME entry, so
    // the master must be made first.
    debug_name_key = component_key("DEBUG_NAME");
    {
        const component_entry entry{debug_name_key, 0, 0, (void*)MEDIA_UI_MASTER_NAME};
        const entity_create_record record{&entry, 1, {}, nullptr, 0, 0, {}};
        // The returned id roots the FAMILY system in create_ui_family, parents every layer in
        // create_ui_layers and goes into the shared ui config, so this must run before all three.
        uw.master = create_entity(um, &record, 1);
        state->ui_master = uw.master;
    }
}

// FAMILY of the UI world, rooted at the master entity.
void world_build::create_ui_family() {
    {
        // Rooting the family system at uw.master makes the master the top of the UI hierarchy. The
        // two strings name its parent and order buffers.
        const family_system_config config{
            0xFFFF, 0, 0, um, nullptr, thread, "ui_parent_ssbo", "ui_order_ssbo", uw.master, 0, 0};
        e.family_component_system_create(&config, &u.family);
        register_system(um, &u.family);
    }
}

// The edit-text entity.
void world_build::create_edit_text_entity() {
    {
        // Static storage outlives this function, so the pointer in the BITFLAG entry stays valid
        // however long it is kept. 16 is the byte size of the two u64 words.
        static const u64 bit_flags[2] = {UI_LAYER_FLAGS, UI_LAYER_FLAGS};
        const component_entry entries[3] = {
            {debug_name_key, 0, 0, (void*)MEDIA_UI_EDIT_TEXT_NAME},
            {component_key("FAMILY_INDESTRUCTIBLE"), 0, 0, nullptr},
            {component_key("BITFLAG"), 16, 0, (void*)bit_flags},
        };
        // One record with three entries. The edit-text id is kept in the world and in the state,
        // and create_ui_module_systems later puts it into the shared ui config.
        const entity_create_record record{entries, 3, {}, nullptr, 0, 0, {}};
        uw.edit_text = create_entity(um, &record, 1);
        state->ui_edit_text = uw.edit_text;
    }
}

// PROPERTY, TRANSITION, STRING and DEBUGLINE of the UI world.
void world_build::create_ui_base_systems() {
    {
        const property_system_config config{0xFFFF,   0,          0,          um,
                                            UI_WORLD, pass_names, pass_flags, MEDIA_PROPERTY_PASS_COUNT};
        e.property_component_system_create(&config, &u.property);
        register_system(um, &u.property);
    }
    {
        const transition_system_config config{um, 0xFFFF};
        e.transition_component_system_create(&config, &u.transition);
        register_system(um, &u.transition);
        register_curves(&u.transition);
    }
    {
        // The config takes names and flags as two parallel arrays, so MEDIA_UI_STRINGS is split
        // here. Both arrays live on the stack only for the create call.
        const char* names[MEDIA_UI_STRING_COUNT];
        u8 flags[MEDIA_UI_STRING_COUNT];
        for (u32 i = 0; i < MEDIA_UI_STRING_COUNT; ++i) {
            names[i] = MEDIA_UI_STRINGS[i].name;
            flags[i] = MEDIA_UI_STRINGS[i].flag;
        }
        // u.property is passed in, so the property system created above has to exist first.
        const string_system_config config{
            um, localization, 0xFFFF, MEDIA_UI_STRING_COUNT, 0, names, flags, 0, 0, 0, nullptr, u.property};
        e.string_component_system_create(&config, &u.string);
        register_system(um, &u.string);
    }
    {
        const debugline_system_config config{thread, device, text_hash("debuglinelist2d")};
        e.debugline_component_system_create(&config, &u.debugline);
        register_system(um, &u.debugline);
    }
}

// The ui module's systems, and the entity module's of the UI world between them.
void world_build::create_ui_module_systems() {
    // One config shared by the ui-module systems: each gets the same manager, master, edit-text
    // entity, textures, localization and scale. The screenspace system copies it into its own
    // config.
    const ui_system_config shared{0xFFFF,  gfx,        um,    uw.master,    1,       tm, localization,
                                  archive, debug_menu, scale, uw.edit_text, UI_WORLD};
    // Creates a ui-module system from `shared` and registers it with the UI manager straight away,
    // so registration follows the order of the calls.
    auto ui_system = [&](void (*create)(const void*, entity_component_system*),
                         entity_component_system* record) {
        create(&shared, record);
        register_system(um, record);
    };
    // Later configs use systems made earlier: the id system takes u.family, the texture system
    // takes u.property, and the audio system takes u.event and u.property. Moving a block above
    // the one it reads breaks that.
    ui_system(ui.bounds_component_system_create, &u.bounds);
    {
        const color_system_config config{thread, 0xFFFF, 4, "ui_color_ssbo", 0xFFFFFFFFu};
        e.color_component_system_create(&config, &u.color);
        register_system(um, &u.color);
    }
    {
        const event_system_config config{2048, 0xFFFF, 0, um};
        e.event_component_system_create(&config, &u.event);
        register_system(um, &u.event);
    }
    {
        const bitflag_system_config config{um, 0xFFFF, 0, 0, 4, thread, "ui_bitflag_ssbo"};
        e.bitflag_component_system_create(&config, &u.bitflag);
        register_system(um, &u.bitflag);
    }
    ui_system(ui.widget_render_component_system_create, &u.widget_render);
    {
        // The font system takes an extra capacity by pointer; 262144 is 2^18.
        const u64 font_capacity = 262144;
        ui.font_component_system_create(&shared, &u.font, &font_capacity);
        register_system(um, &u.font);
    }
    ui_system(ui.input_component_system_create, &u.input);
    ui_system(ui.layout_component_system_create, &u.layout);
    {
        const id_system_config config{um, 0xFFFF, u.family};
        e.id_component_system_create(&config, &u.id);
        register_system(um, &u.id);
    }
    {
        const texture_system_config config{0xFFFF,    4, 0, thread, "ui_texture_ssbo", "ui_uv_scale_ssbo", tm,
                                           u.property};
        e.texture_component_system_create(&config, &u.texture);
        register_system(um, &u.texture);
    }
    ui_system(ui.style_component_system_create, &u.style);
    ui_system(ui.spline_component_system_create, &u.spline);
    ui_system(ui.edit_component_system_create, &u.edit);
    {
        screenspace_system_config config;
        std::memset((void*)&config, 0, sizeof(config));
        config.shared = shared;
        // Each function sits at the same index as its name in MEDIA_POSITION_PROVIDERS or
        // MEDIA_VIEW_INDEX_PROVIDERS. Reordering one table without the other pairs a name with the
        // wrong function. Every provider gets &state->links as its user pointer.
        const screenspace_position_fn positions[2] = {ui_entity_ctx_to_pos, ui_entity_kvs_to_pos};
        const screenspace_view_index_fn view_indices[2] = {ui_entity_view_index,
                                                           ui_entity_view_index_key_value};
        for (u32 i = 0; i < MEDIA_POSITION_PROVIDER_COUNT; ++i) {
            hashed_name_init(&config.positions[i].name, MEDIA_POSITION_PROVIDERS[i]);
            config.positions[i].function = positions[i];
            config.positions[i].user = &state->links;
            hashed_name_init(&config.view_indices[i].name, MEDIA_VIEW_INDEX_PROVIDERS[i]);
            config.view_indices[i].function = view_indices[i];
            config.view_indices[i].user = &state->links;
        }
        config.position_count = MEDIA_POSITION_PROVIDER_COUNT;
        // Both provider tables are bounded by MEDIA_POSITION_PROVIDER_COUNT, so the view-index
        // count uses that constant too.
        config.view_index_count = MEDIA_POSITION_PROVIDER_COUNT;
        ui.screenspace_component_system_create(&config, &u.screenspace);
        register_system(um, &u.screenspace);
    }
    {
        key_value_system_config config;
        // Zeroed first so every field not set below is 0.
        std::memset((void*)&config, 0, sizeof(config));
        config.manager = um;
        config.capacity = 0xFFFF;
        config.one = 1;
        config.flag = 1;
        e.key_value_component_system_create(&config, &u.key_value);
        register_system(um, &u.key_value);
    }
    {
        audio_component_system_config config;
        std::memset((void*)&config, 0, sizeof(config));
        config.unread0 = 0xFFFF;
        config.world_id = UI_WORLD;
        config.id_base = 0x3FFFFFFFFFFFFFFFull;
        config.event_system = u.event;
        config.property_system = u.property;
        config.archive = (ozk_archive*)archive;
        audio_component_system_create(&config, &u.audio);
        register_system(um, &u.audio);
    }
}

// The canvas's pan and zoom starters are the UI property functions'.
const ui_canvas_starters CANVAS_STARTERS = {property_chain_lerp_args, property_chain_lerp_scale};

// Key remapper and the canvas response.
void world_build::set_up_ui_input() {
    ui_canvas_set_starters(&CANVAS_STARTERS);
    ui.input_component_system_set_key_remapper(state->ui_input, state->key_bindings);
    {
        const ui_input_response_fn responses[1] = {ui_canvas_input_response};
        const char* const names[1] = {MEDIA_INPUT_RESPONSE.name};
        const u8 flags[1] = {MEDIA_INPUT_RESPONSE.flag};
        ui.input_component_system_register_input_responses(state->ui_input, responses, names, flags, 1);
    }
}

// UI layers, sized to the render size.
void world_build::create_ui_layers() {
    {
        render_statistics statistics;
        std::memset((void*)&statistics, 0, sizeof(statistics));
        // Zeroed so any field the query leaves unset reads 0. With a 1920x1080 window and scale
        // 0.8, each layer is 1536 x 864.
        g_render_api.render_render_device_get_statistics(device, &statistics);
        const f32 width = (f32)statistics.window_width * scale;
        const f32 height = (f32)statistics.window_height * scale;
        for (u32 layer = 0; layer < MEDIA_UI_LAYER_COUNT; ++layer) {
            media_ui_layer_components components;
            // The component entries point into `components`, which is rebuilt on each pass.
            // create_entity is called within the same pass, while the struct is still in place.
            media_ui_layer_components_build(&components, layer, uw.master, width, height);
            char path[256];
            media_ui_layer_entity_path(path, layer);
            // The first record carries the five layer components. The second names the layer's
            // entity file by the hash of its path, for example
            // entity/ui/logic/ui_layer_camera.entity for layer 1.
            const entity_create_record records[2] = {
                {components.entries, 5, {}, nullptr, 0, 0, {}},
                {nullptr, 0, {}, nullptr, text_hash(path), 1, {}},
            };
            const u16 id = create_entity(um, records, 2);
            // The root id is stored by layer index both in the state and in the links the
            // callbacks read.
            state->ui_layer_roots[layer] = id;
            state->links.ui_layers[layer] = id;
        }
    }
}

// The UI input system's two places in the input handler list.
void world_build::add_ui_input_handlers() {
    // Ranks 7 and 16 place the UI input among the handlers of world setup. The first pass runs
    // after command UI at 4 and before debug overlays at 14. The second runs after the debug menu
    // at 15, last of all.
    media_add_frame_handler(state, state->ui_input, media_ui_input_first_pass, 7);
    media_add_frame_handler(state, state->ui_input, media_ui_input_second_pass, 16);
}

} // namespace world_creation
