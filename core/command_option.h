// Command options: static registration into the deliverable's own list, the merge into the one
// process-wide list, the readers and writers of option values, and the argument parser.
// Every access after registration holds the option lock of the core context (re-entrant).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/array.h"
#include "core/small_string.h"
#include "km_sys/types.h"

struct command_option;
struct core_context;

// Filled by a registration; every accessor reads the node through it, so a merge that re-points
// the handle takes effect at once.
struct command_option_handle {
    command_option* option;
};

enum command_option_type : u32 {
    COMMAND_OPTION_FLAG = 0,
    COMMAND_OPTION_BOOL = 1,
    COMMAND_OPTION_STRING = 2,
    COMMAND_OPTION_SIGNED = 3,
    COMMAND_OPTION_UNSIGNED = 4,
};

// `values`: 0 not given, 1 given without values (a flag), else a core_array<small_string>* from
// core_alloc holding the values in the order given.
constexpr uintptr_t COMMAND_OPTION_NOT_GIVEN = 0;
constexpr uintptr_t COMMAND_OPTION_GIVEN = 1;

// One node per registration. The texts are the registering deliverable's constants.
struct command_option {
    u8 short_name; // 0: none
    const char* long_name;
    u8 prefix;            // matches every word that begins with long_name
    u8 attached_value;    // the rest of such a word is the value
    u8 ends_run;          // given, it ends the run (help): an optional file may not set it
    u8 command_line_only; // read by the launcher before the settings file joins the words
    const char* description;
    u8 required;
    u32 arg_count;  // 0 flag, 1 exactly one value, 2 one or more
    u32 value_type; // command_option_type
    const char* file;
    u32 line;
    uintptr_t values;
    command_option* next;
    command_option_handle* handle;
};
static_assert(offsetof(command_option, short_name) == 0);
static_assert(offsetof(command_option, long_name) == 8);
static_assert(offsetof(command_option, prefix) == 16);
static_assert(offsetof(command_option, attached_value) == 17);
static_assert(offsetof(command_option, ends_run) == 18);
static_assert(offsetof(command_option, command_line_only) == 19);
static_assert(offsetof(command_option, description) == 24);
static_assert(offsetof(command_option, required) == 32);
static_assert(offsetof(command_option, arg_count) == 36);
static_assert(offsetof(command_option, value_type) == 40);
static_assert(offsetof(command_option, file) == 48);
static_assert(offsetof(command_option, line) == 56);
static_assert(offsetof(command_option, values) == 64);
static_assert(offsetof(command_option, next) == 72);
static_assert(offsetof(command_option, handle) == 80);
static_assert(sizeof(command_option) == 88);

typedef core_array<small_string> command_option_values;

// ---- Registration and the list -------------------------------------------------------------

// Static registrations only; takes no lock. Ends the process on an illegal arg count / type
// pairing or on a collision with an earlier option of this deliverable.
command_option_handle* command_option_register(command_option_handle* handle, u8 short_name,
                                               const char* long_name, u8 prefix, u8 attached_value,
                                               const char* description, u8 required, u32 arg_count,
                                               u32 value_type, const char* file, u32 line);

// The head of this deliverable's list (the process-wide list once merged).
command_option* command_option_list_head();
// Merges this deliverable's list into the process-wide list that begins at `process_head`.
void command_option_merge_list(command_option* process_head);
// Takes the nodes this deliverable added to the process-wide list out of it again (and frees
// them): they point at this deliverable's texts, so they must go before it is unloaded. Called by
// shared_fini; a module reloaded in place merges afresh.
void command_option_unmerge_list();
// Marks an option whose presence ends the run (as help does). Words of an optional argument file
// (the game's settings file) do not set it: they would turn every start into that run.
void command_option_set_ends_run(command_option_handle* handle);
// Marks an option that the launcher reads before the settings file joins the words (the home
// folder, the session's name, silence): given there it would do nothing, so the launcher's parses
// skip it in the settings file and the files it names (command_option_set_settings_file). The
// command line and the files it names still set it.
void command_option_set_command_line_only(command_option_handle* handle);
// First node whose long name equals `long_name` (prefix options included), or null.
command_option_handle* command_option_find(command_option_handle* out, const char* long_name);

// Registers an option from the place where the macro stands; `name` is a handle with external
// (hidden) linkage. Use COMMAND_OPTION_STATIC for a handle local to the source file.
#define KM_COMMAND_OPTION_REGISTER_(name, short_name, long_name, prefix, attached, description, required,    \
                                    arg_count, value_type)                                                   \
    [[maybe_unused]] static command_option_handle* const name##_registration_ =                              \
        command_option_register(&name, (u8)(short_name), long_name, prefix, attached, description, required, \
                                arg_count, value_type, __FILE__, (u32)__LINE__)

#define COMMAND_OPTION(name, short_name, long_name, description, required, arg_count, value_type)            \
    command_option_handle name;                                                                              \
    KM_COMMAND_OPTION_REGISTER_(name, short_name, long_name, 0, 0, description, required, arg_count,         \
                                value_type)

#define COMMAND_OPTION_STATIC(name, short_name, long_name, description, required, arg_count, value_type)     \
    static command_option_handle name;                                                                       \
    KM_COMMAND_OPTION_REGISTER_(name, short_name, long_name, 0, 0, description, required, arg_count,         \
                                value_type)

// A prefix option: matches every word that begins with long_name; the rest is its value.
#define COMMAND_OPTION_PREFIX_STATIC(name, long_name, description, arg_count, value_type)                    \
    static command_option_handle name;                                                                       \
    KM_COMMAND_OPTION_REGISTER_(name, 0, long_name, 1, 1, description, 0, arg_count, value_type)

// The core library's own options (every deliverable carries them).
extern command_option_handle core_option_power_save_dev;
extern command_option_handle core_option_console;
extern command_option_handle core_option_arg_file;
extern command_option_handle core_option_optional_arg_file;
extern command_option_handle core_option_arg_file_space;
extern command_option_handle core_option_working_dir;

// ---- Readers ---------------------------------------------------------------------------------

bool command_option_is_set(const command_option_handle* handle);
u32 command_option_get_count(const command_option_handle* handle);
// Index below the count; the option must be set.
small_string* command_option_get_value(const command_option_handle* handle, u32 index);
bool command_option_get_bool(const command_option_handle* handle, u32 index); // exactly "true"
i64 command_option_get_int(const command_option_handle* handle, u32 index);
u64 command_option_get_uint(const command_option_handle* handle, u32 index);
bool command_option_try_get_string_copy(const command_option_handle* handle, small_string* out);
bool command_option_try_get_string(const command_option_handle* handle, const char** out);
bool command_option_try_get_bool(const command_option_handle* handle, u8* out);
// A first value that is no whole number of the reader's type reads as not given, so that every
// caller keeps its default; the strict parse reports such values once (command_option_parse).
bool command_option_try_get_int(const command_option_handle* handle, i64* out);
bool command_option_try_get_uint(const command_option_handle* handle, u64* out);
// A number option's text as the try_ readers take it: nothing but decimal digits (after one '-'
// for a signed number), within 64 bits. No spaces, signs, fractions or trailing letters.
bool command_option_text_to_uint(const char* text, u64* out);
bool command_option_text_to_int(const char* text, i64* out);

// ---- Writers (each returns the previous state word; a returned list belongs to the caller) ----

uintptr_t command_option_take_values(command_option_handle* handle);
uintptr_t command_option_set_given(command_option_handle* handle, u8 state);
uintptr_t command_option_set_values(command_option_handle* handle, const small_string* values, u32 count);
uintptr_t command_option_set_values_cstr(command_option_handle* handle, const char* const* values, u32 count);
uintptr_t command_option_set_values_strided(command_option_handle* handle, const char* first, u32 count,
                                            u64 stride);
uintptr_t command_option_set_values_bool(command_option_handle* handle, const u8* values, u32 count);
uintptr_t command_option_set_values_uint(command_option_handle* handle, const u64* values, u32 count);
uintptr_t command_option_set_values_int(command_option_handle* handle, const i64* values, u32 count);
// Installs the state word; a previous value list is released.
void command_option_set_value_list(command_option_handle* handle, uintptr_t state);
// Sets the option to not given; a value list is dropped, not released, so texts handed out from it
// stay valid (the node keeps it until the node itself goes).
void command_option_drop_values(command_option* node);
// Releases a value list taken from an option (its texts, its block, its header).
void command_option_values_release(uintptr_t state);
// The option's short letter as a text for messages, written into the caller's two bytes.
inline const char* command_option_letter_text(const command_option* node, char buffer[2]) {
    buffer[0] = (char)node->short_name;
    buffer[1] = 0;
    return buffer;
}

// ---- The option lock -------------------------------------------------------------------------

// The core context's option mutex (re-entrant); nothing while there is no core context yet.
void command_option_lock();
void command_option_unlock();

// ---- Argument parser (command_option_parse.cpp) ------------------------------------------------

// Parses the words (the command line without the program path). Returns the number of words, or
// the index of the word behind the end marker "--". A lenient parse skips what it does not know.
u32 command_option_parse(u32 count, char** words, bool lenient);
u32 command_option_parse_args(u32 count, char** words, bool lenient, small_vector_str8* read_list, bool clear,
                              bool from_optional_file);
// Where the launcher puts "-o <settings file>" in the words it parses: before the first end marker,
// so a user's "--" does not keep the settings file from being read; behind the last word otherwise.
// In a vector whose first word is the program path, pass the words from the second on.
u32 command_option_settings_position(u32 count, char* const* words);
// Names the launcher's settings file (null: none), as the launcher puts it into the words ("-o"
// and its path, where command_option_settings_position says): its words and those of the files it
// names cannot give an option marked command-line-only. Only the launcher's own parses know it:
// the strict one reports each such option, and both skip it; the modules' lenient parses take
// such an option without effect. When the command line's own words name the settings file too,
// with any argument-file option (under any name), that entry comes first: the file is read as the
// command line's, and not again for the launcher's words. Names are compared after turning
// backslashes into slashes, as a parse does for the files it reads.
void command_option_set_settings_file(const char* path);
// Each argument file is placed and read once, by the first parse that meets it: its whole path from
// the folder that parse takes names from (where the run is once the caller's words, and the working
// folder they give, are read; a working folder a file gives does not move it), and its bytes, or
// why it could not be read, kept in the core context (`context`; null: this library's own record
// when there is no core context). Every later parse, in any module, reads those same bytes
// wherever the run has moved and whatever became of the file. This forgets them, so that the next
// parse places and reads them afresh; the core context's end calls it.
void command_option_forget_argument_files(core_context* context);
void command_option_print_help();
void command_option_print_set();

// ---- Words and paths in messages ------------------------------------------------------------------

// Writes `text` as messages show a word or a path that may come from outside (sys_strshow: at most
// `limit` bytes, control characters as \xNN). `out` holds limit * 4 + 4 bytes.
void command_option_show_text(const char* text, u64 limit, char* out);
// Prints a text of any length, in pieces the print engine takes; through the error callbacks when
// `error` is set.
void command_option_print_long(const char* text, bool error);
