// The sets of property functions the presentation registers with the entity module's property
// systems, and the registrars that put them there.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

struct media_property_part;

// The user data of the world-bound functions: what they read of one world. One record per world
// lives in the media state; the registrars refill it before they register the world set.
struct world_property_context {
    u32 world; // 252 (UI) or 19494 (GFX)
    u32 reserved;
    entity_manager* manager;
    entity_component_system* classification; // the GFX world's, in both records
    color_component_system* colors;
    family_component_system* family;
    void* filter; // not kept: the filter functions answer without one
    entity_component_system* ids;
    key_value_component_system* key_values;
    entity_component_system* modifiers;   // the GFX world's, in both records
    particle_component_system* particles; // GFX record only
    property_component_system* property;
    entity_component_system* strings;
    void* relation;                     // not kept
    localization_manager* localization; // not kept
};
static_assert(sizeof(world_property_context) == 112);

// Handed to the archive build tool: the stand-alone property system and the chain checker.
struct tool_property_record {
    property_component_system* system;
    void* validate_chain_hashes;
};
static_assert(sizeof(tool_property_record) == 16);

// What a row's user data is, resolved at registration.
enum property_user_kind : u8 {
    PROPERTY_USER_NONE,
    PROPERTY_USER_MEDIA,         // the media state
    PROPERTY_USER_UI_WORLD,      // the UI-world block of the media state
    PROPERTY_USER_WORLD_CONTEXT, // the registering world's world_property_context
    PROPERTY_USER_PARTICLE_EDITOR,
    PROPERTY_USER_LIGHT,    // the LIGHT component-system record
    PROPERTY_USER_ANIM2D,   // the ANIM2D component-system record
    PROPERTY_USER_LOBBY,    // the lobby state
    PROPERTY_USER_WORLD_ID, // the registering world's id as a number
};

// A type hash that stands for the registering world's id.
constexpr u32 PROPERTY_REGISTERING_WORLD = 0xFFFFFFFFu;

struct property_set_row {
    const char* name;
    u16 self_type;
    u32 self_hash;
    u16 result_type;
    u32 result_hash;
    property_user_kind user;
    property_chain_function handler;
};

struct property_set {
    const char* name;
    const property_set_row* rows;
    u32 count;
};

extern const property_set PROPERTY_SET_UI_WIDGET;
extern const property_set PROPERTY_SET_GRID;
extern const property_set PROPERTY_SET_MODIFIER_KEY;
extern const property_set PROPERTY_SET_WORLD;
extern const property_set PROPERTY_SET_MODIFIER_LIST;
extern const property_set PROPERTY_SET_TYPED_RECORD;
extern const property_set PROPERTY_SET_EDITOR;
extern const property_set PROPERTY_SET_COMMAND;
extern const property_set PROPERTY_SET_INVENTORY_FILTER;
// The media sets, in registration order (context, media, GFX-entity and save, audio and map,
// camera, settings and selection, vector, light, animation event, animation, lobby).
constexpr u32 PROPERTY_MEDIA_SET_COUNT = 11;
extern const property_set PROPERTY_MEDIA_SETS[PROPERTY_MEDIA_SET_COUNT];

// Where a registration's user data and world hashes come from. state is null in tool mode;
// context is the world's record (null in tool mode).
struct property_set_target {
    media_property_part* state;
    u32 world;
    world_property_context* context;
};

// Registers the set's rows, resolved for the target, into the system.
void property_register_set(property_component_system* system, const property_set& set,
                           const property_set_target& target);
// Refills the media state's context record of the world (252 or 19494) and returns it.
world_property_context* world_property_context_refill(media_property_part* state, u32 world);

// The UI world's own sets into the media state's UI system: UI widget, grid, modifier-key, world
// (its context refilled), modifier list (only without a game state), typed record and editor.
void property_register_ui_sets(media_property_part* state, u8 no_game_state);

// Everything again into both world systems (game state created or destroyed).
void media_register_property_functions(media_property_part* state);
// The media sets into the system; for the GFX world also the GFX copies of the world-bound sets
// into the media state's GFX system.
void media_register_context_property_functions(media_property_part* state, property_component_system* system,
                                               u32 world, u8 no_game_state);
// The archive build tool's stand-alone system with every name.
void media_register_property_functions_for_tool(void);
// Every set that needs no media state, into the record's system.
void media_register_property_names(tool_property_record* record);
