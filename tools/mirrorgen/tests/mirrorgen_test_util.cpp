/*
 * Supplies the shared helpers for the mirrorgen tests: fixture paths built from the compile-time
 * MIRRORGEN_TEST_DIR, temporary folders, shell commands whose combined output is collected, and a
 * compile-then-run step for generated code. The parsed type parses a file with libclang, using the
 * argument list from mirrorgen_build_arguments, and visits the result into a mirrorgen_model. Its
 * constructor fills the settings before mirrorgen_model_init and the parse. Its destructor
 * releases the model, then the translation unit, then the index. record() then looks up records in
 * that model by name.
 */
#include "tools/mirrorgen/tests/mirrorgen_test_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "km_sys/print.h"

namespace mgtest {

// Joins the parts with no check that the file exists; an empty name gives the fixtures folder
// itself with a trailing slash.
std::string fixture(const std::string& name) {
    return std::string(MIRRORGEN_TEST_DIR) + "/fixtures/" + name;
}

std::string make_temp_dir() {
    // Removed when the test program ends.
    static std::vector<std::unique_ptr<testkit::temp_dir>> dirs;
    // Each call makes a new folder, so two calls in one test never share a path.
    dirs.push_back(std::make_unique<testkit::temp_dir>("mirrorgen_test"));
    return dirs.back()->path();
}

int run(const std::string& command, std::string* output) {
    testkit::run_result result = testkit::run_command(command);
    // Appends rather than replaces, so a caller that reuses one string must clear it between runs;
    // a null output drops the text.
    if (output != nullptr) output->append(result.output);
    return result.code;
}

std::string compile_and_run(const std::string& dir, const std::string& generated,
                            const std::string& main_file, const std::string& extra_flags) {
    const std::string sanitize = MIRRORGEN_SANITIZE;
    const std::string bin = bin_dir();
    const std::string program = dir + "/program";
    // The generated source is compiled with the fixture's main. The -I for dir lets it find its
    // own header beside it. The rpath to bin lets the program load km_sys.so at run time with no
    // library path set.
    const std::string command =
        std::string(MIRRORGEN_CXX) + " -std=c++20 -Wall -g -I" + std::string(MIRRORGEN_REPO_ROOT) + " -I" +
        dir + " " + extra_flags + " " + generated + " " + fixture(main_file) + " -o " + program + " " + bin +
        "/km_sys.so -Wl,-rpath," + bin +
        (sanitize.empty() ? std::string()
                          : " -fsanitize=" + sanitize + " -fno-sanitize-recover=undefined " +
                                std::string(MIRRORGEN_SANITIZE_LINK));
    std::string output;
    const int status = run(command, &output);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    // If the build fails, the failure is recorded and an empty string is returned, so the caller's
    // find() checks fail too instead of running a stale program.
    if (status != 0) return std::string();
    // Cleared so that the returned text holds only what the program printed, not the compiler's
    // messages.
    output.clear();
    EXPECT_EQ(run(program, &output), 0) << output;
    return output;
}

parsed::parsed(const std::string& path, std::vector<const char*> objects_, const char* type, bool verbose)
    : objects(std::move(objects_)) {
    settings.input = path.c_str();
    settings.type = type;
    settings.objects = objects.data();
    settings.object_count = (u32)objects.size();
    settings.verbose = verbose;
    // A static array keeps the "-x c++" pointers valid for as long as settings refers to them.
    static const char* const header_as_source[] = {"-x", "c++"};
    settings.compiler_args = header_as_source;
    settings.compiler_arg_count = 2;
    // The model is initialised with the settings already filled in, before anything is parsed.
    mirrorgen_model_init(&model, &settings);
    small_string define;
    small_vector<const char*, 128> args;
    small_vector_init(&args);
    mirrorgen_build_arguments(&settings, &define, &args);
    // The arguments to libclang's clang_createIndex keep declarations from precompiled headers and
    // turn on printing of diagnostics.
    index = clang_createIndex(0, 1);
    // No source file name is passed: the input comes from the argument list built above.
    const CXErrorCode result = clang_parseTranslationUnit2(
        index, nullptr, small_vector_data(&args), (int)small_vector_size(&args), nullptr, 0, 0, &unit);
    // This uses EXPECT, not ASSERT, so construction goes on after a failed parse; unit then stays
    // null and the visit below is skipped.
    EXPECT_EQ(result, CXError_Success);
    small_vector_destroy(&args);
    // define and args are freed only after the parse has consumed the argument list.
    small_string_destroy(&define);
    if (unit != nullptr) {
        clang_visitChildren(clang_getTranslationUnitCursor(unit), mirrorgen_visit_children_callback, &model);
    }
}

parsed::~parsed() {
    mirrorgen_model_destroy(&model);
    // The unit is disposed before the index it was created from, as libclang requires.
    if (unit != nullptr) clang_disposeTranslationUnit(unit);
    clang_disposeIndex(index);
}

// This is a linear scan that returns the first record with the name, or nullptr. Where the model
// holds a record twice, the first entry is the one returned.
const mirrorgen_record* parsed::record(const char* name) const {
    for (u32 i = 0; i < model.records.count; ++i) {
        if (std::strcmp(small_string_cstr(&model.records.data[i].name), name) == 0)
            return &model.records.data[i];
    }
    return nullptr;
}

} // namespace mgtest
