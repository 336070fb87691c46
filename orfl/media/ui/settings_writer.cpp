// The settings writer: options and the settings screen's key values kept in step, and
// settings.txt, which the launcher's argument-file reader takes back at the next start. Nothing is
// written that this reader would take differently: a value line with a line break or an empty one
// is left out (and logged), and a value starting with '-' or '\' gets the reader's '\' escape.
#include "orfl/media/ui/settings_writer.h"

#include <cstring>

#include "api/game_data.h"
#include "api/outside_api.h"
#include "core/command_option.h"
#include "core/small_string.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "km_sys/text.h"
#include "orfl/media/ui/media_ui_part.h"
#include "orfl/media/base/gamegfx_base.h"
#include "orfl/media/base/option_defaults.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/ui/key_bindings.h"

namespace {

// Joined straight after the home path text by open_settings_file; no separator is inserted between
// them.
constexpr const char SETTINGS_FILE[] = "settings.txt";

// Picks which sync function settings_write calls for a row, and which default field of setting_row
// it passes.
enum class setting_kind : u8 { boolean, number, text };

// One setting as settings_write walks it. Rows are synced and written in table order, so
// settings.txt keeps this order for the lines it holds.
struct setting_row {
    // The command option's name. It is also the text written after "--" in settings.txt.
    const char* option;
    // Only text rows leave this null here. settings_sync_text then neither reads nor writes a key
    // value for them.
    const char* key_value; // null: no key value
    // The kind decides which default field the row uses.
    setting_kind kind;
    // Boolean rows pass this through a (u8) cast. Number rows pass it whole.
    u64 default_number; // bool and number
    // Read only for text rows. An empty default means the option is written only when it holds
    // some text, and write_pair would drop an empty value anyway.
    const char* default_text;
};

// In file order.
const setting_row settings_table[] = {
    {"playfront-tutorial", "OPTION_TUTORIAL", setting_kind::boolean, PLAYFRONT_DEFAULT_TUTORIAL, nullptr},
    {"playfront-always-show-dwarf-names", "OPTION_ALWAYS_SHOW_DWARF_NAMES", setting_kind::boolean,
     PLAYFRONT_DEFAULT_ALWAYS_SHOW_DWARF_NAMES, nullptr},
    {"playfront-show-dwarf-names", "OPTION_SHOW_DWARF_NAMES", setting_kind::boolean,
     PLAYFRONT_DEFAULT_SHOW_DWARF_NAMES, nullptr},
    {"playfront-buildmenu-text", "OPTION_BUILDMENU_TEXT", setting_kind::boolean,
     PLAYFRONT_DEFAULT_BUILDMENU_TEXT, nullptr},
    {"playfront-overworld-pause", "OPTION_OVERWORLD_PAUSE", setting_kind::boolean,
     PLAYFRONT_DEFAULT_OVERWORLD_PAUSE, nullptr},
    {"playfront-arachnophobia", "OPTION_ARACHNOPHOBIA", setting_kind::boolean,
     PLAYFRONT_DEFAULT_ARACHNOPHOBIA, nullptr},
    {"localization-language", "OPTION_LANGUAGE", setting_kind::text, 0, "default_language"},
    {"playfront-pause-when-focus-lost", "OPTION_PAUSE_WHEN_FOCUS_LOST", setting_kind::boolean,
     PLAYFRONT_DEFAULT_PAUSE_WHEN_FOCUS_LOST, nullptr},
    {"playfront-save-energy-when-focus-lost", "OPTION_SAVE_ENERGY_WHEN_FOCUS_LOST", setting_kind::boolean,
     PLAYFRONT_DEFAULT_SAVE_ENERGY_WHEN_FOCUS_LOST, nullptr},
    {"playfront-outliner-size-x", "OPTION_OUTLINER_SIZE_X", setting_kind::number,
     PLAYFRONT_DEFAULT_OUTLINER_SIZE_X, nullptr},
    {"playfront-outliner-size-y", "OPTION_OUTLINER_SIZE_Y", setting_kind::number,
     PLAYFRONT_DEFAULT_OUTLINER_SIZE_Y, nullptr},
    {"playfront-outliner-pos-x", "OPTION_OUTLINER_POS_X", setting_kind::number,
     PLAYFRONT_DEFAULT_OUTLINER_POS_X, nullptr},
    {"playfront-outliner-left-size-x", "OPTION_OUTLINER_LEFT_SIZE_X", setting_kind::number,
     PLAYFRONT_DEFAULT_OUTLINER_LEFT_SIZE_X, nullptr},
    {"playfront-outliner-left-size-y", "OPTION_OUTLINER_LEFT_SIZE_Y", setting_kind::number,
     PLAYFRONT_DEFAULT_OUTLINER_LEFT_SIZE_Y, nullptr},
    {"playfront-outliner-left-pos-x", "OPTION_OUTLINER_LEFT_POS_X", setting_kind::number,
     PLAYFRONT_DEFAULT_OUTLINER_LEFT_POS_X, nullptr},
    {"playfront-outliner-alerts-size", "OPTION_OUTLINER_ALERTS_SIZE", setting_kind::number,
     PLAYFRONT_DEFAULT_OUTLINER_ALERTS_SIZE, nullptr},
    {"playfront-outliner-alerts-type", "OPTION_OUTLINER_ALERTS_TYPE", setting_kind::number,
     PLAYFRONT_DEFAULT_OUTLINER_ALERTS_TYPE, nullptr},
    {"playfront-outliner-dwarves-size", "OPTION_OUTLINER_DWARVES_SIZE", setting_kind::number,
     PLAYFRONT_DEFAULT_OUTLINER_DWARVES_SIZE, nullptr},
    {"playfront-outliner-dwarves-type", "OPTION_OUTLINER_DWARVES_TYPE", setting_kind::number,
     PLAYFRONT_DEFAULT_OUTLINER_DWARVES_TYPE, nullptr},
    {"playfront-outliner-dwarves-icon", "OPTION_OUTLINER_DWARVES_ICON", setting_kind::number,
     PLAYFRONT_DEFAULT_OUTLINER_DWARVES_ICON, nullptr},
    {"playfront-ol-alerts", nullptr, setting_kind::text, 0, ""},
    {"playfront-ol-dwarves", nullptr, setting_kind::text, 0, ""},
    {"playfront-ol-cave_missions", nullptr, setting_kind::text, 0, ""},
    {"playfront-ol-buildings", nullptr, setting_kind::text, 0, ""},
    {"playfront-ol-ow_missions", nullptr, setting_kind::text, 0, ""},
    {"playfront-ol-ow_locations", nullptr, setting_kind::text, 0, ""},
    {"media-fullscreen", "OPTION_WINDOW_MODE", setting_kind::text, 0, "borderless"},
    {"playfront-ui-scaling", "OPTION_UI_SCALING", setting_kind::number, PLAYFRONT_DEFAULT_UI_SCALING,
     nullptr},
    {"playfront-resolution-scaling", "OPTION_RESOLUTION_SCALING", setting_kind::number,
     PLAYFRONT_DEFAULT_RESOLUTION_SCALING, nullptr},
    {"playfront-msaa", "OPTION_MSAA", setting_kind::number, PLAYFRONT_DEFAULT_MSAA, nullptr},
    {"render-vsync", "OPTION_VSYNC", setting_kind::boolean, 1, nullptr},
    {"playfront-bloom", "OPTION_BLOOM", setting_kind::boolean, PLAYFRONT_DEFAULT_BLOOM, nullptr},
    {"texture-skip-mip", "OPTION_LOWRES_TEXTURE", setting_kind::boolean, 0, nullptr},
    {"playfront-audio-volume-master", "OPTION_AUDIO_MASTER", setting_kind::number,
     PLAYFRONT_DEFAULT_AUDIO_VOLUME, nullptr},
    {"playfront-audio-volume-sfx", "OPTION_AUDIO_SFX", setting_kind::number, PLAYFRONT_DEFAULT_AUDIO_VOLUME,
     nullptr},
    {"playfront-audio-volume-ambience", "OPTION_AUDIO_AMBIENCE", setting_kind::number,
     PLAYFRONT_DEFAULT_AUDIO_VOLUME, nullptr},
    {"playfront-audio-volume-music", "OPTION_AUDIO_MUSIC", setting_kind::number,
     PLAYFRONT_DEFAULT_AUDIO_VOLUME, nullptr},
    {"playfront-audio-volume-ui", "OPTION_AUDIO_UI", setting_kind::number, PLAYFRONT_DEFAULT_AUDIO_VOLUME,
     nullptr},
    {"playfront-mute-when-focus-lost", "OPTION_MUTE_WHEN_FOCUS_LOST", setting_kind::boolean,
     PLAYFRONT_DEFAULT_MUTE_WHEN_FOCUS_LOST, nullptr},
};

// Log-book entries: the record type's name, the default display mode's place and its names.
constexpr const char LOG_BOOK_TYPE[] = "log_book_entry_record";
// Byte offset of the i32 display mode inside each log-book record. The record's first bytes are
// read as the entry's name text, and the mode is copied out with memcpy so no alignment is
// assumed.
constexpr u64 LOG_BOOK_DISPLAY_MODE = 128; // i32
// Indexed by the display mode, 0 to 6. The chosen name is both the default and the text written to
// settings.txt.
const char* const log_book_display_modes[] = {
    "UNKNOWN",      "POPUP_AND_PAUSE", "NOTIFICATION_AND_PAUSE", "NOTIFICATION", "NOTIFICATION_TEMPORARY",
    "LOGBOOK_ONLY", "DONT_LOG"};
// Must equal the length of log_book_display_modes. sync_log_book skips any mode outside 0 to 6
// rather than index past it.
constexpr i32 LOG_BOOK_DISPLAY_MODE_COUNT = 7;
// Size of the per-entry key-value and option name buffers that sync_log_book builds.
constexpr u64 LOG_BOOK_NAME_SIZE = 256;

// The remembered place of the log-book type, with the database it belongs to.
struct log_book_lookup {
    // The database the cached index was found in. While it is null, nothing is cached and the
    // first lookup scans.
    const game_database* database;
    // Index into that database's record_types. It is rechecked against the count and the type name
    // before use.
    u32 index;
};
// The file-wide cache. Only log_book_type writes it, and only when a scan finds the type.
log_book_lookup g_log_book{nullptr, 0};

// Key values are addressed by this hash of the name's characters, without the terminating NUL.
// Reads, writes and keybind_is_bound must all hash the same text to meet.
u64 name_hash(const char* text) {
    return km_hash(text, std::strlen(text));
}

// Success is judged only by whether the lookup filled handle->option. Clearing it first makes a
// lookup that leaves it untouched read as not found.
bool find_option(const char* name, command_option_handle* handle) {
    handle->option = nullptr;
    command_option_find(handle, name);
    return handle->option != nullptr;
}

// With no key-value system or no name, the result is an all-zero value. Callers then see a wrong
// type, or a false first byte for booleans.
property_value read_key_value(const settings_screen& screen, const char* name) {
    property_value value{};
    if (screen.key_values != nullptr && name != nullptr)
        g_entity_api.key_value_component_system_get_value(screen.key_values, screen.master, name_hash(name),
                                                          &value);
    return value;
}

// Writes a single inline value, with count 1 and the payload itself as the data. It does nothing
// without a system or a name.
void write_key_value(const settings_screen& screen, const char* name, u16 type, u64 payload) {
    if (screen.key_values == nullptr || name == nullptr) return;
    property_value value{};
    value.type = type;
    value.count = 1;
    value.payload = payload;
    g_entity_api.key_value_component_system_set_value(screen.key_values, screen.master, name_hash(name),
                                                      &value);
}

// The u64 of a number or key-binding key value; false for another type.
bool key_value_u64(const property_value& value, u64* out) {
    // A nonzero type_hash marks a typed value, which is not a plain number. An empty value is also
    // refused.
    if (value.type != PROPERTY_U64 || value.type_hash != 0 || value.count == 0) return false;
    // With count 1 the number sits in the payload itself.
    if (value.count == 1) {
        *out = value.payload;
        return true;
    }
    // With a larger count the payload points at an array. Only its first element is taken, and a
    // null array is refused.
    if (value.payload == 0) return false;
    // memcpy reads the first u64 without assuming the array is aligned.
    std::memcpy(out, (const void*)(uintptr_t)value.payload, sizeof(*out));
    return true;
}

// The text of a text key value; null for another type.
const char* key_value_text(const property_value& value) {
    // Same shape as key_value_u64: either the payload is the char pointer, or it points at an
    // array of char pointers. A null payload is refused in both cases.
    if (value.type != PROPERTY_TEXT || value.type_hash != 0 || value.count == 0 || value.payload == 0)
        return nullptr;
    if (value.count == 1) return (const char*)(uintptr_t)value.payload;
    return *(const char* const*)(uintptr_t)value.payload;
}

// ---- the file ------------------------------------------------------------------------------------

void note_failure(settings_file* file, const char* what) {
    // Only the first failure is kept, so the final log names the root cause rather than a later
    // effect.
    if (file->failure == nullptr) file->failure = what;
}

void put(settings_file* file, const char* bytes, u64 length) {
    // After a failure every further write is skipped. The temporary file is then abandoned at
    // commit anyway.
    if (file->failure != nullptr || length == 0) return;
    // A failed write does not stop the caller. Later puts just turn into no-ops.
    if (!km_file_replace_write(&file->file, bytes, length)) note_failure(file, "a write failed");
}

bool has_line_break(const char* text) {
    // Either byte would split the pair across lines, and the reader would then pair the wrong
    // texts.
    return std::strchr(text, '\n') != nullptr || std::strchr(text, '\r') != nullptr;
}

// One pair, written whole however long. A value the reader would not give back is left out.
void write_pair(settings_file* file, const char* option, const char* value) {
    // Sync mode passes no file. The sync functions also return before reaching here in that mode.
    if (file == nullptr) return;
    // The option name is checked for breaks too, since it occupies its own line.
    if (value[0] == 0 || has_line_break(value) || has_line_break(option)) {
        KM_LOG("PLAYFRONT", "PLAYFRONT", "settings: '%s' not written: its value is %s\n", option,
               value[0] == 0 ? "empty" : "more than one line");
        return;
    }
    // Each pair is two lines: "--" with the option name, then the value.
    put(file, "--", 2);
    put(file, option, std::strlen(option));
    put(file, "\n", 1);
    // The reader drops one leading '\' of a value; a leading '-' would make it an option.
    if (value[0] == '-' || value[0] == '\\') put(file, "\\", 1);
    // Example: "-5" is stored as "\-5" and "\x" as "\\x". The reader drops the one added backslash
    // and gets the text back unchanged.
    put(file, value, std::strlen(value));
    put(file, "\n", 1);
}

bool open_settings_file(settings_file* file) {
    // Reset before anything else, so commit_settings_file judges only this run's writes.
    file->failure = nullptr;
    char home[SETTINGS_PATH_SIZE];
    const i32 home_length = filesystem_get_home_path(home, sizeof(home));
    // A length that fills the buffer would leave no room for the terminator written next.
    if (home_length <= 0 || (u32)home_length >= sizeof(home)) {
        KM_LOG("PLAYFRONT", "PLAYFRONT", "settings: not written: no home folder\n");
        return false;
    }
    home[home_length] = 0;
    // The size passed to sys_snprintf is one less than the buffer. A returned length that reaches
    // the buffer's end is treated as a truncated path, so the terminator always stays inside the
    // buffer.
    const u64 path_length = sys_snprintf(file->path, sizeof(file->path) - 1, "%s%s", home, SETTINGS_FILE);
    if (path_length + 1 >= sizeof(file->path)) {
        KM_LOG("PLAYFRONT", "PLAYFRONT", "settings: not written: the home folder's path is too long\n");
        return false;
    }
    file->path[path_length] = 0;
    // On failure nothing has been opened, so settings_write returns before syncing anything.
    if (!km_file_replace_open(&file->file, file->path)) {
        KM_LOG("PLAYFRONT", "PLAYFRONT", "settings: not written: cannot create a file beside '%s'\n",
               file->path);
        return false;
    }
    return true;
}

// The temporary file replaces settings.txt only when all of it was written and reached the disk.
void commit_settings_file(settings_file* file) {
    // Any failed put means the temporary file is discarded, and settings.txt stays as it was.
    if (file->failure != nullptr) {
        km_file_replace_abandon(&file->file);
    } else if (!km_file_replace_commit(&file->file)) {
        // A commit that fails is recorded the same way, so both cases share the single log line
        // below.
        note_failure(file, "the new file could not be written out or replace the old one");
    }
    if (file->failure != nullptr)
        KM_LOG("PLAYFRONT", "PLAYFRONT", "settings: '%s' kept as it was: %s\n", file->path, file->failure);
}

// ---- log-book entries --------------------------------------------------------------------------------

// The log-book type of the database, looked up again only for another database.
const game_record_type* log_book_type(const game_database* database) {
    if (database == nullptr || database->record_types == nullptr) return nullptr;
    const u32 count = database->record_type_count;
    // Fast path: the same database, an index still in range, and the type name still matching. If
    // any check fails, the full scan runs.
    if (g_log_book.database == database && g_log_book.index < count) {
        const game_record_type* type = &database->record_types[g_log_book.index];
        if (type->name != nullptr && std::strcmp(type->name, LOG_BOOK_TYPE) == 0) return type;
    }
    // The scan takes the first type with the name and caches its place. If none matches, the cache
    // is left as it was.
    for (u32 i = 0; i < count; ++i) {
        const game_record_type* type = &database->record_types[i];
        if (type->name != nullptr && std::strcmp(type->name, LOG_BOOK_TYPE) == 0) {
            g_log_book = {database, i};
            return type;
        }
    }
    return nullptr;
}

// Syncs one text setting per log-book record. The record's own display mode is the default, so a
// line is written only when the option names another mode. An option that is not registered is
// skipped inside settings_sync_text.
void sync_log_book(const settings_screen& screen, const game_database* database, settings_file* file) {
    const game_record_type* type = log_book_type(database);
    if (type == nullptr || type->records == nullptr) return;
    for (u32 i = 0; i < type->record_count; ++i) {
        const u8* record = (const u8*)type->records[i];
        // A null record slot is passed over without a log.
        if (record == nullptr) continue;
        i32 mode;
        std::memcpy(&mode, record + LOG_BOOK_DISPLAY_MODE, sizeof(mode));
        const char* entry = (const char*)record;
        if (mode < 0 || mode >= LOG_BOOK_DISPLAY_MODE_COUNT) {
            // %.64s limits the logged name to 64 characters.
            KM_LOG("PLAYFRONT", "PLAYFRONT", "settings: log-book entry '%.64s' skipped: display mode %i\n",
                   entry, mode);
            continue;
        }
        char key_value[LOG_BOOK_NAME_SIZE];
        char option[LOG_BOOK_NAME_SIZE];
        // Builds "OPTION_" followed by the entry name as the key value's name.
        u64 n = sys_snprintf(key_value, sizeof(key_value) - 1, "OPTION_%s", entry);
        key_value[n] = 0;
        // Builds the option name from the same entry text.
        n = sys_snprintf(option, sizeof(option) - 1, "gamestate-logbook-%w", entry);
        option[n] = 0;
        settings_sync_text(screen, key_value, option, log_book_display_modes[mode], file);
    }
}

// Key-binding key values are named by the row's label. settings_write and keybinds_reset pass
// row.label as the key-value name, so this hash matches theirs.
u64 label_hash(const keybind_record& row) {
    return name_hash(row.label);
}

} // namespace

// ---- the four kinds ----------------------------------------------------------------------------------

void settings_sync_bool(const settings_screen& screen, const char* key_value, const char* option,
                        u8 default_value, settings_file* file) {
    command_option_handle handle;
    if (!find_option(option, &handle)) return;
    // A default other than 0 or 1 is folded to 1, so the comparisons below see only 0 and 1.
    u8 current = default_value != 0 ? 1 : 0;
    u8 given = 0;
    // An option without a bool value keeps the folded default.
    if (command_option_try_get_bool(&handle, &given)) current = given != 0 ? 1 : 0;
    if (file == nullptr) {
        write_key_value(screen, key_value, PROPERTY_BOOL, current);
        return;
    }
    // A missing key value reads as false; any type counts by its first payload byte.
    const u8 shown = ((u8)read_key_value(screen, key_value).payload) != 0 ? 1 : 0;
    // Example: default 1, and the player unticks the box. shown 0 differs from current 1, so the
    // option is set to 0, and since 0 is not the default the pair is written with "false".
    if (shown != current) {
        // The values returned by the setter are released at once.
        command_option_values_release(command_option_set_values_bool(&handle, &shown, 1));
        current = shown;
    }
    // A value equal to the default writes no line, so the launcher falls back to the default.
    if (current != (default_value != 0 ? 1 : 0)) write_pair(file, option, current != 0 ? "true" : "false");
}

void settings_sync_uint(const settings_screen& screen, const char* key_value, const char* option,
                        u64 default_value, settings_file* file) {
    command_option_handle handle;
    if (!find_option(option, &handle)) return;
    // current starts at the default. try_get_uint is given it to overwrite when the option holds a
    // number.
    u64 current = default_value;
    command_option_try_get_uint(&handle, &current);
    if (file == nullptr) {
        write_key_value(screen, key_value, PROPERTY_U64, current);
        return;
    }
    u64 shown = 0;
    // A key value of another type says nothing about the setting: the option stays.
    if (key_value_u64(read_key_value(screen, key_value), &shown) && shown != current) {
        command_option_values_release(command_option_set_values_uint(&handle, &shown, 1));
        current = shown;
    }
    if (current != default_value) {
        // 32 bytes hold the 20 digits of the largest u64 plus the terminator.
        char digits[32];
        const u64 n = sys_snprintf(digits, sizeof(digits) - 1, "%lu", current);
        digits[n] = 0;
        write_pair(file, option, digits);
    }
}

void settings_sync_text(const settings_screen& screen, const char* key_value, const char* option,
                        const char* default_value, settings_file* file) {
    command_option_handle handle;
    // Write mode pulls the screen's text into the option, then writes the option's text when it
    // differs from the default.
    if (!find_option(option, &handle)) return;
    const char* current = default_value;
    command_option_try_get_string(&handle, &current);
    if (file == nullptr) {
        // The key-value system keeps its own copy: the option's text goes when its value changes.
        if (key_value != nullptr) write_key_value(screen, key_value, PROPERTY_TEXT, (u64)(uintptr_t)current);
        return;
    }
    if (key_value != nullptr) {
        const char* shown = key_value_text(read_key_value(screen, key_value));
        if (shown != nullptr && std::strcmp(shown, current) != 0) {
            command_option_values_release(command_option_set_values_cstr(&handle, &shown, 1));
            // current is reread from the option rather than kept as shown, which belongs to the
            // key-value system. It starts from the default again so a failed read falls back to
            // it.
            current = default_value;
            command_option_try_get_string(&handle, &current);
        }
    }
    // Both sides are compared as text. Example: "borderless" against the default "borderless"
    // writes nothing.
    if (std::strcmp(current, default_value) != 0) write_pair(file, option, current);
}

// The binding lives in the option as text and on the screen as a u64 made by key_binding_make.
// This function converts in each direction.
void settings_sync_keybind(const settings_screen& screen, const char* key_value, const char* option,
                           u64 default_binding, settings_file* file) {
    command_option_handle handle;
    if (!find_option(option, &handle)) return;
    u64 current = default_binding;
    const char* text = nullptr;
    if (command_option_try_get_string(&handle, &text)) {
        u32 modifiers = 0, key = 0;
        // Unlike the live table, a text naming no key keeps the whole default, prefixes and all.
        if (keybind_text_parse(text, &modifiers, &key)) current = key_binding_make(modifiers, key);
    }
    if (file == nullptr) {
        write_key_value(screen, key_value, PROPERTY_U64, current);
        return;
    }
    u64 shown = 0;
    if (key_value_u64(read_key_value(screen, key_value), &shown) && shown != current) {
        char binding_text[KEYBIND_TEXT_SIZE];
        // Only a key with a name can become option text. Otherwise the option keeps its old
        // binding.
        if (keybind_text_format(shown, binding_text)) {
            small_string value;
            small_string_init_cstr(&value, binding_text);
            // The option takes the formatted text as a single value. The small_string is destroyed
            // right after, in the same scope.
            command_option_values_release(command_option_set_values(&handle, &value, 1));
            small_string_destroy(&value);
            current = shown;
        } else {
            KM_LOG("PLAYFRONT", "PLAYFRONT", "settings: '%s' kept: key code %u has no name\n", option,
                   key_binding_key(shown));
        }
    }
    // A binding equal to the default writes no line. A current binding that cannot be formatted is
    // also left out.
    if (current != default_binding) {
        char binding_text[KEYBIND_TEXT_SIZE];
        if (keybind_text_format(current, binding_text)) write_pair(file, option, binding_text);
    }
}

// ---- the writer --------------------------------------------------------------------------------------

void settings_write(media_ui_part* state, u8 write_file) {
    if (state == nullptr) return;
    settings_file opened;
    settings_file* file = nullptr;
    if (write_file != 0) {
        // Returning before any sync means a file that cannot be created changes neither options
        // nor key values.
        if (!open_settings_file(&opened)) return;
        file = &opened;
    }
    // All syncs address the same key-value system and entity, taken from the state.
    const settings_screen screen{state->ui_key_values, state->ui_master};
    for (const setting_row& row : settings_table) {
        switch (row.kind) {
        case setting_kind::boolean:
            settings_sync_bool(screen, row.key_value, row.option, (u8)row.default_number, file);
            break;
        case setting_kind::number:
            settings_sync_uint(screen, row.key_value, row.option, row.default_number, file);
            break;
        case setting_kind::text:
            settings_sync_text(screen, row.key_value, row.option, row.default_text, file);
            break;
        }
    }
    sync_log_book(screen, (const game_database*)state->game_database, file);

    // Fresh default tables for each call, built from localization and destroyed after the loop.
    key_binding_table defaults[KEY_BINDING_TABLE_COUNT] = {};
    keybind_defaults_build(defaults, &state->ui_world.localization);
    for (const keybind_record& row : keybind_table) {
        u64 binding = 0;
        // An action with no default binding is skipped in both modes. Its option and key value are
        // left untouched.
        if (!keybind_find_binding(defaults, row.action.hash, &binding)) continue;
        settings_sync_keybind(screen, row.label, row.option, binding, file);
    }
    keybind_tables_destroy(defaults);

    if (file != nullptr) {
        // Changed bindings take effect at once.
        keybind_bindings_build(state->key_bindings, &state->ui_world.localization, nullptr);
        commit_settings_file(file);
    }
}

void keybinds_reset(const settings_screen& screen, key_binding_table tables[KEY_BINDING_TABLE_COUNT],
                    localization_manager* const* localization) {
    // For each row the option is cleared first, so the build that follows sees no player value.
    for (const keybind_record& row : keybind_table) {
        command_option_handle handle;
        // The taken values are released at once. A row whose option is not registered is still
        // rebuilt and written.
        if (find_option(row.option, &handle))
            command_option_values_release(command_option_take_values(&handle));
        // With its option cleared, the build answers the action's default binding.
        const u64 binding = keybind_bindings_build(tables, localization, &row);
        // The screen now shows the default under the row's label, the name keybind_is_bound
        // hashes.
        write_key_value(screen, row.label, PROPERTY_U64, binding);
    }
}

void keybinds_reset_and_write(media_ui_part* state) {
    if (state == nullptr) return;
    // The live tables and the screen are reset first. The write that follows then finds screen and
    // options agreeing, and bindings equal to the defaults it builds write no line.
    keybinds_reset({state->ui_key_values, state->ui_master}, state->key_bindings,
                   &state->ui_world.localization);
    settings_write(state, 1);
}

bool keybind_is_bound(const media_ui_part* state, i32 modifiers, i32 key_code) {
    if (state == nullptr || state->ui_key_values == nullptr) return false;
    // The ints are cast to u32 as they are, so the value compared is exactly what key_binding_make
    // makes of them.
    const u64 wanted = key_binding_make((u32)modifiers, (u32)key_code);
    // Every row is scanned, including any row whose binding is being edited. The first key value
    // equal to the wanted binding ends the search.
    for (const keybind_record& row : keybind_table) {
        property_value value{};
        g_entity_api.key_value_component_system_get_value(state->ui_key_values, state->ui_master,
                                                          label_hash(row), &value);
        u64 binding = 0;
        // A key value that is not a plain number never counts as a match.
        if (key_value_u64(value, &binding) && binding == wanted) return true;
    }
    return false;
}
