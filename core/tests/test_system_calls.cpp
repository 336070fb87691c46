// The core library talks to the operating system only through km_sys: its archive refers to none of
// the system's own functions.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "core/tests/support/testkit.h"

namespace {

// Lists the undefined names in the core library archive with nm -u and checks that none is one of
// the listed system functions. It first requires one known km_sys name, sys_malloc, to be found,
// so an empty or misread listing cannot pass.
TEST(SystemCalls, TheCoreLibraryCallsNoSystemFunctionOfItsOwn) {
    // Errors go to the output too, so a failing nm shows why.
    const testkit::run_result r = testkit::run_command(std::string("nm -u '") + KM_CORE_LIBRARY + "' 2>&1");
    ASSERT_EQ(r.code, 0) << r.output;
    std::set<std::string> used;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        // Only symbol lines hold " U "; archive member headers and blank lines are skipped.
        const size_t at = line.find(" U ");
        if (at != std::string::npos) used.insert(line.substr(at + 3));
    }
    // Without this, a parse that found nothing would pass every check below.
    ASSERT_TRUE(used.count("sys_malloc") != 0) << "no undefined names read:\n" << r.output;
    for (const char* name :
         {"open",          "open64", "openat",   "close",          "read",        "write",
          "lseek",         "fstat",  "stat",     "ftruncate",      "ftruncate64", "mmap",
          "mmap64",        "munmap", "mprotect", "memfd_create",   "getrlimit",   "setrlimit",
          "dlopen",        "dlsym",  "dlclose",  "pthread_create", "sigaction",   "nanosleep",
          "clock_gettime", "getcwd", "chdir",    "unlink",         "rename",      "poll"})
        EXPECT_EQ(used.count(name), 0u) << name;
}

} // namespace
