// The part of the presentation's state the property library reads, on top of the UI's, and the
// particle editor's record its functions hand to the editor.
#pragma once

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"
#include "api/hashed_name.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/entity_render/visibility.h"
#include "orfl/media/property/property_sets.h"
#include "orfl/media/ui/filter_model.h"
#include "orfl/media/ui/lobby_state.h"
#include "orfl/media/ui/media_ui_part.h"

struct media_property_part;

// The game-data systems of the second presentation entity manager.
struct media_data_systems {
    entity_component_system classification, modifier, name;
};
struct particle_editor_state;

// The particle editor's three operations (the mode "Particle": dev_tools/particle_editor.h).
typedef void (*particle_editor_select_fn)(particle_editor_state* editor, const char* tag, u64 mode);
typedef void (*particle_editor_fields_fn)(property_value* out, particle_editor_state* editor,
                                          const char* field, const property_value* in, u8 set, u8 display);
typedef void (*particle_editor_save_fn)(particle_editor_state* editor, u64 mode);

// The particle editor: its modes and the three operations of each, and its copy of the selected
// particle type (the header, then the params block; 4096 bytes in all).
struct particle_editor_state {
    media_property_part* context; // holds the particle component system the editor lists; null: none
    u64 mode;
    hashed_name tag; // names the edited object
    const char* modes[1];
    particle_editor_select_fn select[1];
    particle_editor_fields_fn fields[1];
    particle_editor_save_fn save[1];
    u64 mode_count;
    alignas(8) u8 header[2272];
    u8 params[1824];
};

struct media_property_part : media_ui_part {
    key_value_component_system* key_values;
    input_component_system* ui_input;
    transform_component_system* transform;
    media_data_systems data_world;
    particle_editor_state particle_editor;
    // What the world set's functions read of each world (the registrars refill them).
    world_property_context ui_property_context;
    world_property_context gfx_property_context;
    filter_ui_model filter_model;
    lobby_state lobby;
    void* name_system; // the game library's name system (the world set-up creates it)
    u8 window_focused;
    u16 camera_entity;
    model_collector_state model_collector;
    u16 gfx_base_entity;
};
