// What tests read back from the ui stand-in (standin_ui_counts_get).
#pragma once

#include "km_sys/types.h"

struct standin_ui_counts {
    u64 clear_locks, widget_renders, font_renders, views;
    u32 view_overworld;
    f32 view_matrix[16];
    u64 view_ui_scale;
    u32 view_width, view_height;
};
