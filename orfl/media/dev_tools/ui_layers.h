// The UI layers the development tools draw under, named by their index among the media state's
// layer roots; the layer names themselves are in orfl/media/world_names.h.
#pragma once

#include "km_sys/types.h"

// The UI layers, in the index order of the media state's layer roots (MEDIA_UI_LAYER_COUNT of them).
enum media_ui_layer_index : u32 {
    UI_LAYER_INTERFACE_WORLD_PASSIVE = 5,
    UI_LAYER_INTERFACE_WORLD_INTERACTIVE = 6,
    UI_LAYER_INTERFACE = 7,
    UI_LAYER_INTERFACE_MENUS = 8,
    UI_LAYER_INTERFACE_POPUP = 9,
    UI_LAYER_INTERFACE_TOOLTIP = 12,
    UI_LAYER_DEBUG = 14,
    UI_LAYER_DEBUGINATOR = 15,
};
