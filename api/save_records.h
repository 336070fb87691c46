// Records of a saved game that the presentation and the game library both read: the summary the
// game fills for the save browser, the colony set-up inside it and the version member. Little-endian,
// fixed layouts: they are written into save files.
#pragma once

#include <cstddef>

#include "api/outside_types.h"
#include "km_sys/types.h"

// The archive members of a save file.
constexpr const char* SAVEGAME_VERSION_MEMBER = "savegame/metadata_header_1/savegame_version.bin";
constexpr const char* SAVEGAME_PREVIEW_MEMBER = "savegame/image/preview.ui.img";
// Where the game keeps the summary it hands out; only the game library reads it.
constexpr const char* SAVEGAME_SUMMARY_MEMBER = "savegame/metadata_header_1/savegame_summary.bin";

// A new colony's set-up as the game library keeps it in a save.
struct colony_setup {
    u64 marker; // 0x800000 in the default record
    u64 size;   // 4328 in the default record
    u8 reserved[80];
    char colony_name[64];   // NUL-terminated inside the field when the save is sound
    char mountain_name[64]; // likewise
    // 32 pairs {category, chosen classification}; a pair without a choice is all zero.
    hashed_name classification_choices[64];
    u8 flag;
    u8 padding[7];
};
static_assert(sizeof(colony_setup) == 4328);
static_assert(offsetof(colony_setup, colony_name) == 96);
static_assert(offsetof(colony_setup, mountain_name) == 160);
static_assert(offsetof(colony_setup, classification_choices) == 224);
static_assert(offsetof(colony_setup, flag) == 4320);

constexpr u64 COLONY_SETUP_MARKER = 0x800000;

// What main_main_get_save_info fills for one save.
struct save_summary {
    u64 simulated_tenths; // simulated game time in tenths of a second
    u64 played_seconds;
    colony_setup setup;
};
static_assert(sizeof(save_summary) == 4344);
static_assert(offsetof(save_summary, setup) == 16);

// The version member: the history is a list of version texts separated by ','.
struct savegame_version_record {
    u32 tag; // 0x400000 in a fresh record
    u8 unread[132];
    char history[2048];
};
static_assert(sizeof(savegame_version_record) == 2184);
static_assert(offsetof(savegame_version_record, history) == 136);

constexpr u32 SAVEGAME_VERSION_TAG = 0x400000;

// The preview member starts with a 72-byte image record for the texture module: bytes 56-63 take
// the address of the image data (which follows the record), the u32 at byte 64 is its size.
constexpr u64 SAVEGAME_PREVIEW_RECORD_SIZE = 72;
constexpr u64 SAVEGAME_PREVIEW_DATA_ADDRESS = 56;
constexpr u64 SAVEGAME_PREVIEW_DATA_SIZE = 64;
