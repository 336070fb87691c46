// Component data of the UI entities that the development tools make: text and rectangles under a
// UI layer root.
#pragma once

#include "km_sys/types.h"
#include "orfl/media/entity_render/transform_keys.h"

// UI_BOUNDS_POSITION: mode 3 places the entity at (x, y).
struct ui_bounds_position {
    f32 x, y;
    u32 mode;
};
// UI_BOUNDS_SIZE.
struct ui_bounds_size {
    f32 width, height;
};
// COLOR: five bytes, the colour and which of the entity's colours it is.
struct ui_color_entry {
    u8 rgba[4];
    u8 slot;
};
