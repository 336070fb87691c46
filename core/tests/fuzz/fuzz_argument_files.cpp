// Argument files and the optional settings file through the argument parser. The input holds a
// command line and up to four files (f0..f3) that may name each other or themselves, strict
// (-f, --arg-file, --arg-file-space) and optional (-o); sections are split by 0xFF bytes.
// First byte: bit 0 lenient parse; bit 1 the launcher's settings form (the command line is
// "-z CLI -o f0"); bit 2 f3 is a folder; bit 3 f2 is a FIFO; bit 4 with bit 1, the command line's
// "-z CLI" comes from a space-separated file named behind the settings file ("-o f0
// --arg-file-space f1", f1 holding "-z CLI" and a final line break), which the settings file and
// the files it names may name too, in any form, and from any folder they enter. Two number
// options, -n (unsigned) and -l (signed), read only whole numbers, and a strict parse names every
// other text they hold.
//
// A strict parse ends the process on bad words (exit code 255). Here that exit is turned into an
// exception, so one run can go on with the next input: _exit is defined below and throws while a
// parse is under way.
#include <fcntl.h>
#include <sanitizer/lsan_interface.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/command_option.h"
#include "km_sys/print.h"
#include "km_sys/tests/fuzz/fuzz_check.h"

namespace {

struct parse_exit {
    int code;
};
bool g_in_parse = false;

COMMAND_OPTION_STATIC(g_one, 'z', "one", "A single value", 0, 1, COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(g_many, 'm', "many", "Values", 0, 2, COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(g_flag, 'y', "flag", "A flag", 0, 0, COMMAND_OPTION_FLAG);
COMMAND_OPTION_PREFIX_STATIC(g_define, "-D", "Definitions", 2, COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(g_count, 'n', "count", "An unsigned number", 0, 1, COMMAND_OPTION_UNSIGNED);
COMMAND_OPTION_STATIC(g_level, 'l', "level", "A signed number", 0, 1, COMMAND_OPTION_SIGNED);

char g_folder[PATH_MAX];
char g_start_folder[PATH_MAX]; // libFuzzer's paths may be relative to it
const char* const k_files[4] = {"f0", "f1", "f2", "f3"};

void clear_folder() {
    FUZZ_CHECK(chdir(g_folder) == 0, "back to %s", g_folder);
    for (const char* name : k_files) {
        unlink(name);
        rmdir(name);
    }
}

void write_file(const char* name, const std::string& bytes) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FUZZ_CHECK(fd >= 0, "cannot write %s", name);
    FUZZ_CHECK(write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()), "short write");
    close(fd);
}

std::vector<std::string> split(const uint8_t* data, size_t size, char separator) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (char(data[i]) == separator)
            parts.emplace_back();
        else
            parts.back() += char(data[i]);
    }
    return parts;
}

// Every value of the option is a piece of one of the texts given: nothing invented or cut wrongly.
// Quotes group words and are dropped ("one two"x is the value one twox), so a value may also be a
// piece of a text without its quotes.
void check_values_come_from(const command_option_handle* handle, const std::vector<std::string>& sections) {
    std::vector<std::string> unquoted;
    for (const std::string& section : sections) {
        std::string plain;
        for (char c : section)
            if (c != '"') plain += c;
        unquoted.push_back(plain);
    }
    const u32 count = command_option_get_count(handle);
    for (u32 i = 0; i < count; ++i) {
        const small_string* value = command_option_get_value(handle, i);
        const char* text = small_string_cstr(value);
        bool found = false;
        for (size_t k = 0; k < sections.size(); ++k)
            found = found || sections[k].find(text) != std::string::npos ||
                    unquoted[k].find(text) != std::string::npos;
        FUZZ_CHECK(found, "value '%s' of --%s is in no file", text, handle->option->long_name);
    }
}

// The files the parses of one input opened, by the name they were opened under: every parse after
// the first reads the bytes the first one kept, so no name is opened twice, and every open is one
// that cannot wait (a FIFO or a device opened to read would hold the start for ever).
std::map<std::string, int> g_opened;

void note_open(const char* path, int flags) {
    if (!g_in_parse) return;
    FUZZ_CHECK((flags & O_NONBLOCK) != 0 || (flags & O_ACCMODE) != O_RDONLY,
               "'%s' was opened to read in a way that can wait", path);
    FUZZ_CHECK(++g_opened[path] == 1, "'%s' was opened %d times", path, g_opened[path]);
}

// What the parses printed, for the check of the skip reports.
std::string g_printed;

void capture_print(void*, const char* text, u64 length, bool) {
    if (g_printed.size() < (1u << 20)) g_printed.append(text, length);
}

// The skip reports and the errors that end a parse show words and file names from the files: a
// control character in them would reach the terminal as a command, so each must come out escaped.
void check_reports_hold_no_controls() {
    size_t start = 0;
    while (start < g_printed.size()) {
        size_t end = g_printed.find('\n', start);
        if (end == std::string::npos) end = g_printed.size();
        const std::string line = g_printed.substr(start, end - start);
        start = end + 1;
        for (char c : line)
            FUZZ_CHECK((u8)c >= 0x20 && c != 0x7F, "a printed line holds the control byte 0x%02X",
                       (unsigned)(u8)c);
    }
    g_printed.clear();
}

// Whether a number option's first value reads, and as what, by the C library's conversion: a whole
// text of digits (after one '-' when signed) within 64 bits.
struct number_read {
    bool given = false;
    bool reads = false;
    unsigned long long as_unsigned = 0;
    long long as_signed = 0;
};

number_read expected_number(const command_option_handle* handle, bool is_signed) {
    number_read out;
    const char* text = nullptr;
    if (!command_option_try_get_string(handle, &text)) return out;
    out.given = true;
    const char* digits = is_signed && text[0] == '-' ? text + 1 : text;
    bool whole = digits[0] != 0;
    for (const char* c = digits; *c != 0; ++c)
        whole = whole && *c >= '0' && *c <= '9';
    if (!whole) return out;
    errno = 0;
    if (is_signed)
        out.as_signed = std::strtoll(text, nullptr, 10);
    else
        out.as_unsigned = std::strtoull(text, nullptr, 10);
    out.reads = errno == 0;
    return out;
}

// The readers take a number option's value only when it reads; a strict parse that leaves one that
// does not names it on a line of its own, and nothing else does.
void check_numbers(bool lenient) {
    const std::string printed = "\n" + g_printed;
    for (const bool is_signed : {false, true}) {
        const command_option_handle* handle = is_signed ? &g_level : &g_count;
        const number_read expected = expected_number(handle, is_signed);
        i64 signed_value = -1;
        u64 unsigned_value = 1;
        const bool read = is_signed ? command_option_try_get_int(handle, &signed_value)
                                    : command_option_try_get_uint(handle, &unsigned_value);
        FUZZ_CHECK(read == expected.reads, "--%s read %d, expected %d", handle->option->long_name, int(read),
                   int(expected.reads));
        if (read) {
            FUZZ_CHECK(is_signed ? signed_value == expected.as_signed
                                 : unsigned_value == expected.as_unsigned,
                       "--%s read as another number", handle->option->long_name);
        }
        const bool named =
            printed.find("\n" + std::string(handle->option->long_name) + ": '") != std::string::npos;
        FUZZ_CHECK(named == (!lenient && expected.given && !expected.reads), "--%s named %d",
                   handle->option->long_name, int(named));
    }
}

struct outcome {
    bool exited = false;
    int code = 0;
    std::vector<std::string> values; // of the test options, in order, after the parse
};

std::vector<std::string> values_of(const command_option_handle* handle) {
    std::vector<std::string> out;
    const u32 count = command_option_get_count(handle);
    for (u32 i = 0; i < count; ++i)
        out.push_back(small_string_cstr(command_option_get_value(handle, i)));
    out.push_back(command_option_is_set(handle) ? "(set)" : "(not set)");
    return out;
}

// One parse of the words, with an exit of the process caught.
outcome parse(std::vector<std::string> words, bool lenient) {
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    outcome out;
    // Value lists dropped by re-parses are kept on purpose, and an exit leaves what the parse held.
    __lsan_disable();
    g_in_parse = true;
    try {
        command_option_parse(u32(words.size()), argv.data(), lenient);
    } catch (const parse_exit& e) {
        out.exited = true;
        out.code = e.code;
    }
    g_in_parse = false;
    __lsan_enable();
    if (!out.exited) check_numbers(lenient);
    check_reports_hold_no_controls();
    if (!out.exited) {
        for (const command_option_handle* handle :
             {&g_one, &g_many, &g_flag, &g_define, &g_count, &g_level}) {
            const std::vector<std::string> v = values_of(handle);
            out.values.insert(out.values.end(), v.begin(), v.end());
        }
    }
    return out;
}

bool is_strict_option(const std::string& word) {
    return word == "-f" || word == "--arg-file" || word == "--arg-file-space";
}

// Whether the text names, after a strict file option, one of the files that exist as regular
// files. Words are split at every separator either file form knows, and quotes are dropped: this
// finds at least what the parser finds.
bool names_readable_strict_file(const std::string& text, u8 control) {
    std::vector<std::string> words(1);
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == ' ' || c == 0)
            words.emplace_back();
        else if (c != '"')
            words.back() += c;
    }
    bool after_strict = false;
    for (std::string word : words) {
        if (word.empty()) continue;
        if (word[0] == '-') {
            after_strict = is_strict_option(word);
            continue;
        }
        if (!after_strict) continue;
        if (word[0] == '\\') word.erase(0, 1);
        for (int k = 0; k < 4; ++k) {
            if (word != k_files[k]) continue;
            if ((k == 3 && (control & 4)) || (k == 2 && (control & 8))) continue;
            struct stat st;
            if (stat(k_files[k], &st) == 0 && S_ISREG(st.st_mode)) return true;
        }
    }
    return false;
}

} // namespace

// Every open of the process passes here, the km_sys library's among them, under either name.
extern "C" __attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    note_open(path, flags);
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}
extern "C" __attribute__((visibility("default"), alias("open"))) int open64(const char* path, int flags, ...);

// The strict parse's end of the process, as an exception while a parse runs.
extern "C" __attribute__((visibility("default"), noreturn)) void _exit(int code) {
    if (g_in_parse) throw parse_exit{code};
    syscall(SYS_exit_group, code);
    __builtin_unreachable();
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Leaks are not looked for (LeakSanitizer is off during every parse), and libFuzzer's search
    // for them after each input that kept memory would cost most of the run.
    fuzz_add_flag(argc, argv, "-detect_leaks=0");
    sys_printf_add_callback(capture_print, nullptr);

    const std::string folder = fuzz_make_temp_folder("km_fuzz_args");
    FUZZ_CHECK(folder.size() < sizeof g_folder, "temporary folder too long: %s", folder.c_str());
    std::strcpy(g_folder, folder.c_str());
    FUZZ_CHECK(getcwd(g_start_folder, sizeof g_start_folder) != nullptr, "no current folder");
    // The folder goes with the process.
    static struct remover {
        ~remover() {
            clear_folder();
            FUZZ_CHECK(chdir(g_start_folder) == 0, "back to %s", g_start_folder);
            rmdir(g_folder);
        }
    } remove_at_exit;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const u8 control = data[0];
    std::vector<std::string> sections = split(data + 1, size - 1, char(0xFF));
    if (sections.size() > 5) sections.resize(5);
    // Names stay inside the temporary folder, where the files are written and read.
    for (const std::string& s : sections)
        if (s.find('/') != std::string::npos || s.find('\\') != std::string::npos ||
            s.find("..") != std::string::npos)
            return 0;

    const bool lenient = control & 1;
    const bool settings_form = control & 2;
    const bool space_form = settings_form && (control & 16);

    clear_folder();
    // Each input is a run of its own: its argument files are placed afresh.
    command_option_forget_argument_files(nullptr);
    g_opened.clear();
    for (size_t k = 1; k < sections.size(); ++k)
        write_file(k_files[k - 1], sections[k]);
    if (space_form) write_file("f1", "-z CLI\n");
    if (control & 4) {
        unlink("f3");
        FUZZ_CHECK(mkdir("f3", 0700) == 0, "mkdir f3");
    }
    if (control & 8) {
        unlink("f2");
        FUZZ_CHECK(mkfifo("f2", 0600) == 0, "mkfifo f2");
    }

    std::vector<std::string> words;
    if (space_form) {
        words = {"-o", "f0", "--arg-file-space", "f1"};
    } else if (settings_form) {
        words = {"-z", "CLI", "-o", "f0"};
    } else {
        for (const std::string& w :
             split(reinterpret_cast<const uint8_t*>(sections[0].data()), sections[0].size(), '\n'))
            if (!w.empty() && w.find('\0') == std::string::npos && words.size() < 32) words.push_back(w);
    }
    // Through a strict file that can be read the process may end; nothing else in optional files
    // ends it (a missing strict file, a folder or a FIFO named in one is skipped).
    bool strict_file_named = false;
    for (size_t k = 1; k < sections.size(); ++k)
        strict_file_named = strict_file_named || names_readable_strict_file(sections[k], control);

    const outcome first = parse(words, lenient);
    // The launcher puts its settings file before the first end marker; one that does not exist
    // changes nothing: the same words are read and the same errors end the start.
    if (!settings_form) {
        std::vector<std::string> with_settings(words);
        std::vector<char*> plain;
        for (std::string& w : with_settings)
            plain.push_back(w.data());
        const u32 at = command_option_settings_position(u32(plain.size()), plain.data());
        with_settings.insert(with_settings.begin() + at, {"-o", "absent-settings.txt"});
        FUZZ_CHECK(chdir(g_folder) == 0, "back to %s", g_folder);
        const outcome second = parse(with_settings, lenient);
        FUZZ_CHECK(second.exited == first.exited && second.code == first.code &&
                       second.values == first.values,
                   "an absent settings file changed the outcome (exit %d/%d)", int(first.exited),
                   int(second.exited));
        FUZZ_CHECK(chdir(g_folder) == 0, "back to %s", g_folder);
        const outcome again = parse(words, lenient); // leaves the options as the first parse did
        FUZZ_CHECK(again.exited == first.exited && again.values == first.values, "a second parse differs");
    }
    clear_folder();
    FUZZ_CHECK(chdir(g_start_folder) == 0, "back to %s", g_start_folder);
    const bool exited = first.exited;
    const int code = first.code;

    if (exited) {
        FUZZ_CHECK(code == -1 || code == 255, "exit code %d", code);
        FUZZ_CHECK(!settings_form || strict_file_named, "the optional settings file ended the start");
        return 0;
    }
    check_values_come_from(&g_many, sections);
    check_values_come_from(&g_define, sections);
    FUZZ_CHECK(command_option_get_count(&g_one) <= 1, "--one holds %u values",
               command_option_get_count(&g_one));
    if (settings_form) {
        // The command line wins over the settings file.
        FUZZ_CHECK(command_option_get_count(&g_one) == 1 &&
                       std::strcmp(small_string_cstr(command_option_get_value(&g_one, 0)), "CLI") == 0,
                   "--one is '%s', the command line gave 'CLI'",
                   command_option_get_count(&g_one) ? small_string_cstr(command_option_get_value(&g_one, 0))
                                                    : "");
    } else {
        check_values_come_from(&g_one, sections);
    }
    return 0;
}
