// What the world callbacks and the spawn listener read of the presentation world: the systems of
// both entity worlds, the id maps, the map, the camera and the UI layer roots. World creation fills
// it once; the callbacks get its address as their user pointer.
#pragma once

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"
#include "orfl/media/gamegfx/world_names.h"

struct media_state;
struct map_record;
struct attach_component_system;
struct model_component_system;
struct light_component_system;

struct media_world_links {
    media_state* state; // handed on to the spawn-command runner
    entity_manager* gfx_manager;
    entity_manager* ui_manager;
    tag_component_system* tags; // presentation world
    property_component_system* ui_property;
    key_value_component_system* ui_key_values;
    family_component_system* ui_family;
    attach_component_system* attach;
    model_component_system* model;
    light_component_system* light;
    const u16* game_by_gfx; // 65535 entries each; 0 = not mapped
    const u16* gfx_by_game;
    const map_record* map;   // its block grid is null until the first map
    const f32* camera_eye;   // x, y, height
    const f32* visible_area; // min x, max x, min y, max y of the map area in view
    u16 ui_layers[MEDIA_UI_LAYER_COUNT];
    core_array<u16> pending_ui_enables; // enabled by the next game pass
};

// Entries of the id maps: ids 1 to 0xFFFE.
constexpr u32 MEDIA_ID_MAP_SIZE = 65535;
