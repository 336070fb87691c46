// Values of the property language: getters, conversions, text form, elements and name hashes.
// Expected numbers are worked by hand from the type table (16 fraction bits: 1.0 is 65536).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "km_sys/format.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "orfl/media/base/property_value.h"

namespace {

struct log_capture {
    std::string text;
    // Appends exactly length bytes of each printed piece, so the capture does not depend on a
    // terminator.
    static void sink(void* user, const char* text, u64 length, bool) {
        ((log_capture*)user)->text.append(text, length);
    }
    // The sink is registered for the object's lifetime. Each check scopes one capture so that only
    // its own lines are counted, and the destructor removes the sink before the object's storage
    // goes away.
    log_capture() { sys_printf_add_callback(sink, this); }
    ~log_capture() { sys_printf_remove_callback(sink); }
    size_t lines() const {
        size_t n = 0;
        // Counts the occurrences of "property value" in everything printed; this is the number of
        // log lines a getter emitted.
        for (size_t at = text.find("property value"); at != std::string::npos;
             at = text.find("property value", at + 1))
            ++n;
        return n;
    }
};

// Fills the four fields one by one. count defaults to a single inline element and type_hash to
// zero, the plain form most getters expect.
property_value make(u16 type, u64 payload, u16 count = 1, u32 type_hash = 0) {
    property_value v;
    v.type = type;
    v.count = count;
    v.type_hash = type_hash;
    v.payload = payload;
    return v;
}

// Stores the float's bit pattern in the low 32 bits of the payload.
property_value f32v(f32 x) {
    u32 bits;
    std::memcpy(&bits, &x, 4);
    return make(PROPERTY_F32, bits);
}

property_value f64v(f64 x) {
    u64 bits;
    std::memcpy(&bits, &x, 8);
    return make(PROPERTY_F64, bits);
}

// Text payloads hold the pointer itself. Null is allowed and reads as empty or zero in the cases
// below.
property_value textv(const char* text) {
    return make(PROPERTY_TEXT, (u64)(uintptr_t)text);
}

property_value pointerv(const void* p, u32 type_hash) {
    return make(PROPERTY_TYPED_POINTER, (u64)(uintptr_t)p, 1, type_hash);
}

// The return must equal strlen of the buffer, so the count excludes the terminator.
std::string format(const property_value& v, u64 capacity = 256) {
    char buffer[256];
    const u64 n = property_value_format(&v, buffer, capacity);
    EXPECT_EQ(n, std::strlen(buffer));
    return std::string(buffer, n);
}

// ---- conversions ----

struct conversion_case {
    const char* what;
    property_value value;
    f32 f32_;
    f64 f64_;
    u64 u64_;
    i64 i64_;
    // The expected fixed-point results have 16 fraction bits; for example, 5 becomes 5 x 65536 =
    // 327680.
    i32 fixed32;
    i64 fixed64;
};

TEST(PropertyValueConversion, EveryTypeOfTheTable) {
    static const u16 ui_ids[2] = {7, 9};
    static const u64 words[2] = {9, 4};
    static const hashed_name tag{};
    // Entities convert to i64 as their id but to 0 through u64, the floats and the fixed forms,
    // and lists convert through their first element. Float to integer truncates toward zero: 2.75
    // gives 2, -2.25 gives -2, and -1.5 gives -1, which u64 holds as UINT64_MAX. A u64 of all ones
    // reads as -1 in i64, so its fixed forms are -65536. For "  7" only the integer conversions
    // see the 7, while the fixed forms stay 0, matching the float parse.
    const conversion_case cases[] = {
        {"UI entity 7", make(PROPERTY_ENTITY, 7, 1, ENTITY_WORLD_UI), 0, 0, 0, 7, 0, 0},
        {"entity list (first id)", make(PROPERTY_ENTITY, (u64)(uintptr_t)ui_ids, 2, ENTITY_WORLD_GFX), 0, 0,
         0, 7, 0, 0},
        {"u64 5", make(PROPERTY_U64, 5), 5, 5, 5, 5, 327680, 327680},
        {"u64 all ones", make(PROPERTY_U64, UINT64_MAX), 18446744073709551616.0f, 18446744073709551616.0,
         UINT64_MAX, -1, -65536, -65536},
        {"u64 list (first element)", make(PROPERTY_U64, (u64)(uintptr_t)words, 2), 9, 9, 9, 9, 589824,
         589824},
        {"i64 -3", make(PROPERTY_I64, (u64)(i64)-3), -3, -3, (u64)(i64)-3, -3, -196608, -196608},
        {"f32 2.75", f32v(2.75f), 2.75f, 2.75, 2, 2, 180224, 180224},
        {"f32 0.5", f32v(0.5f), 0.5f, 0.5, 0, 0, 32768, 32768},
        {"f32 -1.5", f32v(-1.5f), -1.5f, -1.5, UINT64_MAX, -1, -98304, -98304},
        {"f64 -2.25", f64v(-2.25), -2.25f, -2.25, (u64)(i64)-2, -2, -147456, -147456},
        {"fixed32 -1.5", make(PROPERTY_FIXED32, (u32)-98304), -1.5f, -1.5, UINT64_MAX, -1, -98304, -98304},
        {"fixed32 3.25", make(PROPERTY_FIXED32, 212992), 3.25f, 3.25, 3, 3, 212992, 212992},
        // -(65537.5 x 65536): the fixed32 keeps the low 32 bits of the magnitude, 0x18000, and the sign.
        {"fixed64 -65537.5", make(PROPERTY_FIXED64, (u64)(i64)-0x100018000), -65537.5f, -65537.5,
         (u64)(i64)-65537, -65537, -98304, -0x100018000},
        {"bool true", make(PROPERTY_BOOL, 1), 1, 1, 1, 1, 65536, 65536},
        {"bool reads its first byte only", make(PROPERTY_BOOL, 0x100), 0, 0, 0, 0, 0, 0},
        {"typed pointer", pointerv(&tag, PROPERTY_TYPE_KM_TAG), 0, 0, 0, 0, 0, 0},
        {"text 42", textv("42"), 42, 42, 42, 42, 2752512, 2752512},
        {"text -3 (unsigned parse stops at the sign)", textv("-3"), -3, -3, 0, -3, -196608, -196608},
        {"text with a tail", textv("2.5x"), 2.5f, 2.5, 2, 2, 163840, 163840},
        {"integer text after spaces", textv("  7"), 0, 0, 7, 7, 0, 0}, // only the integer parsers skip them
        {"text without a number", textv("abc"), 0, 0, 0, 0, 0, 0},
        {"null text", textv(nullptr), 0, 0, 0, 0, 0, 0},
        {"none", make(PROPERTY_NONE, 0, 0), 0, 0, 0, 0, 0, 0},
        {"unset", make(PROPERTY_ANY, 123), 0, 0, 0, 0, 0, 0},
        {"type 12", make(12, 123), 0, 0, 0, 0, 0, 0},
    };
    for (const conversion_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FLOAT_EQ(property_value_to_f32(&c.value), c.f32_);
        EXPECT_DOUBLE_EQ(property_value_to_f64(&c.value), c.f64_);
        EXPECT_EQ(property_value_to_u64(&c.value), c.u64_);
        EXPECT_EQ(property_value_to_i64(&c.value), c.i64_);
        // The outputs are preset to 12345, so each fixed conversion must write its result even
        // when that result is 0, and must return the pointer it was given.
        i32 fx32 = 12345;
        EXPECT_EQ(property_value_to_fixed32(&c.value, &fx32), &fx32);
        EXPECT_EQ(fx32, c.fixed32);
        i64 fx64 = 12345;
        EXPECT_EQ(property_value_to_fixed64(&c.value, &fx64), &fx64);
        EXPECT_EQ(fx64, c.fixed64);
    }
}

TEST(PropertyValueConversion, FloatsOutOfRangeSaturate) {
    // 1e19 is above 2^63: it stays an unsigned number.
    const property_value big = f64v(1e19);
    EXPECT_EQ(property_value_to_u64(&big), 10000000000000000000ull);
    // Above INT64_MAX the signed result clamps to INT64_MAX and fixed32 clamps to INT32_MAX, while
    // u64 holds 10^19 exactly. NaN converts to 0 for both integer forms.
    EXPECT_EQ(property_value_to_i64(&big), INT64_MAX);
    i32 fx32;
    EXPECT_EQ(*property_value_to_fixed32(&big, &fx32), INT32_MAX);
    const property_value nan = f64v(__builtin_nan(""));
    EXPECT_EQ(property_value_to_u64(&nan), 0u);
    EXPECT_EQ(property_value_to_i64(&nan), 0);
}

TEST(PropertyValueConversion, NameHash) {
    hashed_name tag{};
    std::strcpy(tag.name, "STONE");
    tag.hash = 0x1234567890abcdefull;
    // Four cases give a nonzero hash: a u64 (as is), a plain text (km_hash of its bytes, no
    // terminator) and a non-null KM_TAG record. A text with a type hash, another record type,
    // floats and entities all give 0.
    const struct {
        const char* what;
        property_value value;
        u64 expected;
    } cases[] = {
        {"u64 as is", make(PROPERTY_U64, 77), 77},
        {"text: km_hash of its bytes", textv("abc"), km_hash("abc", 3)},
        {"KM_TAG record: its hash", pointerv(&tag, PROPERTY_TYPE_KM_TAG), 0x1234567890abcdefull},
        {"KM_TAG without a record", pointerv(nullptr, PROPERTY_TYPE_KM_TAG), 0},
        {"another record type", pointerv(&tag, PROPERTY_TYPE_RECIPE), 0},
        {"text of a typed text", make(PROPERTY_TEXT, (u64)(uintptr_t) "abc", 1, 5), 0},
        {"f32", f32v(3.0f), 0},
        {"entity", make(PROPERTY_ENTITY, 3, 1, ENTITY_WORLD_UI), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(property_value_to_name_hash(&c.value), c.expected) << c.what;
}

// ---- getters ----

TEST(PropertyValueGetters, ReadTheFirstElementInlineOrFromTheArray) {
    // A list keeps its elements behind a pointer in payload, and the getters read element 0 there;
    // a single element sits in payload itself.
    static const u16 ids[3] = {40, 41, 42};
    static const char* const texts[2] = {"first", "second"};
    const property_value one = make(PROPERTY_ENTITY, 40, 1, ENTITY_WORLD_GFX);
    const property_value list = make(PROPERTY_ENTITY, (u64)(uintptr_t)ids, 3, ENTITY_WORLD_GFX);
    EXPECT_EQ(property_value_get_entity(&one, ENTITY_WORLD_GFX), 40);
    EXPECT_EQ(property_value_get_entity(&list, ENTITY_WORLD_GFX), 40);
    const property_value text_list = make(PROPERTY_TEXT, (u64)(uintptr_t)texts, 2);
    EXPECT_STREQ(property_value_get_string(&text_list), "first");
    i32 fx32 = 0;
    const property_value fx = make(PROPERTY_FIXED32, (u32)-98304);
    EXPECT_EQ(*property_value_get_fixed32(&fx, &fx32), -98304);
    i64 fx64 = 0;
    const property_value fx_big = make(PROPERTY_FIXED64, (u64)(i64)-0x100018000);
    EXPECT_EQ(*property_value_get_fixed64(&fx_big, &fx64), -0x100018000);
    int record = 0;
    const property_value p = pointerv(&record, PROPERTY_TYPE_VEC3);
    EXPECT_EQ(property_value_get_typed_pointer(&p, PROPERTY_TYPE_VEC3), &record);
    const property_value f = f32v(1.25f), d = f64v(-8.5), i = make(PROPERTY_I64, (u64)(i64)-9);
    EXPECT_FLOAT_EQ(property_value_get_f32(&f), 1.25f);
    EXPECT_DOUBLE_EQ(property_value_get_f64(&d), -8.5);
    EXPECT_EQ(property_value_get_i64(&i), -9);
}

// Every mismatch reads as zero or null with one log line, and nothing behind the payload is read:
// the payloads below are addresses no test owns.
TEST(PropertyValueGetters, MismatchesReadAsZeroWithALogLine) {
    // Each value is rejected from its type, count and type hash alone. A u64 with a nonzero type
    // hash, with count 0, or with count 3 and a null array all fail, as do lists read through a
    // getter of another type.
    const u64 wild = 0x10;
    const property_value ui_entity = make(PROPERTY_ENTITY, 7, 1, ENTITY_WORLD_UI);
    const property_value u64_hashed = make(PROPERTY_U64, 5, 1, 99);
    const property_value u64_empty = make(PROPERTY_U64, 5, 0);
    const property_value u64_list_without_array = make(PROPERTY_U64, 0, 3);
    const property_value i64_list = make(PROPERTY_I64, wild, 4);
    const property_value f64_list = make(PROPERTY_F64, wild, 2);
    const property_value text_list = make(PROPERTY_TEXT, wild, 2, 17);
    const property_value other_record = make(PROPERTY_TYPED_POINTER, wild, 3, PROPERTY_TYPE_RECIPE);
    struct mismatch_case {
        const char* what;
        u64 (*read)();
    };
    // Captureless lambdas cannot see locals, so the cases reach the values through this static
    // array, which is refilled on every run before use.
    static const property_value* values[8];
    values[0] = &ui_entity;
    values[1] = &u64_hashed;
    values[2] = &u64_empty;
    values[3] = &u64_list_without_array;
    values[4] = &i64_list;
    values[5] = &f64_list;
    values[6] = &text_list;
    values[7] = &other_record;
    const mismatch_case cases[] = {
        {"UI entity read as GFX", [] { return (u64)property_value_get_entity(values[0], ENTITY_WORLD_GFX); }},
        {"entity read as u64", [] { return property_value_get_u64(values[0]); }},
        {"u64 with a type hash", [] { return property_value_get_u64(values[1]); }},
        {"u64 with no element", [] { return property_value_get_u64(values[2]); }},
        {"u64 list without its array", [] { return property_value_get_u64(values[3]); }},
        {"i64 list read as u64", [] { return property_value_get_u64(values[4]); }},
        {"f64 list read as f32", [] { return (u64)(property_value_get_f32(values[5]) != 0.0f); }},
        {"f64 list read as i64", [] { return (u64)property_value_get_i64(values[5]); }},
        {"typed text read as a plain text",
         [] { return (u64)(uintptr_t)property_value_get_string(values[6]); }},
        {"recipe list read as VEC3",
         [] { return (u64)(uintptr_t)property_value_get_typed_pointer(values[7], PROPERTY_TYPE_VEC3); }},
        {"fixed32 of an f64 list",
         [] {
             // Even on a mismatch the fixed getters write 0 over the preset 5 and return the out
             // pointer, which is what the dereference relies on.
             i32 out = 5;
             return (u64)*property_value_get_fixed32(values[5], &out);
         }},
        {"fixed64 of an i64 list",
         [] {
             i64 out = 5;
             return (u64)*property_value_get_fixed64(values[4], &out);
         }},
        {"conversion of a u64 with a type hash", [] { return property_value_to_u64(values[1]); }},
        {"conversion of a typed text", [] { return (u64)property_value_to_i64(values[6]); }},
        {"null value", [] { return property_value_get_u64(nullptr); }},
    };
    // A fresh capture per case checks that each mismatch, a null value included, logs exactly one
    // line.
    for (const mismatch_case& c : cases) {
        log_capture log;
        EXPECT_EQ(c.read(), 0u) << c.what;
        EXPECT_EQ(log.lines(), 1u) << c.what << ": " << log.text;
    }
}

TEST(PropertyValueGetters, StringArrayIsLenient) {
    static const char* const texts[3] = {"a", "b", "c"};
    const property_value one = textv("only");
    const property_value three = make(PROPERTY_TEXT, (u64)(uintptr_t)texts, 3, 0);
    const property_value hashed = make(PROPERTY_TEXT, (u64)(uintptr_t)texts, 3, 44);
    u64 count = 99;
    // A single text comes back as a pointer to the value's own payload, viewed as a one-element
    // array, so the result is valid only as long as the value.
    const char* const* got = property_value_get_string_array(&one, 0, &count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ((const void*)got, (const void*)&one.payload);
    EXPECT_STREQ(got[0], "only");
    got = property_value_get_string_array(&three, 0, &count);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(got, texts);
    // A typed text array is returned only when the requested hash equals its type hash.
    got = property_value_get_string_array(&hashed, 44, &count);
    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(got[2], "c");

    log_capture log;
    // These misses return null with count 0 and print nothing: a hash mismatch (44 asked for as
    // 0), a non-text type, an empty text, and a two-element text with a null array.
    const property_value misses[] = {hashed, make(PROPERTY_U64, 1), make(PROPERTY_TEXT, 0, 0),
                                     make(PROPERTY_TEXT, 0, 2)};
    for (const property_value& v : misses) {
        count = 99;
        EXPECT_EQ(property_value_get_string_array(&v, 0, &count), nullptr);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(log.lines(), 0u) << "a lenient miss is not a fault";
}

// ---- builders and elements ----

TEST(PropertyValueElements, SetEntitiesKeepsOneInlineAndSeveralByPointer) {
    const u16 ids[2] = {11, 12};
    property_value v;
    std::memset(&v, 0xAB, sizeof(v));
    // Count 1 stores the id itself. Count 2 or more stores the address of the caller's array,
    // which must outlive the value. Count 0 stores payload 0. The world goes into type_hash each
    // time.
    property_value_set_entities(&v, ids, ENTITY_WORLD_GAME, 1);
    EXPECT_EQ(v.type, PROPERTY_ENTITY);
    EXPECT_EQ(v.count, 1);
    EXPECT_EQ(v.type_hash, ENTITY_WORLD_GAME);
    EXPECT_EQ(v.payload, 11u) << "the id, not the pointer";

    property_value_set_entities(&v, ids, ENTITY_WORLD_UI, 2);
    EXPECT_EQ(v.count, 2);
    EXPECT_EQ(v.payload, (u64)(uintptr_t)ids) << "the caller's array, not a copy";

    property_value_set_entities(&v, ids, ENTITY_WORLD_UI, 0);
    EXPECT_EQ(v.count, 0);
    EXPECT_EQ(v.payload, 0u);
}

// The element comes back as a one-element value of the same type, keeping the type hash (the
// entity world or the record type). Array steps follow the element width: 8 bytes for u64 and text
// pointers, 2 for entity ids, 4 for f32, 1 for bool.
TEST(PropertyValueElements, GetElementOfEachWidth) {
    static const u64 words[4] = {10, 20, 30, 40};
    static const u16 ids[3] = {5, 6, 7};
    static const f32 floats[3] = {0.5f, 1.5f, 2.5f};
    static const u8 bools[3] = {0, 1, 0};
    static const char* const texts[2] = {"x", "y"};
    static int records[2];
    static const void* record_list[2] = {&records[0], &records[1]};
    u32 inline_f32_with_dirt[2];
    const f32 quarter = 0.25f;
    std::memcpy(&inline_f32_with_dirt[0], &quarter, 4);
    inline_f32_with_dirt[1] = 0xDEADBEEF;
    // The payload's second u32 is deliberately dirty, so the expected all-zero upper half shows
    // that only four bytes are taken.
    u64 dirty_payload;
    std::memcpy(&dirty_payload, inline_f32_with_dirt, 8);
    f32 f1_5 = 1.5f;
    u32 f1_5_bits;
    std::memcpy(&f1_5_bits, &f1_5, 4);

    const struct {
        const char* what;
        property_value value;
        u64 index;
        property_value expected;
    } cases[] = {
        {"u64 array, index 2", make(PROPERTY_U64, (u64)(uintptr_t)words, 4), 2, make(PROPERTY_U64, 30)},
        {"entity array keeps the world", make(PROPERTY_ENTITY, (u64)(uintptr_t)ids, 3, ENTITY_WORLD_GFX), 1,
         make(PROPERTY_ENTITY, 6, 1, ENTITY_WORLD_GFX)},
        {"f32 array (4-byte steps)", make(PROPERTY_F32, (u64)(uintptr_t)floats, 3), 1,
         make(PROPERTY_F32, f1_5_bits)},
        {"bool array (1-byte steps)", make(PROPERTY_BOOL, (u64)(uintptr_t)bools, 3), 1,
         make(PROPERTY_BOOL, 1)},
        {"text array", make(PROPERTY_TEXT, (u64)(uintptr_t)texts, 2), 1,
         make(PROPERTY_TEXT, (u64)(uintptr_t)texts[1])},
        {"record list keeps its type hash",
         make(PROPERTY_TYPED_POINTER, (u64)(uintptr_t)record_list, 2, 0x6066abdf), 1,
         make(PROPERTY_TYPED_POINTER, (u64)(uintptr_t)&records[1], 1, 0x6066abdf)},
        {"inline f32 copies only its four bytes", make(PROPERTY_F32, dirty_payload), 0,
         make(PROPERTY_F32, 0x3E800000)},
        {"inline u64", make(PROPERTY_U64, 99), 0, make(PROPERTY_U64, 99)},
    };
    for (const auto& c : cases) {
        property_value out;
        // out is filled with 0xCD and compared whole with memcmp, so the getter must write every
        // field, count 1 included.
        std::memset(&out, 0xCD, sizeof(out));
        property_value_get_element(&c.value, &out, c.index);
        EXPECT_EQ(std::memcmp(&out, &c.expected, sizeof(out)), 0)
            << c.what << ": type " << out.type << " count " << out.count << " hash " << out.type_hash
            << " payload " << out.payload;
    }
}

TEST(PropertyValueElements, NoElementLeavesAZeroFilledValue) {
    static const u64 words[2] = {1, 2};
    const property_value none[] = {
        make(PROPERTY_U64, (u64)(uintptr_t)words, 2),    // index 2 is past the end
        make(PROPERTY_U64, 7, 1),                        // index 2 of one element
        make(PROPERTY_U64, (u64)(uintptr_t)words, 2, 5), // a u64 with a type hash
        make(PROPERTY_U64, 0, 3),                        // a list without its array
        make(PROPERTY_NONE, 0, 0),
        make(PROPERTY_ANY, 1, 1),
        make(12, 1, 1),
    };
    const property_value zero{};
    // None of these has an element 2, and in each case the getter must zero-fill the whole out
    // value rather than leave the 0xCD fill.
    for (const property_value& v : none) {
        property_value out;
        std::memset(&out, 0xCD, sizeof(out));
        property_value_get_element(&v, &out, 2);
        EXPECT_EQ(std::memcmp(&out, &zero, sizeof(out)), 0) << "type " << v.type << " count " << v.count;
    }
}

// ---- name hash of a text prefix ----

TEST(PropertyValueNames, CoreNameHashN) {
    // The hash runs from the last character back to the first, adding each character's offset from
    // 'A' modulo 256 to 29 times the running total; "UI" gives 8*29+20 = 252. n caps the length, a
    // NUL ends the text earlier, and n 0, an empty text or a null text give 0.
    const struct {
        const char* text;
        u64 n;
        u32 expected;
    } cases[] = {
        {"GFX", 3, 19494},                 // X=23; 23*29+5=672; 672*29+6=19494
        {"GFX_TAGGED_ENTITIES", 3, 19494}, // whatever follows
        {"UI", 100, 252},                  // n beyond the text
        {"UI\0GFX", 6, 252},               // stops at the NUL
        {"GAME", 4, 107654},
        {"a", 1, 32},  // 'a' - 'A'
        {"0", 1, 239}, // '0' - 'A' modulo 256
        {"GFX", 0, 0},
        {"", 5, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core_name_hash_n(c.text, c.n), c.expected) << c.text << " n=" << c.n;
    EXPECT_EQ(core_name_hash_n(nullptr, 4), 0u);
}

// ---- text form ----

TEST(PropertyValueFormat, EachType) {
    // Entities print as id[world]. The UI and GFX worlds print as 252 and 19494, the same numbers
    // core_name_hash_n gives above, and GAME's 107654 prints its low 16 bits: 107654 - 65536 =
    // 42118. Floats print with two decimals. Typed pointers, NONE and unknown types print nothing.
    static const u16 ids[2] = {3, 4};
    int record = 0;
    const struct {
        const char* what;
        property_value value;
        const char* text;
    } cases[] = {
        {"UI entity", make(PROPERTY_ENTITY, 7, 1, ENTITY_WORLD_UI), "7[252]"},
        {"GFX entity", make(PROPERTY_ENTITY, 7, 1, ENTITY_WORLD_GFX), "7[19494]"},
        {"GAME entity prints the world's low 16 bits", make(PROPERTY_ENTITY, 3, 1, ENTITY_WORLD_GAME),
         "3[42118]"},
        {"entity list prints its first id", make(PROPERTY_ENTITY, (u64)(uintptr_t)ids, 2, ENTITY_WORLD_GAME),
         "3[42118]"},
        {"u64", make(PROPERTY_U64, UINT64_MAX), "18446744073709551615"},
        {"i64", make(PROPERTY_I64, (u64)(i64)-42), "-42"},
        {"f64 with two decimals", f64v(2.5), "2.50"},
        {"f32 truncated to two decimals", f32v(-0.125f), "-0.12"},
        {"bool true", make(PROPERTY_BOOL, 1), "true"},
        {"bool false", make(PROPERTY_BOOL, 0), "false"},
        {"text", textv("hello"), "hello"},
        {"null text", textv(nullptr), ""},
        {"typed pointer", pointerv(&record, PROPERTY_TYPE_VEC3), ""},
        {"none", make(PROPERTY_NONE, 0, 0), ""},
        {"type 12", make(12, 5), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format(c.value), c.text) << c.what;
}

// The capacity counts the terminator: capacity 4 keeps 3 characters, and capacity 1 keeps only the
// NUL. The return is the length written. Numbers are cut as text, so 12345 with capacity 3 prints
// "12".
TEST(PropertyValueFormat, CutsToTheCapacityAndTerminates) {
    const struct {
        property_value value;
        u64 capacity;
        const char* text;
    } cases[] = {
        {textv("hello"), 4, "hel"},
        {textv("hello"), 6, "hello"},
        {textv("hello"), 1, ""},
        {make(PROPERTY_U64, 12345), 3, "12"},
        {make(PROPERTY_I64, (u64)(i64)-12345), 4, "-12"},
        {make(PROPERTY_ENTITY, 7, 1, ENTITY_WORLD_UI), 4, "7[2"},
        {make(PROPERTY_BOOL, 0), 3, "fa"},
        {f64v(12.5), 3, "12"},
    };
    for (const auto& c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof(buffer));
        const u64 n = property_value_format(&c.value, buffer, c.capacity);
        EXPECT_EQ(n, std::strlen(c.text)) << c.text;
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(buffer[c.capacity], '#') << "nothing written past the capacity";
    }
    char untouched = '#';
    const property_value text = textv("x");
    // With capacity 0 not even a terminator is written.
    EXPECT_EQ(property_value_format(&text, &untouched, 0), 0u);
    EXPECT_EQ(untouched, '#');
}

// The "fp" printer belongs to another module; a stand-in here prints the precision and the 32-bit
// number at the address it is handed.
u64 test_fp_printer(print_custom_object_request* request) {
    // request->value carries the address of the number, not the number, and the printer reads four
    // bytes there as a signed int.
    i32 raw;
    std::memcpy(&raw, (const void*)(uintptr_t)request->value, 4);
    return sys_snprintf(request->buffer, request->capacity, "fp%li:%i", request->precision, (u64)(i64)raw) +
           1;
}

TEST(PropertyValueFormat, FixedPointGoesThroughTheFpPrinter) {
    const property_value fx32 = make(PROPERTY_FIXED32, (u32)-98304);
    const property_value fx64 = make(PROPERTY_FIXED64, (u64)(i64)-98304);
    // The registration outlives the test, so the check that nothing prints without an fp printer
    // can run only on the first pass, for example under repeated runs.
    static bool registered = false;
    if (!registered) {
        EXPECT_EQ(format(fx32), "") << "no fp printer: nothing is printed";
        EXPECT_EQ(format(fx64), "");
        const char* names[1] = {"fp"};
        print_custom_object_function functions[1] = {test_fp_printer};
        sys_register_print_custom_object(names, functions, 1);
        registered = true;
    }
    EXPECT_EQ(format(fx32), "fp2:-98304");
    EXPECT_EQ(format(fx64), "fp2:-98304");
    // Capacity 5 leaves room for "fp2:" and the terminator only, so the number is cut away; the 2
    // is the precision the formatter passes.
    EXPECT_EQ(format(fx32, 5), "fp2:");
}

TEST(PropertyValueFormat, TheValuePrinterFormatsValuesByAddress) {
    // Registering makes %Opv format a property_value whose address is passed as the u64 argument.
    property_value_register_printer();
    const property_value entity = make(PROPERTY_ENTITY, 7, 1, ENTITY_WORLD_UI);
    const property_value yes = make(PROPERTY_BOOL, 1);
    const property_value name = textv("Urist");
    char buffer[64];
    // The capacity is one less than the buffer, so writing the terminator at the returned length
    // stays in bounds.
    u64 n = sys_snprintf(buffer, sizeof(buffer) - 1, "%Opv and %Opv, %Opv!", (u64)(uintptr_t)&entity,
                         (u64)(uintptr_t)&yes, (u64)(uintptr_t)&name);
    buffer[n] = 0;
    EXPECT_STREQ(buffer, "7[252] and true, Urist!");
    // A null address prints nothing between the brackets.
    n = sys_snprintf(buffer, sizeof(buffer) - 1, "[%Opv]", (u64)0);
    buffer[n] = 0;
    EXPECT_STREQ(buffer, "[]") << "a null value prints nothing";
}

} // namespace
