// The part of the presentation's state the entity render library reads, on top of the base's.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"
#include "orfl/media/base/media_base_part.h"
#include "orfl/media/entity_render/visibility.h"

struct media_entity_render_part : media_base_part {
    tag_component_system* tags;
    block_cull_component_system* block_cull;
    u8 watching_overworld;
    tile_rectangle tile_rect;
};
