// Helpers shared by the mirrorgen tests: files, child processes, captured printing, parsed fixtures.
#pragma once

#include <clang-c/Index.h>

#include <string>
#include <vector>

#include "tools/mirrorgen/mirrorgen_model.h"

namespace mgtest {

std::string fixture(const std::string& name); // path of a file under tests/fixtures
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
std::string make_temp_dir();
// Runs a command line through the shell (test-made paths only); returns the exit status and
// collects standard output and standard error together.
int run(const std::string& command, std::string* output);
// The folder of the running test program, where the build puts boot, the modules and km_sys.so.
std::string bin_dir();
// Compiles the generated source with a fixture's main program against this build's km_sys.so
// (with its sanitizers), runs the program and returns what it printed; failures are test failures.
std::string compile_and_run(const std::string& dir, const std::string& generated, const std::string& main_file,
                            const std::string& extra_flags);

// Collects everything printed through km_sys while alive.
class print_capture {
  public:
    print_capture();
    ~print_capture();
    std::string text;
};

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
