// Whole runs of the generator through the real launcher: boot --load mirrorgen ...
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "tools/mirrorgen/tests/fixtures/print_types.h"
#include "tools/mirrorgen/tests/mirrorgen_test_util.h"

namespace {

using mgtest::bin_dir;
using mgtest::compile_and_run;
using mgtest::fixture;
using mgtest::read_file;

// Holds the exit status and the combined standard output and error of one boot run.
struct boot_run {
    int code;
    std::string output;
};

// Runs boot in `dir` with the words after "boot".
boot_run run_boot(const std::string& dir, const std::string& words) {
    boot_run r;
    // The cd runs inside the same shell, so relative paths in the words resolve inside dir. The
    // words reach the shell unquoted, which is why the tests quote patterns such as '*' to keep
    // the shell from expanding them.
    r.code = mgtest::run("cd " + dir + " && " + bin_dir() + "/boot " + words, &r.output);
    return r;
}

// Reads the expected text from the golden folder; unlike the generate tests, nothing here rewrites
// it.
std::string golden(const std::string& name) {
    return read_file(std::string(MIRRORGEN_TEST_DIR) + "/golden/" + name);
}

class MirrorgenBoot : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fails the test before any run when the boot launcher has not been built beside the test
        // binary.
        ASSERT_TRUE(mgtest::file_exists(bin_dir() + "/boot")) << "boot is built beside the tests";
        dir = mgtest::make_temp_dir();
    }
    std::string dir;
};

TEST_F(MirrorgenBoot, PrintRunWritesTheGoldenTextThatCompilesAndRuns) {
    // The .cpp output is listed before the .h output, and both go into a gen folder. The words
    // after -- are passed to libclang so that the header fixture is parsed as C++.
    const boot_run r =
        run_boot(dir, "--load mirrorgen --mirrorgen-input " + fixture("print_types.h") +
                          " --mirrorgen-objects '*' --mirrorgen-output gen/print_types.gen.cpp "
                          "gen/print_types.gen.h --mirrorgen-type print -- -x c++");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(read_file(dir + "/gen/print_types.gen.h"), golden("print_types.gen.h"));
    EXPECT_EQ(read_file(dir + "/gen/print_types.gen.cpp"), golden("print_types.gen.cpp"));
    // This is compiled in the gen folder so the source finds print_types.gen.h next to it. The
    // prelude is force-included ahead of the generated code.
    const std::string out = compile_and_run(dir + "/gen", dir + "/gen/print_types.gen.cpp", "print_main.cpp",
                                            "-include " + fixture("reflect_prelude.h"));
    // Only fragments are checked: signed, unsigned and 64-bit values, and a nested record printed
    // at a deeper indent.
    EXPECT_NE(out.find("{\n  flag = true\n  letter = -5\n  byte = 200\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  wide = -5000000000\n  uwide = 9000000000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    {\n      x = 3\n      y = 4\n      c = 98\n    },\n"), std::string::npos) << out;
}

TEST_F(MirrorgenBoot, EcsRunWritesTheGoldenTextThatCompilesAndRegisters) {
    // The object pattern is quoted so the shell passes the star through to mirrorgen. The repeated
    // -fPIC must not stop the run.
    const boot_run r =
        run_boot(dir, "--load mirrorgen --mirrorgen-input " + fixture("ecs_passes.h") +
                          " --mirrorgen-objects '*KM_ECS_PASS_' --mirrorgen-output ecs_passes.gen.h "
                          "ecs_passes.gen.cpp --mirrorgen-type ecs -- -x c++ -fPIC -fPIC");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(read_file(dir + "/ecs_passes.gen.h"), golden("ecs_passes.gen.h"));
    EXPECT_EQ(read_file(dir + "/ecs_passes.gen.cpp"), golden("ecs_passes.gen.cpp"));
    const std::string out =
        compile_and_run(dir, dir + "/ecs_passes.gen.cpp", "ecs_main.cpp", "-I" + fixture("stub"));
    EXPECT_NE(out.find("pass EP_UPDATE system motion tag UNIT\n  uses transforms_array input\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ran BODY: true\nmotion steps 2 result 5 mix 10 20\n"), std::string::npos) << out;
}

// The listing carries the sizes and offsets that libclang reports, which are the host ABI's:
// the same numbers this compiler gives for the fixture.
TEST_F(MirrorgenBoot, PrintInfoAndVerboseShowTheHostLayout) {
    const boot_run r =
        run_boot(dir, "--load mirrorgen --mirrorgen-input " + fixture("print_types.h") +
                          " --mirrorgen-objects sample vec --mirrorgen-output p.cpp --mirrorgen-type "
                          "print --mirrorgen-print-info --mirrorgen-verbose -- -x c++");
    ASSERT_EQ(r.code, 0) << r.output;
    // Adds up the size of each field of sample in declaration order. The expected waste is then
    // sizeof(sample) minus this sum, as this compiler lays the record out.
    const u64 fields_sum = sizeof(bool) + sizeof(char) + sizeof(unsigned char) + sizeof(short) +
                           sizeof(unsigned short) + sizeof(int) + sizeof(unsigned int) + sizeof(long) +
                           sizeof(unsigned long) + sizeof(long long) + sizeof(unsigned long long) +
                           sizeof(float) + sizeof(double) + 3 * sizeof(const char*) + sizeof(char*) +
                           sizeof(int*) + sizeof(geo::detail::vec) + sizeof(int[2]);
    const std::string listing = "// Size: " + std::to_string(sizeof(sample)) +
                                " byte(s), Alignment waste: " + std::to_string(sizeof(sample) - fields_sum) +
                                " byte(s)\nstruct sample {\n  flag;\n  letter;\n  byte;\n  small;\n  "
                                "usmall;\n  number;\n  unumber;\n  "
                                "wide;\n  uwide;\n  big;\n  ubig;\n  real;\n  dreal;\n  name;\n  missing;\n  "
                                "title;\n  buffer;\n  pointer;\n  "
                                "nested;\n  pair;\n};\n\n";
    EXPECT_NE(r.output.find(listing), std::string::npos) << r.output;
    // For vec, the waste is written as the fixed 3 rather than computed; on a host where two
    // 4-byte ints and a char fill a 12-byte record, 12 − 9 = 3.
    EXPECT_NE(r.output.find("// Size: " + std::to_string(sizeof(geo::detail::vec)) +
                            " byte(s), Alignment waste: 3 byte(s)\nstruct vec {\n  x;\n  y;\n  c;\n};\n\n"),
              std::string::npos)
        << r.output;
    // Each expected verbose line gives the field's offset in bits. For example, a field at byte 8
    // shows "bit offset: 64", hence offset * 8 below.
    const struct {
        const char* name;
        size_t offset;
        size_t size;
    } fields[] = {
        {"wide", offsetof(sample, wide), sizeof(long)},
        {"dreal", offsetof(sample, dreal), sizeof(double)},
        {"title", offsetof(sample, title), sizeof(text_t)},
        {"nested", offsetof(sample, nested), sizeof(geo::detail::vec)},
        {"pair", offsetof(sample, pair), sizeof(int[2])},
    };
    for (const auto& f : fields) {
        const std::string line = "Added field " + std::string(f.name) +
                                 " (bit offset: " + std::to_string(f.offset * 8) +
                                 ", size: " + std::to_string(f.size) + ")\n";
        EXPECT_NE(r.output.find(line), std::string::npos) << line;
    }
    // Verbose mode also reports each record that an object name matched.
    EXPECT_NE(r.output.find("Match found: sample, adding...\n"), std::string::npos);
}

// The words after the options reach libclang; the tool's own options do not.
TEST_F(MirrorgenBoot, CompilerArgumentsReachTheParse) {
    // vec exists only when WITH_VEC is defined, so the listing can appear only if the -D after --
    // reached the parse.
    mgtest::write_file(dir + "/gated.cpp", "#ifdef WITH_VEC\nstruct vec { int x; };\n#endif\n");
    const std::string words =
        "--load mirrorgen --mirrorgen-input gated.cpp --mirrorgen-objects vec --mirrorgen-output g.cpp "
        "--mirrorgen-type print --mirrorgen-print-info";
    boot_run r = run_boot(dir, words + " -- -DWITH_VEC -fPIC");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("struct vec {\n  x;\n};\n"), std::string::npos) << r.output;
    // The same words without the compiler arguments: vec is not declared, so no record matches and
    // the run fails.
    r = run_boot(dir, words);
    EXPECT_EQ(r.code, 255) << r.output;
    EXPECT_NE(r.output.find("matches the object name 'vec'"), std::string::npos) << r.output;
}

struct failing_run {
    const char* words;
    const char* message;
};

TEST_F(MirrorgenBoot, BadInputEndsWithAClearErrorAndExitCode255) {
    mgtest::write_file(dir + "/ok.cpp", "struct vec { int x; };\n");
    mgtest::write_file(dir + "/types.h", "struct vec { int x; };\n");
    // link.h points at types.h, so the output ./types.h reaches the input through a link under
    // another name.
    ASSERT_EQ(symlink("types.h", (dir + "/link.h").c_str()), 0);
    // broken.cpp is missing the semicolon after its struct, so it does not parse.
    mgtest::write_file(dir + "/broken.cpp", "struct vec { int x; } oops\n");
    // plain is a regular file, so an output path plain/o.h has a file where a folder should be.
    mgtest::write_file(dir + "/plain", "");
    // Each pass declaration fails in its own way. The cases below pick one at a time with an
    // object pattern that matches only that name.
    mgtest::write_file(
        dir + "/passes.cpp",
        "typedef bool sys_bool;\nstruct transform { float x; };\nnamespace ns { struct inner { int a; "
        "}; }\ntypedef const transform ctransform;\n"
        "sys_bool KM_ECS_PASS_m_EP_U_TAG_EPDT_EXECUTE_DEFAULT(transform* t);\n"
        "sys_bool KM_ECS_PASS_q_EP_U_TAG_t_EPDT_EXECUTE_DEFAULT(ns::inner* k);\n"
        "sys_bool KM_ECS_PASS_c_EP_U_TAG_t_EPDT_EXECUTE_DEFAULT(ctransform* h);\n"
        "sys_bool KM_ECS_PASS_p_EP_U_TAG_t_EPDT_EXECUTE_DEFAULT(const transform* p_array, const transform* "
        "p);\n"
        "sys_bool short_EP_U_TAG_t_EPDT_EXECUTE_DEFAULT(transform* t);\n");
    const failing_run cases[] = {
        {"--load mirrorgen --mirrorgen-input ok.cpp --mirrorgen-objects vec --mirrorgen-output o.cpp",
         "Required argument for"},
        {"--load mirrorgen --mirrorgen-input ok.cpp --mirrorgen-objects vec --mirrorgen-output o.cpp "
         "--mirrorgen-type print --mirrorgen-type ecs",
         "Multiple arguments given for command"},
        {"--load mirrorgen --mirrorgen-objects vec --mirrorgen-output o.cpp --mirrorgen-type print",
         "No input file specified"},
        {"--load mirrorgen --mirrorgen-input ok.cpp --mirrorgen-objects vec --mirrorgen-type print",
         "No output file specified"},
        {"--load mirrorgen --mirrorgen-input ok.cpp --mirrorgen-output o.cpp --mirrorgen-type print",
         "No objects to process"},
        {"--load mirrorgen --mirrorgen-input missing.cpp --mirrorgen-objects vec --mirrorgen-output o.cpp "
         "--mirrorgen-type print",
         "Input file 'missing.cpp' does not exist"},
        {"--load mirrorgen --mirrorgen-input broken.cpp --mirrorgen-objects vec --mirrorgen-output o.cpp "
         "--mirrorgen-type print",
         "Source file 'broken.cpp' does not parse"},
        {"--load mirrorgen --mirrorgen-input ok.cpp --mirrorgen-objects vec Vec --mirrorgen-output o.cpp "
         "--mirrorgen-type print",
         "matches the object name 'Vec'"},
        {"--load mirrorgen --mirrorgen-input ok.cpp --mirrorgen-objects vec --mirrorgen-output o.cpp "
         "--mirrorgen-type prin",
         "Invalid type"},
        // An output that is the input (by its name, or the input reached through a link) would lose it.
        {"--load mirrorgen --mirrorgen-input types.h --mirrorgen-objects vec --mirrorgen-output o.cpp "
         "types.h "
         "--mirrorgen-type print -- -x c++",
         "Output file 'types.h' is the input file 'types.h'"},
        {"--load mirrorgen --mirrorgen-input link.h --mirrorgen-objects vec --mirrorgen-output o.cpp "
         "./types.h "
         "--mirrorgen-type print -- -x c++",
         "Output file './types.h' is the input file 'link.h'"},
        // A file where a folder should be: the system's reason, with the path.
        {"--load mirrorgen --mirrorgen-input ok.cpp --mirrorgen-objects vec --mirrorgen-output o.cpp "
         "plain/o.h --mirrorgen-type print",
         "Couldn't open output file 'plain/o.h' for writing: Not a directory\n"},
        {"--load mirrorgen --mirrorgen-input passes.cpp --mirrorgen-objects '*KM_ECS_PASS_m' "
         "--mirrorgen-output o.cpp "
         "--mirrorgen-type ecs",
         "Malformed pass function name 'KM_ECS_PASS_m_EP_U_TAG_EPDT_EXECUTE_DEFAULT'"},
        {"--load mirrorgen --mirrorgen-input passes.cpp --mirrorgen-objects '*short' --mirrorgen-output "
         "o.cpp "
         "--mirrorgen-type ecs",
         "Malformed pass function name 'short_EP_U_TAG_t_EPDT_EXECUTE_DEFAULT'"},
        {"--load mirrorgen --mirrorgen-input passes.cpp --mirrorgen-objects '*KM_ECS_PASS_q' "
         "--mirrorgen-output o.cpp "
         "--mirrorgen-type ecs",
         "Cannot name the type behind parameter 'k'"},
        {"--load mirrorgen --mirrorgen-input passes.cpp --mirrorgen-objects '*KM_ECS_PASS_c' "
         "--mirrorgen-output o.cpp "
         "--mirrorgen-type ecs",
         "a typedef of a qualified record"},
        {"--load mirrorgen --mirrorgen-input passes.cpp --mirrorgen-objects '*KM_ECS_PASS_p' "
         "--mirrorgen-output o.cpp --mirrorgen-type ecs",
         "names two variables of its unpack function 'p'"},
    };
    // All cases share one dir, so the checks at the end of each iteration also prove that no
    // earlier case left o.cpp behind or changed types.h.
    for (const failing_run& c : cases) {
        SCOPED_TRACE(c.words);
        const boot_run r = run_boot(dir, c.words);
        EXPECT_EQ(r.code, 255) << r.output;
        // Said, and only once.
        const size_t said = r.output.find(c.message);
        EXPECT_NE(said, std::string::npos) << r.output;
        // The second search starts one past the first hit, so any later repeat of the message
        // fails the check.
        EXPECT_TRUE(said == std::string::npos || r.output.find(c.message, said + 1) == std::string::npos)
            << r.output;
        // A sanitizer report would show that an error path misused memory even though the run
        // still ended with 255.
        EXPECT_EQ(r.output.find("AddressSanitizer"), std::string::npos) << r.output;
        // The parser's diagnostics, shown for a source that does not parse, name no input but the source.
        EXPECT_EQ(r.output.find("input unused"), std::string::npos) << r.output;
        EXPECT_FALSE(mgtest::file_exists(dir + "/o.cpp"));
        EXPECT_EQ(read_file(dir + "/types.h"), "struct vec { int x; };\n");
    }
}

// An output of no known kind is said and skipped while the run writes the others; a run with only
// such outputs and no listing asked for has nothing to do and ends with 255, making no file.
TEST_F(MirrorgenBoot, OutputsOfNoKnownKindAreSaidAndNoneLeftFailsTheRun) {
    mgtest::write_file(dir + "/ok.cpp", "struct vec { int x; };\n");
    const std::string words =
        "--load mirrorgen --mirrorgen-input ok.cpp --mirrorgen-objects vec --mirrorgen-type "
        "print --mirrorgen-output ";
    // The prefix of the skip message is shared by the checks below; the name of the skipped output
    // is put in front of it.
    const char* const skipped = "' skipped: an output file ends in '.h' (it gets the header) or '.cpp'";

    // out.txt is the only output, and it is of no known kind, so the run has nothing to write.
    boot_run r = run_boot(dir, words + "out.txt");
    EXPECT_EQ(r.code, 255) << r.output;
    EXPECT_NE(r.output.find(std::string("Output file 'out.txt") + skipped), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("No output file ends in '.h' or '.cpp': nothing to write, aborted..."),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(mgtest::file_exists(dir + "/out.txt"));

    // The two known outputs are written and the .txt one between them is skipped; this run
    // succeeds.
    r = run_boot(dir, words + "a.cpp a.txt a.h");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find(std::string("Output file 'a.txt") + skipped), std::string::npos) << r.output;
    // The second search starts past the first "skipped", so only a.txt may be reported.
    EXPECT_EQ(r.output.find("skipped", r.output.find("skipped") + 1), std::string::npos) << r.output;
    // The source includes its header by the header's base name.
    EXPECT_NE(read_file(dir + "/a.cpp").find("#include \"a.h\""), std::string::npos);
    // The guard is built from the header's base name and the reflect type.
    EXPECT_NE(read_file(dir + "/a.h").find("#ifndef KM_MIRRORGEN_a_h_print_"), std::string::npos);
    EXPECT_FALSE(mgtest::file_exists(dir + "/a.txt"));
}

// The layout listing alone: "--mirrorgen-output /dev/null --mirrorgen-print-info" parses, says the
// output it skips, prints the listing and exits 0, leaving /dev/null alone. The listing does not
// stand in for the output option, which every run needs.
TEST_F(MirrorgenBoot, TheListingAloneExitsZeroAndTouchesNoOutput) {
    mgtest::write_file(dir + "/ok.cpp", "struct vec { int x; int y; char c; };\n");
    const std::string words =
        "--load mirrorgen --mirrorgen-input ok.cpp --mirrorgen-objects vec --mirrorgen-type "
        "print --mirrorgen-print-info";
    const char* const listing = "struct vec {\n  x;\n  y;\n  c;\n};\n";
    struct stat null_before = {};
    // The inode is saved so that the later check can show /dev/null was never replaced, for
    // example by renaming a file over it.
    ASSERT_EQ(stat("/dev/null", &null_before), 0);
    // No temporary beside /dev/null either.
    const auto dev_temporaries = [] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/dev"))
            count += entry.path().filename().string().rfind(".kmtmp-", 0) == 0 ? 1 : 0;
        return count;
    };
    const int temporaries_before = dev_temporaries();

    // Neither name ends in .h or .cpp, so each is skipped; the run exits 0 only because a listing
    // was asked for.
    for (const char* output : {"/dev/null", "listing.txt"}) {
        SCOPED_TRACE(output);
        const boot_run r = run_boot(dir, words + " --mirrorgen-output " + output);
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_NE(r.output.find(std::string("Output file '") + output + "' skipped"), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find(listing), std::string::npos) << r.output;
    }
    EXPECT_FALSE(mgtest::file_exists(dir + "/listing.txt"));
    struct stat null_after = {};
    ASSERT_EQ(stat("/dev/null", &null_after), 0);
    // /dev/null must still be a character device after the runs.
    EXPECT_TRUE(S_ISCHR(null_after.st_mode));
    EXPECT_EQ(null_after.st_ino, null_before.st_ino);
    EXPECT_EQ(dev_temporaries(), temporaries_before);

    // With no output option at all, the run fails before printing any listing.
    const boot_run r = run_boot(dir, words);
    EXPECT_EQ(r.code, 255) << r.output;
    EXPECT_NE(r.output.find("No output file specified"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(listing), std::string::npos) << r.output;
}

TEST_F(MirrorgenBoot, HelpListsTheOptions) {
    // Passes the required --mirrorgen-type along with --help; each option's name and its help text
    // must appear.
    const boot_run r = run_boot(dir, "--load mirrorgen --help --mirrorgen-type print");
    for (const char* text :
         {"mirrorgen-input", "Source file", "mirrorgen-output", "Output 'cpp' and/or '.h' file",
          "mirrorgen-objects", "Objects to perform reflection on", "mirrorgen-verbose", "Enable verbose mode",
          "mirrorgen-type", "Select reflect type", "mirrorgen-print-info",
          "Print information about extracted types"}) {
        EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    }
}

// The help comes before the failure of a required option that is missing, which still ends the run.
TEST_F(MirrorgenBoot, HelpComesBeforeTheMissingRequiredOption) {
    // Without --mirrorgen-type, the help must still print before the run fails on the missing
    // required option.
    const boot_run r = run_boot(dir, "--load mirrorgen --help");
    EXPECT_EQ(r.code, 255) << r.output;
    const size_t help = r.output.find("Select reflect type");
    const size_t failure = r.output.find("Required argument for '/mirrorgen-type' is missing, aborted");
    ASSERT_NE(help, std::string::npos) << r.output;
    ASSERT_NE(failure, std::string::npos) << r.output;
    // Comparing the two positions checks the order of the help and the failure in the combined
    // output.
    EXPECT_LT(help, failure) << r.output;
}

TEST(MirrorgenModule, FiniReturnsNoStateForAReloadOrShutDown) {
    // RTLD_NOW resolves every symbol at load, so a missing symbol makes dlopen fail here and
    // dlerror gives the reason.
    void* module = dlopen((bin_dir() + "/mirrorgen.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto fini = reinterpret_cast<u64 (*)(u8)>(dlsym(module, "km_fini"));
    ASSERT_NE(fini, nullptr);
    // km_fini returns 0 both when called with 1 and when called with 0.
    EXPECT_EQ(fini(1), 0u);
    EXPECT_EQ(fini(0), 0u);
    // The module binds no table but the core library's task table.
    EXPECT_NE(dlsym(module, "initialize_pointers_task"), nullptr);
    EXPECT_NE(dlsym(module, "km_init"), nullptr);
    // Left loaded: what its static initialisation allocated stays reachable.
}

} // namespace
