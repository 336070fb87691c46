// The game stand-in's asset archive: made through the ozk module and filled with the files the
// presentation reads at start that the shared writers in standin/common can build: the audio
// database, the profession records, a shader and the pipeline file.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

// The audio database file and the records it holds: one per scenario game event, each playing
// "event:/standin/<name in lower case>".
constexpr const char* STANDIN_GAME_AUDIO_DB_PATH = "database/audio/standin_scenario.bin";
constexpr u32 STANDIN_GAME_AUDIO_DB_KIND = 2;
constexpr const char* STANDIN_GAME_AUDIO_EVENTS[] = {"ORFL_EVENT_GAME_STARTED", "ORFL_EVENT_ENTITY_HIT",
                                                     "ORFL_EVENT_SCENARIO_END"};

// The profession records (read as "database/profession/", kind 2).
constexpr const char* STANDIN_GAME_PROFESSION_PATH = "database/profession/standin_professions.bin";
// One shader and the pipelines the presentation looks up by name, with bindings to its resources.
constexpr const char* STANDIN_GAME_SHADER_PATH = "shader/standin_map.spv";
constexpr u32 STANDIN_GAME_SHADER_KIND = 12;
constexpr const char* STANDIN_GAME_PIPELINE_PATH = "shader/standin_pipelines.bin";
constexpr u32 STANDIN_GAME_PIPELINE_KIND = 13;
constexpr const char* STANDIN_GAME_PIPELINES[] = {"map", "postfx_swapchain"};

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
