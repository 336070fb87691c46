// How game events change entities in the presentation world: the damage blink and razed buildings.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

struct media_ui_part;

// Listens on the presentation world's event system; the media state is the listeners' user data.
void world_feedback_register_listeners(media_ui_part* media);
void world_feedback_on_value_updated(void* media, u16 unused, const property_value* args, u64 count);
void world_feedback_on_entity_state_changed(void* media, u16 unused, const property_value* args, u64 count);

// flags: razed, then two further state flags (non-zero: set).
void razed_building_apply_state(media_ui_part* media, u16 game_entity, const u8 flags[3]);
// The entity's first child tagged RAZED_BUILDING_MODEL, 0 when none.
u16 razed_building_find_model(media_ui_part* media, u16 presentation_entity);
void razed_building_create_model(media_ui_part* media, u16 presentation_entity);
void razed_building_enable_children(media_ui_part* media, u16 game_entity, const u8 flags[3]);
