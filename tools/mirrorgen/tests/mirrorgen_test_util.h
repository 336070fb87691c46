// Helpers shared by the mirrorgen tests: files, child processes, captured printing, parsed fixtures.
#pragma once

#include <clang-c/Index.h>

#include <string>
#include <vector>

#include "core/tests/support/testkit.h"
#include "tools/mirrorgen/mirrorgen_model.h"

namespace mgtest {

std::string fixture(const std::string& name); // path of a file under tests/fixtures
using testkit::bin_dir;
using testkit::file_exists;
using testkit::print_capture;
using testkit::read_file;
using testkit::write_file;
// A temporary folder that lasts until the test program ends.
std::string make_temp_dir();
// Runs a command line through the shell (test-made paths only); returns the exit status and
// collects standard output and standard error together.
int run(const std::string& command, std::string* output);
// Compiles the generated source with a fixture's main program against this build's km_sys.so
// (with its sanitizers), runs the program and returns what it printed; failures are test failures.
std::string compile_and_run(const std::string& dir, const std::string& generated, const std::string& main_file,
                            const std::string& extra_flags);

// A fixture parsed with the driver's arguments and visited into a model.
struct parsed {
    CXIndex index = nullptr;
    CXTranslationUnit unit = nullptr;
    mirrorgen_model model = {};
    mirrorgen_settings settings = {};
    std::vector<const char*> objects;
    parsed(const std::string& path, std::vector<const char*> objects, const char* type = "print",
           bool verbose = false);
    ~parsed();
    const mirrorgen_record* record(const char* name) const;
};

} // namespace mgtest
