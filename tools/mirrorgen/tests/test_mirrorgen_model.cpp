// The extracted type model and the cursor visitor, on real libclang.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tools/mirrorgen/tests/fixtures/model_types.h"
#include "tools/mirrorgen/tests/fixtures/print_types.h"
#include "tools/mirrorgen/tests/mirrorgen_test_util.h"

namespace {

using mgtest::fixture;
using mgtest::parsed;

// Collects record names in model order, keeping duplicates, so a whole sequence can be compared
// with one EXPECT_EQ.
std::vector<std::string> record_names(const mirrorgen_model& m) {
    std::vector<std::string> out;
    for (u32 i = 0; i < m.records.count; ++i)
        out.push_back(small_string_cstr(&m.records.data[i].name));
    return out;
}

// Collects function names the same way as record_names, in model order and with duplicates kept.
std::vector<std::string> function_names(const mirrorgen_model& m) {
    std::vector<std::string> out;
    for (u32 i = 0; i < m.functions.count; ++i)
        out.push_back(small_string_cstr(&m.functions.data[i].name));
    return out;
}

// Searches the fields by name and returns nullptr when none matches; most callers dereference the
// result directly, so each name asked for must exist in the fixture.
const mirrorgen_field* field(const mirrorgen_record* r, const char* name) {
    for (u32 i = 0; i < r->fields.count; ++i) {
        if (std::strcmp(small_string_cstr(&r->fields.data[i].name), name) == 0) return &r->fields.data[i];
    }
    return nullptr;
}

// Each case gives the object patterns passed to the parser and the record and function names
// expected, in that order; the "*Foo" case expects FooAhead and FooFunction twice each, so
// repeated declarations are kept as separate entries rather than merged.
TEST(MirrorgenVisit, ObjectMatching) {
    const struct {
        std::vector<const char*> objects;
        std::vector<std::string> records;
        std::vector<std::string> functions;
    } cases[] = {
        {{"Foo"}, {"Foo"}, {}},
        {{"*Foo"},
         {"Foo", "FooBar", "FooUnion", "FooClass", "FooEmpty", "FooAhead", "FooNeverDefined", "FooAhead"},
         {"FooFunction", "FooFunction"}},
        {{"MyFoo", "FooUnion"}, {"MyFoo", "FooUnion"}, {}},
        {{"FooEnum", "FooTypedef", "method", "foo"}, {}, {}},
    };
    for (const auto& c : cases) {
        // Each case parses the fixture afresh, so no case's results depend on another's.
        parsed p(fixture("model_types.h"), c.objects);
        EXPECT_EQ(record_names(p.model), c.records);
        EXPECT_EQ(function_names(p.model), c.functions);
        // Function index fields must equal their position in the list, counting from 0.
        for (u32 i = 0; i < p.model.functions.count; ++i)
            EXPECT_EQ(p.model.functions.data[i].index, i);
    }
    // "*" takes every structure, union, class and function.
    parsed all(fixture("model_types.h"), {"*"});
    // Nine records is one more than the eight the "*Foo" case finds.
    EXPECT_EQ(all.model.records.count, 9u);
    EXPECT_EQ(all.model.functions.count, 2u);
}

TEST(MirrorgenModel, InternedTypesAndFlags) {
    parsed p(fixture("model_types.h"), {"Foo", "FooBar"});
    const mirrorgen_record* foo = p.record("Foo");
    ASSERT_NE(foo, nullptr);
    // Seven fields are expected, and the field() lookups below rely on each named one being
    // present.
    ASSERT_EQ(foo->fields.count, 7u);
    const mirrorgen_field* a = field(foo, "a");
    const mirrorgen_field* b = field(foo, "b");
    const mirrorgen_field* c = field(foo, "c");
    // Types are interned: each distinct written type gets one mirrorgen_type_info, shared by every
    // field written with it.
    EXPECT_EQ(a->type, b->type); // two fields declared int share one block
    EXPECT_NE(a->type, c->type); // the typedef of int gets its own
    EXPECT_EQ(c->type->resolved_type.kind, CXType_Int);
    EXPECT_EQ(c->type->is_builtin, 1);
    const mirrorgen_type_info* text = field(foo, "text")->type;
    // A pointer field sets is_pointer and leaves is_builtin clear.
    EXPECT_EQ(text->is_pointer, 1);
    EXPECT_EQ(text->is_builtin, 0);
    const mirrorgen_type_info* self = field(foo, "self")->type;
    EXPECT_EQ(self->is_pointer, 1);
    const mirrorgen_type_info* label = field(foo, "label")->type;
    // The resolved kind for label is a pointer, and is_pointer follows it.
    EXPECT_EQ(label->resolved_type.kind, CXType_Pointer);
    EXPECT_EQ(label->is_pointer, 1);
    // Every field's block is listed, and no two listed blocks have equal written types.
    for (u32 i = 0; i < p.model.type_infos.count; ++i) {
        for (u32 j = i + 1; j < p.model.type_infos.count; ++j) {
            // clang_equalTypes returns nonzero for equal types, so any pair of equal written types
            // fails this pairwise check.
            EXPECT_EQ(clang_equalTypes(p.model.type_infos.data[i]->written_type,
                                       p.model.type_infos.data[j]->written_type),
                      0u);
        }
    }
    // Sizes and offsets are the host ABI's, as this compiler lays the records out.
    EXPECT_EQ(foo->size, sizeof(Foo));
    // bit_offset is counted in bits, hence the byte offset times 8.
    EXPECT_EQ(field(foo, "label")->bit_offset, offsetof(Foo, label) * 8);
    EXPECT_EQ(field(foo, "tail")->bit_offset, offsetof(Foo, tail) * 8);
    const mirrorgen_record* bar = p.record("FooBar");
    EXPECT_EQ(bar->size, sizeof(FooBar));
    // A type block's size is in bytes, compared with the host's sizeof.
    EXPECT_EQ(field(bar, "wide")->type->size, sizeof(long));
    EXPECT_EQ(field(bar, "c")->bit_offset, offsetof(FooBar, c) * 8);
}

TEST(MirrorgenModel, ElaboratedFieldResolvesToTheRecord) {
    parsed p(fixture("print_types.h"), {"sample"});
    const mirrorgen_record* sample_record = p.record("sample");
    ASSERT_NE(sample_record, nullptr);
    const mirrorgen_type_info* nested = field(sample_record, "nested")->type;
    // The written kind stays Elaborated while the resolved kind is the record itself.
    EXPECT_EQ(nested->written_type.kind, CXType_Elaborated);
    EXPECT_EQ(nested->resolved_type.kind, CXType_Record);
    // Summing the three flags checks that all of them are zero in one assertion.
    EXPECT_EQ(nested->is_pointer + nested->is_lvalue_reference + nested->is_builtin, 0);
    EXPECT_EQ(sample_record->size, sizeof(sample));
    EXPECT_EQ(field(sample_record, "nested")->bit_offset, offsetof(sample, nested) * 8);
    // An array field's size covers the whole array, not one element.
    EXPECT_EQ(field(sample_record, "pair")->type->size, sizeof(int[2]));
}

TEST(MirrorgenModel, LayoutListing) {
    parsed p(fixture("model_types.h"),
             {"FooEmpty", "MyFoo", "FooUnion", "FooClass", "FooAhead", "FooNeverDefined"});
    mgtest::print_capture capture;
    for (u32 i = 0; i < p.model.records.count; ++i) {
        // The second argument is the indent width: only the first record gets four spaces, and its
        // fields are indented two more. MyFoo comes out first although FooEmpty is listed first,
        // so records follow the fixture's order, not the pattern list's.
        mirrorgen_record_print(&p.model.records.data[i], i == 0 ? 4 : 0);
    }
    // A declaration ahead of its definition takes the defined size; a record never defined has
    // libclang's code for an incomplete type as its size.
    const std::string incomplete = std::to_string((u64)(i64)CXTypeLayoutError_Incomplete);
    const std::string expected = "    // Size: 4 byte(s), Alignment waste: 18446744073709551611 byte(s)\n"
                                 "    struct MyFoo {\n      bits;\n      ;\n      after;\n    };\n"
                                 "// Size: 4 byte(s), Alignment waste: 18446744073709551612 byte(s)\n"
                                 "union FooUnion {\n  i;\n  f;\n};\n"
                                 "// Size: 8 byte(s), Alignment waste: 0 byte(s)\n"
                                 "class FooClass {\n  d;\n};\n"
                                 "// Size: 1 byte(s), Alignment waste: 1 byte(s)\n"
                                 "struct FooEmpty {\n};\n"
                                 "// Size: 2 byte(s), Alignment waste: 2 byte(s)\n"
                                 "struct FooAhead {\n};\n"
                                 "// Size: " +
                                 incomplete + " byte(s), Alignment waste: " + incomplete +
                                 " byte(s)\n"
                                 "struct FooNeverDefined {\n};\n"
                                 "// Size: 2 byte(s), Alignment waste: 0 byte(s)\n"
                                 "struct FooAhead {\n  s;\n};\n";
    EXPECT_EQ(capture.text(), expected);
}

TEST(MirrorgenVisit, VerboseTrace) {
    mgtest::print_capture capture;
    {
        // The last argument turns on the trace; the parse sits in its own block so every trace
        // line is written before the capture is read.
        parsed p(fixture("model_types.h"), {"FooBar"}, "print", true);
        ASSERT_EQ(p.model.records.count, 1u);
    }
    const std::string& t = capture.text();
    const std::string path = fixture("model_types.h");
    // The trace for FooBar must appear as one unbroken run: cursor position, found, match, then
    // the first field with its bit offset and byte size.
    EXPECT_NE(t.find("Inspecting file: " + path +
                     ", line: 16, column: 8\nFound: FooBar...\nMatch found: FooBar, "
                     "adding...\nInspecting file: " +
                     path +
                     ", line: 17, column: 10\nAdded field wide (bit offset: 0, "
                     "size: 8)\n"),
              std::string::npos)
        << t;
    // c follows the 8-byte wide field, so its offset is 64 bits.
    EXPECT_NE(t.find("Added field c (bit offset: 64, size: 1)\n"), std::string::npos);
    // A declaration that does not match prints its trace and found lines only; its fields add nothing.
    EXPECT_NE(t.find("Found: Foo...\nInspecting file: " + path + ", line: 8, column: 9\nInspecting"),
              std::string::npos)
        << t;
    // Foo is visited but not asked for, so none of its fields is added.
    EXPECT_EQ(t.find("Added field a "), std::string::npos);
}

} // namespace
