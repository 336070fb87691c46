// The settings: command options on one side, the settings screen's key values on the other.
// Sync mode copies every option into its key value; write mode takes what the player changed into
// the options and writes settings.txt in the home folder, one line pair per setting that differs
// from its default, which the launcher reads back as an argument file at the next start.
#pragma once

#include "api/outside_types.h"
#include "km_sys/filesystem.h"
#include "km_sys/replace/file_replace.h"
#include "km_sys/types.h"
#include "media/media_input.h"

struct media_ui_part;
struct keybind_record;

// The settings screen: the UI world's key-value system and the entity holding the key values.
struct settings_screen {
    key_value_component_system* key_values;
    u16 master;
};

// The settings file while write mode runs: a temporary file beside settings.txt that replaces it
// only when every byte reached the disk.
constexpr u32 SETTINGS_PATH_SIZE = 4096 + 64;
struct settings_file {
    km_file_replace file;
    const char* failure; // the first thing that went wrong; null while all is well
    char path[SETTINGS_PATH_SIZE];
};

// Sync mode (write_file 0) or write mode. In write mode a settings file that cannot be created
// changes nothing; one that cannot be written whole leaves the previous settings.txt in place.
// Both are logged.
void settings_write(media_ui_part* state, u8 write_file);

// One setting of each kind. `key_value` may be null for a text setting shown on no screen; `file`
// is null in sync mode. A setting whose option is not registered is skipped.
void settings_sync_bool(const settings_screen& screen, const char* key_value, const char* option,
                        u8 default_value, settings_file* file);
void settings_sync_uint(const settings_screen& screen, const char* key_value, const char* option,
                        u64 default_value, settings_file* file);
void settings_sync_text(const settings_screen& screen, const char* key_value, const char* option,
                        const char* default_value, settings_file* file);
void settings_sync_keybind(const settings_screen& screen, const char* key_value, const char* option,
                           u64 default_binding, settings_file* file);

// Every key binding back to its default, then the file written (RESET_KEYBINDS).
void keybinds_reset_and_write(media_ui_part* state);
// The same reset on the given tables, without the file.
void keybinds_reset(const settings_screen& screen, key_binding_table tables[KEY_BINDING_TABLE_COUNT],
                    localization_manager* const* localization);
// Whether one of the 31 key-binding key values holds this binding (CHECK_DOUBLE_BIND).
bool keybind_is_bound(const media_ui_part* state, i32 modifiers, i32 key_code);
