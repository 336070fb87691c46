// The generators and the driver called directly: golden texts, the generated code compiled with
// the fixtures and km_sys and run, and the inputs that must be refused.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>
#include <string>

#include "km_sys/format.h"
#include "km_sys/filesystem.h"
#include "tools/mirrorgen/tests/mirrorgen_test_util.h"

namespace {

using mgtest::compile_and_run;
using mgtest::fixture;
using mgtest::read_file;

struct run_result {
    i32 code;
    std::string error;
    std::string printed;
};

run_result execute(const std::string& input, std::vector<const char*> objects, const char* type,
                   std::vector<std::string> outputs, std::vector<const char*> compiler_args = {"-x", "c++"},
                   bool print_info = false) {
    std::vector<const char*> output_texts;
    for (const std::string& o : outputs)
        output_texts.push_back(o.c_str());
    mirrorgen_settings settings = {};
    settings.input = input.c_str();
    settings.type = type;
    settings.outputs = output_texts.data();
    settings.output_count = (u32)output_texts.size();
    settings.objects = objects.data();
    settings.object_count = (u32)objects.size();
    settings.compiler_args = compiler_args.data();
    settings.compiler_arg_count = (u32)compiler_args.size();
    settings.print_info = print_info;
    mirrorgen_error error;
    error.text[0] = 0;
    run_result r;
    {
        mgtest::print_capture capture;
        r.code = mirrorgen_execute(&settings, &error);
        r.printed = capture.text();
    }
    r.error = r.code == 0 ? std::string() : std::string(error.text);
    return r;
}

// Compares with the golden file, or rewrites it when MIRRORGEN_UPDATE_GOLDEN is set.
void expect_golden(const std::string& text, const std::string& name) {
    const std::string path = std::string(MIRRORGEN_TEST_DIR) + "/golden/" + name;
    if (std::getenv("MIRRORGEN_UPDATE_GOLDEN") != nullptr) mgtest::write_file(path, text);
    EXPECT_EQ(text, read_file(path)) << "golden file " << path;
}

// ---- print ------------------------------------------------------------------------------------

TEST(MirrorgenPrint, GoldenTextCompilesAndPrintsTheFixture) {
    const std::string dir = mgtest::make_temp_dir();
    const run_result r = execute(fixture("print_types.h"), {"*"}, "print",
                                 {dir + "/print_types.gen.cpp", dir + "/print_types.gen.h"});
    ASSERT_EQ(r.code, 0) << r.error;
    // The nested record and the two array fields have no printed form: their type kinds go to the
    // console as numbers.
    const std::string record = std::to_string((u32)CXType_Record);
    const std::string array = std::to_string((u32)CXType_ConstantArray);
    EXPECT_EQ(r.printed, record + "\n" + array + "\n" + array + "\n");
    const std::string header = read_file(dir + "/print_types.gen.h");
    const std::string source = read_file(dir + "/print_types.gen.cpp");
    expect_golden(header, "print_types.gen.h");
    expect_golden(source, "print_types.gen.cpp");

    const std::string output = compile_and_run(dir, dir + "/print_types.gen.cpp", "print_main.cpp",
                                               "-include " + fixture("reflect_prelude.h"));
    // Pointer values vary from run to run: compare them by shape.
    std::string normalized;
    for (size_t start = 0; start < output.size();) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size() - 1;
        std::string line = output.substr(start, end - start + 1);
        const size_t hex = line.find("= 0x");
        if (hex != std::string::npos && line.find("(\"") != std::string::npos) {
            const std::string digits = line.substr(hex + 4, 16);
            EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << line;
            line.replace(hex + 4, 16, "PTR");
        }
        normalized += line;
        start = end + 1;
    }
    const std::string expected = "{\n"
                                 "  flag = true\n"
                                 "  letter = -5\n"
                                 "  byte = 200\n"
                                 "  small = -300\n"
                                 "  usmall = 65000\n"
                                 "  number = -70000\n"
                                 "  unumber = 4000000000\n"
                                 "  wide = -5000000000\n"
                                 "  uwide = 9000000000\n"
                                 "  big = -42\n"
                                 "  ubig = 18000000000000000000\n"
                                 "  real = 1065353216\n"
                                 "  dreal = 4611686018427387904\n"
                                 "  name = 0xPTR (\"alpha\")\n"
                                 "  missing = 0x0\n"
                                 "  title = 0xPTR (\"beta\")\n"
                                 "},\n"
                                 "returned 345\n"
                                 "    {\n"
                                 "      x = 1\n"
                                 "      y = -2\n"
                                 "      c = 97\n"
                                 "    },\n"
                                 "    {\n"
                                 "      x = 3\n"
                                 "      y = 4\n"
                                 "      c = 98\n"
                                 "    },\n"
                                 "[{\n"
                                 "  x = 1\n"
                                 "  y = -2\n"
                                 "  c = 97\n"
                                 "},\n"
                                 "{\n"
                                 "  x = ] 39\n"
                                 "{\n"
                                 "  value = 16909060\n"
                                 "},\n"
                                 "{\n"
                                 "  id = 9\n"
                                 "   = 0\n"
                                 "},\n"
                                 "{\n"
                                 "},\n";
    EXPECT_EQ(normalized, expected);
}

TEST(MirrorgenPrint, EmptyModelAndRecordEdgeCases) {
    small_string header, source;
    small_string_init_cstr(&header, "H");
    small_string_init_cstr(&source, "S");
    mirrorgen_error error;
    EXPECT_TRUE(mirrorgen_generate_print(&header, &source, nullptr, 0, nullptr, 0, &error));
    EXPECT_STREQ(small_string_cstr(&header), "H");
    EXPECT_STREQ(small_string_cstr(&source), "S");

    mgtest::parsed p(fixture("print_types.h"), {"vec", "empty_record", "word"});
    ASSERT_EQ(p.model.records.count, 3u);
    {
        mgtest::print_capture capture;
        ASSERT_TRUE(mirrorgen_generate_print(&header, &source, p.model.records.data, p.model.records.count,
                                             nullptr, 0, &error));
        EXPECT_EQ(capture.text(),
                  std::to_string((u32)CXType_ConstantArray) + "\n"); // the array field of word
    }
    const std::string h = small_string_cstr(&header);
    const std::string s = small_string_cstr(&source);
    EXPECT_NE(h.find("// geo::detail::vec\nnamespace geo { namespace detail { struct vec; } }\n"),
              std::string::npos);
    EXPECT_NE(h.find("reflect_isnprintf_vec( char* buf, sys_u64 buf_size, const geo::detail::vec* obj,"),
              std::string::npos);
    EXPECT_NE(h.find("// empty_record\nstruct empty_record;\n"), std::string::npos);
    EXPECT_NE(h.find("// word\nunion word;\n"), std::string::npos);
    // The source comment carries the bare name; a field at bit 32 is read at raw + 4.
    EXPECT_NE(s.find("// vec\nsys_u64\nreflect_printf_vec( const geo::detail::vec* obj"), std::string::npos);
    EXPECT_NE(s.find("*reinterpret_cast<const sys_i32*>( raw + 4 ) );"), std::string::npos);
    EXPECT_NE(s.find("*reinterpret_cast<const sys_i8*>( raw + 8 ) );"), std::string::npos);
    EXPECT_NE(s.find("    raw += 12;\n  }\n  return offset;\n}\n\n\n\n"), std::string::npos);
    // A record without fields: the opening piece directly followed by the closing piece.
    EXPECT_NE(
        s.find(
            "static_cast<sys_i32>( indent ), \"\" );\n    offset += sys_snprintf( buf + offset, buf_size - "
            "offset,\n      \"%-*s},\\n\",\n      static_cast<sys_i32>( indent ), \"\" );\n    raw += 1;"),
        std::string::npos);
    small_string_destroy(&header);
    small_string_destroy(&source);
}

// ---- ecs --------------------------------------------------------------------------------------

TEST(MirrorgenEcs, GoldenTextCompilesRegistersAndRunsThePasses) {
    const std::string dir = mgtest::make_temp_dir();
    const run_result r = execute(fixture("ecs_passes.h"), {"*KM_ECS_PASS_"}, "ecs",
                                 {dir + "/ecs_passes.gen.cpp", dir + "/ecs_passes.gen.h"});
    ASSERT_EQ(r.code, 0) << r.error;
    const std::string header = read_file(dir + "/ecs_passes.gen.h");
    const std::string source = read_file(dir + "/ecs_passes.gen.cpp");
    expect_golden(header, "ecs_passes.gen.h");
    expect_golden(source, "ecs_passes.gen.cpp");

    const std::string output =
        compile_and_run(dir, dir + "/ecs_passes.gen.cpp", "ecs_main.cpp", "-I" + fixture("stub"));
    const std::string expected = "resource motion data\n"
                                 "pass EP_UPDATE system motion tag UNIT\n"
                                 "  uses transforms_array input\n"
                                 "  uses velocities_per_transforms input\n"
                                 "  uses result output\n"
                                 "  uses motion input\n"
                                 "  after AFTER_SYSTEM \"physics\"\n"
                                 "  after BEFORE_ALL \"\"\n"
                                 "pass EP_RENDER system motion tag DRAW\n"
                                 "  after AFTER_TAG \"UNIT\"\n"
                                 "  after AFTER_ALL \"\"\n"
                                 "resource custom data\n"
                                 "pass EP_UPDATE system custom tag BODY\n"
                                 "  uses mix_array output\n"
                                 "  uses ticks input\n"
                                 "  after DEFAULT \"\"\n"
                                 "update x 1 dx 0.5\n"
                                 "update x 3 dx 2.5\n"
                                 "ran UNIT: true\n"
                                 "render\n"
                                 "ran DRAW: true\n"
                                 "physics tick 0\n"
                                 "physics tick 1\n"
                                 "ran BODY: true\n"
                                 "motion steps 2 result 5 mix 10 20\n";
    EXPECT_EQ(output, expected);
}

TEST(MirrorgenEcs, EmptyModelGetsThePrologueOnly) {
    small_string header, source;
    small_string_init(&header);
    small_string_init(&source);
    mirrorgen_error error;
    EXPECT_TRUE(mirrorgen_generate_ecs(&header, &source, nullptr, 0, nullptr, 0, &error));
    EXPECT_STREQ(small_string_cstr(&header),
                 "#ifdef ENTITY_PROJECT\n#include <entity/entity.h>\n#else\n#include "
                 "<entity/entity.gen.h>\n#endif\n\n");
    EXPECT_STREQ(small_string_cstr(&source), "\n\n");
    small_string_destroy(&header);
    small_string_destroy(&source);
}

// A declaration met twice (ahead of its definition, or a prototype and its definition) is in the
// model twice; the generated code holds it once, or it would not compile.
TEST(MirrorgenGenerate, RepeatedDeclarationsAreGeneratedOnce) {
    const std::string dir = mgtest::make_temp_dir();
    mgtest::write_file(dir + "/records.h", "struct vec;\nstruct vec { int x; };\nstruct vec;\n");
    run_result r = execute(dir + "/records.h", {"vec"}, "print", {dir + "/r.cpp", dir + "/r.h"});
    ASSERT_EQ(r.code, 0) << r.error;
    const std::string source = read_file(dir + "/r.cpp");
    EXPECT_EQ(source.find("reflect_isnprintf_vec( char*"), source.rfind("reflect_isnprintf_vec( char*"));
    EXPECT_NE(source.find("\"%-*sx = %i\\n\""), std::string::npos) << source;

    mgtest::write_file(
        dir + "/passes.h",
        "typedef bool sys_bool;\nstruct body { int a; };\n"
        "sys_bool KM_ECS_PASS_s_EP_U_TAG_t_EPDT_EXECUTE_DEFAULT(body* b);\n"
        "sys_bool KM_ECS_PASS_s_EP_U_TAG_t_EPDT_EXECUTE_DEFAULT(body* b) { return b != 0; }\n");
    r = execute(dir + "/passes.h", {"*KM_"}, "ecs", {dir + "/p.cpp"});
    ASSERT_EQ(r.code, 0) << r.error;
    const std::string passes = read_file(dir + "/p.cpp");
    EXPECT_NE(passes.find("entity_pass_s_EP_U_t_unpack_0("), std::string::npos);
    EXPECT_EQ(passes.find("unpack_1"), std::string::npos) << passes;
}

// A definition met twice (again under a typedef or a variable that it introduces) is two
// entries, each with its fields once; the functions are written once.
TEST(MirrorgenGenerate, DefinitionMetTwiceKeepsItsFieldsOnce) {
    const std::string dir = mgtest::make_temp_dir();
    mgtest::write_file(dir + "/twice.h", "typedef struct vec { int x; char c; } vec_t;\n"
                                         "struct pair { short a; } pair_value;\n");
    const run_result r = execute(dir + "/twice.h", {"vec", "pair"}, "print", {dir + "/t.cpp", dir + "/t.h"},
                                 {"-x", "c++"}, true);
    ASSERT_EQ(r.code, 0) << r.error;
    const std::string vec_listing =
        "// Size: 8 byte(s), Alignment waste: 3 byte(s)\nstruct vec {\n  x;\n  c;\n};\n\n";
    const std::string pair_listing =
        "// Size: 2 byte(s), Alignment waste: 0 byte(s)\nstruct pair {\n  a;\n};\n\n";
    EXPECT_EQ(r.printed, vec_listing + vec_listing + pair_listing + pair_listing);
    const std::string source = read_file(dir + "/t.cpp");
    for (const char* once : {"reflect_isnprintf_vec( char*", "\"%-*sx = %i\\n\"",
                             "reflect_isnprintf_pair( char*", "\"%-*sa = %hi\\n\""}) {
        EXPECT_NE(source.find(once), std::string::npos) << once;
        EXPECT_EQ(source.find(once), source.rfind(once)) << once;
    }
}

// Appends one piece to a text and expects what the formatter writes for it.
template <class... Args> void expect_formatter_text(const char* format, Args... args) {
    SCOPED_TRACE(format);
    char expected[4096];
    const u64 n = sys_snprintf(expected, sizeof(expected), format, args...);
    small_string out;
    small_string_init_cstr(&out, "before|");
    mirrorgen_error error;
    ASSERT_TRUE(mirrorgen_appendf(&out, &error, format, args...)) << error.text;
    EXPECT_EQ(std::string(small_string_cstr(&out)), "before|" + std::string(expected, n));
    small_string_destroy(&out);
}

// Pieces are filled without the formatter where that gives the same text; every conversion and
// every length limit must come out exactly as the formatter writes it.
TEST(MirrorgenGenerate, PiecesMatchTheFormatter) {
    const std::string long_name(300, 'n');
    expect_formatter_text("// %s\n%%-*s%s = %%%s%s\n raw + %lu );\n", "a::b::C", "x", "h", "i", (u64)4);
    expect_formatter_text("namespace %.*s { %s", 3, "geo::detail::vec", "");
    expect_formatter_text("%.*s = %s[%lu];", 10, "transforms_array", "t", (u64)18446744073709551615ull);
    expect_formatter_text("%.*s = %s %lu", 7, "ab", "", (u64)0);
    expect_formatter_text("    ++%1$s_index; %1$s %2$s", "mix_array", "x"); // positional: the formatter's own
    expect_formatter_text("no conversion at all");
    expect_formatter_text("%s ends in a percent %%", long_name.c_str());
    // A piece of 4094 characters fits; one more is refused and nothing is appended.
    for (const u64 length : {4094ull, 4095ull, 5000ull}) {
        const std::string text(length - 2, 't');
        small_string out;
        small_string_init(&out);
        mirrorgen_error error;
        const bool ok = mirrorgen_appendf(&out, &error, "<%s>", text.c_str());
        EXPECT_EQ(ok, length <= 4094) << length;
        EXPECT_EQ(small_string_size(&out), ok ? length : 0u);
        if (!ok) {
            EXPECT_NE(std::string(error.text).find("Generated text too long (a piece beginning \"<ttt"),
                      std::string::npos);
        }
        small_string_destroy(&out);
    }
}

// The outputs are not limited in number.
TEST(MirrorgenDriver, ManyOutputsAreAllWritten) {
    const std::string dir = mgtest::make_temp_dir();
    mgtest::write_file(dir + "/in.h", "struct vec { int x; };\n");
    std::vector<std::string> outputs;
    for (int i = 0; i < 70; ++i)
        outputs.push_back(dir + "/out" + std::to_string(i) + (i % 2 == 0 ? ".cpp" : ".h"));
    const run_result r = execute(dir + "/in.h", {"vec"}, "print", outputs);
    ASSERT_EQ(r.code, 0) << r.error;
    const std::string source = read_file(dir + "/out0.cpp");
    const std::string header = read_file(dir + "/out1.h");
    EXPECT_NE(source.find("#include \"out0.h\""), std::string::npos);
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(read_file(outputs[i]), i % 2 == 0 ? source : header) << outputs[i];
}

// Outputs that exist already are replaced whole, whatever they held: a longer file loses its tail,
// a shorter one grows, one of the same length gets every byte.
TEST(MirrorgenDriver, OutputsThatExistAreReplacedWhole) {
    const std::string dir = mgtest::make_temp_dir();
    const std::string header = read_file(std::string(MIRRORGEN_TEST_DIR) + "/golden/print_types.gen.h");
    const std::string source = read_file(std::string(MIRRORGEN_TEST_DIR) + "/golden/print_types.gen.cpp");
    ASSERT_GT(header.size(), 100u);
    ASSERT_GT(source.size(), 100u);
    const std::string cpp = dir + "/print_types.gen.cpp";
    const std::string h = dir + "/print_types.gen.h";
    const struct {
        std::string old_source;
        std::string old_header;
    } cases[] = {
        {source + "// a stale tail\n", header + header},
        {source.substr(0, 10), ""},
        {std::string(source.size(), '#'), std::string(header.size(), '#')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old_source.size());
        mgtest::write_file(cpp, c.old_source);
        mgtest::write_file(h, c.old_header);
        const run_result r = execute(fixture("print_types.h"), {"*"}, "print", {cpp, h});
        ASSERT_EQ(r.code, 0) << r.error;
        EXPECT_EQ(read_file(cpp), source);
        EXPECT_EQ(read_file(h), header);
    }
}

// A bit-field is read from the byte that holds its first bit; near the end of its record the read
// is narrowed so that it stays inside the record.
TEST(MirrorgenGenerate, BitFieldReadsStayInsideTheRecord) {
    const std::string dir = mgtest::make_temp_dir();
    mgtest::write_file(dir + "/bits.h", "struct bits { char a; int b : 3; };\n");
    const run_result r = execute(dir + "/bits.h", {"bits"}, "print", {dir + "/b.cpp"});
    ASSERT_EQ(r.code, 0) << r.error;
    const std::string source = read_file(dir + "/b.cpp");
    EXPECT_NE(source.find("\"%-*sb = %hi\\n\",\n      static_cast<sys_i32>( indent + 2 ), \"\", "
                          "*reinterpret_cast<const sys_i16*>( raw + 1 ) );"),
              std::string::npos)
        << source;
    EXPECT_NE(source.find("raw += 4;"), std::string::npos);
}

// ---- refused input -------------------------------------------------------------------------

struct refusal {
    const char* source;
    const char* objects;
    const char* type;
    const char* message;
};

TEST(MirrorgenRefuse, BadInputGetsAClearErrorAndWritesNothing) {
    const char* passes_prelude =
        "typedef bool sys_bool;\nstruct transform { float x; };\ntypedef const transform ctransform;\n"
        "namespace ns { struct inner { int a; }; }\n";
    const refusal cases[] = {
        {"sys_bool KM_ECS_PASS_motion_UPDATE_TAG_UNIT_EPDT_EXECUTE_DEFAULT(transform* t);", "*KM_", "ecs",
         "Malformed pass function name 'KM_ECS_PASS_motion_UPDATE_TAG_UNIT_EPDT_EXECUTE_DEFAULT': it holds "
         "no \"_EP_\""},
        {"sys_bool KM_ECS_PASS_motion_EP_UPDATE_UNIT_EPDT_EXECUTE_DEFAULT(transform* t);", "*KM_", "ecs",
         "holds no \"_TAG_\""},
        {"sys_bool KM_ECS_PASS_motion_EP_UPDATE_TAG_UNIT(transform* t);", "*KM_", "ecs", "holds no \"EPDT\""},
        {"sys_bool KM_m_EP_U_TAG_t_EPDT_EXECUTE_DEFAULT(transform* t);", "*KM_", "ecs",
         "prefix of 12 characters"},
        {"sys_bool KM_ECS_PASS_motion_EP_UPDATE_TAG_EPDT_EXECUTE_DEFAULT(transform* t);", "*KM_", "ecs",
         "directly followed by \"EPDT\""},
        {"sys_bool KM_ECS_PASS_motion_EP_UPDATE_TAG_UNIT_EPDT_EXECUTE_WHENEVER(transform* t);", "*KM_", "ecs",
         "no dependency kind"},
        {"sys_bool KM_ECS_PASS_motion_EP_UPDATE_TAG_UNIT_EPDT_EXECUTE_DEFAULT(ns::inner* k);", "*KM_", "ecs",
         "Cannot name the type behind parameter 'k'"},
        {"sys_bool KM_ECS_PASS_motion_EP_UPDATE_TAG_UNIT_EPDT_EXECUTE_DEFAULT(ctransform* h);", "*KM_", "ecs",
         "a typedef of a qualified record"},
        {"sys_bool KM_ECS_PASS_motion_EP_UPDATE_TAG_UNIT_EPDT_EXECUTE_DEFAULT(int count);", "*KM_", "ecs",
         "Parameter 'count' of pass function 'KM_ECS_PASS_motion_EP_UPDATE_TAG_UNIT_EPDT_EXECUTE_DEFAULT' is "
         "not a "
         "pointer"},
        {"sys_bool KM_ECS_PASS_motion_EP_UPDATE_TAG_UNIT_EPDT_EXECUTE_DEFAULT(transform* speeds_per_bodies);",
         "*KM_", "ecs", "refers to 'bodies_array', which is not one of its parameters"},
        {"sys_bool KM_ECS_PASS_motion_EP_UPDATE_TAG_UNIT_EPDT_EXECUTE_DEFAULT(transform*);", "*KM_", "ecs",
         "Parameter 0 of pass function"},
        {"typedef unsigned long long counter_t;\n"
         "sys_bool KM_ECS_PASS_motion_EP_UPDATE_TAG_UNIT_EPDT_EXECUTE_DEFAULT(counter_t* ticks);",
         "*KM_", "ecs", "uses the type 'counter_t', which the parsed source declares"},
        {"template <class T> struct box { T v; };\n"
         "sys_bool KM_ECS_PASS_motion_EP_UPDATE_TAG_UNIT_EPDT_EXECUTE_DEFAULT(box<int>* b);",
         "*KM_", "ecs", "('box<int> *'): not a record"},
        {"template <class T> struct box { T v; };\ntypedef box<int> int_box;\n"
         "sys_bool KM_ECS_PASS_motion_EP_UPDATE_TAG_UNIT_EPDT_EXECUTE_DEFAULT(int_box* b);",
         "*KM_", "ecs", "('box<int>'): a qualified, anonymous or template record"},
        {"struct outer { struct { int a; } anonymous; };", "*", "print", "is anonymous"},
        {"template <class T> struct box { T v; };\ntemplate <> struct box<int> { int w; };", "box", "print",
         "Record 'box<int>' is a template specialization"},
        {"struct a_name_far_too_long_for_one_generated_piece_"
         "012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678"
         "9"
         "012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678"
         "9"
         "012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678"
         "9"
         " { int x; };",
         "*", "print", "Generated text too long"},
        {"struct outer { struct inner { int a; }; };", "inner", "print", "declared inside 'outer'"},
        {"struct vec { int x; };", "vector", "print", "matches the object name 'vector'"},
        {"struct vec { int x; };", "*vector", "print", "matches the object name '*vector'"},
        {"struct vec { int x; } broken", "vec", "print", "does not parse"},
        {"struct vec { int x; };", "vec", "Print", "Invalid type"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string dir = mgtest::make_temp_dir();
        const std::string input = dir + "/input.h";
        mgtest::write_file(input, std::string(passes_prelude) + c.source + "\n");
        const run_result r = execute(input, {c.objects}, c.type, {dir + "/out.cpp", dir + "/out.h"});
        EXPECT_EQ(r.code, -1);
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
        EXPECT_FALSE(mgtest::file_exists(dir + "/out.cpp"));
        EXPECT_FALSE(mgtest::file_exists(dir + "/out.h"));
    }
}

// Every variable of an unpack function needs a name of its own; a pass whose names meet there
// would not compile, or would silently pass one element in place of another resource.
TEST(MirrorgenRefuse, UnpackNamesThatMeetAreRefused) {
    const char* const kName = "KM_ECS_PASS_motion_EP_UPDATE_TAG_UNIT_EPDT_EXECUTE_DEFAULT";
    const struct {
        const char* parameters;
        const char* message;
    } cases[] = {
        {"const pos* p_array, const pos* p",
         "Pass function '%s' names two variables of its unpack function 'p': the element of parameter "
         "'p_array' and the resource of parameter 'p'"},
        {"const pos* p_array, const pos* masses_per_p, const pos* masses",
         "Pass function '%s' names two variables of its unpack function 'masses': the element of parameter "
         "'masses_per_p' and the resource of parameter 'masses'"},
        {"const pos* p_array, const pos* p_array_count",
         "Pass function '%s' names two variables of its unpack function 'p_array_count': the count variable "
         "of parameter 'p_array' and the resource of parameter 'p_array_count'"},
        {"const pos* p_array, pos** out_p_array_index",
         "Pass function '%s' names two variables of its unpack function 'p_array_index': the index variable "
         "of parameter 'p_array' and the resource of parameter 'out_p_array_index'"},
        {"pos** out_acc, const pos* acc",
         "Pass function '%s' names two variables of its unpack function 'acc': the resource of parameter "
         "'out_acc' and the resource of parameter 'acc'"},
        {"const pos* p_array, const pos* q_array, const pos* v_per_p, const pos* v_per_q",
         "Pass function '%s' names two variables of its unpack function 'v': the element of parameter "
         "'v_per_p' and the element of parameter 'v_per_q'"},
        {"pos** out_count",
         "Pass function '%s' names two variables of its unpack function 'count': the unpack function's own "
         "variable and the resource of parameter 'out_count'"},
        {"const pos* i_array",
         "Pass function '%s' names two variables of its unpack function 'i': the unpack function's own "
         "variable and the element of parameter 'i_array'"},
        {"const pos* epd",
         "Pass function '%s' names two variables of its unpack function 'epd': the unpack function's own "
         "variable and the resource of parameter 'epd'"},
        {"pos** out_class", "Parameter 'out_class' of pass function '%s' gives the resource name 'class', "
                            "which is a C++ keyword"},
        {"const pos* p_array, const pos* int_per_p",
         "Parameter 'int_per_p' of pass function '%s' gives the element name 'int', which is a C++ keyword"},
        {"pos** out_2d",
         "Parameter 'out_2d' of pass function '%s' gives the resource name '2d', which begins with a digit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        const std::string dir = mgtest::make_temp_dir();
        const std::string input = dir + "/input.h";
        mgtest::write_file(input, "typedef bool sys_bool;\nstruct pos { float x; };\nsys_bool " +
                                      std::string(kName) + "(" + c.parameters + ");\n");
        const run_result r = execute(input, {"*KM_"}, "ecs", {dir + "/out.cpp", dir + "/out.h"});
        EXPECT_EQ(r.code, -1);
        std::string message = c.message;
        message.replace(message.find("%s"), 2, kName);
        EXPECT_EQ(r.error, message);
        EXPECT_FALSE(mgtest::file_exists(dir + "/out.cpp"));
        EXPECT_FALSE(mgtest::file_exists(dir + "/out.h"));
    }
}

// Names that come close but do not meet (a resource that begins like an element, a count or an
// index variable, a keyword with more around it) give an unpack function that compiles cleanly,
// without a variable hiding another.
TEST(MirrorgenEcs, NamesThatComeCloseStillCompile) {
    const std::string dir = mgtest::make_temp_dir();
    mgtest::write_file(
        dir + "/passes.h",
        "#include \"stub/entity/entity.gen.h\"\nstruct pos { float x; };\n"
        "sys_bool KM_ECS_PASS_motion_EP_UPDATE_TAG_UNIT_EPDT_EXECUTE_DEFAULT(const pos* p_array, "
        "const pos* ps, const pos* masses_per_p, pos** out_p_counts, const pos* p_indexes, "
        "const pos* inputs_array, pos** out_class_a, const pos* counted, const pos* x2d);\n");
    const std::string include = "-I" + fixture("");
    const run_result r =
        execute(dir + "/passes.h", {"*KM_"}, "ecs", {dir + "/passes.gen.cpp", dir + "/passes.gen.h"},
                {"-x", "c++", include.c_str()});
    ASSERT_EQ(r.code, 0) << r.error;
    std::string output;
    const std::string command = "c++ -std=c++20 -fsyntax-only -Wall -Wshadow -Werror -I" + dir + " -I" +
                                fixture("stub") + " " + dir + "/passes.gen.cpp";
    EXPECT_EQ(mgtest::run(command, &output), 0) << command << "\n" << output;
}

TEST(MirrorgenRefuse, MissingInputAndUnwritableOutput) {
    const std::string dir = mgtest::make_temp_dir();
    run_result r = execute(dir + "/missing.h", {"*"}, "print", {dir + "/out.cpp"});
    EXPECT_EQ(r.code, -1);
    EXPECT_NE(r.error.find("Input file '" + dir + "/missing.h' does not exist"), std::string::npos)
        << r.error;

    mgtest::write_file(dir + "/in.h", "struct vec { int x; };\n");
    mgtest::write_file(dir + "/file", "");
    r = execute(dir + "/in.h", {"vec"}, "print", {dir + "/file/out.cpp"});
    EXPECT_EQ(r.code, -1);
    EXPECT_NE(r.error.find("Couldn't open output file"), std::string::npos) << r.error;

    mirrorgen_settings settings = {};
    mirrorgen_error error;
    settings.type = "print";
    EXPECT_EQ(mirrorgen_execute(&settings, &error), -1);
    EXPECT_STREQ(error.text, "No input file specified");
}

// An output whose new file cannot be made is named with the system's reason: the path's own, or that
// of a folder on it that could not be made (not the missing folder the file's creation then met).
TEST(MirrorgenRefuse, AnOutputThatCannotBeMadeSaysWhy) {
    const std::string dir = mgtest::make_temp_dir();
    mgtest::write_file(dir + "/in.h", "struct vec { int x; };\n");
    mgtest::write_file(dir + "/file", "");
    ASSERT_EQ(symlink("loop", (dir + "/loop").c_str()), 0);
    const struct {
        const char* output;
        const char* reason;
    } cases[] = {
        {"/file/out.cpp", "Not a directory"},
        {"/file/sub/out.h", "Not a directory"},
        {"/loop/out.cpp", "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const run_result r = execute(dir + "/in.h", {"vec"}, "print", {dir + "/ok.h", dir + c.output});
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.error, "Couldn't open output file '" + dir + c.output + "' for writing: " + c.reason);
    }
    // . .. in.h file loop: the output that could be made is not left either.
    EXPECT_EQ(filesystem_list_directory_files(dir.c_str(), nullptr, false, nullptr, nullptr, 0), 5u);

    // Another user may pass through the folders but write in none of them.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/locked").c_str(), 0755), 0);
    const int code = testkit::as_user(65534, [&] {
        bool held = true;
        for (const char* output : {"/locked/out.cpp", "/locked/new/deeper/out.h"}) {
            const run_result r = execute(dir + "/in.h", {"vec"}, "print", {dir + output});
            const std::string said = std::string("Couldn't open output file '") + dir + output +
                                     "' for writing: Permission denied";
            if (r.code != -1 || r.error != said) {
                std::fprintf(stderr, "%s: %s\n", output, r.error.c_str());
                held = false;
            }
        }
        return held;
    });
    if (code == 77) GTEST_SKIP() << "the test cannot take another user's ids here";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(mgtest::file_exists(dir + "/locked/new"));
}

// A run that fails on a later output leaves the earlier ones, which it could write, as they were:
// all outputs are replaced, or none.
TEST(MirrorgenRefuse, AFailedRunLeavesEveryExistingOutputAsItWas) {
    const std::string dir = mgtest::make_temp_dir();
    mgtest::write_file(dir + "/in.h", "struct vec { int x; };\n");
    mgtest::write_file(dir + "/file", "");
    const std::string old_source(100000, 'x');
    mgtest::write_file(dir + "/o3/a.cpp", old_source);
    mgtest::write_file(dir + "/o3/a.h", "old header");
    const run_result r =
        execute(dir + "/in.h", {"vec"}, "print", {dir + "/o3/a.cpp", dir + "/o3/a.h", dir + "/file/b.h"});
    EXPECT_EQ(r.code, -1);
    EXPECT_NE(r.error.find("Couldn't open output file '" + dir + "/file/b.h'"), std::string::npos) << r.error;
    EXPECT_EQ(read_file(dir + "/o3/a.cpp"), old_source);
    EXPECT_EQ(read_file(dir + "/o3/a.h"), "old header");
    // Nothing of the failed run is left beside them: . .. a.cpp a.h.
    EXPECT_EQ(filesystem_list_directory_files((dir + "/o3").c_str(), nullptr, false, nullptr, nullptr, 0),
              4u);
}

// Outputs are replaced only once every one of them is written and synced: a second output that
// cannot be written (a folder holds its name; the process may not write a file that long) leaves
// the first as it was, so an old source never meets a header of another run.
TEST(MirrorgenRefuse, ALaterOutputThatCannotBeWrittenLeavesTheEarlierAsItWas) {
    const std::string dir = mgtest::make_temp_dir();
    mgtest::write_file(dir + "/in.h", "struct vec { int x; };\n");
    ASSERT_EQ(execute(dir + "/in.h", {"vec"}, "print", {dir + "/new/out.cpp", dir + "/new/out.h"}).code, 0);
    const u64 header_size = read_file(dir + "/new/out.h").size();
    const u64 source_size = read_file(dir + "/new/out.cpp").size();
    ASSERT_LT(header_size, source_size);
    // Nothing of the failed run is left beside them: . .. out.h out.cpp.
    const auto expect_kept = [&](const std::string& folder) {
        EXPECT_EQ(read_file(folder + "/out.h"), "old header");
        EXPECT_EQ(filesystem_list_directory_files(folder.c_str(), nullptr, false, nullptr, nullptr, 0), 4u);
    };

    mgtest::write_file(dir + "/folder/out.h", "old header");
    mgtest::write_file(dir + "/folder/out.cpp/keep", "keep");
    const run_result r =
        execute(dir + "/in.h", {"vec"}, "print", {dir + "/folder/out.h", dir + "/folder/out.cpp"});
    EXPECT_EQ(r.code, -1);
    EXPECT_NE(r.error.find("Couldn't write output file '" + dir + "/folder/out.cpp'"), std::string::npos)
        << r.error;
    expect_kept(dir + "/folder");
    EXPECT_EQ(read_file(dir + "/folder/out.cpp/keep"), "keep");

    mgtest::write_file(dir + "/limit/out.h", "old header");
    mgtest::write_file(dir + "/limit/out.cpp", "old source");
    EXPECT_TRUE(testkit::in_limited_child(RLIMIT_FSIZE, (header_size + source_size) / 2, [&] {
        const run_result limited =
            execute(dir + "/in.h", {"vec"}, "print", {dir + "/limit/out.h", dir + "/limit/out.cpp"});
        return limited.code == -1 &&
               limited.error.find("Couldn't write output file '" + dir + "/limit/out.cpp'") !=
                   std::string::npos &&
               limited.error.find("File too large") != std::string::npos;
    }));
    expect_kept(dir + "/limit");
    EXPECT_EQ(read_file(dir + "/limit/out.cpp"), "old source");

    // A text too long to be gathered is written at once: that write's failure says why too.
    std::string many;
    for (int i = 0; i < 1500; ++i)
        many += "struct vec" + std::to_string(i) + " { int x; float y; };\n";
    mgtest::write_file(dir + "/many.h", many);
    mgtest::write_file(dir + "/large/out.cpp", "old source");
    EXPECT_TRUE(testkit::in_limited_child(RLIMIT_FSIZE, 4096, [&] {
        const run_result limited = execute(dir + "/many.h", {"*vec"}, "print", {dir + "/large/out.cpp"});
        return limited.code == -1 &&
               limited.error.find("Couldn't write output file '" + dir + "/large/out.cpp': File too large") !=
                   std::string::npos;
    }));
    EXPECT_EQ(read_file(dir + "/large/out.cpp"), "old source");
}

// ---- driver helpers -------------------------------------------------------------------------

TEST(MirrorgenDriver, HeaderPathBaseNameAndGuard) {
    const struct {
        const char* output;
        const char* type;
        const char* path;
        const char* base;
        const char* guard;
    } cases[] = {
        {"gen/foo.gen.cpp", "print", "gen/foo.gen.h", "foo.gen.h", "KM_MIRRORGEN_foo_gen_h_print_"},
        {"src.cpp/m.cpp.cpp", "print", "src.h/m.h.h", "m.h.h", "KM_MIRRORGEN_m_h_h_print_"},
        {"x.y.cpp", "print", "x.y.h", "x.y.h", "KM_MIRRORGEN_x_y_h_print_"},
        {"my-file.cpp", "print", "my-file.h", "my-file.h", "KM_MIRRORGEN_my-file_h_print_"},
        {"gen/b.h", "ecs", "gen/b.h", "b.h", "KM_MIRRORGEN_b_h_ecs_"},
    };
    for (const auto& c : cases) {
        small_string path, guard;
        mirrorgen_header_path(c.output, &path);
        EXPECT_STREQ(small_string_cstr(&path), c.path);
        const char* base = mirrorgen_base_name(small_string_cstr(&path));
        EXPECT_STREQ(base, c.base);
        mirrorgen_guard(base, c.type, &guard);
        EXPECT_STREQ(small_string_cstr(&guard), c.guard);
        small_string_destroy(&path);
        small_string_destroy(&guard);
    }
}

TEST(MirrorgenDriver, ArgumentList) {
    std::vector<const char*> extra = {"-fPIC", "-fPIC", "-Iinclude", "-fPIC"};
    for (int i = 0; i < 130; ++i)
        extra.push_back("-DX");
    mirrorgen_settings settings = {};
    settings.input = "in.h";
    settings.type = "ecs";
    settings.compiler_args = extra.data();
    settings.compiler_arg_count = 3; // the first three words only
    small_string define;
    small_vector<const char*, 128> list;
    small_vector_init(&list);
    mirrorgen_build_arguments(&settings, &define, &list);
    std::vector<std::string> got(small_vector_data(&list),
                                 small_vector_data(&list) + small_vector_size(&list));
    // No program name: libclang would take it for an input file.
    EXPECT_EQ(got, (std::vector<std::string>{"-std=c++1z", "-Wno-unused-macros",
                                             "-Wno-unused-command-line-argument", "-Wno-missing-prototypes",
                                             "-DKM_REFLECT_ecs", "-Iinclude", "in.h"}));
    small_vector_destroy(&list);
    small_string_destroy(&define);

    // More than 128 entries spill to the heap and all reach libclang.
    settings.compiler_arg_count = (u32)extra.size();
    small_vector_init(&list);
    mirrorgen_build_arguments(&settings, &define, &list);
    EXPECT_EQ(small_vector_size(&list), 5u + 1u + 130u + 1u);
    EXPECT_STREQ(small_vector_data(&list)[small_vector_size(&list) - 1], "in.h");
    small_vector_destroy(&list);
    small_string_destroy(&define);
}

TEST(MirrorgenDriver, OutputsBySuffixAndPrintInfo) {
    const std::string dir = mgtest::make_temp_dir();
    mgtest::write_file(dir + "/in.h", "struct vec { int x; int y; char c; };\n");
    const run_result r =
        execute(dir + "/in.h", {"vec"}, "print", {dir + "/m.h", dir + "/m.cpp", dir + "/m.hpp", dir + "/M.H"},
                {"-x", "c++"}, true);
    ASSERT_EQ(r.code, 0) << r.error;
    EXPECT_TRUE(mgtest::file_exists(dir + "/m.h"));
    EXPECT_TRUE(mgtest::file_exists(dir + "/m.cpp"));
    EXPECT_FALSE(mgtest::file_exists(dir + "/m.hpp"));
    EXPECT_FALSE(mgtest::file_exists(dir + "/M.H"));
    const std::string header = read_file(dir + "/m.h");
    EXPECT_EQ(header.rfind("// Generated file, DO NOT EDIT\n#ifndef KM_MIRRORGEN_m_h_print_\n#define "
                           "KM_MIRRORGEN_m_h_print_\n\n// vec\n",
                           0),
              0u);
    EXPECT_EQ(header.substr(header.size() - 9), "\n\n#endif\n");
    EXPECT_EQ(
        read_file(dir + "/m.cpp").rfind("// Generated file, DO NOT EDIT\n#include \"m.h\"\n\n// vec\n", 0),
        0u);
    // Each output of no known kind is said, before the run parses anything.
    EXPECT_EQ(r.printed,
              "Output file '" + dir +
                  "/m.hpp' skipped: an output file ends in '.h' (it gets the header) or '.cpp' (it "
                  "gets the source)\n"
                  "Output file '" +
                  dir +
                  "/M.H' skipped: an output file ends in '.h' (it gets the header) or '.cpp' (it "
                  "gets the source)\n"
                  "// Size: 12 byte(s), Alignment waste: 3 byte(s)\nstruct vec {\n  x;\n  y;\n  "
                  "c;\n};\n\n");
}

// A run asked for the layout listing needs no output of a known kind: with only outputs of no known
// kind (/dev/null among them, the usual way to ask for the listing alone) it parses, says each
// output it skips, prints the listing and touches no output. It still fails as any run would.
TEST(MirrorgenDriver, TheListingAloneNeedsNoOutputOfAKnownKind) {
    const std::string dir = mgtest::make_temp_dir();
    mgtest::write_file(dir + "/in.h", "struct vec { int x; int y; char c; };\n");
    mgtest::write_file(dir + "/broken.h", "struct vec { int x; } oops\n");
    struct stat null_before = {};
    ASSERT_EQ(stat("/dev/null", &null_before), 0);
    const std::string said =
        "' skipped: an output file ends in '.h' (it gets the header) or '.cpp' (it gets the source)\n";

    run_result r =
        execute(dir + "/in.h", {"vec"}, "print", {"/dev/null", dir + "/list.txt"}, {"-x", "c++"}, true);
    EXPECT_EQ(r.code, 0) << r.error;
    EXPECT_EQ(r.printed, "Output file '/dev/null" + said + "Output file '" + dir + "/list.txt" + said +
                             "// Size: 12 byte(s), Alignment waste: 3 byte(s)\nstruct vec {\n  x;\n  y;\n  "
                             "c;\n};\n\n");
    // . .. in.h broken.h
    EXPECT_EQ(filesystem_list_directory_files(dir.c_str(), nullptr, false, nullptr, nullptr, 0), 4u);
    struct stat null_after = {};
    ASSERT_EQ(stat("/dev/null", &null_after), 0);
    EXPECT_TRUE(S_ISCHR(null_after.st_mode));
    EXPECT_EQ(null_after.st_rdev, null_before.st_rdev);
    EXPECT_EQ(null_after.st_ino, null_before.st_ino);

    r = execute(dir + "/broken.h", {"vec"}, "print", {"/dev/null"}, {"-x", "c++"}, true);
    EXPECT_EQ(r.code, -1);
    EXPECT_NE(r.error.find("does not parse"), std::string::npos) << r.error;
    r = execute(dir + "/in.h", {"vector"}, "print", {"/dev/null"}, {"-x", "c++"}, true);
    EXPECT_EQ(r.code, -1);
    EXPECT_NE(r.error.find("matches the object name 'vector'"), std::string::npos) << r.error;
}

// A run whose outputs are all of no known kind, with no listing asked for, has nothing to do: it
// fails, saying each one, before the source is parsed (this one does not parse), and makes no file.
TEST(MirrorgenDriver, NoOutputOfAKnownKindFailsTheRun) {
    const std::string dir = mgtest::make_temp_dir();
    mgtest::write_file(dir + "/broken.h", "struct vec { int x; } oops\n");
    const std::vector<std::vector<std::string>> cases = {
        {"out.txt"},
        {"m.hpp", "M.H", "m.cc", "m.cpp.txt", "m.h/"},
    };
    for (const std::vector<std::string>& names : cases) {
        std::vector<std::string> outputs;
        for (const std::string& name : names)
            outputs.push_back(dir + "/" + name);
        SCOPED_TRACE(outputs[0]);
        const run_result r = execute(dir + "/broken.h", {"vec"}, "print", outputs);
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.error, "No output file ends in '.h' or '.cpp': nothing to write, aborted...");
        std::string said;
        for (const std::string& output : outputs) {
            said += "Output file '" + output +
                    "' skipped: an output file ends in '.h' (it gets the header) or '.cpp' (it gets the "
                    "source)\n";
            EXPECT_FALSE(mgtest::file_exists(output)) << output;
        }
        EXPECT_EQ(r.printed, said);
        // . .. broken.h
        EXPECT_EQ(filesystem_list_directory_files(dir.c_str(), nullptr, false, nullptr, nullptr, 0), 3u);
    }
}

} // namespace
