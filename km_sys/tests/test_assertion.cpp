// Assertion reports, assert-message stacks, call stacks and the crash report.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "km_sys/assertion.h"
#include "km_sys/guard/thread_guard.h"
#include "km_sys/loaded/loaded_modules.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/thread.h"
#include "core/tests/support/testkit.h"

namespace {

void write_stderr(const std::string& text) {
    const ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

// Names its userdata, so the order of the calls shows.
void tagged_callback(void* userdata, const char*, const char*, u32, const char*) {
    write_stderr("cb" + std::to_string(reinterpret_cast<uintptr_t>(userdata)) + ";");
}

void print_to_stderr(void*, const char* text, u64, bool is_error) {
    write_stderr(std::string(is_error ? "PRINTERR:" : "PRINT:") + text);
}

__attribute__((noinline)) void assert_from_here() {
    sys_assert_handler("x == 1", __FILE__, 77, nullptr, "value %i", 7);
    asm volatile("" ::: "memory"); // keeps the call from becoming a tail call
}
// The line of its call of the handler.
constexpr int kAssertLine = __LINE__ - 4;

__attribute__((noinline)) u64 walk_from_here(callstack_frame* frames, u64 capacity, int* line) {
    *line = __LINE__ + 1;
    const u64 count = callstack_get(frames, capacity, nullptr);
    asm volatile("" ::: "memory"); // keeps the call from becoming a tail call
    return count;
}

// A write to a page that allows no access (not to null, which the sanitizer catches first).
__attribute__((noinline)) void crash_by_bad_write() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    volatile int* volatile pointer = static_cast<int*>(page);
    *pointer = 1;
    asm volatile("" ::: "memory");
}
// The line of its faulting write.
constexpr int kBadWriteLine = __LINE__ - 4;

// Crashes that many calls down, for a long report.
__attribute__((noinline)) void crash_deep_down(int depth) {
    if (depth == 0) {
        crash_by_bad_write();
    } else {
        crash_deep_down(depth - 1);
    }
    asm volatile("" ::: "memory"); // keeps the calls from becoming tail calls
}

volatile int g_quotient = 0;

__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) void divide(int a, int b) {
    volatile int numerator = a;
    volatile int denominator = b;
    g_quotient = numerator / denominator;
}

// clang's check of an indirect call's type reads bytes before the callee, which would crash
// here, inside this function, before the call: the jump to null is what this test needs.
#if defined(__clang__)
#define KM_NO_CALL_TYPE_CHECK __attribute__((no_sanitize("function")))
#else
#define KM_NO_CALL_TYPE_CHECK
#endif

__attribute__((noinline)) KM_NO_CALL_TYPE_CHECK void crash_by_call(uintptr_t address) {
    void (*volatile function)() = reinterpret_cast<void (*)()>(address);
    function();
    asm volatile("" ::: "memory");
}

// Frees a block twice. It is too large for the per-thread cache, so the heap meets the second free
// while it holds its lock; with a second thread alive the heap really takes that lock.
__attribute__((noinline)) void free_twice() {
    void* volatile block = malloc(4096);
    void* volatile neighbour = malloc(64); // keeps the block away from the top of the heap
    free(block);
    free(block);
    free(neighbour);
}

void start_idle_thread() {
    thread_thread_create(
        [](void*) -> u32 {
            for (;;)
                pause();
            return 0;
        },
        nullptr, "idle", ~0ull);
}

// Code without unwind tables (as hand-written assembly often is) that faults on its first store.
// It keeps a frame pointer, the one way past it.
extern "C" void km_test_store_without_unwind_tables(volatile int* target);
asm(R"(
    .text
    .type km_test_store_without_unwind_tables, @function
km_test_store_without_unwind_tables:
    pushq %rbp
    movq %rsp, %rbp
    movl $1, (%rdi)
    popq %rbp
    ret
    .size km_test_store_without_unwind_tables, .-km_test_store_without_unwind_tables
)");

__attribute__((noinline)) void crash_without_unwind_tables() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    km_test_store_without_unwind_tables(static_cast<volatile int*>(page));
    asm volatile("" ::: "memory");
}

// The module table and the exported names the reports read without the loader: for every exported
// function of libc, libstdc++, km_sys and a library with a SysV hash table alone, at its first byte
// or its last (every other function), the module, where it is mapped and the name are those the
// loader's dladdr gives. The functions are taken from each file's own dynamic symbol table, through
// its section headers rather than the hash tables the reader walks.
TEST(LoadedModules, EveryExportedFunctionIsNamedAsTheLoaderNamesIt) {
    if (KM_TEST_TSAN) GTEST_SKIP() << "no thread here, and the sanitizer makes the lookups slow";
    const std::string sysv_hash = testkit::bin_dir() + "/km_test_sysv_hash.so";
    const struct {
        std::string library;
        bool loaded;   // by the program already; otherwise loaded here
        bool gnu_hash; // otherwise a SysV hash table alone, and 60 functions
    } rows[] = {
        {"libc.so.6", true, true},
        {"libstdc++.so.6", true, true},
        {"km_sys.so", true, true},
        {sysv_hash, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.library);
        void* handle = dlopen(row.library.c_str(), RTLD_NOW | (row.loaded ? RTLD_NOLOAD : 0));
        ASSERT_NE(handle, nullptr) << dlerror();
        link_map* map = nullptr;
        ASSERT_EQ(dlinfo(handle, RTLD_DI_LINKMAP, &map), 0);
        // The hash tables the reader has to go by (their addresses made absolute by the loader).
        bool has_gnu_hash = false;
        const Elf32_Word* sysv_hash_table = nullptr;
        for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
            has_gnu_hash = has_gnu_hash || entry->d_tag == DT_GNU_HASH;
            if (entry->d_tag == DT_HASH)
                sysv_hash_table = reinterpret_cast<const Elf32_Word*>(entry->d_un.d_ptr);
        }
        EXPECT_EQ(has_gnu_hash, row.gnu_hash);
        if (!row.gnu_hash) {
            // Fewer buckets than symbols: the table's two counts are told apart.
            ASSERT_NE(sysv_hash_table, nullptr);
            EXPECT_LT(sysv_hash_table[0], sysv_hash_table[1]);
        }
        const int file = open(map->l_name, O_RDONLY | O_CLOEXEC);
        ASSERT_GE(file, 0) << map->l_name;
        struct stat status = {};
        ASSERT_EQ(fstat(file, &status), 0);
        const size_t size = static_cast<size_t>(status.st_size);
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file, 0);
        close(file);
        ASSERT_NE(mapped, MAP_FAILED);
        const auto* bytes = static_cast<const char*>(mapped);
        const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(bytes);
        const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(bytes + header->e_shoff);
        const ElfW(Shdr)* table = nullptr;
        for (u32 i = 0; i < header->e_shnum; ++i)
            if (sections[i].sh_type == SHT_DYNSYM) table = &sections[i];
        ASSERT_NE(table, nullptr);
        const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(bytes + table->sh_offset);
        const char* names = bytes + sections[table->sh_link].sh_offset;
        u64 checked = 0;
        u64 wrong = 0;
        std::string first_wrong;
        for (u64 i = 0; i < table->sh_size / sizeof(ElfW(Sym)); ++i) {
            const ElfW(Sym)& symbol = symbols[i];
            const unsigned type = ELF64_ST_TYPE(symbol.st_info);
            if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF) continue;
            {
                const u64 offset = i % 2 == 0 && symbol.st_size > 1 ? symbol.st_size - 1 : 0;
                const uintptr_t address = map->l_addr + symbol.st_value + offset;
                Dl_info info = {};
                const bool theirs = dladdr(reinterpret_cast<void*>(address), &info) != 0;
                callstack_module module = {};
                const bool ours = km_sys_module_at(address, &module);
                const char* our_name = ours ? km_sys_exported_symbol_at(module, address) : nullptr;
                const char* their_name = theirs ? info.dli_sname : nullptr;
                const bool same = ours == theirs &&
                                  (!ours || (std::strcmp(module.path, info.dli_fname) == 0 &&
                                             module.base == reinterpret_cast<uintptr_t>(info.dli_fbase))) &&
                                  (our_name == nullptr) == (their_name == nullptr) &&
                                  (our_name == nullptr || std::strcmp(our_name, their_name) == 0);
                ++checked;
                if (!same && wrong++ == 0)
                    first_wrong = std::string(names + symbol.st_name) + "+" + std::to_string(offset) + ": " +
                                  (our_name ? our_name : "(none)") + " where the loader names " +
                                  (their_name ? their_name : "(none)");
            }
        }
        EXPECT_EQ(wrong, 0u) << "of " << checked << ", first " << first_wrong;
        if (row.gnu_hash) {
            EXPECT_GT(checked, 200u);
        } else {
            EXPECT_EQ(checked, 60u);
        }
        munmap(mapped, size);
        dlclose(handle);
    }
}

class Assertion : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Assertion, MessageStackOnFreshThreadAndAfterPushPop) {
    std::thread([] {
        u64 depth = 99;
        EXPECT_EQ(sys_assert_message_peek(&depth), nullptr);
        EXPECT_EQ(depth, 0u);
        EXPECT_EQ(sys_assert_message_pop(), nullptr);
        const char* text = "context";
        EXPECT_TRUE(sys_assert_message_push(text));
        const char** stack = sys_assert_message_peek(&depth);
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(depth, 1u);
        EXPECT_EQ(stack[0], text);
        EXPECT_EQ(sys_assert_message_pop(), text);
        EXPECT_NE(sys_assert_message_peek(&depth), nullptr);
        EXPECT_EQ(depth, 0u);
        EXPECT_EQ(sys_assert_message_pop(), nullptr);
    }).join();
}

TEST_F(Assertion, MessageStackRefusesThe65thPush) {
    std::thread([] {
        static const char kTexts[SYS_ASSERT_MAX_MESSAGES + 1][8] = {};
        for (int i = 0; i < SYS_ASSERT_MAX_MESSAGES; ++i)
            EXPECT_TRUE(sys_assert_message_push(kTexts[i]));
        EXPECT_FALSE(sys_assert_message_push(kTexts[SYS_ASSERT_MAX_MESSAGES]));
        u64 depth = 0;
        const char** stack = sys_assert_message_peek(&depth);
        EXPECT_EQ(depth, static_cast<u64>(SYS_ASSERT_MAX_MESSAGES));
        for (int i = 0; i < SYS_ASSERT_MAX_MESSAGES; ++i)
            EXPECT_EQ(stack[i], kTexts[i]);
        EXPECT_EQ(sys_assert_message_pop(), kTexts[SYS_ASSERT_MAX_MESSAGES - 1]);
    }).join();
}

TEST_F(Assertion, MessageStacksArePerThread) {
    ASSERT_TRUE(sys_assert_message_push("main"));
    std::thread([] {
        u64 depth = 5;
        sys_assert_message_peek(&depth);
        EXPECT_EQ(depth, 0u);
    }).join();
    EXPECT_STREQ(sys_assert_message_pop(), "main");
}

TEST_F(Assertion, CallbackTableRefusesThe17th) {
    for (uintptr_t i = 0; i < SYS_ASSERT_MAX_CALLBACKS; ++i)
        EXPECT_TRUE(sys_assert_add_callback(tagged_callback, reinterpret_cast<void*>(i)));
    EXPECT_FALSE(sys_assert_add_callback(tagged_callback, reinterpret_cast<void*>(99)));
    for (uintptr_t i = 0; i < SYS_ASSERT_MAX_CALLBACKS; ++i)
        sys_assert_remove_callback(tagged_callback, reinterpret_cast<void*>(i));
    EXPECT_TRUE(sys_assert_add_callback(tagged_callback, nullptr));
    sys_assert_remove_callback(tagged_callback, nullptr);
}

TEST_F(Assertion, PrintCallbackFormsTheAssertLine) {
    testkit::print_capture capture(true);
    sys_override_global_timestamp(true);
    sys_set_game_version("1.2.3");
    sys_assert_callback_print(nullptr, "x > 0", "file.cpp", 12, "the report");
    sys_assert_callback_print(nullptr, "y", "other.cpp", 3, nullptr);
    sys_assert_callback_create_minidump(nullptr, "y", "other.cpp", 3, nullptr);
    sys_set_game_version("");
    sys_override_global_timestamp(false);
    EXPECT_EQ(capture.text(), "E:[00:00:00.000000|1.2.3|file.cpp:12] ASSERT failed: x > 0 [the report]\n"
                              "E:[00:00:00.000000|1.2.3|other.cpp:3] ASSERT failed: y\n");
}

TEST_F(Assertion, ReportHoldsMessageVersionPushedTextsAndCallstack) {
    EXPECT_EXIT(
        {
            sys_set_game_version("v9");
            sys_assert_add_callback(testkit::assert_report_to_stderr, nullptr);
            sys_assert_message_push("first");
            sys_assert_message_push("second");
            assert_from_here();
        },
        ::testing::ExitedWithCode(255),
        std::string("<<value 7\n\nv9\n\nAdditional assert messages:\nfirst\nsecond\n\nCallstack:\n"
                    "0: [^\n]*assert_from_here[^\n]*\n") +
            "[^\n]*test_assertion.cpp:[0-9]+:[0-9]+\n1: ");
}

TEST_F(Assertion, ReportWithoutFormatOrMessages) {
    EXPECT_EXIT(
        {
            sys_assert_add_callback(testkit::assert_report_to_stderr, nullptr);
            sys_assert_handler("cond", "f.cpp", 1, nullptr, nullptr);
        },
        ::testing::ExitedWithCode(255), "<<\n\n\n\nCallstack:\n0: ");
}

TEST_F(Assertion, CallbacksRunInOrderAndOnlyTheFirstAssertReports) {
    EXPECT_EXIT(
        {
            sys_assert_add_callback(tagged_callback, reinterpret_cast<void*>(1));
            sys_assert_add_callback(tagged_callback, reinterpret_cast<void*>(2));
            sys_assert_add_callback(
                [](void*, const char*, const char*, u32, const char*) {
                    // A nested assertion returns at once, without a second report.
                    const i32 again = sys_assert_handler("nested", "f.cpp", 2, nullptr, "nested");
                    write_stderr("again=" + std::to_string(again) + ";");
                },
                nullptr);
            sys_assert_add_callback(tagged_callback, reinterpret_cast<void*>(3));
            sys_assert_add_callback(tagged_callback, reinterpret_cast<void*>(4));
            sys_assert_remove_callback(tagged_callback, reinterpret_cast<void*>(2));
            sys_assert_handler("cond", "f.cpp", 1, nullptr, "message");
        },
        // The assertion's own text reaches standard error first, before anything is looked up.
        ::testing::ExitedWithCode(255),
        "^Assertion failed: cond \\(f.cpp:1\\)\nmessage\n\n\ncb1;again=1;cb3;cb4;$");
}

TEST_F(Assertion, ReportIsCutInsideItsBuffer) {
    EXPECT_EXIT(
        {
            sys_assert_add_callback(
                [](void*, const char*, const char*, u32, const char* report) {
                    write_stderr("length=" + std::to_string(std::strlen(report)) + ";");
                },
                nullptr);
            const std::string long_text(6000, 'a');
            sys_assert_handler("cond", "f.cpp", 1, nullptr, "%s", long_text.c_str());
        },
        ::testing::ExitedWithCode(255), "\nlength=4095;$");
}

// Checks, without the heap, that every frame line of the report ends in the place the loader gives
// its address (" [0x<address> <module>+0x<offset>]", or " [0x<address>]" where no module holds it), and,
// when a function is given, that frame 0 lies in that function's module and, when window is not 0,
// within window bytes after it. Writes "placed <frames>;" or the first line found wrong.
void write_frame_places_verdict(const char* report, const void* function, uintptr_t window) {
    char said[512];
    const auto say = [&](const char* what, const char* line, const char* end) {
        const int n = std::snprintf(said, sizeof(said), "%s: %.*s", what, static_cast<int>(end - line), line);
        (void)write(STDERR_FILENO, said, static_cast<size_t>(n));
    };
    const char* line = std::strstr(report, "\n\nCallstack:\n");
    if (line == nullptr) return (void)write(STDERR_FILENO, "no callstack", 12);
    line += std::strlen("\n\nCallstack:\n");
    Dl_info own;
    if (function != nullptr && dladdr(function, &own) == 0) return (void)write(STDERR_FILENO, "?", 1);
    u64 frames = 0;
    for (const char* end; (end = std::strchr(line, '\n')) != nullptr; line = end + 1) {
        // Source lines follow a frame's line; frame lines begin with their number.
        if (!std::isdigit(static_cast<unsigned char>(*line))) continue;
        const char* place = std::strstr(line, " [0x");
        if (place == nullptr || place > end) return say("unplaced", line, end);
        const uintptr_t address = std::strtoull(place + 4, nullptr, 16);
        char expected[320];
        Dl_info info;
        const bool in_module = dladdr(reinterpret_cast<void*>(address), &info) != 0 &&
                               info.dli_fname != nullptr && info.dli_fname[0] != '\0';
        if (in_module) {
            const char* slash = std::strrchr(info.dli_fname, '/');
            std::snprintf(expected, sizeof(expected), " [0x%lx %s+0x%lx]",
                          static_cast<unsigned long>(address), slash ? slash + 1 : info.dli_fname,
                          static_cast<unsigned long>(address - reinterpret_cast<uintptr_t>(info.dli_fbase)));
        } else {
            std::snprintf(expected, sizeof(expected), " [0x%lx]", static_cast<unsigned long>(address));
        }
        if (std::strlen(expected) != static_cast<size_t>(end - place) ||
            std::strncmp(place, expected, static_cast<size_t>(end - place)) != 0)
            return say("misplaced", line, end);
        if (frames++ != 0 || function == nullptr) continue;
        const uintptr_t start = reinterpret_cast<uintptr_t>(function);
        if (!in_module || info.dli_fbase != own.dli_fbase ||
            (window != 0 && (address < start || address >= start + window)))
            return say("frame 0 elsewhere", line, end);
    }
    const int n = std::snprintf(said, sizeof(said), "placed %lu;", frames);
    (void)write(STDERR_FILENO, said, static_cast<size_t>(n));
}

void check_frame_places(void*, const char*, const char*, u32, const char* report) {
    write_frame_places_verdict(report, reinterpret_cast<const void*>(&assert_from_here), 256);
}

// Out of memory the names cannot be looked up (that needs the heap), yet every frame of the report
// carries its address and, where a module holds it, the module and the offset inside it.
TEST_F(Assertion, OutOfMemoryReportPlacesEveryFrame) {
    // With memory, the names and lines keep their places, each frame placed all the same.
    EXPECT_EXIT(
        {
            sys_assert_add_callback(testkit::assert_report_to_stderr, nullptr);
            sys_assert_add_callback(check_frame_places, nullptr);
            assert_from_here();
        },
        ::testing::ExitedWithCode(255),
        "Callstack:\n0: [^\n]*assert_from_here[^\n]* \\[0x[0-9a-f]+ km_sys_test_assertion\\+0x[0-9a-f]+\\]\n"
        "[^\n]*test_assertion.cpp:[0-9]+:[0-9]+\n.*>>\nplaced [0-9]+;$");
    if (KM_TEST_SANITIZED) GTEST_SKIP() << "the sanitizer runtime ends the process before the report";
    EXPECT_EXIT(
        {
            testkit::limit_memory_reporting_asserts(64ull << 20);
            sys_assert_add_callback(check_frame_places, nullptr);
            for (u64 size : {1ull << 20, 4096ull, 16ull})
                while (sys_malloc(size) != nullptr) {
                }
            assert_from_here();
        },
        ::testing::ExitedWithCode(255),
        "Callstack:\n0: <failed function lookup> \\[0x[0-9a-f]+ km_sys_test_assertion\\+0x[0-9a-f]+\\]\n"
        ".*>>\nplaced [0-9]+;$");
}

TEST_F(Assertion, CallstackNamesCallerWithFileAndLine) {
    callstack_frame frames[16];
    int line = 0;
    const u64 count = walk_from_here(frames, 16, &line);
    ASSERT_GE(count, 3u);
    EXPECT_NE(std::strstr(frames[0].symbol, "callstack_get"), nullptr) << frames[0].symbol;
    EXPECT_NE(std::strstr(frames[1].symbol, "walk_from_here"), nullptr) << frames[1].symbol;
    EXPECT_NE(std::strstr(frames[1].file, "test_assertion.cpp"), nullptr) << frames[1].file;
    EXPECT_EQ(frames[1].line, static_cast<u32>(line));
    EXPECT_NE(std::strstr(frames[2].symbol, "CallstackNamesCallerWithFileAndLine"), nullptr)
        << frames[2].symbol;

    EXPECT_EQ(walk_from_here(frames, 1, &line), 1u);
    EXPECT_EQ(callstack_get(frames, 0, nullptr), 0u);
    EXPECT_NE(callstack_symbols_find_dbghelp(), nullptr);
}

TEST_F(Assertion, CrashReportForBadWrite) {
    EXPECT_EXIT(
        {
            sys_set_game_version("v9");
            sys_setup_terminate();
            sys_printf_add_callback(print_to_stderr, nullptr);
            sys_assert_message_push("loading map");
            crash_by_bad_write();
        },
        ::testing::KilledBySignal(SIGSEGV),
        "^Exception "
        "caught\nv9\n0:\nExceptionCode:\n0xb\nExceptionFlags:\n0x[0-9a-f]+\nExceptionAddress:\n0x[0-9a-f]+\n"
        "Module:\n[^\n]*km_sys_test_assertion\n\n\nAdditional assert messages:\nloading map\n\nCallstack:\n"
        "0: [^\n]*crash_by_bad_write.*"
        // The print callbacks get a log line, then the report.
        "PRINTERR:[^\n]*KM_SYS[^\n]* Exception caught\nPRINTERR:v9\n0:\nExceptionCode:\n0xb\n.*"
        "Additional assert messages:\nloading map\n\nCallstack:\n0: [^\n]*crash_by_bad_write");
}

// Stands for the log: writes each text it is given to standard error between "\x01" and "\x02", so
// that a test can tell what the log got from what reached standard error otherwise.
void log_to_stderr_framed(void*, const char* text, u64 length, bool) {
    write_stderr("\x01" + std::string(text, length) + "\x02");
}

// Takes whatever a death test's child wrote to standard error, for the test to read afterwards.
class stderr_taker : public ::testing::MatcherInterface<const std::string&> {
  public:
    explicit stderr_taker(std::string* taken) : taken_(taken) {}
    bool MatchAndExplain(const std::string& text, ::testing::MatchResultListener*) const override {
        *taken_ = text;
        return true;
    }
    void DescribeTo(std::ostream* os) const override { *os << "any text"; }

  private:
    std::string* taken_;
};

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Splits what a crash child wrote to standard error into what the log got (log_to_stderr_framed)
// and the rest; false when a framed piece has no end.
bool split_log_from_stderr(const std::string& taken, std::string* err, std::string* log) {
    for (size_t at = 0; at < taken.size();) {
        const size_t open = taken.find('\x01', at);
        *err += taken.substr(at, open == std::string::npos ? std::string::npos : open - at);
        if (open == std::string::npos) break;
        const size_t close = taken.find('\x02', open);
        if (close == std::string::npos) return false;
        *log += taken.substr(open + 1, close - open - 1);
        at = close + 1;
    }
    return true;
}

// The crash report reached standard error once, and the log (when given) once and whole, as
// standard error has it from the first block on. The report as standard error has it, or "".
std::string expect_crash_report_once(const std::string& err, const std::string* log) {
    EXPECT_EQ(occurrences(err, "Exception caught"), 1u) << err;
    EXPECT_EQ(occurrences(err, "ExceptionCode:"), 1u) << err;
    EXPECT_EQ(occurrences(err, "\nCallstack:\n"), 1u) << err;
    const size_t report = err.find("\n0:\nExceptionCode:");
    EXPECT_NE(report, std::string::npos) << err;
    if (report == std::string::npos) return "";
    if (log != nullptr) {
        EXPECT_EQ(occurrences(*log, " Exception caught\n"), 1u) << *log;
        EXPECT_EQ(occurrences(*log, "ExceptionCode:"), 1u) << *log;
        EXPECT_EQ(occurrences(*log, "\nCallstack:\n"), 1u) << *log;
        EXPECT_NE(log->find(err.substr(report)), std::string::npos) << "log:\n" << *log << "\nerr:\n" << err;
    }
    return err.substr(report);
}

constexpr char kCutNote[] = "[The report is cut here: it is longer than 16384 bytes.]\n";

bool frame_place(const std::string& line, uintptr_t* offset);

// The report reaches standard error once, written directly, and every other print callback (the
// log) once, whole: the console writer, which would put it on standard error a second time and
// pieces of it on standard output, is passed over. Standard output is sent to standard error here,
// so that what the console writer puts there counts too.
TEST_F(Assertion, CrashReportReachesStandardErrorOnceAndTheLogOnce) {
    const struct {
        const char* name;
        bool console;
        bool log;
        void (*crash)();
        bool long_report;
        bool cut;
    } rows[] = {
        {"console and log", true, true, [] { crash_by_bad_write(); }, false, false},
        {"log alone", false, true, [] { crash_by_bad_write(); }, false, false},
        {"console alone", true, false, [] { crash_by_bad_write(); }, false, false},
        {"no callback", false, false, [] { crash_by_bad_write(); }, false, false},
        // A report longer than a printed text may be (4 KiB) reaches the log whole all the same.
        {"a deep stack, with console and log", true, true, [] { crash_deep_down(40); }, true, false},
        // Deeper than the report's 16 KiB hold: it ends saying that it was cut, on both.
        {"a stack deeper than the report holds", true, true, [] { crash_deep_down(300); }, true, true},
    };
    // Every child first: a death test's child runs this body afresh up to its own death test, and a
    // check failing on the way would keep it from getting there.
    std::string taken[sizeof(rows) / sizeof(rows[0])];
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        const auto& row = rows[i];
        EXPECT_EXIT(
            {
                fflush(stdout);
                dup2(STDERR_FILENO, STDOUT_FILENO);
                sys_setup_terminate();
                if (row.console) sys_printf_add_callback(sys_printf_callback_stdout, nullptr);
                if (row.log) sys_printf_add_callback(log_to_stderr_framed, nullptr);
                sys_printf("before the crash\n");
                row.crash();
            },
            ::testing::KilledBySignal(SIGSEGV), ::testing::MakeMatcher(new stderr_taker(&taken[i])));
    }
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        std::string err;
        std::string log;
        ASSERT_TRUE(split_log_from_stderr(taken[i], &err, &log)) << taken[i];
        // The direct write: the title, the first block, then the rest of the report.
        EXPECT_EQ(err.find("Exception caught\n"), row.console ? std::strlen("before the crash\n") : 0u)
            << err;
        if (row.log) {
            EXPECT_EQ(log.rfind("before the crash\n", 0), 0u) << log;
        } else {
            EXPECT_EQ(log, "");
        }
        const std::string report = expect_crash_report_once(err, row.log ? &log : nullptr);
        if (row.long_report) {
            EXPECT_GT(report.size(), 4096u);
        }
        const bool said_cut =
            report.size() > std::strlen(kCutNote) &&
            report.compare(report.size() - std::strlen(kCutNote), std::string::npos, kCutNote) == 0;
        EXPECT_EQ(said_cut, row.cut) << report;
        // Within its bound: the report as built (its empty version line, then the first block on),
        // and the line end written after it.
        if (row.cut) {
            EXPECT_LE(report.size(), 16384u);
            // The line before the cut line is whole: a frame's line, or its source line.
            const std::string kept = report.substr(0, report.size() - std::strlen(kCutNote));
            const std::string last = kept.substr(kept.rfind('\n', kept.size() - 2) + 1);
            const size_t source = last.find("km_sys/tests/test_assertion.cpp:");
            uintptr_t offset = 0;
            const bool source_line =
                source != std::string::npos &&
                last.find_first_not_of("0123456789:\n",
                                       source + std::strlen("km_sys/tests/test_assertion.cpp:")) ==
                    std::string::npos;
            EXPECT_TRUE(frame_place(last.substr(0, last.size() - 1), &offset) || source_line) << last;
        }
    }
}

// The module this program's code lies in, by its file's name, and where `function` lies inside it.
struct own_place {
    std::string module;
    uintptr_t offset;
};
own_place own_place_of(const void* function) {
    Dl_info info;
    if (dladdr(function, &info) == 0 || info.dli_fname == nullptr) return {"?", 0};
    const char* slash = std::strrchr(info.dli_fname, '/');
    return {slash ? slash + 1 : info.dli_fname,
            reinterpret_cast<uintptr_t>(function) - reinterpret_cast<uintptr_t>(info.dli_fbase)};
}

// Checks the call stack of a report made on a std::thread, in the test's own process after its
// child ended: every frame line ends in its place, " [0x<address> <module>+0x<offset>]" or
// " [0x<address>]"; frame 0 names `name` and lies in this program within 512 bytes after
// `function`, as its module and offset say, and its source line is `line_number` of this file;
// frames lie in libstdc++ (which starts the thread) and libc; and the last frame is the bottom of
// the thread's stack (clone), so none was lost. What is wrong, or "".
// Whether `text` from `at` on is hexadecimal digits up to `end` (at least one).
bool hex_digits(const std::string& text, size_t at, size_t end) {
    if (at >= end) return false;
    for (size_t i = at; i < end; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            std::isupper(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// Reads a frame line's place: "<n>: <name> [0x<address> <module>+0x<offset>]", or " [0x<address>]"
// where no module holds it (the offset is then 0). False when the line is not of that form.
bool frame_place(const std::string& line, uintptr_t* offset) {
    const size_t colon = line.find(": ");
    const size_t place = line.rfind(" [0x");
    if (colon == std::string::npos || colon == 0 || place == std::string::npos || place < colon ||
        line.back() != ']')
        return false;
    for (size_t i = 0; i < colon; ++i)
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
    const size_t close = line.size() - 1;
    const size_t space = line.find(' ', place + 4);
    *offset = 0;
    if (space == std::string::npos) return hex_digits(line, place + 4, close);
    const size_t plus = line.rfind("+0x");
    return hex_digits(line, place + 4, space) && plus != std::string::npos && plus > space + 1 &&
           line.find_first_of(" ]", space + 1) >= plus && hex_digits(line, plus + 3, close) &&
           (*offset = std::strtoull(line.c_str() + plus + 3, nullptr, 16), true);
}

std::string thread_callstack_problem(const std::string& report, const char* name, const void* function,
                                     int line_number) {
    const size_t callstack = report.find("\n\nCallstack:\n");
    if (callstack == std::string::npos) return "no callstack";
    const own_place own = own_place_of(function);
    std::string last;
    bool in_libstdcxx = false;
    bool in_libc = false;
    u64 frames = 0;
    size_t end = 0;
    for (size_t at = callstack + std::strlen("\n\nCallstack:\n");
         (end = report.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = report.substr(at, end - at);
        // Source lines follow a frame's line; frame lines begin with their number.
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        uintptr_t offset = 0;
        if (!frame_place(line, &offset)) return "unplaced: " + line;
        if (line.find(" libstdc++.so.6+0x") != std::string::npos) in_libstdcxx = true;
        if (line.find(" libc.so.6+0x") != std::string::npos) in_libc = true;
        last = line;
        if (frames++ != 0) continue;
        if (line.find(name) == std::string::npos ||
            line.find(" " + own.module + "+0x") == std::string::npos || offset < own.offset ||
            offset >= own.offset + 512)
            return "frame 0 elsewhere (" + own.module + "+" + std::to_string(own.offset) + "): " + line;
        const size_t source_end = report.find('\n', end + 1);
        const std::string source = report.substr(end + 1, source_end - end - 1);
        const std::string own_line = "km_sys/tests/test_assertion.cpp:" + std::to_string(line_number) + ":";
        const size_t column = source.find(own_line);
        if (column == std::string::npos || column + own_line.size() == source.size() ||
            source.find_first_not_of("0123456789", column + own_line.size()) != std::string::npos)
            return "frame 0 without its source line: " + source;
    }
    if (!in_libstdcxx || !in_libc) return "no frame in libstdc++ or none in libc";
    if (last.find("clone") == std::string::npos) return "the last frame is not clone's: " + last;
    return "";
}

// A death test's child that still runs this long after it began is ended with SIGKILL: a report
// that waits for good fails its test instead of holding up the run. It says so on `descriptor`
// (none where that is negative: a standard error nobody reads would keep it from the kill).
constexpr int kChildSeconds = 20;
void end_child_if_it_hangs(int descriptor = STDERR_FILENO) {
    static const std::string said = "still running after " + std::to_string(kChildSeconds) + " s\n";
    std::thread([descriptor] {
        std::this_thread::sleep_for(std::chrono::seconds(kChildSeconds));
        if (descriptor >= 0) {
            const ssize_t ignored = write(descriptor, said.data(), said.size());
            (void)ignored;
        }
        kill(getpid(), SIGKILL);
    }).detach();
}

// The bounds of a report's steps that may wait (assertion.h gives them): the symbol lookup's, the
// callbacks' together, standard error's, the assertion's early log line's, the heap test's and the
// last flush's.
constexpr double kLookupBound = 10;
constexpr double kCallbacksBound = 5;
constexpr double kStderrBound = 2;
constexpr double kLogLineBound = 2;
constexpr double kHeapTestBound = 2;
constexpr double kFlushBound = 2;
// A report takes the bounds its test makes it wait out, and besides them what the machine takes:
// the child's start, the walk and the symbol lookup, under a sanitizer on busy cores. That share is
// given as long as the lookup's own bound: a lookup cut short by that bound (one that waits for a
// lock it should not take) reaches it, and a report that hangs goes past it.
constexpr double kMachineShare = kLookupBound;
// A step cut short by its bound ends that long after the bound at most: the time its signal takes
// to reach a thread that runs.
constexpr double kSignalLatency = 0.25;

// A child marks moments of its report on standard error, each as "\x05<kind><seconds>[ <seconds>]\x06";
// the test takes the marks out of what the child wrote once it has ended, and reads how long the
// report, or a step of it, took at most.
constexpr char kMarkOpen = '\x05';
constexpr char kMarkClose = '\x06';

double monotonic_seconds() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Without the heap: a report may be about the heap.
void write_mark(char kind, double first, double second = -1) {
    char mark[96];
    const int length =
        second < 0 ? std::snprintf(mark, sizeof(mark), "%c%c%.6f%c", kMarkOpen, kind, first, kMarkClose)
                   : std::snprintf(mark, sizeof(mark), "%c%c%.6f %.6f%c", kMarkOpen, kind, first, second,
                                   kMarkClose);
    const ssize_t ignored = write(STDERR_FILENO, mark, static_cast<size_t>(length));
    (void)ignored;
}

// The moment the report begins.
void mark_report_start() {
    write_mark('S', monotonic_seconds());
}

// An assertion callback that marks the moment the callbacks begin, after the symbol lookup.
void mark_callbacks_begin(void*, const char*, const char*, u32, const char*) {
    write_mark('C', monotonic_seconds());
}

struct report_mark {
    char kind;
    double first;
    double second; // -1 where the mark has one time
};

// The marks in the order written, taken out of the text.
std::vector<report_mark> take_marks(std::string* taken) {
    std::vector<report_mark> marks;
    for (size_t open; (open = taken->find(kMarkOpen)) != std::string::npos;) {
        const size_t close = taken->find(kMarkClose, open);
        if (close == std::string::npos || close < open + 2) break;
        char* rest = nullptr;
        const std::string said = taken->substr(open + 2, close - open - 2);
        const double first = std::strtod(said.c_str(), &rest);
        const double second = *rest == ' ' ? std::strtod(rest + 1, nullptr) : -1;
        marks.push_back({(*taken)[open + 1], first, second});
        taken->erase(open, close - open + 1);
    }
    return marks;
}

// The seconds from the report's start to now, the marks taken out; -1 when the child marked no start.
double seconds_since_report_start(std::string* taken) {
    const double now = monotonic_seconds();
    for (const report_mark& mark : take_marks(taken))
        if (mark.kind == 'S') return now - mark.first;
    return -1;
}

// What is wrong with what an assertion of assert_from_here wrote to standard error, or "": its own
// text first, then the report once, as assert_report_to_stderr gives it (put in *report).
std::string assertion_report_problem(const std::string& taken, std::string* report) {
    const std::string heading = "Assertion failed: x == 1 (" __FILE__ ":77)\nvalue 7\n\n";
    if (taken.rfind(heading, 0) != 0) return "not first: the assertion's text";
    const size_t begin = taken.find("<<");
    const size_t end = taken.find(">>\n");
    if (occurrences(taken, "<<") != 1 || begin == std::string::npos || end == std::string::npos ||
        end + 3 != taken.size())
        return "not once and whole: the report";
    *report = taken.substr(begin + 2, end - begin - 2) + "\n";
    if (report->rfind("value 7\n\n", 0) != 0) return "the report without its text";
    return "";
}

// Comes back once a byte can be read from the descriptor, or ends the child saying what did not
// happen.
void wait_for_a_byte(int descriptor, const char* missing) {
    pollfd ready = {descriptor, POLLIN, 0};
    char byte = 0;
    if (poll(&ready, 1, 10000) != 1 || read(descriptor, &byte, 1) != 1) {
        write_stderr(std::string(missing) + "\n");
        _exit(3);
    }
}

// Starts a thread that loads a library whose constructor never returns, and comes back once that
// thread is inside the constructor: it holds the loader's lock from then on.
void hold_the_loader() {
    int ends[2];
    if (pipe(ends) != 0) _exit(3);
    setenv("KM_TEST_STUCK_INIT_FD", std::to_string(ends[1]).c_str(), 1);
    static const std::string library = testkit::bin_dir() + "/km_test_stuck_init.so";
    std::thread([] { dlopen(library.c_str(), RTLD_NOW); }).detach();
    wait_for_a_byte(ends[0], "the library's constructor did not run");
}

// Starts a thread that keeps a stream locked for good, then one that flushes every stream: that one
// waits for the locked stream while it holds the lock of the list of all streams, which opening a
// stream takes. Comes back once it waits there (in the system call that waits for a lock).
void hold_the_stream_list() {
    static FILE* const stream = fopen("/dev/null", "w");
    static int ends[2];
    if (stream == nullptr || pipe(ends) != 0) _exit(3);
    std::thread([] {
        flockfile(stream);
        const char byte = 1;
        const ssize_t ignored = write(ends[1], &byte, 1);
        (void)ignored;
        for (;;)
            pause();
    }).detach();
    wait_for_a_byte(ends[0], "the stream was not locked");
    static std::atomic<pid_t> flusher{0};
    std::thread([] {
        flusher = static_cast<pid_t>(syscall(SYS_gettid));
        fflush(nullptr);
    }).detach();
    const std::string waiting = std::to_string(SYS_futex) + " ";
    for (int i = 0; i < 10000; ++i) {
        char said[32] = {};
        const int file = flusher == 0
                             ? -1
                             : open(("/proc/self/task/" + std::to_string(flusher) + "/syscall").c_str(),
                                    O_RDONLY | O_CLOEXEC);
        if (file >= 0) {
            const ssize_t ignored = read(file, said, sizeof(said) - 1);
            (void)ignored;
            close(file);
            if (std::strncmp(said, waiting.c_str(), waiting.size()) == 0) return;
        }
        usleep(1000);
    }
    write_stderr("the flush did not wait\n");
    _exit(3);
}

// A crash report and an assertion report take nothing another thread may hold for good: here such a
// thread sits in the loader, in a library constructor that never returns, or holds the list of all
// streams, flushing them. Each report reaches standard error once and whole, each frame placed and
// named, and the child ends as it should, within seconds. The reports are made on a std::thread, so
// that a frame lies in libstdc++, whose debug information is seldom on the machine: its lookup must
// not go looking elsewhere (through the loader). The thread gets the signal stack engine threads
// have (a sanitizer's own is too small for the report).
TEST_F(Assertion, ReportsWhileAnotherThreadHoldsALockForGood) {
    const struct {
        const char* name;
        void (*hold)();
        double assertion_waits; // the bounds the assertion waits out: its last flush takes that list
    } rows[] = {
        {"the loader's lock", hold_the_loader, 0},
        {"the lock of the list of streams", hold_the_stream_list, kFlushBound},
    };
    constexpr size_t kRows = sizeof(rows) / sizeof(rows[0]);
    // Every child first: a death test's child runs this body afresh up to its own death test.
    std::string crash_taken[kRows];
    std::string assert_taken[kRows];
    // Read as each child ends.
    double crash_seconds[kRows] = {};
    double assert_seconds[kRows] = {};
    for (size_t i = 0; i < kRows; ++i) {
        const auto& row = rows[i];
        EXPECT_EXIT(
            {
                end_child_if_it_hangs();
                sys_setup_terminate();
                sys_printf_add_callback(log_to_stderr_framed, nullptr);
                row.hold();
                std::thread([] {
                    const km_signal_stack signal_stack;
                    mark_report_start();
                    crash_by_bad_write();
                }).join();
            },
            ::testing::KilledBySignal(SIGSEGV), ::testing::MakeMatcher(new stderr_taker(&crash_taken[i])));
        crash_seconds[i] = seconds_since_report_start(&crash_taken[i]);
        // The assertion report needs no crash filter set up first.
        EXPECT_EXIT(
            {
                end_child_if_it_hangs();
                sys_assert_add_callback(testkit::assert_report_to_stderr, nullptr);
                row.hold();
                std::thread([] {
                    const km_signal_stack signal_stack;
                    mark_report_start();
                    assert_from_here();
                }).join();
            },
            ::testing::ExitedWithCode(255), ::testing::MakeMatcher(new stderr_taker(&assert_taken[i])));
        assert_seconds[i] = seconds_since_report_start(&assert_taken[i]);
    }

    for (size_t i = 0; i < kRows; ++i) {
        SCOPED_TRACE(rows[i].name);
        std::string err;
        std::string log;
        EXPECT_GE(crash_seconds[i], 0.0) << crash_taken[i];
        EXPECT_LT(crash_seconds[i], kMachineShare) << crash_taken[i];
        ASSERT_TRUE(split_log_from_stderr(crash_taken[i], &err, &log)) << crash_taken[i];
        EXPECT_EQ(err.rfind("Exception caught\n", 0), 0u) << err;
        const std::string report = expect_crash_report_once(err, &log);
        EXPECT_EQ(thread_callstack_problem(report, "crash_by_bad_write",
                                           reinterpret_cast<const void*>(&crash_by_bad_write), kBadWriteLine),
                  "")
            << report;

        std::string& taken = assert_taken[i];
        EXPECT_GE(assert_seconds[i], 0.0) << taken;
        EXPECT_LT(assert_seconds[i], rows[i].assertion_waits + kMachineShare) << taken;
        std::string assertion;
        ASSERT_EQ(assertion_report_problem(taken, &assertion), "") << taken;
        EXPECT_EQ(thread_callstack_problem(assertion, "assert_from_here",
                                           reinterpret_cast<const void*>(&assert_from_here), kAssertLine),
                  "")
            << assertion;
    }
}

// A print callback that waits for a lock another thread holds for good, as a log's writer may.
// While it waits it marks, every 20 ms, when it was called and the time now: the test reads how
// long each call was let wait.
std::timed_mutex g_held_log;
void log_behind_a_held_lock(void*, const char*, u64, bool) {
    const double called = monotonic_seconds();
    while (!g_held_log.try_lock_for(std::chrono::milliseconds(20)))
        write_mark('w', called, monotonic_seconds());
    g_held_log.unlock();
}

// An assertion whose report a callback cannot finish (the log it prints to is held for good)
// still ends the process, as an assertion does, within seconds: the log is let wait 2 seconds at
// most for the assertion's line, and the callbacks 5 seconds at most together, which the log's
// call for the report ends. What the callbacks before it wrote stays written.
TEST_F(Assertion, AnAssertionEndsWhileItsLogWaitsForALockHeldForGood) {
    if (KM_TEST_TSAN) GTEST_SKIP() << "the sanitizer holds back a signal for a thread waiting for a mutex";
    std::string taken;
    EXPECT_EXIT(
        {
            end_child_if_it_hangs();
            sys_assert_add_callback(mark_callbacks_begin, nullptr);
            sys_assert_add_callback(testkit::assert_report_to_stderr, nullptr);
            sys_assert_add_callback(sys_assert_callback_print, nullptr);
            sys_printf_add_callback(log_behind_a_held_lock, nullptr);
            g_held_log.lock();
            std::thread([] {
                mark_report_start();
                assert_from_here();
            }).join();
        },
        ::testing::ExitedWithCode(255), ::testing::MakeMatcher(new stderr_taker(&taken)));
    const double now = monotonic_seconds();
    double start = -1;
    double callbacks = -1;
    // The last mark of each call of the log, by the moment it was called.
    std::map<double, double> waited;
    for (const report_mark& mark : take_marks(&taken)) {
        if (mark.kind == 'S') start = mark.first;
        if (mark.kind == 'C') callbacks = mark.first;
        if (mark.kind == 'w') waited[mark.first] = std::max(waited[mark.first], mark.second);
    }
    std::string report;
    EXPECT_EQ(assertion_report_problem(taken, &report), "") << taken;
    // Each wait ends by its own bound, whatever the machine takes besides.
    ASSERT_EQ(waited.size(), 2u) << "the log called for the assertion's line, then for its report";
    const auto line = waited.begin();
    const auto whole = std::next(line);
    EXPECT_LE(line->second - line->first, kLogLineBound + kSignalLatency);
    ASSERT_GE(callbacks, 0.0);
    EXPECT_LT(callbacks, whole->first);
    EXPECT_LE(whole->second - callbacks, kCallbacksBound + kSignalLatency);
    // The report waits both bounds out, and ends.
    ASSERT_GE(start, 0.0);
    EXPECT_GE(now - start, kLogLineBound + kCallbacksBound);
    EXPECT_LT(now - start, kLogLineBound + kCallbacksBound + kMachineShare);
}

// Runs the process out of memory (its address space limited), gives back `room` bytes, and asserts.
void assert_with_room_left(u64 room) {
    testkit::limit_memory_reporting_asserts(64ull << 20);
    static void* blocks[1 << 16];
    u64 count = 0;
    while (count < sizeof(blocks) / sizeof(blocks[0])) {
        void* block = mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) break;
        blocks[count++] = block;
    }
    for (u64 size : {4096ull, 16ull})
        while (malloc(size) != nullptr) {
        }
    for (u64 given = 0; given < room && count > 0; given += 1 << 20)
        munmap(blocks[--count], 1 << 20);
    assert_from_here();
}

// With some room left, the symbol lookup may run out of memory in the middle of the debug
// information, where libdw's own answer is to end the process (with 1, saying nothing of the
// assertion): the report goes on without the rest of the lookup, and ends as an assertion does.
// Where that happens depends on the size of the debug information read: the rooms go through a
// range every 2 MiB.
TEST_F(Assertion, AnAssertionWhoseLookupRunsOutOfMemoryEndsAsAnAssertion) {
    if (KM_TEST_SANITIZED) GTEST_SKIP() << "the sanitizer runtime ends the process before the report";
    for (u64 room = 2; room <= 36; room += 2) {
        SCOPED_TRACE(std::to_string(room) + " MiB");
        const double started = monotonic_seconds();
        EXPECT_EXIT(assert_with_room_left(room << 20), ::testing::ExitedWithCode(255),
                    "^Assertion failed: x == 1 [^\n]*\nvalue 7\n.*<<value 7\n");
        // The child's start as well as its report.
        EXPECT_LT(monotonic_seconds() - started, kMachineShare);
    }
}

// Holds the heap's lock for good: a thread has the heap print its statistics, which it does while
// it holds its lock, to a stream whose writes never return. One heap arena for every thread (set
// before the threads that are to wait start), so that every thread's allocations wait for it.
void hold_the_heap() {
    static int ends[2];
    if (pipe(ends) != 0) _exit(3);
    FILE* const saved = stderr;
    cookie_io_functions_t never = {};
    never.write = [](void*, const char*, size_t) -> ssize_t {
        const char byte = 1;
        const ssize_t ignored = write(ends[1], &byte, 1);
        (void)ignored;
        for (;;)
            pause();
    };
    static FILE* const stream = fopencookie(nullptr, "w", never);
    if (stream == nullptr || setvbuf(stream, nullptr, _IONBF, 0) != 0) _exit(3);
    // The statistics go to standard error, as the C library names it for the moment.
    stderr = stream;
    std::thread(malloc_stats).detach();
    wait_for_a_byte(ends[0], "the heap's statistics were not printed");
    stderr = saved;
}

// An assertion while another thread holds the heap's lock for good says its text at once, names
// its frames without the heap, and ends within seconds (its heap test waits 2, the flush of the
// streams, one of which that thread holds, 2 more).
TEST_F(Assertion, AnAssertionEndsWhileAnotherThreadHoldsTheHeapsLockForGood) {
    if (KM_TEST_SANITIZED) GTEST_SKIP() << "the sanitizer's heap has locks of its own";
    std::string taken;
    EXPECT_EXIT(
        {
            end_child_if_it_hangs();
            sys_assert_add_callback(testkit::assert_report_to_stderr, nullptr);
            mallopt(M_ARENA_MAX, 1);
            static std::atomic<bool> held{false};
            std::thread asserting([] {
                const km_signal_stack signal_stack;
                while (!held)
                    sched_yield();
                mark_report_start();
                assert_from_here();
            });
            hold_the_heap();
            held = true;
            asserting.join();
        },
        ::testing::ExitedWithCode(255), ::testing::MakeMatcher(new stderr_taker(&taken)));
    const double seconds = seconds_since_report_start(&taken);
    EXPECT_GE(seconds, 0.0) << taken;
    EXPECT_LT(seconds, kHeapTestBound + kFlushBound + kMachineShare) << taken;
    std::string report;
    ASSERT_EQ(assertion_report_problem(taken, &report), "") << taken;
    const std::string frame_0 =
        "\n\nCallstack:\n0: " + own_place_of(reinterpret_cast<const void*>(&assert_from_here)).module + "+0x";
    EXPECT_NE(report.find(frame_0), std::string::npos) << report;
}

using relay_function = void (*)(void (*)());

// Loads a library the frames pass through (its debug information in a file of its own) and gives
// its function.
relay_function load_relay(const char* name) {
    static const std::string library = testkit::bin_dir() + "/" + name + ".so";
    void* loaded = dlopen(library.c_str(), RTLD_NOW);
    const auto relay = loaded ? reinterpret_cast<relay_function>(dlsym(loaded, "km_test_relay")) : nullptr;
    if (relay == nullptr) _exit(3);
    return relay;
}

// Points the dynamic symbol table that the relay library's dynamic section gives at memory no
// read may reach, so that reading its exported names faults, as reading a module's that is
// unloaded meanwhile does. The loader keeps its own pointer to the table.
void make_the_relays_names_fault(relay_function relay) {
    Dl_info info;
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(relay), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) ==
            0 ||
        map == nullptr)
        _exit(3);
    void* hole = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const uintptr_t page = reinterpret_cast<uintptr_t>(map->l_ld) & ~uintptr_t(4095);
    if (hole == MAP_FAILED || mprotect(reinterpret_cast<void*>(page), 8192, PROT_READ | PROT_WRITE) != 0)
        _exit(3);
    for (ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry)
        if (entry->d_tag == DT_SYMTAB) entry->d_un.d_ptr = reinterpret_cast<uintptr_t>(hole);
}

// What is wrong with the relay library's frame in a report's call stack, or "": it is named
// (`named`: "km_test_relay"; otherwise by its bare address) and placed in the library; a source line
// follows it exactly when `with_line` (and only from the library's own build: the other's lines
// are 1000 and on); and the frame after it, in this program, has its source line.
std::string relay_frame_problem(const std::string& report, const std::string& library, bool named,
                                bool with_line) {
    const size_t place = report.find(" " + library + ".so+0x");
    if (place == std::string::npos) return "no frame in the relay library";
    const size_t start = report.rfind('\n', place) + 1;
    const size_t end = report.find('\n', place);
    const std::string line = report.substr(start, end - start);
    const size_t name = line.find(": ") + 2;
    if (named ? line.compare(name, 14, "km_test_relay ") != 0 : line.compare(name, 2, "0x") != 0)
        return "the relay's frame not named as it should be: " + line;
    const size_t next_end = report.find('\n', end + 1);
    const std::string next = report.substr(end + 1, next_end - end - 1);
    const bool source = !next.empty() && !std::isdigit(static_cast<unsigned char>(next[0]));
    if (source != with_line)
        return "the relay's frame with a source line or without as it should not be: " + next;
    const std::string own_line = "km_sys/tests/modules/km_test_relay.cpp:";
    if (source && (next.find(own_line) == std::string::npos ||
                   std::atoi(next.c_str() + next.find(own_line) + own_line.size()) >= 1000))
        return "the relay's frame with another build's line: " + next;
    const size_t after = source ? next_end : end;
    const size_t after_end = report.find('\n', after + 1);
    const size_t after_source_end = report.find('\n', after_end + 1);
    const std::string after_source = report.substr(after_end + 1, after_source_end - after_end - 1);
    if (after_source.find("km_sys/tests/test_assertion.cpp:") == std::string::npos)
        return "the frame after the relay's without its source line: " + after_source;
    return "";
}

// The reports keep to the debug files on this machine that a module's own build made, and a step
// that faults leaves its frame bare while the report goes on: here the frames pass through a
// library whose debug link names a file that another build of it made (in a folder of the symbol
// path; the library with a build id, or without one, where the link's CRC tells them apart), or
// whose exported names cannot be read; another thread sits in a library constructor
// that never returns, so the loader's lock is held for good. Each report ends within seconds, every
// frame after the library's still named with its source line.
TEST_F(Assertion, ReportsTakeOnlyTheirModulesDebugFilesAndGoOnPastAStepThatFaults) {
    const std::string bin = testkit::bin_dir();
    const std::string other = bin + "/km_test_relay.other";
    const std::string own = bin + "/km_test_relay.own";
    const struct {
        const char* name;
        const char* library;
        std::string symbol_path;
        bool names_fault;
        bool relay_named;
        bool relay_line;
    } rows[] = {
        {"another build's debug file", "km_test_relay", other, false, true, false},
        {"another build's debug file, then its own", "km_test_relay", other + ";" + own, false, true, true},
        {"without a build id, another build's debug file", "km_test_relay_unmarked", other, false, true,
         false},
        {"without a build id, another build's debug file, then its own", "km_test_relay_unmarked",
         other + ";" + own, false, true, true},
        {"exported names that fault", "km_test_relay", own, true, false, false},
    };
    constexpr size_t kRows = sizeof(rows) / sizeof(rows[0]);
    std::string crash_taken[kRows];
    std::string assert_taken[kRows];
    // Read as each child ends.
    double crash_seconds[kRows] = {};
    double assert_seconds[kRows] = {};
    for (size_t i = 0; i < kRows; ++i) {
        const auto& row = rows[i];
        for (bool crash : {true, false}) {
            // The sanitizer's signal handling blocks a fault in a signal handler, which then ends the
            // process.
            if (KM_TEST_TSAN && crash && row.names_fault) continue;
            EXPECT_EXIT(
                {
                    end_child_if_it_hangs();
                    setenv("_NT_SYMBOL_PATH", row.symbol_path.c_str(), 1);
                    if (crash) {
                        sys_setup_terminate();
                        sys_printf_add_callback(log_to_stderr_framed, nullptr);
                    } else {
                        sys_assert_add_callback(testkit::assert_report_to_stderr, nullptr);
                    }
                    static relay_function relay = load_relay(row.library);
                    if (row.names_fault) make_the_relays_names_fault(relay);
                    hold_the_loader();
                    std::thread([crash] {
                        const km_signal_stack signal_stack;
                        mark_report_start();
                        relay(crash ? crash_by_bad_write : assert_from_here);
                    }).join();
                },
                [crash](int status) {
                    return crash ? WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV
                                 : WIFEXITED(status) && WEXITSTATUS(status) == 255;
                },
                ::testing::MakeMatcher(new stderr_taker(crash ? &crash_taken[i] : &assert_taken[i])));
            (crash ? crash_seconds[i] : assert_seconds[i]) =
                seconds_since_report_start(crash ? &crash_taken[i] : &assert_taken[i]);
        }
    }
    for (size_t i = 0; i < kRows; ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        if (!(KM_TEST_TSAN && row.names_fault)) {
            EXPECT_GE(crash_seconds[i], 0.0) << crash_taken[i];
            EXPECT_LT(crash_seconds[i], kMachineShare) << crash_taken[i];
            std::string err;
            std::string log;
            ASSERT_TRUE(split_log_from_stderr(crash_taken[i], &err, &log)) << crash_taken[i];
            const std::string report = expect_crash_report_once(err, &log);
            EXPECT_EQ(thread_callstack_problem(report, "crash_by_bad_write",
                                               reinterpret_cast<const void*>(&crash_by_bad_write),
                                               kBadWriteLine),
                      "")
                << report;
            EXPECT_EQ(relay_frame_problem(report, row.library, row.relay_named, row.relay_line), "")
                << report;
        }

        EXPECT_GE(assert_seconds[i], 0.0) << assert_taken[i];
        EXPECT_LT(assert_seconds[i], kMachineShare) << assert_taken[i];
        std::string assertion;
        EXPECT_EQ(assertion_report_problem(assert_taken[i], &assertion), "") << assert_taken[i];
        EXPECT_EQ(thread_callstack_problem(assertion, "assert_from_here",
                                           reinterpret_cast<const void*>(&assert_from_here), kAssertLine),
                  "")
            << assertion;
        EXPECT_EQ(relay_frame_problem(assertion, row.library, row.relay_named, row.relay_line), "")
            << assertion;
    }
}

// Whether the thread waits in the system call that opens `path` (as the system's record of the
// thread's system call shows), and so stays there until someone opens that named pipe for writing.
bool waits_to_open(pid_t thread, const std::string& path) {
    char said[256] = {};
    const int file =
        open(("/proc/self/task/" + std::to_string(thread) + "/syscall").c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    const ssize_t got = read(file, said, sizeof(said) - 1);
    close(file);
    if (got <= 0) return false;
    // "<number> <argument> <argument> ...", the arguments in hexadecimal.
    char* rest = nullptr;
    const long number = std::strtol(said, &rest, 10);
    const unsigned long first = std::strtoul(rest, &rest, 16);
    const unsigned long second = std::strtoul(rest, &rest, 16);
    const unsigned long name = number == SYS_openat ? second : number == SYS_open ? first : 0;
    char opened[4096] = {};
    return name != 0 && km_sys_read_memory(name, opened, path.size() + 1) &&
           std::memcmp(opened, path.c_str(), path.size() + 1) == 0;
}

// The assertion's own text reaches standard error before anything is looked up: here the symbol
// lookup is held for good where it reaches the relay library, whose debug file, looked for by its
// build id in a folder of the symbol path, is a named pipe nobody writes. Once the asserting thread
// waits to open it, the child is ended, and its standard error must hold the assertion's text.
TEST_F(Assertion, AnAssertionSaysItsTextBeforeItsLookupsEnd) {
    std::string taken;
    EXPECT_EXIT(
        {
            end_child_if_it_hangs();
            static relay_function relay = load_relay("km_test_relay");
            callstack_module module = {};
            const u8* bits = nullptr;
            const u64 size = km_sys_module_at(reinterpret_cast<uintptr_t>(relay), &module)
                                 ? km_sys_module_build_id(module, &bits)
                                 : 0;
            if (size < 2) _exit(3);
            // Removed before the child is ended.
            static testkit::temp_dir* const folder = new testkit::temp_dir("km_held_lookup");
            char hex[3];
            std::string name;
            for (u64 i = 0; i < size; ++i) {
                std::snprintf(hex, sizeof(hex), "%02x", bits[i]);
                name += hex;
                if (i == 0) name += "/";
            }
            const std::string pipe_path = folder->path() + "/.build-id/" + name + ".debug";
            std::error_code failed;
            std::filesystem::create_directories(pipe_path.substr(0, pipe_path.rfind('/')), failed);
            if (failed || mkfifo(pipe_path.c_str(), 0600) != 0) _exit(3);
            setenv("_NT_SYMBOL_PATH", folder->path().c_str(), 1);
            static std::atomic<pid_t> asserting{0};
            std::thread([] {
                asserting = static_cast<pid_t>(syscall(SYS_gettid));
                relay(assert_from_here);
            }).detach();
            while (asserting == 0 || !waits_to_open(asserting, pipe_path))
                usleep(1000);
            write_stderr("held in the lookup\n");
            delete folder;
            kill(getpid(), SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), ::testing::MakeMatcher(new stderr_taker(&taken)));
    EXPECT_EQ(taken.rfind("Assertion failed: x == 1 (" __FILE__ ":77)\nvalue 7\n\n\n", 0), 0u) << taken;
    EXPECT_NE(taken.find("held in the lookup\n"), std::string::npos) << taken;
}

// Every frame line of a crash report is placed as the assertion report's are; checked against the
// loader of the crashed process by a print callback, which is given the report.
TEST_F(Assertion, CrashReportPlacesEveryFrame) {
    EXPECT_EXIT(
        {
            sys_setup_terminate();
            sys_printf_add_callback(
                [](void*, const char* text, u64, bool) {
                    if (std::strstr(text, "\n\nCallstack:\n") == nullptr) return;
                    write_frame_places_verdict(text, reinterpret_cast<const void*>(&crash_by_bad_write), 0);
                },
                nullptr);
            crash_by_bad_write();
        },
        ::testing::KilledBySignal(SIGSEGV),
        "Callstack:\n0: [^\n]*crash_by_bad_write[^\n]* \\[0x[0-9a-f]+ "
        "km_sys_test_assertion\\+0x[0-9a-f]+\\]\n"
        ".*\nplaced [0-9]+;$");
    // A call through null: frame 0, at no module, has the address alone; its caller is placed.
    EXPECT_EXIT(
        {
            sys_setup_terminate();
            sys_printf_add_callback(
                [](void*, const char* text, u64, bool) {
                    if (std::strstr(text, "\n\nCallstack:\n") == nullptr) return;
                    write_frame_places_verdict(text, nullptr, 0);
                },
                nullptr);
            crash_by_call(0);
        },
        ::testing::KilledBySignal(SIGSEGV),
        "Callstack:\n0: [^\n]* \\[0x0\\]\n1: [^\n]*crash_by_call[^\n]* \\[0x[0-9a-f]+ "
        "km_sys_test_assertion\\+0x[0-9a-f]+\\]\n.*\nplaced [0-9]+;$");
}

// A call through a null or stray pointer never enters its target, and there is no code there to
// read: the report names the caller's module and walks on from the caller.
TEST_F(Assertion, CrashByCallThroughABadPointerNamesTheCallersModuleAndWalksOnFromTheCaller) {
    // Mapped but with no access; the death test's child maps its own, elsewhere.
    void* no_access = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(no_access, MAP_FAILED);
    struct row {
        uintptr_t target;
        const char* address; // as the report gives it
    };
    const row rows[] = {
        {0, "0x0"}, {0x10, "0x10"}, {reinterpret_cast<uintptr_t>(no_access) + 0x40, "0x[0-9a-f]+"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.address);
        EXPECT_EXIT(
            {
                sys_setup_terminate();
                crash_by_call(r.target);
            },
            ::testing::KilledBySignal(SIGSEGV),
            std::string("Exception caught\n.*ExceptionAddress:\n") + r.address +
                "\nModule:\n[^\n]*km_sys_test_assertion\n.*"
                "Callstack:\n0: [^\n]*\n1: [^\n]*crash_by_call[^\n]*\n([^\n]*test_assertion.cpp[^\n]*\n)?"
                "2: [^\n]*CrashByCallThroughABadPointerNamesTheCallersModuleAndWalksOnFromTheCaller");
    }
    munmap(no_access, 4096);
}

TEST_F(Assertion, CrashWalkGoesOnPastCodeWithoutUnwindTables) {
    EXPECT_EXIT(
        {
            sys_setup_terminate();
            crash_without_unwind_tables();
        },
        ::testing::KilledBySignal(SIGSEGV),
        // A line after a frame is there only where the build carries line tables; the assembly
        // function may then be given one too.
        "Callstack:\n0: [^\n]*km_test_store_without_unwind_tables[^\n]*\n([^\n]*test_assertion.cpp[^\n]*\n)?"
        "1: [^\n]*crash_without_unwind_tables[^\n]*\n([^\n]*test_assertion.cpp[^\n]*\n)?"
        "2: [^\n]*CrashWalkGoesOnPastCodeWithoutUnwindTables");
}

void corrupt_heap_beside_an_idle_thread() {
    end_child_if_it_hangs();
    sys_setup_terminate();
    start_idle_thread();
    free_twice();
}

// The heap is corrupted on a thread that reached the per-thread data of a library that has been
// unloaded since, and loaded again into the same slot: the loader still has to free the thread's
// block of it, which it does the next time the thread reaches per-thread data the general way.
// One heap arena for every thread (as MALLOC_ARENA_MAX=1 gives), so that the block lies where the
// heap meets the second free.
void corrupt_heap_holding_a_reloaded_librarys_thread_data() {
    end_child_if_it_hangs();
    sys_setup_terminate();
    mallopt(M_ARENA_MAX, 1);
    static const std::string library = testkit::bin_dir() + "/km_test_thread_data.so";
    void* loaded = dlopen(library.c_str(), RTLD_NOW);
    const auto reach = reinterpret_cast<char* (*)()>(loaded ? dlsym(loaded, "km_test_thread_data") : nullptr);
    if (reach == nullptr) _exit(3);
    static std::atomic<int> step{0};
    std::thread crasher([reach] {
        reach();
        step = 1;
        while (step != 2)
            sched_yield();
        free_twice();
    });
    while (step != 1)
        sched_yield();
    dlclose(loaded);
    if (dlopen(library.c_str(), RTLD_NOW) == nullptr) _exit(3);
    step = 2;
    crasher.join();
}

TEST_F(Assertion, HeapCorruptionIsReported) {
    const struct {
        const char* name;
        void (*corrupt)();
    } rows[] = {
        {"beside an idle thread", corrupt_heap_beside_an_idle_thread},
        {"holding per-thread data the loader has yet to free",
         corrupt_heap_holding_a_reloaded_librarys_thread_data},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
#if KM_TEST_TSAN
        GTEST_SKIP() << "ThreadSanitizer's heap takes the second free without a fault: nothing to report";
#elif KM_TEST_ASAN
        // The sanitizer's heap finds the second free itself, before anything is corrupted, and ends
        // the process with its own report.
        EXPECT_EXIT(
            row.corrupt(), [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); },
            "double-free");
#else
        // The heap aborts holding its lock: the report still reaches standard error, its frames named
        // without the heap, and the process ends with the signal, once the heap test has had its 2
        // seconds.
        const double started = monotonic_seconds();
        EXPECT_EXIT(
            row.corrupt(), ::testing::KilledBySignal(SIGABRT),
            "Exception caught\n\n0:\nExceptionCode:\n0x6\n.*\n\nCallstack:\n0: .*\n[0-9]+: abort \\[.*"
            "\n[0-9]+: (km_sys_test_assertion\\+0x[0-9a-f]+|[^\n]*free_twice) \\[0x[^\n]*\\]\n");
        EXPECT_LT(monotonic_seconds() - started, kHeapTestBound + kMachineShare);
#endif
    }
}

// A print callback that never returns (a lock it waits for is held by the crashed thread, say)
// neither keeps the report from standard error nor the process from ending.
TEST_F(Assertion, CrashReportWhenAPrintCallbackNeverReturns) {
    const double started = monotonic_seconds();
    EXPECT_EXIT(
        {
            end_child_if_it_hangs();
            sys_setup_terminate();
            sys_printf_add_callback(
                [](void*, const char*, u64, bool) {
                    for (;;)
                        pause();
                },
                nullptr);
            crash_by_bad_write();
        },
        ::testing::KilledBySignal(SIGSEGV), "Exception caught\n.*Callstack:\n0: [^\n]*crash_by_bad_write");
    // The callbacks have 5 seconds.
    EXPECT_LT(monotonic_seconds() - started, kCallbacksBound + kMachineShare);
}

TEST_F(Assertion, CrashReportForAbortAndDivideByZero) {
    EXPECT_EXIT(
        {
            sys_setup_terminate();
            sys_abort();
        },
        ::testing::KilledBySignal(SIGABRT), "Exception caught\n.*ExceptionCode:\n0x6\n.*Callstack:\n");
    EXPECT_EXIT(
        {
            sys_setup_terminate();
            divide(1, 0);
        },
        ::testing::KilledBySignal(SIGFPE), "Exception caught\n.*ExceptionCode:\n0x8\n");
}

TEST_F(Assertion, CrashOnAnEngineThreadIsReported) {
    EXPECT_EXIT(
        {
            sys_setup_terminate();
            thread_thread* thread = thread_thread_create(
                [](void*) -> u32 {
                    crash_by_bad_write();
                    return 0;
                },
                nullptr, "crasher", ~0ull);
            thread_thread_join(thread);
        },
        ::testing::KilledBySignal(SIGSEGV), "Exception caught\n.*Callstack:\n0: [^\n]*crash_by_bad_write");
}

// Two threads that crash at once, released together. With stderr_blocked, standard error is a
// full pipe nobody reads, so the report that begins first stops at its first write for good.
// Makes standard error a full pipe nobody reads: a write there waits for good.
// Fills the pipe a descriptor writes to: a write there then waits for good (its read end is kept
// open and never read).
void fill_pipe(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFL);
    fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
    static const char kFill[4096] = {};
    while (write(descriptor, kFill, sizeof(kFill)) > 0) {
    }
    fcntl(descriptor, F_SETFL, flags);
}

// Makes standard error a pipe nobody reads, full at once where `full`.
void pipe_standard_error(bool full) {
    int ends[2];
    if (pipe(ends) != 0) _exit(1);
    if (full) fill_pipe(ends[1]);
    dup2(ends[1], STDERR_FILENO);
}

void block_standard_error() {
    pipe_standard_error(true);
}

void crash_on_two_threads_at_once(bool stderr_blocked) {
    end_child_if_it_hangs(stderr_blocked ? -1 : STDERR_FILENO);
    sys_setup_terminate();
    if (!stderr_blocked) {
        sys_printf_add_callback(print_to_stderr, nullptr);
    } else {
        block_standard_error();
    }
    static thread_barrier* const barrier = thread_barrier_create(2);
    const thread_function crash = [](void*) -> u32 {
        thread_barrier_wait(barrier);
        crash_by_bad_write();
        return 0;
    };
    thread_thread* first = thread_thread_create(crash, nullptr, "crasher 1", ~0ull);
    thread_thread* second = thread_thread_create(crash, nullptr, "crasher 2", ~0ull);
    thread_thread_join(first);
    thread_thread_join(second);
}

// The second crash waits for the first report, whose end ends the process: the report reaches its
// last step, the print callbacks, whole. Several runs, so that the second crash meets the first
// report at different points.
TEST_F(Assertion, TwoThreadsCrashingAtOnceLeaveOneWholeReport) {
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const double started = monotonic_seconds();
        EXPECT_EXIT(crash_on_two_threads_at_once(false), ::testing::KilledBySignal(SIGSEGV),
                    "Exception caught\n.*Callstack:\n0: [^\n]*crash_by_bad_write.*"
                    "PRINTERR:[^\n]*KM_SYS[^\n]* Exception caught\nPRINTERR:[^\n]*\n0:\nExceptionCode:\n0xb\n"
                    "ExceptionFlags:\n0x[0-9a-f]+\n"
                    "ExceptionAddress:\n0x[0-9a-f]+\nModule:\n[^\n]*km_sys_test_assertion\n\n\n"
                    "Callstack:\n0: [^\n]*crash_by_bad_write[^\n]*\n(.*\n)?[0-9]+: "
                    "[^\n]*clone[^\n]*\n([^\n]*\n)?\n$");
        EXPECT_LT(monotonic_seconds() - started, kMachineShare);
    }
}

// The wait for the first report is bounded: a report that cannot go on does not keep the second
// crash from ending the process (a process left hanging is killed, and fails the test).
TEST_F(Assertion, ACrashWaitingForAReportThatNeverEndsStillEndsTheProcess) {
    const double started = monotonic_seconds();
    EXPECT_EXIT(crash_on_two_threads_at_once(true), ::testing::KilledBySignal(SIGSEGV), "");
    // The first report gives standard error up after its bound and goes on to end the process.
    EXPECT_LT(monotonic_seconds() - started, kStderrBound + kMachineShare);
}

// A report whose standard error is a pipe nobody reads gives it up after 2 seconds and goes on, and
// the process ends within seconds as the crash or the assertion it is.
TEST_F(Assertion, AReportEndsWhileItsStandardErrorWaitsForGood) {
    for (const bool crash : {true, false}) {
        SCOPED_TRACE(crash ? "crash" : "assertion");
        const double started = monotonic_seconds();
        EXPECT_EXIT(
            {
                end_child_if_it_hangs(-1);
                block_standard_error();
                if (crash) {
                    sys_setup_terminate();
                    crash_by_bad_write();
                }
                assert_from_here();
            },
            [crash](int status) {
                return crash ? WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV
                             : WIFEXITED(status) && WEXITSTATUS(status) == 255;
            },
            "");
        EXPECT_LT(monotonic_seconds() - started, kStderrBound + kMachineShare);
    }
}

// Where standard error is a full pipe nobody reads, what the print callbacks and the assertion
// callbacks get is written, framed and tagged, to this descriptor: the one the death test reads,
// kept aside before standard error was blocked.
int g_kept_stderr = -1;

void write_kept(const std::string& text) {
    const ssize_t ignored = write(g_kept_stderr, text.data(), text.size());
    (void)ignored;
}

// A print callback (the log, say) tagged with its userdata's letter.
void print_to_kept(void* userdata, const char* text, u64 length, bool) {
    write_kept("\x01" + std::string(1, static_cast<char>(reinterpret_cast<uintptr_t>(userdata))) +
               std::string(text, length) + "\x02");
}

void assert_report_to_kept(void*, const char*, const char*, u32, const char* report) {
    write_kept(std::string("<<") + (report ? report : "(null)") + ">>\n");
}

// What the print callback tagged `tag` got, in order; the rest of the text (untagged) in *rest.
std::string printed_by(const std::string& taken, char tag, std::string* rest = nullptr) {
    std::string got;
    for (size_t at = 0; at < taken.size();) {
        const size_t open = taken.find('\x01', at);
        if (rest) *rest += taken.substr(at, open == std::string::npos ? std::string::npos : open - at);
        if (open == std::string::npos) break;
        const size_t close = taken.find('\x02', open);
        if (close == std::string::npos || close == open + 1) break;
        if (taken[open + 1] == tag) got += taken.substr(open + 2, close - open - 2);
        at = close + 1;
    }
    return got;
}

// The moment the assertion callbacks began, and a print callback as print_to_kept that takes the
// report (the text with "ASSERT failed") only once the callbacks' bound has passed since: the
// callbacks' bound then passes first unless the time standard error waited meanwhile is left out.
std::chrono::steady_clock::time_point g_callbacks_began;
void fill_standard_error(void*, const char*, const char*, u32, const char*) {
    g_callbacks_began = std::chrono::steady_clock::now();
    fill_pipe(STDERR_FILENO);
}

void print_to_kept_past_the_callbacks_bound(void* userdata, const char* text, u64 length, bool is_error) {
    if (std::strstr(text, "ASSERT failed") != nullptr)
        std::this_thread::sleep_until(g_callbacks_began +
                                      std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::duration<double>(kCallbacksBound + 0.1)));
    print_to_kept(userdata, text, length, is_error);
}

// Standard error waits for good, and the assertion gives it up alone: the log and every other
// print callback still get the assertion's line, then the whole report with its call stack
// (through the print callback of the assertion callbacks, where the console writer comes first),
// and the assertion callbacks after it run. Standard error is full from the start (standard output
// the same pipe), or only once the callbacks run: its wait there takes nothing from the 5 seconds
// the callbacks have, which a log that takes them all needs.
TEST_F(Assertion, AnAssertionReportReachesEveryOtherSinkWhileStandardErrorWaitsForGood) {
    const struct {
        const char* name;
        bool full_from_the_start;
    } rows[] = {
        {"full from the start", true},
        {"full once the callbacks run, a slow log after it", false},
    };
    constexpr size_t kRows = sizeof(rows) / sizeof(rows[0]);
    std::string taken[kRows];
    for (size_t i = 0; i < kRows; ++i) {
        const auto& row = rows[i];
        EXPECT_EXIT(
            {
                g_kept_stderr = dup(STDERR_FILENO);
                end_child_if_it_hangs(g_kept_stderr);
                pipe_standard_error(row.full_from_the_start);
                sys_printf_add_callback(sys_printf_callback_stdout, nullptr);
                if (row.full_from_the_start) {
                    dup2(STDERR_FILENO, STDOUT_FILENO);
                    sys_printf_add_callback(print_to_kept, reinterpret_cast<void*>('L'));
                } else {
                    sys_printf_add_callback(print_to_kept_past_the_callbacks_bound,
                                            reinterpret_cast<void*>('L'));
                    sys_assert_add_callback(fill_standard_error, nullptr);
                }
                sys_printf_add_callback(print_to_kept, reinterpret_cast<void*>('M'));
                sys_assert_add_callback(sys_assert_callback_print, nullptr);
                sys_assert_add_callback(assert_report_to_kept, nullptr);
                assert_from_here();
            },
            ::testing::ExitedWithCode(255), ::testing::MakeMatcher(new stderr_taker(&taken[i])));
    }
    for (size_t i = 0; i < kRows; ++i) {
        SCOPED_TRACE(rows[i].name);
        std::string rest;
        const std::string log = printed_by(taken[i], 'L', &rest);
        // The report the assertion callbacks got.
        const size_t begin = rest.find("<<");
        const size_t end = rest.find(">>\n");
        ASSERT_TRUE(begin != std::string::npos && end != std::string::npos && begin < end) << taken[i];
        const std::string report = rest.substr(begin + 2, end - begin - 2);
        const size_t callstack = report.find("\n\nCallstack:\n0: ");
        ASSERT_NE(callstack, std::string::npos) << report;
        EXPECT_NE(
            report.substr(callstack, report.find('\n', callstack + 14) - callstack).find("assert_from_here"),
            std::string::npos)
            << report;
        for (const char tag : {'L', 'M'}) {
            SCOPED_TRACE(std::string(1, tag));
            const std::string printed = tag == 'L' ? log : printed_by(taken[i], tag);
            const size_t line = printed.find(" Assertion failed: x == 1 (" __FILE__ ":77)\nvalue 7\n\n\n");
            const size_t whole = printed.find("] ASSERT failed: x == 1 [" + report + "]\n");
            EXPECT_NE(line, std::string::npos) << printed;
            EXPECT_NE(whole, std::string::npos) << printed;
            EXPECT_LT(line, whole) << printed;
        }
    }
}

// Makes the system refuse reads of memory through process_vm_readv from here on, as a sandbox
// may; false when this one cannot be set up.
bool refuse_memory_reads_by_system_call() {
    return testkit::refuse_system_calls({SYS_process_vm_readv}, EPERM);
}

// Where the system refuses the readability check itself, the walk is not left to frame pointers
// alone (which end at the first frame built without them): the unwinder goes on to main.
TEST_F(Assertion, CrashWalkWhereTheSystemRefusesMemoryReads) {
    EXPECT_EXIT(
        {
            sys_setup_terminate();
            if (!refuse_memory_reads_by_system_call()) {
                write_stderr("no filter");
                _exit(0);
            }
            crash_by_bad_write();
        },
        ::testing::KilledBySignal(SIGSEGV), "Callstack:\n0: [^\n]*crash_by_bad_write.*\n[0-9]+: main \\[");
}

// Every build carries line tables, the Release build users run included: the report names the
// source file and line of a frame in the program and of one in km_sys.
TEST_F(Assertion, CrashReportNamesSourceFileAndLine) {
    EXPECT_EXIT(
        {
            sys_setup_terminate();
            crash_by_bad_write();
        },
        ::testing::KilledBySignal(SIGSEGV),
        "Callstack:\n0: [^\n]*crash_by_bad_write[^\n]*\n[^\n]*km_sys/tests/test_assertion.cpp:" +
            std::to_string(kBadWriteLine) + ":[0-9]+\n");
    EXPECT_EXIT(
        {
            sys_setup_terminate();
            sys_abort();
        },
        ::testing::KilledBySignal(SIGABRT),
        "\n[0-9]+: sys_abort \\[[^\n]*\\]\n[^\n]*km_sys/assertion.cpp:[0-9]+:[0-9]+\n");
}

TEST_F(Assertion, StackOverflowIsReportedFromTheAlternateStack) {
    EXPECT_EXIT(
        {
            sys_setup_terminate();
            testkit::recurse_forever(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "Exception caught\n.*ExceptionCode:\n0xb\n.*recurse_forever");
}

TEST_F(Assertion, BreakpointTrapIsPassedOver) {
    EXPECT_EXIT(
        {
            sys_setup_terminate();
            raise(SIGTRAP);
        },
        ::testing::KilledBySignal(SIGTRAP), "^$");
}

TEST_F(Assertion, SetupTerminateReturnsTheFilterItReplaced) {
    EXPECT_EXIT(
        {
            sys_setup_terminate();
            void* first = sys_setup_terminate();
            write_stderr(first ? "replaced-filter;" : "nothing;");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "^replaced-filter;$");
}

} // namespace
