// The names the presentation world hands to the entity and ui modules when it is made: property
// passes, tags, key values with their default types, game events, UI layers, UI strings,
// transition curves, providers, bounding systems and the fixed texture paths. The tables keep the
// order in which world creation registers them.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"
#include "media/frame_passes.h"
#include "media/media_runtime.h"

struct media_named_flag {
    const char* name;
    u8 flag;
};

constexpr u32 MEDIA_PROPERTY_PASS_COUNT = 6;
extern const media_named_flag MEDIA_PROPERTY_PASSES[MEDIA_PROPERTY_PASS_COUNT];

constexpr u32 MEDIA_TAG_COUNT = 28;
extern const char* const MEDIA_TAG_NAMES[MEDIA_TAG_COUNT];

constexpr u32 MEDIA_KEY_VALUE_COUNT = 78;
extern const char* const MEDIA_KEY_VALUE_NAMES[MEDIA_KEY_VALUE_COUNT];
// The default value type of a key value by its name: 7 (16.16 in 32 bits) for a name holding
// "STATUSBAR", else 8 (16 fractional bits in 64) for one holding "_XP", else 3 (u64).
u16 media_key_value_default_type(const char* name);
// {that type, count 1, type hash 0, payload 0}.
property_value media_key_value_default(const char* name);

// Registered with both event systems, each with a spawn listener. One name ends in a blank.
constexpr u32 MEDIA_GAME_EVENT_COUNT = 159;
extern const char* const MEDIA_GAME_EVENTS[MEDIA_GAME_EVENT_COUNT];

constexpr u32 MEDIA_AUDIO_EVENT_COUNT = 3;
extern const char* const MEDIA_AUDIO_EVENTS[MEDIA_AUDIO_EVENT_COUNT];

// The UI layers, in the index order of the media state's layer roots (MEDIA_UI_LAYER_COUNT of them).
// The runtime fixes the indices it draws under itself; the ones named here follow them.
enum media_ui_layer_index : u32 {
    UI_LAYER_INTERFACE_WORLD_PASSIVE = 5,
    UI_LAYER_INTERFACE_WORLD_INTERACTIVE = 6,
    UI_LAYER_INTERFACE = 7,
    UI_LAYER_INTERFACE_MENUS = 8,
    UI_LAYER_INTERFACE_POPUP = 9,
    UI_LAYER_INTERFACE_TOOLTIP = MEDIA_UI_LAYER_TOOLTIP,
    UI_LAYER_DEBUG = MEDIA_UI_LAYER_DEBUG,
    UI_LAYER_DEBUGINATOR = MEDIA_UI_LAYER_DEBUGINATOR,
};
struct media_ui_layer {
    const char* name;
    u64 bit_flags; // both BITFLAG words
};
extern const media_ui_layer MEDIA_UI_LAYERS[MEDIA_UI_LAYER_COUNT];

// The five components of a layer entity, with the data they point into.
struct media_ui_layer_components {
    u16 parent;
    f32 size[2];
    u64 bit_flags[2];
    char debug_name[64];
    hashed_name id;
    component_entry entries[5];
};
// Fills the components of layer `layer` (below MEDIA_UI_LAYER_COUNT) under `master`, sized w x h.
// The entries point into `out`, so it must stay where it is while they are used.
void media_ui_layer_components_build(media_ui_layer_components* out, u32 layer, u16 master, f32 width,
                                     f32 height);
// "entity/ui/logic/<layer name in lower case>.entity" into a 256-byte buffer; returns out.
char* media_ui_layer_entity_path(char out[256], u32 layer);

constexpr u32 MEDIA_UI_STRING_COUNT = 7;
extern const media_named_flag MEDIA_UI_STRINGS[MEDIA_UI_STRING_COUNT];
constexpr u32 MEDIA_GFX_STRING_COUNT = 2;
extern const media_named_flag MEDIA_GFX_STRINGS[MEDIA_GFX_STRING_COUNT];
extern const char* const MEDIA_GFX_STRINGS_SECOND[MEDIA_GFX_STRING_COUNT];

// Curves by name, with the index of the curve function each is registered with: "quad" and
// "ease_in_quad" share one.
constexpr u32 MEDIA_TRANSITION_CURVE_COUNT = 12;
struct media_transition_curve {
    const char* name;
    u32 function;
};
extern const media_transition_curve MEDIA_TRANSITION_CURVES[MEDIA_TRANSITION_CURVE_COUNT];

extern const media_named_flag MEDIA_INPUT_RESPONSE; // "ui_canvas", 8

constexpr u32 MEDIA_POSITION_PROVIDER_COUNT = 2;
extern const char* const MEDIA_POSITION_PROVIDERS[MEDIA_POSITION_PROVIDER_COUNT];
extern const char* const MEDIA_VIEW_INDEX_PROVIDERS[MEDIA_POSITION_PROVIDER_COUNT];

constexpr u32 MEDIA_BOUNDING_SYSTEM_COUNT = 3;
extern const char* const MEDIA_BOUNDING_SYSTEMS[MEDIA_BOUNDING_SYSTEM_COUNT];

extern const char* const MEDIA_UI_MASTER_NAME;
extern const char* const MEDIA_UI_EDIT_TEXT_NAME;

constexpr u32 MEDIA_COLOR_BLINDNESS_COUNT = 9;
extern const char* const MEDIA_COLOR_BLINDNESS_TEXTURES[MEDIA_COLOR_BLINDNESS_COUNT];
constexpr u32 MEDIA_ORDER_MARKER_COUNT = 15;
extern const char* const MEDIA_ORDER_MARKER_TEXTURES[MEDIA_ORDER_MARKER_COUNT];
