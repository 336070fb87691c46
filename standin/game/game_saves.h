// Save files of the game stand-in: what it writes as a save (an archive of the ozk stand-in's own
// format) and reads back for the save browser's summary.
#pragma once

#include "api/save_records.h"
#include "km_sys/types.h"

// What one save holds. A null part is left out of the file.
struct standin_game_save {
    const save_summary* summary;
    const char* version_history; // cut to fit the version record's history
    const void* preview;         // the whole preview member: image record, then the image data
    u64 preview_size;
};

extern "C" {
// Writes the save's archive at path (through a temporary file beside it and a rename): 1 when the
// file is in place, 0 when it could not be written (an older file at path stays as it was).
typedef u8 standin_game_write_save_fn(const char* path, const standin_game_save* save);
}
