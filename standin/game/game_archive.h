// The game stand-in's asset archive: made through the ozk module and filled with the files the
// presentation reads that the shared writers in standin/common can build: the audio database, the
// profession records, a shader, the pipeline file, the model file, a flicker curve, sprite
// animations, and the map's tile and vegetation items, colour gradings and edge shapes.
#pragma once

#include <array>

#include "api/outside_types.h"
#include "km_sys/types.h"

// The audio database file and the records it holds: one per scenario game event, each playing
// "event:/standin/<name in lower case>".
constexpr const char* STANDIN_GAME_AUDIO_DB_PATH = "database/audio/standin_scenario.bin";
constexpr u32 STANDIN_GAME_AUDIO_DB_KIND = 2;
// The last is the walk clip's event: its audio record plays when the clip passes the event.
constexpr const char* STANDIN_GAME_AUDIO_EVENTS[] = {"ORFL_EVENT_GAME_STARTED", "ORFL_EVENT_ENTITY_HIT",
                                                     "ORFL_EVENT_SCENARIO_END", "STANDIN_STEP"};

// The profession records (read as "database/profession/", kind 2).
constexpr const char* STANDIN_GAME_PROFESSION_PATH = "database/profession/standin_professions.bin";
// One shader and the pipelines the presentation looks up by name, with bindings to its resources.
constexpr const char* STANDIN_GAME_SHADER_PATH = "shader/standin_map.spv";
constexpr u32 STANDIN_GAME_SHADER_KIND = 12;
constexpr const char* STANDIN_GAME_PIPELINE_PATH = "shader/standin_pipelines.bin";
constexpr u32 STANDIN_GAME_PIPELINE_KIND = 13;
constexpr const char* STANDIN_GAME_PIPELINES[] = {"map",
                                                  "postfx_swapchain",
                                                  "model_static",
                                                  "model_skinned",
                                                  "model_static_maptiles",
                                                  "model_static_vegetation",
                                                  "global_light",
                                                  "fluid_sdf"};

// The models (archive kind 9): a static rock, and a skinned walker of three bones whose looping
// "walk" clip (8 frames in a second) raises STANDIN_STEP over frames 3 to 6.
constexpr const char* STANDIN_GAME_MODEL_PATH = "model/standin_models.bin";
constexpr u32 STANDIN_GAME_MODEL_KIND = 9;
constexpr const char* STANDIN_GAME_STATIC_MODEL = "standin_rock";
// The rock's box about its origin (centre, half extents): x 0 to 3, y and z -0.5 to 0.5.
constexpr std::array<f32, 3> STANDIN_GAME_ROCK_BOX_CENTRE = {1.5f, 0, 0};
constexpr std::array<f32, 3> STANDIN_GAME_ROCK_BOX_HALF = {1.5f, 0.5f, 0.5f};
constexpr const char* STANDIN_GAME_SKINNED_MODEL = "standin_walker";
constexpr const char* STANDIN_GAME_WALK_CLIP = "walk";
constexpr const char* STANDIN_GAME_STEP_EVENT = "STANDIN_STEP";
// A flicker curve for the lantern's point light.
constexpr const char* STANDIN_GAME_FLICKER_PATH = "gfx_data/light_flicker/standin.bin";
constexpr u32 STANDIN_GAME_FLICKER_KIND = 2;
constexpr const char* STANDIN_GAME_FLICKER_CURVE = "standin_candle";
// Sprite animations (kind 11), known by the hash of their path: a puff of 4 frames at 10 per
// second that destroys its entity at the end, and a looping sheet.
constexpr const char* STANDIN_GAME_PUFF_ANIMATION = "gfx_data/sprite_animation/standin_puff.bin";
constexpr const char* STANDIN_GAME_LOOP_ANIMATION = "gfx_data/sprite_animation/standin_loop.bin";
constexpr u32 STANDIN_GAME_SPRITE_ANIMATION_KIND = 11;

// The map's materials and contents in cell-index order (index 0 is the empty cell), and its
// fluids (record 0: no fluid). The scenario's cave is soil standing on a granite floor.
constexpr const char* STANDIN_GAME_MATERIALS[] = {"air", "soil", "granite"};
constexpr u32 STANDIN_GAME_SOIL = 1;
constexpr u32 STANDIN_GAME_GRANITE = 2;
constexpr const char* STANDIN_GAME_CONTENTS[] = {"nothing", "glowing_ore"};
constexpr const char* STANDIN_GAME_FLUIDS[] = {"none", "water", "lava"};
constexpr u32 STANDIN_GAME_WATER = 1;
// Biomes, each with its colour-grading file "map/misc/color_grading_<name>.3d.img".
constexpr const char* STANDIN_GAME_BIOMES[] = {"grass", "rock"};

// Tile items ("map/map_tiles/", kind 2): ledges on the granite floor and walls on its sides; and
// vegetation items ("map/vegetation/", kind 2): moss and a rare lit cap on soil, ferns rooted in
// the granite. Their models lie in the model file.
constexpr const char* STANDIN_GAME_TILE_ITEMS_PATH = "map/map_tiles/standin_tiles.bin";
constexpr const char* STANDIN_GAME_VEGETATION_ITEMS_PATH = "map/vegetation/standin_plants.bin";
constexpr u32 STANDIN_GAME_ITEMS_KIND = 2;
constexpr const char* STANDIN_GAME_TILE_MODELS[] = {"standin_tile_ledge", "standin_tile_ledge_worn",
                                                    "standin_tile_wall"};
constexpr const char* STANDIN_GAME_PLANT_MODELS[] = {"standin_moss", "standin_glowcap", "standin_fern"};
// Edge shapes of the two fluids, every neighbour pattern (kind 7).
constexpr u32 STANDIN_GAME_EDGE_SHAPE_KIND = 7;
// Images: an id of the stand-in's own, clear of the script file types 3, 4 and 6.
constexpr u32 STANDIN_GAME_IMAGE_KIND = 14;

extern "C" {
typedef u8 standin_game_mount_fn(ozk_archive* archive, const char* path, u32 kind, const void* bytes,
                                 u64 size);
// Mounts the game's files into an archive with the given mount function (the ozk stand-in's
// standin_ozk_mount); the number of files mounted.
typedef u64 standin_game_mount_files_fn(ozk_archive* archive, standin_game_mount_fn* mount);
// The game's archive, made and filled on first use through the loaded ozk module; null when
// no ozk module is loaded. Destroyed when the game library ends.
typedef ozk_archive* standin_game_archive_fn();
// The game's localization manager, made on first use through the loaded localization module.
typedef localization_manager* standin_game_localization_fn();
}

// The game library's own definitions of the two.
KM_EXPORT standin_game_archive_fn standin_game_archive;
KM_EXPORT standin_game_localization_fn standin_game_localization;
KM_EXPORT standin_game_mount_files_fn standin_game_mount_files;

// At the game library's end: destroys what the two functions above made.
void game_archive_release();
