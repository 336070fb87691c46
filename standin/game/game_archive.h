// The game stand-in's asset archive: made through the ozk module and filled with the files the
// presentation reads that the shared writers in standin/common can build: the audio database, the
// profession records, a shader, the pipeline file, the model file, a flicker curve and sprite
// animations.
#pragma once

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
constexpr const char* STANDIN_GAME_PIPELINES[] = {"map", "postfx_swapchain", "model_static", "model_skinned",
                                                  "fluid_sdf"};
// The fluids' edge shapes (archive kind 7, read from their directory by name): water's shapes for
// no neighbour and for all four.
constexpr const char* STANDIN_GAME_EDGE_SHAPES[] = {"map/fluid/sdf/fluid_gen/standin_0000_1.data.img",
                                                    "map/fluid/sdf/fluid_gen/standin_1111_1.data.img"};
constexpr u32 STANDIN_GAME_EDGE_SHAPE_KIND = 7;

// The models (archive kind 9): a static rock, and a skinned walker of three bones whose looping
// "walk" clip (8 frames in a second) raises STANDIN_STEP over frames 3 to 6.
constexpr const char* STANDIN_GAME_MODEL_PATH = "model/standin_models.bin";
constexpr u32 STANDIN_GAME_MODEL_KIND = 9;
constexpr const char* STANDIN_GAME_STATIC_MODEL = "standin_rock";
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

// At the game library's end: destroys what the two functions above made.
void game_archive_release();
