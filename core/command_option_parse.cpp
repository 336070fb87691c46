// The argument parser: command line words, argument files and the optional settings file.

#include <cerrno>
#include <cstring>

#include "core/command_option.h"
#include "core/containers.h"
#include "core/reactor.h"
#include "km_sys/filesystem.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/process.h"
#include "km_sys/text.h"

namespace {

// Skipped-entry reports one top-level parse prints; the rest are counted in one closing line.
constexpr u32 REPORT_LIMIT = 20;
// Bytes of a word a report shows; a longer one is cut and marked.
constexpr u64 REPORT_TEXT_BYTES = 80;
// Bytes of a file's path a report shows: any path the system takes, whole (a cut path would name
// another file). Only a longer text, which names no file, is cut.
constexpr u64 REPORT_PATH_BYTES = 4096;
// The deepest current folder an argument file's name is taken from: deeper ones still name the file
// in a message, and the system refuses to open so long a path.
constexpr u64 CURRENT_FOLDER_MAX = 1u << 20;
// The print engine formats at most 4095 bytes a call: a longer report goes out in pieces.
constexpr u64 PRINT_PIECE = 2048;
// The same for the option error that ends the run: enough for a long path, and the whole message,
// every byte escaped, still fits one print.
constexpr u64 ERROR_TEXT_BYTES = 1000;
// The largest optional argument file read (the settings file is a few kilobytes): a larger one, a
// sparse file among them, would take the start's time and memory for nothing.
constexpr u64 OPTIONAL_FILE_LIMIT = 1u << 20;

enum class file_kind : u8 { lines, optional_lines, spaces };
constexpr u32 FILE_LISTS = 3;

// What one top-level parse has met already (the names of its argument files, the files read),
// found by hash: a settings file may name many thousands of files, and each is looked up once.
struct hashed_set {
    u64* hashes;
    u32* entries; // index into the list of what was met, plus one; 0 is an empty slot
    u32 capacity; // a power of two, or 0
    u32 used;
};

// A file read, as the system tells one file from another: a file met again under another name
// ("./settings.txt", a link) is the same file.
struct file_identity {
    u64 device;
    u64 inode;
};

// Where an entry of an argument-file list was named: origin flags (below), and the file that named
// it (its index in the read list plus one; 0 for the caller's words).
struct file_origin {
    u8 flags;
    u32 named_by;
};

// The argument files are taken in two rounds: first the files of the caller's words and those they
// name (each read as it is named there), then the optional files and those they name. A file both
// name is the caller's: its values win, read as the caller gave it.
constexpr u32 ROUNDS = 2;

// The state of one top-level parse, shared by the nested parses of its argument files.
struct parse_run {
    small_vector_str8* read_list;
    hashed_set names;
    // Per kept file of the run's record: whether this parse has read it (under any name).
    core_array<u8> read;
    bool lenient;
    // The word of the caller's words that the launcher's settings file came in, or ~0u.
    u32 launcher_word;
    // The folder the names of this parse are taken from: where the run was once the caller's words
    // (and their working folder) were read. Null, with `base_reason` set, when it cannot be read.
    char* base;
    i32 base_reason;
    bool base_set;
    // Per round and argument-file list (arg-file, optional-arg-file, arg-file-space): the next
    // entry to look at, so each entry is handled once however deep the files nest.
    u32 next[ROUNDS][FILE_LISTS];
    // Per entry of each list: which kind of file named it, and which file.
    core_array<file_origin> named_in[FILE_LISTS];
    u32 reports;
    u32 reports_held_back;
};

struct parse_source {
    bool optional;         // words of an optional file, or of a file one of those names
    const char* file_name; // the file being read (its whole path), for reports; null on the command line
    u32 file_index;        // that file's index in the read list plus one; 0 on the command line
    bool top_level;        // the words the caller gave, not those of an argument file
    bool settings;         // words of the launcher's settings file, or of a file it names
};

// Where an entry of an argument-file list was named.
constexpr u8 NAMED_IN_OPTIONAL = 1;
constexpr u8 NAMED_IN_SETTINGS = 2;
constexpr u8 NAMED_BY_LAUNCHER = 4; // the "-o <settings file>" the launcher put into the words

// The launcher's settings file as the words name it (backslashes as slashes), or null.
char* g_settings_file = nullptr;

// How opening an argument file went.
enum class open_result { ok, read_before, missing, not_regular, refused, too_large };

// A report has room while fewer than REPORT_LIMIT were printed; the rest are counted.
bool may_report(parse_run* run) {
    if (run->lenient) return false;
    if (run->reports >= REPORT_LIMIT) {
        ++run->reports_held_back;
        return false;
    }
    ++run->reports;
    return true;
}

// A word or file name as a report or an option error shows it: at most LIMIT bytes of it, cut
// before a character rather than inside one and marked "..." when cut, with control characters
// written as \xNN, so that a file of words cannot send terminal commands through a message.
template <u64 LIMIT> struct shown_text { char text[LIMIT * 4 + 4]; };
using report_text = shown_text<REPORT_TEXT_BYTES>;
using error_text = shown_text<ERROR_TEXT_BYTES>;
using path_text = shown_text<REPORT_PATH_BYTES>;

} // namespace

void command_option_show_text(const char* word, u64 limit, char* text) {
    sys_strshow(word, limit, text);
}

void command_option_print_long(const char* text, bool error) {
    for (u64 at = 0, n = std::strlen(text); at < n; at += PRINT_PIECE) {
        const i32 piece = (i32)(n - at < PRINT_PIECE ? n - at : PRINT_PIECE);
        if (error) {
            sys_perrorf("%.*s", piece, text + at);
        } else {
            sys_printf("%.*s", piece, text + at);
        }
    }
}

namespace {

template <u64 LIMIT> void show(const char* word, shown_text<LIMIT>* out) {
    command_option_show_text(word, LIMIT, out->text);
}

// Ends the run on an option error that names a word: the word may come from an argument file and
// is shown as the reports show theirs. What follows the word in `format` comes from `rest`.
template <class... Rest> [[noreturn]] void fail_on_word(const char* format, const char* word, Rest... rest) {
    error_text shown;
    show(word, &shown);
    sys_exit(-1, format, shown.text, rest...);
}

// The current folder, whole however deep, in a block of core_alloc (the caller frees it); null with
// `reason` set when the system cannot give it (a folder removed while the run is in it).
char* current_folder(i32* reason) {
    for (u64 size = FILESYSTEM_PATH_SIZE; size <= CURRENT_FOLDER_MAX; size *= 2) {
        char* folder = (char*)core_alloc(size);
        errno = 0;
        const i32 n = filesystem_get_current_directory(folder, (i32)size);
        if (n > 0) return folder;
        core_free(folder);
        if (n == 0) {
            *reason = errno != 0 ? errno : ENOENT;
            return nullptr;
        }
    }
    *reason = ENAMETOOLONG;
    return nullptr;
}

// `name` (slashes only) as a whole path: as it is when absolute, else behind `folder` (a whole
// path), without the "." steps and doubled slashes a name may hold ("./settings.txt"). A block of
// core_alloc.
char* join_path(const char* folder, const char* name) {
    if (name[0] == '/') folder = nullptr;
    const u64 folder_length = folder != nullptr ? std::strlen(folder) : 0, name_length = std::strlen(name);
    char* whole = (char*)core_alloc(folder_length + name_length + 2);
    u64 at = 0;
    if (folder != nullptr) {
        std::memcpy(whole, folder, folder_length);
        at = folder_length;
    }
    // Step by step: each step of the name goes behind a slash, except "." and empty ones.
    for (const char* step = name; *step != 0;) {
        const char* end = std::strchr(step, '/');
        const u64 n = end != nullptr ? (u64)(end - step) : std::strlen(step);
        if (n != 0 && !(n == 1 && step[0] == '.')) {
            if (at == 0 || whole[at - 1] != '/') whole[at++] = '/';
            std::memcpy(whole + at, step, n);
            at += n;
        }
        step += n + (end != nullptr ? 1 : 0);
    }
    if (at == 0) whole[at++] = '/';
    // A name that ends in a slash names a folder: it keeps the slash, so it is read as one.
    if (name_length != 0 && name[name_length - 1] == '/' && whole[at - 1] != '/') whole[at++] = '/';
    whole[at] = 0;
    return whole;
}

// `name` (slashes only) as a whole path from the current folder; null with `reason` set when it is
// relative and the current folder cannot be read.
char* whole_path_of(const char* name, i32* reason) {
    if (name[0] == '/') return join_path(nullptr, name);
    char* folder = current_folder(reason);
    if (folder == nullptr) return nullptr;
    char* whole = join_path(folder, name);
    core_free(folder);
    return whole;
}

// Errors in words from an optional argument file (the game's own settings file among them) do not
// stop the start: the strict parse reports them, every parse skips them. The command line and the
// argument files it names stay strict.
void report_skipped(parse_run* run, const char* what, const char* word, const char* file_name) {
    if (!may_report(run)) return;
    report_text shown_word;
    path_text shown_file;
    show(word, &shown_word);
    show(file_name != nullptr ? file_name : "", &shown_file);
    sys_printf("%s '%s' in optional argument file '", what, shown_word.text);
    command_option_print_long(shown_file.text, false);
    sys_printf("' skipped\n");
}

// A working folder of an optional file that cannot be entered, by its whole path and the reason.
void report_working_dir(parse_run* run, const char* folder, int reason, const char* file_name) {
    if (!may_report(run)) return;
    path_text shown_folder;
    path_text shown_file;
    show(folder, &shown_folder);
    show(file_name != nullptr ? file_name : "", &shown_file);
    sys_printf("Working directory that cannot be entered '");
    command_option_print_long(shown_folder.text, false);
    sys_printf("' (%s) in optional argument file '", std::strerror(reason));
    command_option_print_long(shown_file.text, false);
    sys_printf("' skipped\n");
}

// A file that cannot be used. `reason`: why, or null.
void report_file(parse_run* run, const char* what, const char* path, const char* reason = nullptr) {
    if (!may_report(run)) return;
    path_text shown_path;
    show(path, &shown_path);
    sys_printf("Argument file '");
    command_option_print_long(shown_path.text, false);
    if (reason != nullptr) {
        sys_printf("' %s (%s), skipped\n", what, reason);
    } else {
        sys_printf("' %s, skipped\n", what);
    }
}

// Ends the run on an argument file of the command line (or of a file it names) that cannot be read.
[[noreturn]] void fail_on_file(const char* path, const char* reason) {
    path_text shown_path;
    show(path, &shown_path);
    sys_perrorf("Cannot open argument file '");
    command_option_print_long(shown_path.text, true);
    sys_exit(-1, "' (%s), aborted\n", reason);
}

constexpr const char* COMMAND_LINE_ONLY = "Option read only from the command line";

void report_held_back(const parse_run* run) {
    if (run->reports_held_back != 0) {
        sys_printf("%u more skipped entries of optional argument files not listed\n", run->reports_held_back);
    }
}

u64 name_hash(const char* name) {
    return km_hash(name, std::strlen(name));
}

// Index of the entry the set holds for `hash` that `same` takes for the one looked for, or -1.
template <class Same> i64 set_find(const hashed_set& set, u64 hash, Same same) {
    if (set.capacity == 0) return -1;
    for (u32 slot = (u32)hash & (set.capacity - 1);; slot = (slot + 1) & (set.capacity - 1)) {
        const u32 entry = set.entries[slot];
        if (entry == 0) return -1;
        if (set.hashes[slot] == hash && same(entry - 1)) return (i64)entry - 1;
    }
}

void set_place(hashed_set* set, u64 hash, u32 entry) {
    u32 slot = (u32)hash & (set->capacity - 1);
    while (set->entries[slot] != 0)
        slot = (slot + 1) & (set->capacity - 1);
    set->hashes[slot] = hash;
    set->entries[slot] = entry;
}

// Adds the entry `index` (of the list the set indexes) under `hash`.
void set_add(hashed_set* set, u64 hash, u32 index) {
    if ((set->used + 1) * 2 > set->capacity) {
        const hashed_set old = *set;
        set->capacity = old.capacity == 0 ? 16 : old.capacity * 2;
        set->hashes = (u64*)core_alloc((u64)set->capacity * sizeof(u64));
        set->entries = (u32*)core_alloc((u64)set->capacity * sizeof(u32));
        std::memset(set->entries, 0, (u64)set->capacity * sizeof(u32));
        for (u32 k = 0; k < old.capacity; ++k) {
            if (old.entries[k] != 0) set_place(set, old.hashes[k], old.entries[k]);
        }
        core_free(old.hashes);
        core_free(old.entries);
    }
    set_place(set, hash, index + 1);
    ++set->used;
}

void set_free(hashed_set* set) {
    core_free(set->hashes);
    core_free(set->entries);
}

// An argument file as the first parse that met its name placed it: its name as the file that named
// it gives it, and the whole path that name led to from the folder that parse takes names from (or
// why there is none). Every later parse of the run reads that path, wherever the run has moved.
struct placed_file {
    char* key; // the naming file's whole path (empty for the caller's words), a zero byte, the name
    u64 key_length;
    char* path; // null when the name could not be placed
    i32 reason;
};

// What the first parse that opened an argument file found: its bytes, or why it could not be read.
// Every later parse of the run reads these, so the run takes its options from one version of each
// file, whatever becomes of it between the parses (a link turned, another file renamed over it).
struct kept_file {
    open_result outcome; // ok, too_large, or why the open failed
    i32 reason;          // the system's reason of a failed open
    bool identified;     // whether `identity` holds
    file_identity identity;
    u64 limit; // too_large: the limit it is over
    char* bytes;
    u64 length;
};

// A path that a parse opened, and the kept file it led to: a file met under several paths (a link)
// is kept once.
struct opened_path {
    const char* path; // the text of a placed file's path
    u32 file;
};

// The run's placed and kept files. They live in the core context, which every module's copy of
// this library shares, so that a module's parse reads what the launcher's first parse read.
struct placed_files {
    core_array<placed_file> files;
    hashed_set index;
    core_array<kept_file> kept;
    hashed_set kept_index; // by identity
    core_array<opened_path> opened;
    hashed_set opened_index; // by path
};

// Without a core context (the parser on its own) the record is this library's.
placed_files g_own_placed_files = {};

placed_files* run_placed_files() {
    if (g_core == nullptr) return &g_own_placed_files;
    if (g_core->argument_files == nullptr) {
        placed_files* files = (placed_files*)core_alloc(sizeof(placed_files));
        std::memset((void*)files, 0, sizeof(*files));
        g_core->argument_files = files;
    }
    return (placed_files*)g_core->argument_files;
}

// The whole path of the argument file `name` (slashes only) that the file at `naming` names (null:
// the caller's words), placed by the first parse that asks, from the folder it takes names from;
// null with `reason` set when it could not be placed (a relative name while that folder could not
// be read).
const char* place_file(const parse_run* run, const char* naming, const char* name, i32* reason) {
    if (naming == nullptr) naming = "";
    const u64 naming_length = std::strlen(naming), name_length = std::strlen(name);
    const u64 key_length = naming_length + 1 + name_length;
    char* key = (char*)core_alloc(key_length + 1);
    std::memcpy(key, naming, naming_length + 1);
    std::memcpy(key + naming_length + 1, name, name_length + 1);
    const u64 hash = km_hash(key, key_length);
    placed_files* placed = run_placed_files();
    const i64 found = set_find(placed->index, hash, [&](u32 index) {
        const placed_file& file = placed->files.data[index];
        return file.key_length == key_length && std::memcmp(file.key, key, key_length) == 0;
    });
    if (found >= 0) {
        core_free(key);
        const placed_file& file = placed->files.data[found];
        *reason = file.reason;
        return file.path;
    }
    placed_file file = {key, key_length, nullptr, 0};
    if (name[0] == '/' || run->base != nullptr) {
        file.path = join_path(run->base, name);
    } else {
        file.reason = run->base_reason;
    }
    core_array_push(&placed->files, file);
    set_add(&placed->index, hash, placed->files.count - 1);
    *reason = file.reason;
    return file.path;
}

// Reads the open file's bytes into `kept` when there are `limit` of them at most, and they can be
// held; else notes it as too large for that limit.
void keep_bytes(kept_file* kept, filesystem_file* file, u64 limit) {
    const u64 size = filesystem_file_size(file);
    char* bytes = size <= limit && size < 0xFFFFFFF0ull ? (char*)core_try_alloc(size + 1) : nullptr;
    if (bytes == nullptr) {
        kept->outcome = open_result::too_large;
        kept->limit = limit;
        return;
    }
    core_free(kept->bytes);
    kept->length = filesystem_file_read(file, bytes, size);
    kept->bytes = bytes;
    kept->outcome = open_result::ok;
}

// The kept file of the argument file at `path` (an index into the record's kept files), opened and
// read by the first parse that asks. Only regular files: km_sys refuses, without waiting, to read a
// FIFO, device or folder, which could otherwise hold the start for ever. A file that no reader took
// for being larger than its limit is read when a reader with a larger limit asks.
u32 keep_file(const char* path, u64 limit) {
    placed_files* record = run_placed_files();
    const u64 hash = name_hash(path);
    const i64 seen = set_find(record->opened_index, hash, [&](u32 index) {
        return std::strcmp(record->opened.data[index].path, path) == 0;
    });
    if (seen >= 0) {
        const u32 index = record->opened.data[seen].file;
        kept_file* kept = &record->kept.data[index];
        if (kept->outcome == open_result::too_large && limit > kept->limit) {
            i32 reason = 0;
            filesystem_file* file = filesystem_file_open_read(path, &reason);
            if (file != nullptr) {
                keep_bytes(kept, file, limit);
                filesystem_file_destroy(file);
            }
        }
        return index;
    }
    kept_file kept = {};
    u32 index = record->kept.count;
    filesystem_file* file = filesystem_file_open_read(path, &kept.reason);
    if (file == nullptr) {
        kept.outcome = kept.reason == FILESYSTEM_NOT_REGULAR             ? open_result::not_regular
                       : kept.reason == ENOENT || kept.reason == ENOTDIR ? open_result::missing
                                                                         : open_result::refused;
        core_array_push(&record->kept, kept);
    } else {
        kept.identified = filesystem_file_identity(file, &kept.identity.device, &kept.identity.inode);
        const u64 identity_hash = km_hash(&kept.identity, sizeof(kept.identity));
        const i64 same = !kept.identified ? -1 : set_find(record->kept_index, identity_hash, [&](u32 other) {
            const file_identity& known = record->kept.data[other].identity;
            return known.device == kept.identity.device && known.inode == kept.identity.inode;
        });
        if (same >= 0) {
            index = (u32)same;
            kept_file* known = &record->kept.data[index];
            if (known->outcome == open_result::too_large && limit > known->limit)
                keep_bytes(known, file, limit);
        } else {
            keep_bytes(&kept, file, limit);
            core_array_push(&record->kept, kept);
            if (kept.identified) set_add(&record->kept_index, identity_hash, index);
        }
        filesystem_file_destroy(file);
    }
    core_array_push(&record->opened, opened_path{path, index});
    set_add(&record->opened_index, hash, record->opened.count - 1);
    return index;
}

// Index of `name` in the read list, or -1.
i64 name_set_find(const parse_run* run, const char* name, u64 hash) {
    const small_string* read = small_vector_data(run->read_list);
    return set_find(run->names, hash,
                    [&](u32 index) { return std::strcmp(small_string_cstr(&read[index]), name) == 0; });
}

// Adds the read list's entry `index` to the names met.
void name_set_add(parse_run* run, u32 index) {
    const small_string* read = small_vector_data(run->read_list);
    set_add(&run->names, name_hash(small_string_cstr(&read[index])), index);
}

// Whether this parse read the kept file already (under another name); else it is noted as read.
bool file_read_before(parse_run* run, u32 file) {
    if (run->read.count <= file) {
        const u32 count = run->read.count;
        core_array_reserve(&run->read, file + 1);
        std::memset(run->read.data + count, 0, file + 1 - count);
        run->read.count = file + 1;
    }
    if (run->read.data[file] != 0) return true;
    run->read.data[file] = 1;
    return false;
}

void run_init(parse_run* run, small_vector_str8* read_list, bool lenient) {
    std::memset((void*)run, 0, sizeof(*run));
    run->read_list = read_list;
    run->lenient = lenient;
    run->launcher_word = ~0u;
    const u32 listed = small_vector_size(read_list);
    for (u32 k = 0; k < listed; ++k)
        name_set_add(run, k);
}

void run_destroy(parse_run* run) {
    set_free(&run->names);
    array_free(&run->read);
    core_free(run->base);
    for (u32 l = 0; l < FILE_LISTS; ++l)
        array_free(&run->named_in[l]);
}

command_option* first_node() {
    return command_option_list_head();
}

command_option* find_prefix(const char* word) {
    for (command_option* node = first_node(); node != nullptr; node = node->next) {
        if (node->prefix == 0) continue;
        const u64 n = std::strlen(node->long_name);
        if (std::strncmp(word, node->long_name, n) == 0) return node;
    }
    return nullptr;
}

command_option* find_long(const char* name) {
    for (command_option* node = first_node(); node != nullptr; node = node->next) {
        if (node->prefix == 0 && std::strcmp(node->long_name, name) == 0) return node;
    }
    return nullptr;
}

command_option* find_short(char letter) {
    if (letter == 0) return nullptr;
    for (command_option* node = first_node(); node != nullptr; node = node->next) {
        if (node->short_name == (u8)letter) return node;
    }
    return nullptr;
}

command_option_values* values_of(const command_option* node) {
    return node->values > COMMAND_OPTION_GIVEN ? (command_option_values*)node->values : nullptr;
}

u32 value_count(const command_option_handle* handle) {
    const command_option* node = handle->option;
    if (node == nullptr) return 0;
    command_option_values* list = values_of(node);
    return list == nullptr ? 0 : list->count;
}

const command_option_handle* file_list(u32 l) {
    static const command_option_handle* const lists[FILE_LISTS] = {
        &core_option_arg_file, &core_option_optional_arg_file, &core_option_arg_file_space};
    return lists[l];
}

// Notes where the value just appended to `node` came from, when node is an argument-file list.
// `by_launcher`: the value is the launcher's settings file, in the word the launcher put it.
void note_file_origin(parse_run* run, const command_option* node, const command_option_values* list,
                      const parse_source& source, bool by_launcher) {
    for (u32 l = 0; l < FILE_LISTS; ++l) {
        if (file_list(l)->option != node) continue;
        core_array<file_origin>* origin = &run->named_in[l];
        const u32 index = list->count - 1;
        while (origin->count <= index)
            core_array_push(origin, file_origin{0, 0});
        origin->data[index].flags =
            (u8)((source.optional ? NAMED_IN_OPTIONAL : 0) | (source.settings ? NAMED_IN_SETTINGS : 0) |
                 (by_launcher ? NAMED_BY_LAUNCHER : 0));
        origin->data[index].named_by = source.file_index;
    }
}

void push_value(command_option_values* list, const char* text) {
    small_string value;
    small_string_init_cstr(&value, text);
    // The value's heap text moves into the list as it is.
    core_array_reserve(list, list->count + 1);
    list->data[list->count++] = value;
}

bool word_is_option(const char* word) {
    return word[0] == '-';
}

// Skips the words that follow an option in the words of an optional file (its values).
u32 skip_values(u32 i, u32 count, char** words) {
    while (i + 1 < count && !word_is_option(words[i + 1]))
        ++i;
    return i;
}

u32 parse_words(parse_run* run, u32 count, char** words, bool clear, const parse_source& source);
void read_pending_files(parse_run* run);

// Why an argument file was not read, as a message gives it. `reason`: the system's error number.
const char* open_failure_text(open_result opened, i32 reason) {
    if (opened == open_result::not_regular) return "not a regular file";
    if (opened == open_result::too_large) return "too large";
    return std::strerror(reason);
}

// The kept bytes of the argument file at `path` (reading them if no parse has yet) in a fresh
// zero-filled block of core_try_alloc with at least 8 spare bytes, which the caller splits into
// words and frees. `limit`: the largest file the caller takes. `reason` gets the system's reason of
// a failed open. A file this parse has read already under another name is not read again.
open_result read_regular_file(parse_run* run, const char* path, u64 limit, char** out_text, u64* out_length,
                              i32* reason) {
    const u32 index = keep_file(path, limit);
    const kept_file& kept = run_placed_files()->kept.data[index];
    *reason = kept.reason;
    if (kept.outcome != open_result::ok && kept.outcome != open_result::too_large) return kept.outcome;
    if (file_read_before(run, index)) return open_result::read_before;
    if (kept.outcome == open_result::too_large || kept.length > limit) return open_result::too_large;
    char* text = (char*)core_try_alloc(kept.length + 8);
    if (text == nullptr) return open_result::too_large;
    if (kept.length != 0) std::memcpy(text, kept.bytes, kept.length);
    std::memset(text + kept.length, 0, 8);
    *out_text = text;
    *out_length = kept.length;
    return open_result::ok;
}

// Reads one argument file and parses its words. `optional`: a file of optional-arg-file, or one
// that an optional file named; it never ends the parse. `settings`: the launcher's settings file,
// or a file that it named. `named_by`: the file that named it (its index in the read list plus
// one), 0 for the caller's words.
void read_argument_file(parse_run* run, const char* given_name, file_kind kind, bool optional, bool settings,
                        u32 named_by) {
    small_string name;
    small_string_init_cstr(&name, given_name);
    for (char* p = small_string_data(&name); *p != 0; ++p) {
        if (*p == '\\') *p = '/';
    }
    const char* naming =
        named_by != 0 ? small_string_cstr(&small_vector_data(run->read_list)[named_by - 1]) : nullptr;
    i32 reason = 0;
    const char* path = place_file(run, naming, small_string_cstr(&name), &reason);
    if (path == nullptr) {
        // A relative name while the current folder cannot be read names no one file.
        error_text shown;
        show(small_string_cstr(&name), &shown);
        if (!optional) {
            sys_exit(-1,
                     "Cannot open argument file '%s' (relative, and the current folder cannot be read: %s), "
                     "aborted\n",
                     shown.text, std::strerror(reason));
        }
        if (may_report(run)) {
            sys_printf(
                "Argument file '%s' cannot be found (relative, and the current folder cannot be read: %s), "
                "skipped\n",
                shown.text, std::strerror(reason));
        }
        small_string_destroy(&name);
        return;
    }
    small_string_destroy(&name);
    const u64 hash = name_hash(path);
    if (name_set_find(run, path, hash) >= 0) return;
    small_string whole;
    small_string_init_cstr(&whole, path);
    small_vector_push(run->read_list, &whole);
    small_string_destroy(&whole);
    const u32 file_index = small_vector_size(run->read_list);
    name_set_add(run, file_index - 1);

    char* text = nullptr;
    u64 length = 0;
    const open_result opened =
        read_regular_file(run, path, optional ? OPTIONAL_FILE_LIMIT : ~0ull, &text, &length, &reason);
    if (opened != open_result::ok) {
        if (opened != open_result::read_before && !optional)
            fail_on_file(path, open_failure_text(opened, reason));
        // A missing file of optional-arg-file is no error (the settings file need not exist); a
        // missing mandatory file that an optional file names is reported.
        if (opened == open_result::missing && kind != file_kind::optional_lines) {
            report_file(run, "named in an optional argument file cannot be opened", path,
                        std::strerror(reason));
        }
        if (opened == open_result::not_regular) report_file(run, "is not a regular file", path);
        if (opened == open_result::refused) report_file(run, "cannot be opened", path, std::strerror(reason));
        if (opened == open_result::too_large) report_file(run, "is too large", path);
        return;
    }

    // Editors may begin a UTF-8 file with a byte-order mark: it is no part of the first word.
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) std::memset(text, 0, 3);

    if (kind == file_kind::spaces) {
        // A line break inside the file belongs to its word; the one an editor ends the file with
        // (and any behind the last word) does not.
        while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
            text[--length] = 0;
        bool quoted = false;
        u64 out = 0;
        for (u64 in = 0; in < length; ++in) {
            const char c = text[in];
            if (c == '"') {
                quoted = !quoted;
            } else if (c == ' ' && !quoted) {
                text[out++] = 0;
            } else {
                text[out++] = c;
            }
        }
        std::memset(text + out, 0, length - out);
    } else {
        // Over the whole block, so a stray zero byte in the file cannot hide the lines behind it.
        for (u64 k = 0; k < length; ++k) {
            if (text[k] == '\n' || text[k] == '\r') text[k] = 0;
        }
    }

    small_vector_words8 words;
    small_vector_init(&words);
    for (u64 k = 0; k < length; ++k) {
        if (text[k] != 0 && (k == 0 || text[k - 1] == 0)) {
            char* word = text + k;
            small_vector_push(&words, &word);
        }
    }
    const u32 word_count = small_vector_size(&words);
    if (word_count != 0) {
        const parse_source nested = {optional, path, file_index, false, settings};
        parse_words(run, word_count, small_vector_data(&words), false, nested);
    }
    small_vector_destroy(&words);
    // The values are copies: the text goes before the files it names are read, so a parse holds
    // one file's words at a time beside the kept bytes.
    core_free(text);
}

// The next argument file not yet taken: first those of the caller's words and the files they name,
// then the optional ones and those they name (ROUNDS); in each, the lists in the order arg-file,
// optional-arg-file, arg-file-space, each in the order given (looked up afresh: a file read may add
// to them).
bool take_pending_file(parse_run* run, small_string* name, file_kind* kind, bool* optional, bool* settings,
                       u32* named_by) {
    static const file_kind kinds[FILE_LISTS] = {file_kind::lines, file_kind::optional_lines,
                                                file_kind::spaces};
    command_option_lock();
    bool found = false;
    for (u32 round = 0; round < ROUNDS && !found; ++round) {
        for (u32 l = 0; l < FILE_LISTS && !found; ++l) {
            const command_option_handle* list = file_list(l);
            const core_array<file_origin>& origin = run->named_in[l];
            const u32 count = value_count(list);
            while (!found && run->next[round][l] < count) {
                const u32 index = run->next[round][l]++;
                const u8 named = index < origin.count ? origin.data[index].flags : 0;
                const bool is_optional =
                    kinds[l] == file_kind::optional_lines || (named & NAMED_IN_OPTIONAL) != 0;
                // An entry of the other round is taken there.
                if (is_optional != (round == 1)) continue;
                small_string_assign(name, &values_of(list->option)->data[index]);
                *kind = kinds[l];
                *named_by = index < origin.count ? origin.data[index].named_by : 0;
                *optional = is_optional;
                *settings = (named & (NAMED_IN_SETTINGS | NAMED_BY_LAUNCHER)) != 0;
                found = true;
            }
        }
    }
    command_option_unlock();
    return found;
}

// Reads every argument file named so far and not yet taken, and those they name, one after the
// other: the stack does not grow with the number of files or the depth they nest to.
void read_pending_files(parse_run* run) {
    // Names are taken from where the run is now, the caller's words (and their working folder)
    // read: a working folder that a file gives moves the run, not the names.
    if (!run->base_set) {
        run->base = current_folder(&run->base_reason);
        run->base_set = true;
    }
    small_string name;
    small_string_init(&name);
    file_kind kind = file_kind::lines;
    bool optional = false;
    bool settings = false;
    u32 named_by = 0;
    while (take_pending_file(run, &name, &kind, &optional, &settings, &named_by)) {
        read_argument_file(run, small_string_cstr(&name), kind, optional, settings, named_by);
    }
    small_string_destroy(&name);
}

// The end marker on the command line: the argument files named before it are not read, except the
// optional ones (the launcher puts the settings file there). The same rule holds whether or not
// those optional files exist and whatever they name.
void end_marker_reached(parse_run* run) {
    command_option_lock();
    for (u32 round = 0; round < ROUNDS; ++round) {
        run->next[round][0] = value_count(file_list(0));
        run->next[round][2] = value_count(file_list(2));
    }
    command_option_unlock();
    read_pending_files(run);
}

bool run_ending_option_given() {
    for (command_option* node = first_node(); node != nullptr; node = node->next) {
        if (node->ends_run != 0 && node->values != COMMAND_OPTION_NOT_GIVEN) return true;
    }
    return false;
}

u32 parse_words(parse_run* run, u32 count, char** words, bool clear, const parse_source& source) {
    const bool lenient = run->lenient;
    const bool optional = source.optional;
    const char* file_name = source.file_name;
    if (clear) {
        // Earlier lists are dropped, not released: texts handed out stay valid.
        for (command_option* node = first_node(); node != nullptr; node = node->next) {
            command_option_drop_values(node);
        }
    }

    for (u32 i = 0; i < count; ++i) {
        const char* word = words[i];
        command_option* node = find_prefix(word);
        const char* attached = nullptr;
        if (node != nullptr) {
            attached = word + std::strlen(node->long_name);
        } else {
            if (!word_is_option(word)) {
                if (optional) {
                    report_skipped(run, "Word", word, file_name);
                    continue;
                }
                if (lenient) continue;
                fail_on_word("Command '%s' doesn't begin with '-', aborted\n", word);
            }
            if (word[1] == '-' && word[2] == 0) {
                // In an argument file the marker ends that file's words; the files still pending
                // are read by the parse that named this one.
                if (!source.top_level) return i + 1;
                end_marker_reached(run);
                return i + 1;
            }
            if (word[1] == '-') {
                node = find_long(word + 2);
            } else if (word[1] == 0) {
                if (optional) {
                    report_skipped(run, "Word", word, file_name);
                    continue;
                }
                sys_exit(-1, "Single '-' is not allowed, aborted\n");
            } else if (word[2] == 0) {
                node = find_short(word[1]);
            } else {
                // A group of short flags.
                for (const char* c = word + 1; *c != 0; ++c) {
                    command_option* flag = find_short(*c);
                    char letter[2] = {*c, 0};
                    if (flag == nullptr) {
                        if (optional) {
                            report_skipped(run, "Unknown option letter", letter, file_name);
                            continue;
                        }
                        if (lenient) continue;
                        fail_on_word("No command named '%s' found, aborted\n", letter);
                    }
                    if (flag->arg_count != 0) {
                        if (optional) {
                            report_skipped(run, "Option that takes values in a group", word, file_name);
                            continue;
                        }
                        sys_exit(-1, "Command '%s/%s' cannot be combined with other commands, aborted\n",
                                 letter, flag->long_name);
                    }
                    if (optional && flag->ends_run != 0) {
                        report_skipped(run, "Option that ends the run", flag->long_name, file_name);
                        continue;
                    }
                    if (source.settings && flag->command_line_only != 0) {
                        report_skipped(run, COMMAND_LINE_ONLY, flag->long_name, file_name);
                        continue;
                    }
                    if (flag->values == COMMAND_OPTION_NOT_GIVEN) flag->values = COMMAND_OPTION_GIVEN;
                }
                continue;
            }
            if (node == nullptr) {
                const char* name = word;
                while (*name == '-')
                    ++name;
                if (optional) {
                    // The unknown option's values go with it.
                    report_skipped(run, "Unknown option", name, file_name);
                    i = skip_values(i, count, words);
                    continue;
                }
                if (lenient) continue;
                command_option_print_help();
                fail_on_word("No command named '%s' found, aborted\n", name);
            }
        }

        if (optional && node->ends_run != 0) {
            // Help (or the like) in the settings file would turn every start into that run.
            report_skipped(run, "Option that ends the run", node->long_name, file_name);
            if (attached == nullptr) i = skip_values(i, count, words);
            continue;
        }
        if (source.settings && node->command_line_only != 0) {
            // The launcher read it before the settings file joined the words: from there it would
            // do nothing.
            report_skipped(run, COMMAND_LINE_ONLY, node->long_name, file_name);
            if (attached == nullptr) i = skip_values(i, count, words);
            continue;
        }
        char letter[2];
        if (node->arg_count == 0) {
            if (node->values == COMMAND_OPTION_NOT_GIVEN) node->values = COMMAND_OPTION_GIVEN;
            continue;
        }
        const uintptr_t before = node->values;
        const bool created = values_of(node) == nullptr;
        if (created) {
            command_option_values* list = (command_option_values*)core_alloc(sizeof(command_option_values));
            array_init(list);
            node->values = (uintptr_t)list;
        }
        command_option_values* list = values_of(node);
        if (node->attached_value != 0 && attached != nullptr) {
            push_value(list, attached);
            continue;
        }
        // Each occurrence needs its own values: earlier ones (from the command line or another
        // file) must not hide a missing value here.
        u32 value_words = 0;
        while (i + 1 < count && !word_is_option(words[i + 1])) {
            ++i;
            ++value_words;
            const char* value = words[i];
            if (value[0] == '\\') ++value;
            // The optional files are read last: the command line's value, or its files', wins.
            if (optional && node->arg_count == 1 && list->count >= 1) continue;
            push_value(list, value);
            note_file_origin(run, node, list, source, source.top_level && i == run->launcher_word);
            if (node->arg_count == 1 && list->count > 1) {
                sys_exit(-1, "Multiple arguments given for command '%s/%s', aborted\n",
                         command_option_letter_text(node, letter), node->long_name);
            }
        }
        if (value_words == 0) {
            if (optional) {
                // An empty value in the settings file leaves the option as it was.
                if (created) {
                    core_free(list);
                    node->values = before;
                }
                report_skipped(run, "Option without a value", node->long_name, file_name);
                continue;
            }
            sys_exit(-1, "Command '%s/%s' expected argument(s) but no argument was provided, aborted\n",
                     command_option_letter_text(node, letter), node->long_name);
        }
    }

    for (command_option* node = first_node(); node != nullptr; node = node->next) {
        if (node->required != 0 && node->values == COMMAND_OPTION_NOT_GIVEN) {
            // A run that asked for the help (an option that ends the run) gets it before the
            // failure: the help is what names the missing option.
            if (run_ending_option_given()) command_option_print_help();
            char letter[2];
            sys_exit(-1, "Required argument for '%s/%s' is missing, aborted\n",
                     command_option_letter_text(node, letter), node->long_name);
        }
    }

    const char* working_dir = nullptr;
    command_option_lock();
    if (value_count(&core_option_working_dir) != 0) {
        working_dir = small_string_cstr(&values_of(core_option_working_dir.option)->data[0]);
    }
    command_option_unlock();
    // A folder that cannot be entered ends the run before anything is written where it stands; the
    // settings file's value is only reported (it must not keep the game from starting).
    if (working_dir != nullptr && filesystem_enter_working_directory(working_dir) != 0) {
        // Named by its whole path (from the folder it was looked for in), with the system's reason.
        const int reason = errno;
        i32 unplaced = 0;
        char* whole = whole_path_of(working_dir, &unplaced);
        const char* folder = whole != nullptr ? whole : working_dir;
        if (optional) {
            report_working_dir(run, folder, reason, file_name);
            core_free(whole);
            // Skipped, it counts as not given, for every reader of the option. Only an optional
            // file's value gets here: one of the command line's ends the run.
            command_option_lock();
            command_option_drop_values(core_option_working_dir.option);
            command_option_unlock();
        } else {
            fail_on_word("Cannot enter working directory '%s' (%s), aborted\n", folder,
                         std::strerror(reason));
        }
    }

    // The files that an argument file names are read by the loop of the top-level parse, after it.
    if (source.top_level) read_pending_files(run);
    return count;
}

// The first value of a number option that is no number of its type, or null.
const char* unreadable_number(const command_option* node) {
    const command_option_values* list = values_of(node);
    if (list == nullptr) return nullptr;
    for (u32 k = 0; k < list->count; ++k) {
        const char* text = small_string_cstr(&list->data[k]);
        u64 unsigned_value = 0;
        i64 signed_value = 0;
        const bool readable = node->value_type == COMMAND_OPTION_UNSIGNED
                                  ? command_option_text_to_uint(text, &unsigned_value)
                                  : command_option_text_to_int(text, &signed_value);
        if (!readable) return text;
    }
    return nullptr;
}

// The readers take such a value as not given, so its reader's default holds. Said here, once per
// option and run, because the strict parse sees every option: a reader may run in every module's
// copy of this library, every frame, or never.
void report_unreadable_numbers() {
    command_option_lock();
    for (const command_option* node = first_node(); node != nullptr; node = node->next) {
        const bool is_signed = node->value_type == COMMAND_OPTION_SIGNED;
        if (!is_signed && node->value_type != COMMAND_OPTION_UNSIGNED) continue;
        const char* text = unreadable_number(node);
        if (text == nullptr) continue;
        report_text shown;
        show(text, &shown);
        sys_perrorf("%s: '%s' is not a whole number from %s; using the default\n", node->long_name,
                    shown.text,
                    is_signed ? "-9223372036854775808 to 9223372036854775807" : "0 to 18446744073709551615");
    }
    command_option_unlock();
}

// The word that holds the launcher's settings file, as the launcher put it into the words: behind
// "-o", in front of the first end marker; ~0u when the words hold none.
u32 launcher_settings_word(u32 count, char* const* words) {
    const u32 at = command_option_settings_position(count, words);
    if (g_settings_file == nullptr || at < 2 || std::strcmp(words[at - 2], "-o") != 0) return ~0u;
    const char* word = words[at - 1];
    u64 k = 0;
    while (word[k] != 0 && (word[k] == '\\' ? '/' : word[k]) == g_settings_file[k])
        ++k;
    return word[k] == 0 && g_settings_file[k] == 0 ? at - 1 : ~0u;
}

u32 parse_top_level(u32 count, char** words, bool lenient, small_vector_str8* read_list, bool clear,
                    bool from_optional_file) {
    parse_run run;
    run_init(&run, read_list, lenient);
    run.launcher_word = launcher_settings_word(count, words);
    const parse_source source = {from_optional_file, nullptr, 0, true, false};
    const u32 result = parse_words(&run, count, words, clear, source);
    report_held_back(&run);
    if (!lenient) report_unreadable_numbers();
    run_destroy(&run);
    return result;
}

} // namespace

u32 command_option_parse(u32 count, char** words, bool lenient) {
    command_option_lock();
    small_vector_str8 read_list;
    small_vector_init(&read_list);
    const u32 result = parse_top_level(count, words, lenient, &read_list, true, false);
    small_vector_destroy(&read_list);
    command_option_unlock();
    return result;
}

u32 command_option_parse_args(u32 count, char** words, bool lenient, small_vector_str8* read_list, bool clear,
                              bool from_optional_file) {
    return parse_top_level(count, words, lenient, read_list, clear, from_optional_file);
}

u32 command_option_settings_position(u32 count, char* const* words) {
    for (u32 i = 0; i < count; ++i) {
        if (std::strcmp(words[i], "--") == 0) return i;
    }
    return count;
}

void command_option_set_settings_file(const char* path) {
    command_option_lock();
    sys_free(g_settings_file);
    g_settings_file = nullptr;
    if (path != nullptr) {
        const u64 n = std::strlen(path);
        g_settings_file = (char*)sys_malloc(n + 1);
        for (u64 k = 0; k <= n; ++k)
            g_settings_file[k] = path[k] == '\\' ? '/' : path[k];
    }
    command_option_unlock();
}

void command_option_forget_argument_files(core_context* context) {
    command_option_lock();
    placed_files* placed = context != nullptr ? (placed_files*)context->argument_files : &g_own_placed_files;
    if (placed != nullptr) {
        for (u32 k = 0; k < placed->files.count; ++k) {
            core_free(placed->files.data[k].key);
            core_free(placed->files.data[k].path);
        }
        for (u32 k = 0; k < placed->kept.count; ++k)
            core_free(placed->kept.data[k].bytes);
        array_free(&placed->files);
        array_free(&placed->kept);
        array_free(&placed->opened);
        set_free(&placed->index);
        set_free(&placed->kept_index);
        set_free(&placed->opened_index);
        std::memset((void*)placed, 0, sizeof(*placed));
        if (context != nullptr) {
            core_free(placed);
            context->argument_files = nullptr;
        }
    }
    command_option_unlock();
}

void command_option_print_help() {
    command_option_lock();
    sys_printf("Available options:\n");
    for (command_option* node = first_node(); node != nullptr; node = node->next) {
        char letter[2];
        if (node->short_name != 0) {
            sys_printf("  -%s/--%-30s%s\n", command_option_letter_text(node, letter), node->long_name,
                       node->description);
        } else {
            sys_printf("     --%-30s%s\n", node->long_name, node->description);
        }
    }
    command_option_unlock();
}

void command_option_print_set() {
    command_option_lock();
    sys_printf("Set options:\n");
    for (command_option* node = first_node(); node != nullptr; node = node->next) {
        if (node->values == COMMAND_OPTION_NOT_GIVEN) continue;
        char letter[2];
        if (node->short_name != 0) {
            sys_printf("  -%s/--%-20s\n", command_option_letter_text(node, letter), node->long_name);
        } else {
            sys_printf("     --%-20s\n", node->long_name);
        }
    }
    command_option_unlock();
}
