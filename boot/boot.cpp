#include "boot/boot.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <unistd.h>

#include "core/command_option.h"
#include "core/module.h"
#include "core/reactor.h"
#include "core/pcg32.h"
#include "km_sys/assertion.h"
#include "km_sys/chrono.h"
#include "km_sys/compress.h"
#include "km_sys/filesystem.h"
#include "km_sys/format.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/process.h"
#include "km_sys/shared.h"
#include "km_sys/thread.h"

COMMAND_OPTION_STATIC(boot_option_help, 'h', "help", "Prints help for commands", 0, 0, COMMAND_OPTION_FLAG);
// Help ends the run; the settings file cannot ask for it.
[[maybe_unused]] static const bool boot_help_ends_run =
    (command_option_set_ends_run(&boot_option_help), true);
COMMAND_OPTION_STATIC(boot_option_silent, 0, "silent", "Disables logging and debug printing", 0, 0,
                      COMMAND_OPTION_FLAG);
COMMAND_OPTION_STATIC(boot_option_load, 'l', "load", "Selects the shared library to load as entrypoint", 0, 1,
                      COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(boot_option_session, 0, "session", "A name for the current session", 0, 1,
                      COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(boot_option_session_explicit, 0, "session-explicit",
                      "A explcit name for the current session", 0, 1, COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(boot_option_profile, 0, "profile", "Enable profiling", 0, 1, COMMAND_OPTION_BOOL);
COMMAND_OPTION_STATIC(boot_option_wait, 0, "wait", "Wait X seconds at startup", 0, 1,
                      COMMAND_OPTION_UNSIGNED);
COMMAND_OPTION_STATIC(boot_option_home_directory, 0, "home-directory", "Change path of 'home' directory", 0,
                      1, COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(boot_option_logs, 0, "logs", "Enable/disable logging globally", 0, 1,
                      COMMAND_OPTION_BOOL);
COMMAND_OPTION_STATIC(boot_option_override_global_timestamp, 0, "override-global-timestamp",
                      "Enable/disable global timestamp", 0, 1, COMMAND_OPTION_BOOL);
// Read before the settings file joins the words: from there they would do nothing, so it may not
// give them (said, and skipped).
[[maybe_unused]] static const bool boot_options_command_line_only = [] {
    for (command_option_handle* handle :
         {&boot_option_silent, &boot_option_load, &boot_option_session, &boot_option_session_explicit,
          &boot_option_wait, &boot_option_home_directory, &boot_option_logs,
          &boot_option_override_global_timestamp})
        command_option_set_command_line_only(handle);
    return true;
}();

namespace {

constexpr const char* CODE_NAME = "orfl";
constexpr const char* GAME_LIBRARY = "game";
constexpr const char* SETTINGS_FILE = "settings.txt";
// Room for a path of the run: the home folder's (the option keeps up to 2047 bytes) with the
// session's folders and file names fits. It is also the system's: a longer path names no file.
constexpr u32 PATH_SIZE = 4096;
// A folder path from the environment may be longer than any the system takes; up to this size it is
// still read whole, to be named in a message.
constexpr u32 WHOLE_PATH_MAX = 1u << 20;
// The longest `session` text that still leaves room for the six letters in the session name.
constexpr u32 SESSION_TEXT_MAX = 31;

// Options whose values are credentials handed over by a store launcher.
constexpr const char* SECRET_PREFIXES[] = {"-AUTH_PASSWORD=", "-AUTH_LOGIN="};

// Bounded append into a terminated text of `size` bytes; returns the new length.
u32 append(char* buffer, u32 size, u32 length, const char* text, u32 max_chars = 0xFFFFFFFFu) {
    for (u32 i = 0; text[i] != 0 && i < max_chars && length + 1 < size; ++i)
        buffer[length++] = text[i];
    buffer[length] = 0;
    return length;
}

// Whether a folder text is taken from the current folder (the home path takes '\\' for '/').
bool is_relative_name(const char* name) {
    return name[0] != '/' && name[0] != '\\';
}

// Copies of the received arguments with "-o <settings file>" inserted in front of the first end
// marker (behind the last argument when there is none): pointers and texts in one block. The
// parser places each argument file once, so the words stay as given.
char** build_extended_argv(i32 argc, char** argv, const char* settings_path, i32* out_argc) {
    const i32 count = argc + 2;
    const i32 insert_at = argc > 0 ? 1 + (i32)command_option_settings_position((u32)(argc - 1), argv + 1) : 0;
    u64 bytes = (u64)(count + 1) * sizeof(char*);
    for (i32 i = 0; i < argc; ++i)
        bytes += std::strlen(argv[i]) + 1;
    bytes += 3 + std::strlen(settings_path) + 1;
    char** out = (char**)sys_malloc(bytes);
    char* text = (char*)(out + count + 1);
    auto put = [&](i32 index, const char* value) {
        out[index] = text;
        const u64 n = std::strlen(value) + 1;
        std::memcpy(text, value, n);
        text += n;
    };
    i32 j = 0;
    for (i32 i = 0; i < argc; ++i) {
        if (i == insert_at) {
            put(j++, "-o");
            put(j++, settings_path);
        }
        put(j++, argv[i]);
    }
    if (insert_at >= argc) {
        put(j++, "-o");
        put(j++, settings_path);
    }
    out[count] = nullptr;
    *out_argc = count;
    return out;
}

// `text` whole as the launcher's messages show a path or a word from outside: its control bytes
// escaped as the parser's messages show them, so that it cannot send terminal commands. A new
// block, which the caller frees.
char* escaped(const char* text) {
    const u64 n = std::strlen(text);
    char* shown = (char*)sys_malloc(n * 4 + 4);
    command_option_show_text(text, n, shown);
    return shown;
}

// Prints `text` as escaped() shows it, whole however long; through the error callbacks when `error`.
void print_escaped(const char* text, bool error = false) {
    char* shown = escaped(text);
    command_option_print_long(shown, error);
    sys_free(shown);
}

void write_log_header(const char* log_path, const char* session_name, i32 argc, char** argv) {
    char scratch[256];
    sys_printf("Created log file: ");
    print_escaped(log_path);
    sys_printf("\n");
    sys_printf("Session: ");
    print_escaped(session_name);
    sys_printf("\n");
    sys_printf("Command line, full:\n");
    for (i32 i = 0; i < argc; ++i) {
        sys_printf(" ");
        print_escaped(boot_loggable_argument(argv[i], scratch, sizeof(scratch)));
    }
    sys_printf("\n");
    sys_printf("Command line, by param:\n");
    for (i32 i = 0; i < argc; ++i) {
        if (argv[i][0] == '-') sys_printf("\n  ");
        sys_printf(" ");
        print_escaped(boot_loggable_argument(argv[i], scratch, sizeof(scratch)));
    }
    sys_printf("\n");
}

// Why a file call failed, from its errno (0 when the call did not say).
const char* reason_text(int code) {
    return code != 0 ? std::strerror(code) : "unknown error";
}

// Says "<what>: <path> (<reason>)<rest>" on standard error, the path whole (one the system does
// not take may be longer than one print) and escaped.
void say_path_failure(const char* what, const char* path, int reason, const char* rest) {
    sys_perrorf("%s: ", what);
    print_escaped(path, true);
    sys_perrorf(" (%s)%s\n", reason_text(reason), rest);
}

// The run's log file: where it was made, and whether a write to it has failed.
struct boot_log {
    thread_mutex* mutex;
    filesystem_file* file;
    char path[PATH_SIZE];
    bool failed;
};

// `a`, `b` and `c` joined in a new block, which the caller frees.
char* join_texts(const char* a, const char* b, const char* c = "") {
    const u64 na = std::strlen(a), nb = std::strlen(b), nc = std::strlen(c);
    char* out = (char*)sys_malloc(na + nb + nc + 1);
    std::memcpy(out, a, na);
    std::memcpy(out + na, b, nb);
    std::memcpy(out + na + nb, c, nc + 1);
    return out;
}

// The whole path a folder getter gives (the home or the session folder) in a new block, which the
// caller frees; empty when there is none. A documents folder from the environment may lie deeper
// than the system takes paths: such a path is read whole, so that it is named, never cut into
// another folder's name.
char* whole_folder_path(i32 (*get)(char*, u32)) {
    for (u32 size = PATH_SIZE;; size *= 2) {
        char* path = (char*)sys_malloc(size);
        const i32 n = get(path, size);
        if (n >= 0) return path; // 0: emptied, there is none
        if (size >= WHOLE_PATH_MAX) {
            path[0] = 0;
            return path;
        }
        sys_free(path);
    }
}

// The current folder, for whole_folder_path.
i32 current_folder(char* buffer, u32 capacity) {
    return filesystem_get_current_directory(buffer, (i32)capacity);
}

// Makes the session folder and claims the log file in it. Without a log the run goes on with console
// output only: said with the reason, that of the folder's making when it could not be made. A path
// longer than the system takes is said as it is and not tried: cut, it would name another file.
void open_session_log(boot_log* log, const char* session_name) {
    char* session_path = whole_folder_path(filesystem_get_session_path);
    char* wanted_path = join_texts(session_path, session_name, ".log");
    i32 reason = std::strlen(wanted_path) >= PATH_SIZE ? ENAMETOOLONG : 0;
    if (reason == 0 && session_path[0] != 0) reason = filesystem_create_directories_checked(session_path);
    // Runs started in the same second may draw the same name: a later run takes the next free one
    // instead of emptying the earlier run's log.
    errno = 0;
    if (reason == 0) log->file = filesystem_file_create_new(wanted_path, log->path, sizeof(log->path));
    if (log->file == nullptr)
        say_path_failure("Couldn't create log file", wanted_path, reason != 0 ? reason : errno, "");
    sys_free(wanted_path);
    sys_free(session_path);
}

// Appends to the log file under its mutex, then flushes. A log that cannot be written (a full disk)
// is said once on standard error, straight, since printing would lead back here; the run goes on.
void boot_log_write(void* userdata, const char* text, u64 length, bool) {
    boot_log* log = (boot_log*)userdata;
    thread_mutex_lock(log->mutex);
    errno = 0;
    const bool written =
        filesystem_file_write(log->file, text, length) == length && filesystem_file_flush(log->file) == 0;
    const int reason = errno;
    if (!written && !log->failed) {
        log->failed = true;
        char* path = escaped(log->path);
        std::fprintf(stderr, "Couldn't write log file: %s (%s); the run goes on\n", path,
                     reason_text(reason));
        std::fflush(stderr);
        sys_free(path);
    }
    thread_mutex_unlock(log->mutex);
}

bool option_text(const command_option_handle* handle, const char** out) {
    return command_option_try_get_string(handle, out);
}

// Whether the command line asks for silence: the word `--silent` in front of any end marker (behind
// it the words are the entry library's). Read before any option, so that what the first parse and
// the home folder refuse is not printed either, wherever the word stands.
bool silent_on_command_line(i32 argc, char** argv) {
    for (i32 i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--silent") == 0) return true;
    }
    return false;
}

// Whether a session text may name the session folder: one folder below the month's, so neither
// "." nor ".." (which would put the session into the month's folder or above it) nor a path.
bool session_text_names_one_folder(const char* text) {
    if (std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0) return false;
    return std::strchr(text, '/') == nullptr && std::strchr(text, '\\') == nullptr;
}

// Whether a session-explicit text may name the log file: as a session text, and not empty (the
// file would be the hidden ".log").
bool explicit_text_names_one_file(const char* text) {
    return text[0] != 0 && session_text_names_one_folder(text);
}

// How a session option's text was taken.
struct session_text_note {
    bool refused; // names no file or folder: the default name is used
    bool cut;     // longer than the room: its start is used
};

// The text of a session option as it names a file or folder: at most `max` bytes, cut before a
// character rather than inside one. False when the option is not given or `names_one` refuses its
// text, so the default name is used; `note` (when given) tells which happened.
bool session_option_text(const command_option_handle* option, char* out, u32 max,
                         bool (*names_one)(const char*), session_text_note* note) {
    const char* text = nullptr;
    session_text_note taken{};
    if (note != nullptr) *note = taken;
    out[0] = 0;
    if (!option_text(option, &text)) return false;
    u32 n = 0;
    while (n < max && text[n] != 0)
        ++n;
    if (text[n] != 0) {
        taken.cut = true;
        // The cut falls before text[n]: when that is a continuation byte, its character goes whole.
        while (n > 0 && ((u8)text[n] & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(out, text, n);
    out[n] = 0;
    if (!names_one(text) || !names_one(out)) {
        taken = {true, false};
        out[0] = 0;
    }
    if (note != nullptr) *note = taken;
    return !taken.refused;
}

// The `session` text, one for the session name and the session folder, so the two always agree
// (it names one folder and is part of the log file's name).
bool session_text(char (&out)[SESSION_TEXT_MAX + 1], session_text_note* note = nullptr) {
    return session_option_text(&boot_option_session, out, SESSION_TEXT_MAX, session_text_names_one_folder,
                               note);
}

// The `session-explicit` text: the whole session name, and so the log file's name in the session
// folder; the same rule keeps that file inside the folder, and an empty text names no file.
bool session_explicit_text(char (&out)[BOOT_SESSION_NAME_SIZE], session_text_note* note = nullptr) {
    return session_option_text(&boot_option_session_explicit, out, BOOT_SESSION_NAME_SIZE - 1,
                               explicit_text_names_one_file, note);
}

// Makes `text` the home folder, a relative one taken from the folder the run started in: the run
// later moves to another folder, and every file of the run must still lie in the one home. A path
// too long to keep ends the run, rather than put the files elsewhere; so does an empty one, which
// would quietly put them in the documents folder.
void set_home_folder(const char* text, const char* start_folder) {
    if (text[0] == 0) sys_exit(-1, "Home directory '' names no folder, aborted");
    // The home path takes '\\' for '/', so a text that starts with either is absolute.
    if (!is_relative_name(text)) {
        if (!filesystem_set_home_path(text))
            sys_exit(-1, "Home directory '%s' is too long, aborted", escaped(text));
        return;
    }
    if (start_folder[0] == 0) {
        sys_exit(-1,
                 "Home directory '%s' is relative, and the folder the run started in cannot be read, aborted",
                 escaped(text));
    }
    const u64 folder_length = std::strlen(start_folder);
    const bool slash = folder_length != 0 && start_folder[folder_length - 1] == '/';
    char* joined = join_texts(start_folder, slash ? "" : "/", text);
    const bool kept = filesystem_set_home_path(joined);
    sys_free(joined);
    if (!kept) sys_exit(-1, "Home directory '%s' is too long, aborted", escaped(text));
}

// A run ended by the shut-down's bound unloads nothing: the stand-ins' summary lines, which their
// ends would print, come from each module's standin_summary_at_bound, and a line a module cannot
// print while the threads that did not end still run is named in the log.
void print_summaries_at_bound(core_context* core) {
    typedef const char* summary_fn();
    for (u32 i = 0; i < core->libraries.count; ++i) {
        auto summary =
            (summary_fn*)shared_shared_load_function(core->libraries.data[i], "standin_summary_at_bound");
        const char* left_out = summary != nullptr ? summary() : nullptr;
        if (left_out != nullptr)
            sys_printf("Shut-down: the summary line of %s is left out: a thread that did not end may still "
                       "change what it counts\n",
                       left_out);
    }
}

} // namespace

const char* boot_loggable_argument(const char* argument, char* scratch, u64 scratch_size) {
    for (const char* prefix : SECRET_PREFIXES) {
        const u64 n = std::strlen(prefix);
        if (std::strncmp(argument, prefix, n) != 0) continue;
        const u64 written = sys_snprintf(scratch, scratch_size - 1, "%s%s", prefix, BOOT_MASKED_VALUE);
        scratch[written] = 0;
        return scratch;
    }
    return argument;
}

u32 session_name_generate(char* buffer, u32 size) {
    char time_text[32];
    const u64 time_length =
        sys_time_tostring(time_text, sizeof(time_text), "%Y-%m-%d_%H-%M-%S", sys_time_at_start());
    time_text[time_length < sizeof(time_text) ? time_length : 0] = 0;

    u32 length = 0;
    buffer[0] = 0;
    length = append(buffer, size, length, time_text);
    length = append(buffer, size, length, "_");
    length = append(buffer, size, length, CODE_NAME);
    length = append(buffer, size, length, "_");
    char session[SESSION_TEXT_MAX + 1];
    if (session_text(session)) {
        length = append(buffer, size, length, session);
        length = append(buffer, size, length, "_");
    }

    pcg32 generator;
    pcg32_seed(&generator, (u64)sys_time_at_start() + (u64)chrono_now_microsecond_diff_global_start_time());
    static const char VOWELS[] = "AEIOUY";
    static const char CONSONANTS[] = "BCDFGHJKLMNPQRSTVXZ";
    char letters[7];
    for (u32 i = 0; i < 6; ++i) {
        letters[i] =
            (i % 2 == 0) ? VOWELS[pcg32_bounded(&generator, 6)] : CONSONANTS[pcg32_bounded(&generator, 19)];
    }
    letters[6] = 0;
    length = append(buffer, size, length, letters);

    char explicit_name[BOOT_SESSION_NAME_SIZE];
    if (session_explicit_text(explicit_name)) length = append(buffer, size, 0, explicit_name);
    return length + 1;
}

i32 boot_main(i32 argc, char** argv, char**) {
    // A write past the file-size limit fails as a write (EFBIG), which the writers handle (a lost
    // log is said once), instead of ending the run without a word. Programs the run starts get the
    // default action back.
    std::signal(SIGXFSZ, SIG_IGN);
    // Crash handler and the assertion and print callbacks first, so that everything after them can
    // report.
    sys_setup_terminate();
    if (!sys_is_debugger_present()) sys_assert_add_callback(sys_assert_callback_create_minidump, nullptr);
    sys_assert_add_callback(sys_assert_callback_print, nullptr);
    if (sys_is_debugger_present()) sys_printf_add_callback(sys_printf_callback_vs, nullptr);
    sys_printf_add_callback(sys_printf_callback_stdout, nullptr);

    // The start time comes before anything that names the session or stamps a log line; the core
    // context before any option is read (the option lock lives in it).
    sys_set_argc_argv(argc, argv);
    sys_time_init_start_time();
    crypto_init();
    core_context* core = (core_context*)sys_malloc(sizeof(core_context));
    std::memset(core, 0, sizeof(core_context));
    core_context_init(core);
    g_core = core;

    // The folder the run started in, read before an option moves the run to another.
    char start_folder[PATH_SIZE];
    if (filesystem_get_current_directory(start_folder, sizeof(start_folder)) <= 0) start_folder[0] = 0;

    // Silence holds from here: the exit code alone tells why a silent run ended. An argument file
    // that asks for it is read by the first parse, and is heeded once that parse is done.
    bool silenced = silent_on_command_line(argc, argv);
    if (silenced) sys_printf_remove_callback(sys_printf_callback_stdout);

    // A lenient parse for boot's own options: the modules that know the rest are not loaded yet.
    command_option_parse(argc > 0 ? (u32)(argc - 1) : 0, argv + (argc > 0 ? 1 : 0), true);
    const bool silent = command_option_is_set(&boot_option_silent);
    if (silent && !silenced) sys_printf_remove_callback(sys_printf_callback_stdout);
    u8 flag = 0;
    if (command_option_try_get_bool(&boot_option_override_global_timestamp, &flag) && flag) {
        sys_override_global_timestamp(true);
    }
    if (command_option_try_get_bool(&boot_option_logs, &flag)) sys_printf_enable_logs(flag != 0);
    u64 wait_seconds = 0;
    if (command_option_try_get_uint(&boot_option_wait, &wait_seconds)) {
        for (u64 i = 0; i < wait_seconds; ++i)
            threadlocal_sleep(1000);
    }
    const char* text = nullptr;
    if (option_text(&boot_option_home_directory, &text)) {
        set_home_folder(text, start_folder);
    } else if (const char* home = filesystem_get_unplaced_home()) {
        // As a relative --home-directory: the files would go to another home than the one meant.
        sys_exit(-1,
                 "Home folder from HOME '%s' is relative, and the folder the run started in cannot be read, "
                 "aborted",
                 escaped(home));
    }
    if (command_option_is_set(&core_option_console)) sys_printf_enable_logtype("KM_SYS", false);

    // The entry library's name, the session name and the home folder, which the session needs.
    const char* load_name = GAME_LIBRARY;
    if (option_text(&boot_option_load, &text)) load_name = text;
    char* entry_name = join_texts(load_name, "");

    char session_name[BOOT_SESSION_NAME_SIZE];
    session_name_generate(session_name, sizeof(session_name));
    char session[SESSION_TEXT_MAX + 1];
    session_text_note note{};
    filesystem_set_session(session_text(session, &note) ? session : nullptr, session_name);
    if (note.refused) {
        sys_printf("Session text refused: '.', '..' and texts with a path separator name no session "
                   "folder; the default session is used\n");
    }
    if (note.cut) {
        sys_printf("Session text cut: a session text keeps at most %u bytes (whole characters)\n",
                   SESSION_TEXT_MAX);
    }
    char explicit_name[BOOT_SESSION_NAME_SIZE];
    session_explicit_text(explicit_name, &note);
    if (note.refused) {
        sys_printf("Explicit session name refused: an empty name, '.', '..' and names with a path "
                   "separator name no file in the session folder; the default session name is used\n");
    }
    if (note.cut) {
        sys_printf("Explicit session name cut: a session name keeps at most %u bytes (whole characters)\n",
                   BOOT_SESSION_NAME_SIZE - 1);
    }

    // The home's folders are made for every run, a tool's too. Without a home found at all there is
    // no folder to make, and neither settings file nor log: under a relative name they would land in
    // whatever folder the run is in. A home longer than the system takes holds no file: said as one
    // that cannot be made, before any of its folders is made.
    const bool game_run = std::strcmp(entry_name, GAME_LIBRARY) == 0;
    char* home_path = whole_folder_path(filesystem_get_home_path);
    const bool home_found = home_path[0] != 0;
    const i32 home_reason = !home_found ? 0
                            : std::strlen(home_path) >= PATH_SIZE
                                ? ENAMETOOLONG
                                : filesystem_create_directories_checked(home_path);

    // The session of a game run: the settings file joins the words to parse, and the session folder
    // gets the log file with its header. Other entry libraries (tools) get neither.
    i32 parse_argc = argc;
    char** parse_argv = argv;
    char** extended_argv = nullptr;
    boot_log session_log{};
    // A home that cannot be used (a file, a folder that cannot be written) does not stop the run,
    // as a lost log does not; said once, with the reason the system gave, and no log is tried in it.
    // No home at all is said alike, with why none was found.
    if (!home_found) {
        sys_perrorf("Couldn't use home folder: none found (no HOME, no absolute XDG_DOCUMENTS_DIR, and no "
                    "home for user %u in the password database); the run goes on\n",
                    (u32)getuid());
    } else if (home_reason != 0) {
        say_path_failure("Couldn't use home folder", home_path, home_reason, "; the run goes on");
    }
    if (!silent && game_run) {
        if (home_found) {
            // Whole, as the other paths: a cut one would read another file.
            char* settings_path = join_texts(home_path, SETTINGS_FILE);
            extended_argv = build_extended_argv(argc, argv, settings_path, &parse_argc);
            command_option_set_settings_file(settings_path);
            sys_free(settings_path);
            parse_argv = extended_argv;
            sys_set_argc_argv(parse_argc, parse_argv);
        }

        if (home_found && home_reason == 0) open_session_log(&session_log, session_name);
        if (session_log.file != nullptr) {
            session_log.mutex = thread_mutex_create();
            sys_printf_add_callback(boot_log_write, &session_log);
            sys_printf_remove_callback(sys_printf_callback_stdout);
            write_log_header(session_log.path, session_name, argc, argv);
        }
        command_option_handle working_dir{};
        command_option_find(&working_dir, "working-dir");
        if (working_dir.option == nullptr || !command_option_is_set(&working_dir)) {
            char exe_dir[PATH_SIZE];
            if (filesystem_get_exe_dir(exe_dir, sizeof(exe_dir)) > 0)
                filesystem_set_current_directory(exe_dir);
            // The settings file's working folder, when it gives one that can be entered, is entered
            // by a parse of the words with it: so the run is there before any module loads, and
            // the log names the folder the run works in. What ends that parse is said on the
            // console too, where the user looks, not in the log alone.
            if (session_log.file != nullptr) sys_printf_add_callback(sys_printf_callback_stdout, nullptr);
            command_option_parse((u32)(parse_argc - 1), parse_argv + 1, true);
            if (session_log.file != nullptr) sys_printf_remove_callback(sys_printf_callback_stdout);
        }
        char* current = whole_folder_path(current_folder);
        sys_printf("Current directory: ");
        print_escaped(current);
        sys_printf("\n");
        sys_free(current);
        if (session_log.file != nullptr) sys_printf_add_callback(sys_printf_callback_stdout, nullptr);
    }

    // The entry library and everything it names; their options become known.
    core->entry_library = entry_name;
    if (!library_load(&core->libraries, entry_name, 0)) {
        if (command_option_is_set(&boot_option_help)) command_option_print_help();
        sys_exit(-1, "Couldn't load '%s' library('%s')", escaped(entry_name),
                 escaped(shared_shared_get_create_error()));
    }

    // Every option is known now: the strict parse, then the help.
    const u32 consumed = command_option_parse(parse_argc > 0 ? (u32)(parse_argc - 1) : 0,
                                              parse_argv + (parse_argc > 0 ? 1 : 0), false);
    // The index is meant for the entry callback, which gets the vector the process received: the
    // two inserted words ("-o <settings file>") stand in front of any end marker, so they come off.
    core->first_argument = consumed + 1 - (extended_argv != nullptr ? 2u : 0u);
    if (command_option_is_set(&boot_option_help)) {
        command_option_print_help();
        sys_exit(0, "%s", "");
    }

    // The entry call, with the arguments as the process received them. A library that is no module
    // (or a module that is no program) stores none: said, so the failed run is not a silent one.
    if (core->entry == nullptr) {
        char* shown = escaped(entry_name);
        sys_perrorf("No entry callback: library '%s' and the libraries it loaded stored none\n", shown);
        sys_free(shown);
    }
    const i32 result = core->entry != nullptr ? reactor_run_entry(core, argc, argv) : -1;

    // Shut-down, in the reverse order of the start.
    // A worker that would not end still reaches into the record, the modules and their statics: the
    // process ends here, its output flushed, without the unloads and exit-time destructors that the
    // thread could meet; within one more bound, whatever its output takes.
    if (!core_context_destroy(core, &result)) {
        print_summaries_at_bound(core);
        sys_exit(result, "Shut-down: the run ends with exit code %i, leaving the threads that did not end",
                 result);
    }
    g_core = nullptr;
    sys_free(core);
    if (session_log.file != nullptr) {
        sys_printf_remove_callback(boot_log_write);
        filesystem_file_destroy(session_log.file);
        thread_mutex_destroy(session_log.mutex);
    }
    if (extended_argv != nullptr) {
        sys_set_argc_argv(argc, argv);
        command_option_set_settings_file(nullptr);
    }
    sys_free(extended_argv);
    sys_free(entry_name);
    sys_free(home_path);
    return result;
}
