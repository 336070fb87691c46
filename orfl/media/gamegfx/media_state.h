// The presentation's state, which the "gfx" thread hands back to the presentation plug-in: the
// runtime's record and each library's part as its bases, then what only the core reads.
#pragma once

#include "api/outside_types.h"
#include "core/array.h"
#include "core/pcg32.h"
#include "media/window_input.h"
#include "orfl/media/dev_tools/dev_tools.h"
#include "orfl/media/gamegfx/interpolation.h"
#include "orfl/media/gamegfx/world_links.h"
#include "orfl/media/property/media_property_part.h"
#include "orfl/media/ui/tooltip_entities.h"
#include "orfl/media/world/world_render.h"

// Render handles and the entity and ui modules' systems come with api/outside_types.h; the
// presentation's own systems with the entity and world render headers.

struct audio_record;

constexpr u32 MEDIA_SAMPLER_COUNT = 5;

// The input handlers of the media state (window_input.h has the entry and its handler form).
typedef media_input_handler_fn media_frame_handler_fn;
typedef media_input_handler media_frame_handler;

// Derives from the runtime's record through each library's part (lowest first), so field reads stay
// state->camera and the state is the record the runtime's and the libraries' functions take.
struct media_state : media_property_part {
    // ---- media world ----
    // Each system pointer below (and in the runtime's record and the parts) is the address of the
    // entity_component_system record the state holds for it (gfx_world, ui_world.systems, in the
    // UI's part), which its create function filled; the module's functions take that address.
    // World creation sets them; the records are zero before.
    entity_manager* second_manager;

    event_component_system* ui_events;
    debugline_component_system* ui_debug_lines;

    debugobject_component_system* debugobject;
    map_tiles_component_system* map_tiles;
    vegetation_component_system* vegetation;

    u64 samplers[MEDIA_SAMPLER_COUNT];
    u16 ui_edit_text;
    u16* id_map;                         // game-to-presentation entity ids
    world_matrix* attach_world_matrices; // ATTACH's, when it has a name
    u64 archive_link;                    // the archive-change registration's key; 0 once the state has ended
    f32 ui_scale_factor;

    u32 tex_brdf_lut, tex_irradiance, tex_environment, tex_cracks, tex_color_grading;
    u32 tex_clouds, tex_global_fog, tex_mouse_hover, tex_highlight;
    u32 tex_color_blindness[9];

    tooltip_state tooltip;

    debug_menu_state debug_menu;
    debug_overlay_state debug_overlays;
    debug_text_panel debug_panel;
    preview_entity_state preview;

    // ---- presentation part ----
    u8 world_ready;
    u8 device_prepared;
    u8 show_cursor_light;
    u8 sync_enabled;
    u32 game_speed; // 16.16
    u64 resolution_scale;
    pcg32 noise_rng;
    u16 cursor_light_entity;
    u16 hovered_entity;
    u32 overworld_light_entities[2];
    f64 hover_start_time;

    f64 time_real;
    f64 time_game;
    f64 sync_bank;
    f64 tick_blend;
    f64 pulse_phase;
    f64 slow_phase;

    light_collector_state light_collector;

    media_state* self;
    u32 screenshot_width; // the window size the frame handed to the post-processing resize
    u32 screenshot_height;

    // ---- sync pass (fields of the id maps, snapshots and game state follow) ----
    u16 map_entity;
    u8 fluid_step;
    core_array<u16> interpolated_entities;
    core_array<u8> interpolated_bits;
    transform_snapshot snapshot_previous;
    transform_snapshot snapshot_current;
    core_array<u32> changed_blocks; // low half block index, high half change flags

    // What the world callbacks and the spawn listener read; their user pointer.
    media_world_links links;
};

// ---- media runtime operations the presentation core uses ----

media_state* media_state_construct(media_state* state, gfx_context* gfx);
void media_world_create(media_state* state, u32 entity_count, u16* gfx_by_game, void* game_database,
                        debug_menu_context* context);
void media_state_destroy(media_state* state);
// Hands the runtime's record the presentation's render hooks, its step of each pass and the list
// of UI entities the spawn listener queues (construction does it).
void media_state_bind_runtime(media_state* state);
void media_add_frame_handler(media_state* state, void* object, media_frame_handler_fn handler, u32 order);
// Sorts [first, last] by ascending order (quicksort, middle element as pivot).
void frame_handler_list_sort(media_frame_handler* first, media_frame_handler* last);
// Frees every entry's heap storage and the table's block; leaves the table empty.
void fixed_string32_array_destroy(key_binding_table* table);
// After the asset archives changed (phase 0): textures, models and what is built from them,
// particles. Phase 1 (before the change) does nothing.
void media_on_archives_changed(media_state* state, u8 phase);
// The value functions the presentation world hands to AUDIO (user: the media state).
f32 distance_xy_fn(void* state, const audio_record* record, u16 entity);
f32 kv_activity_fn(void* state, const audio_record* record, u16 entity);
// Window input: hands the message to the input handling with what it reads of the state.
void media_handle_screenshot_input(media_state* state, const bus_message* message);
