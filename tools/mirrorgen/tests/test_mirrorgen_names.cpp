// Pass function names, the range constructor, argument resource kinds and the underlying-type walk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/mirrorgen/mirrorgen_model.h"

namespace {

// Uses small_string_size rather than strlen, so bytes after an embedded NUL are kept.
std::string text(const small_string* s) {
    return std::string(small_string_cstr(s), small_string_size(s));
}

std::vector<std::string> words(const core_array<small_string>* list) {
    std::vector<std::string> out;
    for (u32 i = 0; i < list->count; ++i)
        out.push_back(text(&list->data[i]));
    return out;
}

// ---- small_string_init_range ------------------------------------------------------------------

struct range_case {
    // Input bytes, which may hold embedded NULs.
    std::string bytes;
    bool heap;
    // Expected length, which counts the terminator: the empty string has length 1.
    u32 length;
    u32 capacity; // heap form only
};

// The table fixes both forms: up to 18 bytes stay inline, 19 or more go to the heap. Heap capacity
// here is 20 for 19 bytes, 80 for 20 bytes and 25 for 25 bytes, so it is not simply the length.
TEST(MirrorgenRange, FormsLengthsAndCapacities) {
    const range_case cases[] = {
        {"", false, 1, 0},
        {"abcde", false, 6, 0},
        {std::string(18, 'a'), false, 19, 0},
        {std::string(19, 'a'), true, 20, 20},
        {std::string(20, 'a'), true, 21, 80},
        {std::string("abc\0", 4), false, 4, 0},
        {std::string(24, 'a') + std::string(1, '\0'), true, 25, 25},
        {std::string("a\0b", 3), false, 4, 0},
    };
    for (const range_case& c : cases) {
        small_string s;
        // Filling the storage with junk first shows that the range constructor sets every part it
        // relies on.
        std::memset((void*)&s, 0x5A, sizeof(s)); // whatever the storage held before
        const char* first = c.bytes.data();
        // The constructor returns the string it was given.
        EXPECT_EQ(small_string_init_range(&s, first, first + c.bytes.size()), &s);
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(small_string_is_heap(&s), c.heap);
        EXPECT_EQ(small_string_length(&s), c.length);
        if (c.heap) {
            EXPECT_EQ(small_string_capacity(&s), c.capacity);
        }
        // The terminator sits at length - 1, after every input byte, including inputs that end in
        // a NUL.
        EXPECT_EQ(small_string_cstr(&s)[c.length - 1], 0);
        // memcmp over the full byte count checks the bytes after embedded NULs too.
        EXPECT_EQ(std::memcmp(small_string_cstr(&s), first, c.bytes.size()), 0);
        small_string_destroy(&s);
    }
}

// ---- mirrorgen_parse_system_name ----------------------------------------------------------------

struct parse_case {
    const char* name;
    const char* system;
    const char* pass;
    const char* tag;
    std::vector<std::string> deps;
};

// Each name is first accepted by mirrorgen_check_system_name, then split. For the first case,
// system is the text between "KM_ECS_PASS_" and "_EP_" ("motion"), the pass runs from "EP" to
// "_TAG_" ("EP_UPDATE"), the tag runs to the character before "EPDT" ("UNIT"), and the list holds
// the kinds with their targets in order.
TEST(MirrorgenParse, SplitsNames) {
    const parse_case cases[] = {
        {"KM_ECS_PASS_motion_EP_UPDATE_TAG_UNIT_EPDT_EXECUTE_AFTER_SYSTEM_physics_EPDT_EXECUTE_BEFORE_ALL",
         "motion",
         "EP_UPDATE",
         "UNIT",
         {"EPDT_EXECUTE_AFTER_SYSTEM", "physics", "EPDT_EXECUTE_BEFORE_ALL"}},
        // Empty system and tag.
        {"KM_ECS_PASS__EP_X_TAG___EPDT_EXECUTE_DEFAULT", "", "EP_X", "_", {"EPDT_EXECUTE_DEFAULT"}},
        {"KM_ECS_PASS_s_EP_X_TAG_xEPDT_EXECUTE_DEFAULT", "s", "EP_X", "", {"EPDT_EXECUTE_DEFAULT"}},
        // Only the first marker counts; a second "_EP_" belongs to the pass.
        {"KM_ECS_PASS_s_EP_A_EP_B_TAG_t_EPDT_EXECUTE_DEFAULT",
         "s",
         "EP_A_EP_B",
         "t",
         {"EPDT_EXECUTE_DEFAULT"}},
        // "_TAG_" at the last underscore of "_EP_": the pass is "EP".
        {"KM_ECS_PASS_s_EP_TAG_t_EPDT_EXECUTE_DEFAULT", "s", "EP", "t", {"EPDT_EXECUTE_DEFAULT"}},
        // The separator before "EPDT" is dropped whatever it is.
        {"KM_ECS_PASS_s_EP_P_TAG_t_xEPDT_EXECUTE_DEFAULT", "s", "EP_P", "t_", {"EPDT_EXECUTE_DEFAULT"}},
        // The character behind a kind is skipped whatever it is.
        {"KM_ECS_PASS_s_EP_P_TAG_t_EPDT_EXECUTE_AFTER_ALLX_y",
         "s",
         "EP_P",
         "t",
         {"EPDT_EXECUTE_AFTER_ALL", "_y"}},
        // A kind followed by one separator only: an empty target.
        {"KM_ECS_PASS_s_EP_P_TAG_t_EPDT_EXECUTE_AFTER_TAG_",
         "s",
         "EP_P",
         "t",
         {"EPDT_EXECUTE_AFTER_TAG", ""}},
        {"KM_ECS_PASS_s_EP_P_TAG_t_EPDT_EXECUTE_AFTER_TAG_render",
         "s",
         "EP_P",
         "t",
         {"EPDT_EXECUTE_AFTER_TAG", "render"}},
        // Two separators give an empty target; one separator gives none.
        {"KM_ECS_PASS_s_EP_P_TAG_t_EPDT_EXECUTE_DEFAULT__EPDT_EXECUTE_AFTER_ALL",
         "s",
         "EP_P",
         "t",
         {"EPDT_EXECUTE_DEFAULT", "", "EPDT_EXECUTE_AFTER_ALL"}},
        {"KM_ECS_PASS_s_EP_P_TAG_t_EPDT_EXECUTE_DEFAULT_EPDT_EXECUTE_AFTER_ALL",
         "s",
         "EP_P",
         "t",
         {"EPDT_EXECUTE_DEFAULT", "EPDT_EXECUTE_AFTER_ALL"}},
        // A target holding "EPDT" but no whole kind keeps it.
        {"KM_ECS_PASS_s_EP_P_TAG_t_EPDT_EXECUTE_AFTER_SYSTEM_EPDTX",
         "s",
         "EP_P",
         "t",
         {"EPDT_EXECUTE_AFTER_SYSTEM", "EPDTX"}},
    };
    // One list serves every case; this works because each parse empties it before filling it.
    core_array<small_string> list;
    array_init(&list);
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.name);
        small_string system, pass, tag;
        small_string_init(&system);
        small_string_init(&pass);
        small_string_init(&tag);
        // On failure the check writes its reason here, and it is streamed into the assertion
        // message.
        char reason[256];
        EXPECT_TRUE(mirrorgen_check_system_name(c.name, reason, sizeof(reason))) << reason;
        mirrorgen_parse_system_name(c.name, &system, &pass, &tag, &list);
        EXPECT_EQ(text(&system), c.system);
        EXPECT_EQ(text(&pass), c.pass);
        EXPECT_EQ(text(&tag), c.tag);
        // Length counts the terminator, so it is one more than the expected text's strlen.
        EXPECT_EQ(small_string_length(&system), std::strlen(c.system) + 1);
        // Kinds and targets share one flat list: a target follows its kind as the next entry.
        EXPECT_EQ(words(&list), c.deps);
        small_string_destroy(&system);
        small_string_destroy(&pass);
        small_string_destroy(&tag);
    }
    core_array_destroy(&list);
}

// The system text is built by appending: 18 characters stay inline, 19 move to the heap with
// capacity 20, and 25 with capacity 100, unlike the range constructor's 25 for the same length.
TEST(MirrorgenParse, OutputCapacitiesFollowTheAppendRule) {
    const std::string s18(18, 's'), s19(19, 's'), s25(25, 's');
    core_array<small_string> list;
    array_init(&list);
    struct {
        const std::string* system;
        bool heap;
        u32 capacity;
    } cases[] = {{&s18, false, 0}, {&s19, true, 20}, {&s25, true, 100}};
    for (auto& c : cases) {
        const std::string name = "KM_ECS_PASS_" + *c.system + "_EP_P_TAG_t_EPDT_EXECUTE_DEFAULT";
        small_string system, pass, tag;
        small_string_init(&system);
        small_string_init(&pass);
        small_string_init(&tag);
        mirrorgen_parse_system_name(name.c_str(), &system, &pass, &tag, &list);
        EXPECT_EQ(text(&system), *c.system);
        EXPECT_EQ(small_string_is_heap(&system), c.heap);
        if (c.heap) {
            EXPECT_EQ(small_string_capacity(&system), c.capacity);
        }
        // Outputs that already hold text are overwritten; a heap output keeps its block.
        const char* block = small_string_cstr(&system);
        mirrorgen_parse_system_name("KM_ECS_PASS_ab_EP_P_TAG_t_EPDT_EXECUTE_DEFAULT", &system, &pass, &tag,
                                    &list);
        EXPECT_EQ(text(&system), "ab");
        if (c.heap) {
            EXPECT_EQ(small_string_cstr(&system), block);
        }
        small_string_destroy(&system);
        small_string_destroy(&pass);
        small_string_destroy(&tag);
    }
    core_array_destroy(&list);
}

// Four AFTER_SYSTEM kinds, each with its target, make eight entries in capacity 8; a ninth entry
// grows the capacity to 32.
TEST(MirrorgenParse, ListIsEmptiedAndGrowsByTheArrayRule) {
    std::string name = "KM_ECS_PASS_s_EP_P_TAG_t";
    for (int i = 0; i < 4; ++i)
        name += "_EPDT_EXECUTE_AFTER_SYSTEM_sys" + std::to_string(i);
    core_array<small_string> list;
    array_init(&list);
    small_string system, pass, tag;
    small_string_init(&system);
    small_string_init(&pass);
    small_string_init(&tag);
    mirrorgen_parse_system_name(name.c_str(), &system, &pass, &tag, &list);
    EXPECT_EQ(list.count, 8u);
    EXPECT_EQ(list.capacity, 8u);
    // The added BEFORE_ALL kind takes no target, so the count rises by one only.
    mirrorgen_parse_system_name((name + "_EPDT_EXECUTE_BEFORE_ALL").c_str(), &system, &pass, &tag, &list);
    EXPECT_EQ(list.count, 9u);
    EXPECT_EQ(list.capacity, 32u);
    // A second parse empties the list first and keeps its storage.
    mirrorgen_parse_system_name("KM_ECS_PASS_s_EP_P_TAG_t_EPDT_EXECUTE_DEFAULT", &system, &pass, &tag, &list);
    EXPECT_EQ(words(&list), std::vector<std::string>{"EPDT_EXECUTE_DEFAULT"});
    EXPECT_EQ(list.capacity, 32u);
    small_string_destroy(&system);
    small_string_destroy(&pass);
    small_string_destroy(&tag);
    core_array_destroy(&list);
}

// Each case must be refused, with a reason that contains the given fragment, and the parser must
// still run on it without reading or writing out of bounds.
TEST(MirrorgenParse, MalformedNamesAreRefusedAndParseSafely) {
    const struct {
        const char* name;
        const char* reason_part;
    } cases[] = {
        {"KM_ECS_PASS_s_TAG_t_EPDT_EXECUTE_DEFAULT", "_EP_"},
        {"KM_ECS_PASS_s_EP_P_t_EPDT_EXECUTE_DEFAULT", "_TAG_"},
        {"KM_ECS_PASS_s_EP_P_TAG_t_EXECUTE_DEFAULT", "EPDT"},
        {"s_EP_P_TAG_t_EPDT_EXECUTE_DEFAULT", "prefix"},
        {"x_EP_", "_TAG_"},
        {"", "_EP_"},
        {"KM_ECS_PASS_s_EP_P_TAG_EPDT_EXECUTE_DEFAULT", "directly followed"},
        {"KM_ECS_PASS_s_TAG_t_EP_P_EPDT_EXECUTE_DEFAULT", "\"_TAG_\" must follow"},
        {"KM_ECS_PASEPDT_s_EP_P_TAG_t_EPDT_EXECUTE_DEFAULT", "\"EPDT\" must follow"},
        {"KM_ECS_PASS_s_EP_P_TAG_t_EPDT_EXECUTE_SOMETIME", "no dependency kind"},
        {"KM_ECS_PASS_s_EP_P_TAG_t_EPDT_EXECUTE_AFTER_TAG_xEPDT_EXECUTE_DEFAULT", "separated"},
        {"KM_ECS_PASS_s_EP_P_TAG_t_EPDT_EXECUTE_SOON_EPDT_EXECUTE_DEFAULT", "no dependency kind"},
    };
    core_array<small_string> list;
    array_init(&list);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char reason[256];
        EXPECT_FALSE(mirrorgen_check_system_name(c.name, reason, sizeof(reason)));
        // strstr only needs the fragment to appear somewhere in the reason text.
        EXPECT_NE(std::strstr(reason, c.reason_part), nullptr) << reason;
        small_string system, pass, tag;
        small_string_init(&system);
        small_string_init(&pass);
        small_string_init(&tag);
        mirrorgen_parse_system_name(c.name, &system, &pass, &tag, &list); // must not crash or overrun
        small_string_destroy(&system);
        small_string_destroy(&pass);
        small_string_destroy(&tag);
    }
    core_array_destroy(&list);
}

// ---- mirrorgen_argument_resource_kind --------------------------------------------------------------

TEST(MirrorgenResourceKind, ClassifiesAndStrips) {
    // Only a lowercase "out_" at the very start makes an output, and it is stripped once:
    // "out_out_x" keeps "out_x". A bare "out", a capitalized one or one inside the name stays an
    // input and keeps its text.
    const struct {
        const char* name;
        const char* stripped;
        const char* kind;
    } cases[] = {
        {"out_result", "result", "ERDT_OUTPUT"},
        {"out_", "", "ERDT_OUTPUT"},
        {"out_out_x", "out_x", "ERDT_OUTPUT"},
        {"out", "out", "ERDT_INPUT"},
        {"", "", "ERDT_INPUT"},
        {"Out_x", "Out_x", "ERDT_INPUT"},
        {"x_out_y", "x_out_y", "ERDT_INPUT"},
        {"transforms_array", "transforms_array", "ERDT_INPUT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        small_string name, kind;
        small_string_init_cstr(&name, c.name);
        // The kind starts out holding unrelated text, so each call must overwrite it completely.
        small_string_init_cstr(&kind, "a previous text that lives on the heap");
        mirrorgen_argument_resource_kind(&name, &kind);
        EXPECT_EQ(text(&name), c.stripped);
        // Stripping also updates the length, which counts the terminator.
        EXPECT_EQ(small_string_length(&name), std::strlen(c.stripped) + 1);
        EXPECT_EQ(text(&kind), c.kind);
        EXPECT_EQ(small_string_length(&kind), std::strlen(c.kind) + 1);
        small_string_destroy(&name);
        small_string_destroy(&kind);
    }
}

// Stripping a heap name works in place: it stays on the heap with the same capacity, while the
// short kind text stays inline.
TEST(MirrorgenResourceKind, HeapNameKeepsItsFormAndCapacity) {
    small_string name, kind;
    small_string_init_cstr(&name, "out_a_rather_long_resource_name");
    const u32 capacity = small_string_capacity(&name);
    small_string_init(&kind);
    mirrorgen_argument_resource_kind(&name, &kind);
    EXPECT_TRUE(small_string_is_heap(&name));
    EXPECT_EQ(small_string_capacity(&name), capacity);
    EXPECT_EQ(text(&name), "a_rather_long_resource_name");
    EXPECT_FALSE(small_string_is_heap(&kind));
    // Applied again to its own result, the name is classified anew.
    mirrorgen_argument_resource_kind(&name, &kind);
    EXPECT_EQ(text(&kind), "ERDT_INPUT");
    small_string_destroy(&name);
    small_string_destroy(&kind);
}

// ---- mirrorgen_underlying_type_visitor ----------------------------------------------------------

TEST(MirrorgenUnderlyingType, WalksBelowArguments) {
    const char* source =
        "struct transform { float x; };\n"
        "typedef transform transform_t;\n"
        "typedef transform* transform_ptr;\n"
        "typedef const transform ctransform;\n"
        "typedef unsigned long long u64_t;\n"
        "namespace ns { struct inner { int a; }; }\n"
        "bool f(const transform* a, transform_t* b, transform** c, u64_t* d, int* e, transform_ptr* g,\n"
        "       ctransform* h, ns::inner* k, transform& r);\n";
    // The source is given as an unsaved file, so libclang parses it from memory.
    CXUnsavedFile file = {"walk.cpp", source, (unsigned long)std::strlen(source)};
    const char* args[] = {"-std=c++17"};
    CXIndex index = clang_createIndex(0, 0);
    CXTranslationUnit unit = nullptr;
    ASSERT_EQ(clang_parseTranslationUnit2(index, "walk.cpp", args, 1, &file, 1, 0, &unit), CXError_Success);
    struct found {
        CXCursor function;
        bool ok;
    } state = {clang_getNullCursor(), false};
    // The lambda captures nothing, so it converts to the C callback; it stops at the first
    // function declaration, which is f.
    clang_visitChildren(
        clang_getTranslationUnitCursor(unit),
        [](CXCursor c, CXCursor, CXClientData data) {
            auto* s = static_cast<found*>(data);
            if (clang_getCursorKind(c) == CXCursor_FunctionDecl) {
                s->function = c;
                s->ok = true;
                return CXChildVisit_Break;
            }
            return CXChildVisit_Continue;
        },
        &state);
    // Without f every later step would read a null cursor, so the test stops here.
    ASSERT_TRUE(state.ok);
    // What remains after the walk, by argument: kind and spelling.
    const struct {
        CXTypeKind kind;
        const char* spelling;
    } expected[] = {
        {CXType_Record, "transform"},
        {CXType_Record, "transform"},
        {CXType_Record, "transform"},
        {CXType_ULongLong, "unsigned long long"},
        {CXType_Int, "int"},
        {CXType_Pointer, "transform *"},
        {CXType_Record, "const transform"},
        {CXType_Invalid, ""},
        {CXType_Record, "transform"},
    };
    // The loop below reads exactly nine expected entries, so the argument count must match first.
    ASSERT_EQ(clang_Cursor_getNumArguments(state.function), 9);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        const CXCursor argument = clang_Cursor_getArgument(state.function, i);
        // The walk starts from the pointee of the canonical argument type, a reference included,
        // and the visitor updates that type while visiting the argument's children.
        CXType type = clang_getPointeeType(clang_getCanonicalType(clang_getCursorType(argument)));
        clang_visitChildren(argument, mirrorgen_underlying_type_visitor, &type);
        EXPECT_EQ(type.kind, expected[i].kind);
        CXString spelling = clang_getTypeSpelling(type);
        EXPECT_STREQ(clang_getCString(spelling), expected[i].spelling);
        clang_disposeString(spelling);
    }
    // The unit is disposed before the index that created it.
    clang_disposeTranslationUnit(unit);
    clang_disposeIndex(index);
}

} // namespace
