// The save browser's list: the saved games in the user's save folder with their times, version and
// colony, which of them this build can load, and a view of them in the chosen sort order.
#pragma once

#include "api/save_records.h"
#include "core/array.h"
#include "core/small_string.h"
#include "km_sys/types.h"

struct media_ui_part;

// One saved game. The UI sees it as a SAVEGAME_INFO typed pointer.
struct savegame_entry {
    u64 modified_time; // raw file time; all ones when it cannot be read
    small_string modified_text;
    small_string name; // file name without ".2.save"
    u64 played_seconds;
    small_string played_text;
    u64 simulated_seconds;
    small_string simulated_text;
    small_string version_text;
    colony_setup setup;          // its two names are always terminated inside their fields
    small_string invalid_reason; // empty when this build accepts the save
};

// Sort columns: file time, name, time played, time simulated, colony name.
constexpr u32 SAVEGAME_SORT_COLUMN_COUNT = 5;

struct savegame_sort_context {
    localization_manager* localization;
    u32 column;
    u8 reverse;
};

// The list's view: one pointer per entry in display order, valid until the next refresh.
struct savegame_view {
    savegame_entry* const* entries;
    u32 count;
};

savegame_view savegame_list_view(media_ui_part* state);
// Rebuilds the list from the save folder and sorts it with the stored column and direction.
void savegame_list_refresh(media_ui_part* state);
void savegame_list_sort(core_array<savegame_entry*>* view, const savegame_sort_context* context);
// The localization manager the sort compares names with: the one the game core record carries.
localization_manager* savegame_localization(const media_ui_part* state);
// Frees the entries, their texts and the view (the media state's teardown).
void savegame_list_release(media_ui_part* state);

// ---- the parts that read a save's own bytes ----

constexpr const char* SAVEGAME_BUILD_VERSION = "Orefall version 0.10.15.1";

struct savegame_version {
    u64 numbers[4];
};
enum savegame_verdict : u8 {
    SAVEGAME_ACCEPTED = 0,
    SAVEGAME_FUTURE = 1,     // newer than this build
    SAVEGAME_DEPRECATED = 2, // its history names a withdrawn version
};

// The four numbers of the last item holding "version "; 0.0.0.0 when none does.
savegame_version savegame_version_parse(const char* text);
savegame_verdict savegame_version_check(const char* history, const savegame_version& build);
// A fresh version record filled from a member's bytes (at most its own size), the history always
// terminated inside the record.
void savegame_version_record_read(const void* member, u64 size, savegame_version_record* out);
// The history text of a version member, as that record holds it, and its length with the terminator
// in `length`: in the member itself when it holds the whole record and the history ends before the
// field's last byte, else in `copy`, filled as savegame_version_record_read fills it.
const char* savegame_version_history(const void* member, u64 size, savegame_version_record* copy,
                                     u64* length);
void colony_setup_init_default(colony_setup* setup);
// Cuts the two names at their fields' last byte, so they can be handed on as texts.
void colony_setup_terminate_names(colony_setup* setup);
// "h\:mm\:ss" with as many hour digits as needed; the length written.
u64 savegame_duration_text(u64 seconds, char* buffer, u64 capacity);
