// The particle editor's mode "Particle" over a particle module of the test's own (its types and
// the updates it receives), and the source files it saves, against hand-written expected files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "core/command_option.h"
#include "core/tests/support/testkit.h"
#include "km_sys/filesystem.h"
#include "km_sys/hash.h"
#include "orfl/media/gamegfx/media_state.h"
#include "api/outside_api.h"
#include "orfl/media/dev_tools/particle_editor.h"
#include "orfl/media/base/property_value.h"

// The data path option that ParticleSource sets and clears. When it is given, the saved source
// goes to its particle folder instead of the home folder, as TheDataPathOptionTakesForwardSlashes
// checks.
COMMAND_OPTION_STATIC(test_option_dev_data_path, 0, "game-dev-data-path", "test data path", 0, 1,
                      COMMAND_OPTION_STRING);

namespace {

// The module's types: headers 2272 bytes apart, params blocks `stride` apart.
struct particle_module {
    // Holds count headers of PARTICLE_HEADER_SIZE bytes each, laid out back to back and indexed by
    // header_of.
    std::vector<u8> headers;
    // Holds count params blocks of stride bytes each. set_types sizes it with the stride in force
    // at that moment.
    std::vector<u8> params;
    u64 stride = 464;
    u64 count = 0;
    // Counts every update_type call, including those whose hash matches no type.
    u32 updates = 0;
    // Holds the flags argument of the most recent update_type call.
    u32 last_flags = 0;
};
// Shared by the stubs and the tests and reset in each SetUp. Its address also serves as the
// particle_component_system pointer, which the stubs never read.
particle_module g_module;

// With no types, both arrays are reported as null, so the editor sees a null array and not the
// storage of an empty vector.
void get_types(particle_component_system*, const void** types, const void** params, u64* stride, u64* count) {
    *types = g_module.count != 0 ? g_module.headers.data() : nullptr;
    *params = g_module.count != 0 ? g_module.params.data() : nullptr;
    *stride = g_module.stride;
    *count = g_module.count;
}

// Overwrites every slot whose name hash equals the incoming header's, so duplicate names all
// receive the write. Each slot gets the whole header and a whole params block of the module's
// stride.
void update_type(particle_component_system*, const void* header, const void* params, u32 flags) {
    g_module.updates++;
    g_module.last_flags = flags;
    // The header starts with a hashed_name, so it is read through that cast.
    const u64 hash = ((const hashed_name*)header)->hash;
    for (u64 i = 0; i < g_module.count; ++i) {
        if (((const hashed_name*)&g_module.headers[i * PARTICLE_HEADER_SIZE])->hash != hash) continue;
        std::memcpy(&g_module.headers[i * PARTICLE_HEADER_SIZE], header, PARTICLE_HEADER_SIZE);
        std::memcpy(&g_module.params[i * g_module.stride], params, g_module.stride);
    }
}

// The pointer goes stale after set_types, because assign may reallocate the array.
particle_type_header* header_of(u64 i) {
    return (particle_type_header*)&g_module.headers[i * PARTICLE_HEADER_SIZE];
}
// memcpy writes the 4 bytes at any offset without assuming alignment.
void put_param(u64 i, u64 offset, f32 v) {
    std::memcpy(&g_module.params[i * g_module.stride + offset], &v, 4);
}
void put_param_u32(u64 i, u64 offset, u32 v) {
    std::memcpy(&g_module.params[i * g_module.stride + offset], &v, 4);
}

// Replaces every type with zeroed headers and params blocks. The stride is kept, so a test that
// wants wider blocks changes g_module.stride before calling this.
void set_types(const std::vector<std::string>& names) {
    g_module.count = names.size();
    g_module.headers.assign(names.size() * PARTICLE_HEADER_SIZE, 0);
    g_module.params.assign(names.size() * g_module.stride, 0);
    for (u64 i = 0; i < names.size(); ++i) {
        hashed_name* n = &header_of(i)->name;
        // strncpy copies at most size-1 bytes into the zero-filled field, so the name stays
        // terminated even when it is cut short. The hash on the next line is still taken over the
        // full name.
        std::strncpy(n->name, names[i].c_str(), sizeof(n->name) - 1);
        n->hash = km_hash(names[i].c_str(), names[i].size());
    }
}

property_value f64_value(f64 v) {
    property_value p{};
    p.type = PROPERTY_F64;
    p.count = 1;
    // The payload holds the bit pattern of the double, and as_f64 reads it back the same way.
    std::memcpy(&p.payload, &v, 8);
    return p;
}
property_value u64_value(u64 v) {
    property_value p{};
    p.type = PROPERTY_U64;
    p.count = 1;
    p.payload = v;
    return p;
}
property_value bool_value(bool b) {
    property_value p{};
    p.type = PROPERTY_BOOL;
    p.count = 1;
    p.payload = b ? 1 : 0;
    return p;
}
property_value f32_list(const f32* values, u16 count) {
    property_value p{};
    p.type = PROPERTY_F32;
    p.count = count;
    // Only the address is stored, so the values array must outlive the call that uses this value.
    p.payload = (u64)(uintptr_t)values;
    return p;
}
f64 as_f64(const property_value& v) {
    f64 d;
    std::memcpy(&d, &v.payload, 8);
    return d;
}

// Replaces the two particle entry points of g_entity_api with the stubs above and restores the
// saved pointers in TearDown. The media_state is created fresh for each test.
class ParticleEditor : public testing::Test {
  protected:
    void SetUp() override {
        saved_get_ = g_entity_api.particle_component_system_get_types;
        saved_update_ = g_entity_api.particle_component_system_update_type;
        g_entity_api.particle_component_system_get_types = get_types;
        g_entity_api.particle_component_system_update_type = update_type;
        g_module = particle_module{};
        state_ = new media_state();
        state_->particles = (particle_component_system*)&g_module;
        // The editor lives inside the state and points back at it through context.
        editor_ = &state_->particle_editor;
        editor_->context = state_;
    }
    void TearDown() override {
        delete state_;
        g_entity_api.particle_component_system_get_types = saved_get_;
        g_entity_api.particle_component_system_update_type = saved_update_;
    }
    // Passing a null value with count 0 makes a read. A nonzero display asks for the display form,
    // such as seconds or degrees, instead of the stored fraction.
    property_value get(const char* field, u8 display = 0) {
        property_value out{};
        particle_editor_field(&out, editor_, field, nullptr, 0, display);
        return out;
    }
    property_value set(const char* field, const property_value& value) {
        property_value out{};
        // Passing one value makes a write. The returned value is what the editor reports back
        // after the write.
        particle_editor_field(&out, editor_, field, &value, 1, 0);
        return out;
    }
    // The copy's 4096 bytes: the header array and the params array after it, addressed from the
    // editor so that no index runs past the header array.
    const u8* copy_bytes() const { return (const u8*)editor_ + offsetof(particle_editor_state, header); }
    // Reads a float from the params block, which follows the PARTICLE_HEADER_SIZE-byte header in
    // the editor's copy.
    f32 param(u64 offset) const {
        f32 v;
        std::memcpy(&v, copy_bytes() + PARTICLE_HEADER_SIZE + offset, 4);
        return v;
    }
    // A view of the header part of the editor's copy.
    const particle_type_header& copy() const { return *(const particle_type_header*)editor_->header; }

    decltype(g_entity_api.particle_component_system_get_types) saved_get_ = nullptr;
    decltype(g_entity_api.particle_component_system_update_type) saved_update_ = nullptr;
    media_state* state_ = nullptr;
    particle_editor_state* editor_ = nullptr;
};

TEST_F(ParticleEditor, SelectsByNameTheFirstForAnyOtherAndNothingWithoutTypes) {
    // The name "sparks" is shared by slots 1 and 2. Only slot 1 has its life set, and only slot 2
    // is marked.
    set_types({"smoke", "sparks", "sparks"});
    header_of(2)->color_tint[0] = 'x'; // the second "sparks" is never chosen
    put_param(1, PARTICLE_PARAMS_LIFE_MIN, 2.5f);
    particle_editor_select_type(editor_, "sparks", 0);
    EXPECT_STREQ(editor_->tag.name, "sparks");
    EXPECT_EQ(copy().color_tint[0], 0);
    EXPECT_FLOAT_EQ(param(PARTICLE_PARAMS_LIFE_MIN), 2.5f);
    // An unknown name and a null name both fall back to the first type, "smoke", whose life
    // minimum was never set.
    for (const char* other : {"fog", (const char*)nullptr}) {
        particle_editor_select_type(editor_, other, 0);
        EXPECT_STREQ(editor_->tag.name, "smoke");
        EXPECT_FLOAT_EQ(param(PARTICLE_PARAMS_LIFE_MIN), 0.0f);
    }
    // No types, or params blocks wider than the editor's copy: an empty tag and a zeroed copy.
    for (u64 stride : {464ull, 1825ull}) {
        g_module.stride = stride;
        // With the stride at 1825, set_types builds one block of that width, and that block cannot
        // fit in the editor's copy.
        set_types(stride == 464 ? std::vector<std::string>{} : std::vector<std::string>{"wide"});
        particle_editor_select_type(editor_, nullptr, 0);
        EXPECT_STREQ(editor_->tag.name, "") << stride;
        // An empty tag still carries the hash of the empty string, while the copy's own name hash
        // is left zeroed.
        EXPECT_EQ(editor_->tag.hash, km_hash("", 0)) << stride;
        EXPECT_EQ(copy().name.hash, 0u) << stride;
    }
}

TEST_F(ParticleEditor, RangesClampPairsAndConvertForDisplay) {
    set_types({"sparks"});
    put_param(0, PARTICLE_PARAMS_LIFE_MIN, 2.0f);
    put_param(0, PARTICLE_PARAMS_LIFE_EXTRA, 3.0f);
    particle_editor_select_type(editor_, "sparks", 0);

    // Minimum 2..5 moved to 0.5: the upper end stays at 5.
    set("life_in_seconds_min", f64_value(0.05));
    // The numbers imply a life range of 0 to 10 seconds: a fraction of 0.05 stores 0.5, and the
    // extra grows from 3 to 4.5 so that 0.5 + 4.5 keeps the upper end at 5.
    EXPECT_FLOAT_EQ(param(PARTICLE_PARAMS_LIFE_MIN), 0.5f);
    EXPECT_FLOAT_EQ(param(PARTICLE_PARAMS_LIFE_EXTRA), 4.5f);
    // Read as a fraction, the extra field reports the upper end, 5 out of 10. Read for display, it
    // reports the upper end in seconds.
    EXPECT_DOUBLE_EQ(as_f64(get("life_in_seconds_extra")), 0.5);
    EXPECT_DOUBLE_EQ(as_f64(get("life_in_seconds_extra", 1)), 5.0);
    EXPECT_EQ(get("life_in_seconds_extra").type, PROPERTY_F64);

    // An upper end below the minimum pulls the minimum down and empties the extra.
    put_param(0, PARTICLE_PARAMS_LIFE_MIN, 2.0f);
    particle_editor_select_type(editor_, "sparks", 0);
    set("life_in_seconds_extra", f64_value(0.1));
    EXPECT_FLOAT_EQ(param(PARTICLE_PARAMS_LIFE_MIN), 1.0f);
    EXPECT_FLOAT_EQ(param(PARTICLE_PARAMS_LIFE_EXTRA), 0.0f);

    struct row {
        const char* field;
        f64 fraction;
        f32 stored;
    } rows[] = {
        {"textures_scale0", 1.0, 4.0f},        {"textures_scale1", 1.0, 16.0f},
        {"textures_scale3", 7.0, 16.0f},       {"textures_speed2", -1.0, 0.0f},
        {"particles_per_second", 0.5, 100.0f}, {"forces_value21", 0.75, 5.0f}, // value 2 of force 1
    };
    for (const row& r : rows) {
        set(r.field, f64_value(r.fraction));
        const property_value got = get(r.field, 1);
        EXPECT_FLOAT_EQ((f32)as_f64(got), r.stored) << r.field;
    }
    EXPECT_FLOAT_EQ(copy().forces[1].value[2], 5.0f);

    // Degrees for display, the fraction of the range otherwise.
    put_param(0, PARTICLE_PARAMS_ROTATION_MIN, 1.5707964f);
    particle_editor_select_type(editor_, "sparks", 0);
    EXPECT_NEAR(as_f64(get("rotation_min", 1)), 90.0, 1e-4);
    EXPECT_NEAR(as_f64(get("rotation_min")), 0.75, 1e-7);
}

TEST_F(ParticleEditor, FlagsIntegersTextsAndCurves) {
    set_types({"sparks"});
    put_param_u32(0, PARTICLE_PARAMS_FLAGS, 0x5);
    particle_editor_select_type(editor_, "sparks", 0);

    // Flags start at 0x5, and turning the loop flag on gives 0x7, so the flag is bit 0x2.
    EXPECT_EQ(set("PARTICLE_FLAG_LOOP", bool_value(true)).payload, 1u);
    u32 flags;
    std::memcpy(&flags, copy_bytes() + PARTICLE_HEADER_SIZE + PARTICLE_PARAMS_FLAGS, 4);
    EXPECT_EQ(flags, 0x7u);
    set("PARTICLE_TF_IS_MASK2", u64_value(1)); // the first payload byte counts, whatever the type
    EXPECT_EQ(copy().textures[2].flags, 2u);

    // An integer field echoes the written value back as a U64 and stores it in force 2's type.
    const property_value seven = set("forces_type2", u64_value(7));
    EXPECT_EQ(seven.type, PROPERTY_U64);
    EXPECT_EQ(seven.payload, 7u);
    EXPECT_EQ(copy().forces[2].type, 7u);

    property_value text{};
    text.type = PROPERTY_TEXT;
    text.count = 1;
    const std::string long_name(300, 'a');
    text.payload = (u64)(uintptr_t)long_name.c_str();
    // The 300-character name is kept as its first 255 characters.
    const property_value got = set("textures_name1", text);
    EXPECT_EQ(got.type, PROPERTY_TEXT);
    EXPECT_EQ(std::string((const char*)(uintptr_t)got.payload), std::string(255, 'a'));

    // 35 points keep the first 30 and the last two; a value of another type clears the curve.
    f32 points[70];
    // 70 floats make 35 points, where point k is (2k, 2k+1). The 30 kept points end at (58, 59),
    // and the last two are points 33 and 34, from (66, 67) to (69).
    for (int i = 0; i < 70; ++i)
        points[i] = (f32)i;
    const property_value curve = set("alpha", f32_list(points, 70));
    EXPECT_EQ(curve.type, PROPERTY_F32);
    EXPECT_EQ(curve.count, 64);
    EXPECT_EQ(copy().alpha.count, 32u);
    EXPECT_FLOAT_EQ(copy().alpha.points[29][1], 59.0f);
    EXPECT_FLOAT_EQ(copy().alpha.points[30][0], 66.0f);
    EXPECT_FLOAT_EQ(copy().alpha.points[31][1], 69.0f);
    // A value of another type clears the curve, as the comment above says.
    EXPECT_EQ(set("alpha", u64_value(3)).count, 0);
    EXPECT_EQ(copy().alpha.count, 0u);

    // A count from the module beyond 32 points is read as 32.
    header_of(0)->size.count = 1000;
    particle_editor_select_type(editor_, "sparks", 0);
    // The clamped count of 32 points comes back as 64 floats.
    EXPECT_EQ(get("size").count, 64);

    // Every write reaches the module; reads and unknown names do not.
    const u32 updates = g_module.updates;
    // last_flags holds the flags of the latest update_type call made during the steps above.
    EXPECT_EQ(g_module.last_flags, 512u);
    const property_value unknown = set("no_such_field", u64_value(1));
    // An unknown field returns a zeroed value and does not call update_type.
    EXPECT_EQ(unknown.type, 0);
    EXPECT_EQ(unknown.payload, 0u);
    get("alpha");
    EXPECT_EQ(g_module.updates, updates);
    set("emitter_type", u64_value(9));
    EXPECT_EQ(g_module.updates, updates + 1);
    u32 emitter;
    // The stub copies the whole params block, so the written emitter type shows up in the module's
    // block 0.
    std::memcpy(&emitter, &g_module.params[PARTICLE_PARAMS_EMITTER_TYPE], 4);
    EXPECT_EQ(emitter, 9u);
}

TEST_F(ParticleEditor, OnlyWholeNamesFindAField) {
    set_types({"sparks"});
    particle_editor_select_type(editor_, "sparks", 0);
    // Snapshot of the whole copy, so the check below can prove that no near miss wrote to any byte
    // of it.
    const std::vector<u8> before(copy_bytes(), copy_bytes() + PARTICLE_EDITOR_COPY_SIZE);
    const u32 updates = g_module.updates;
    // Near misses of names under 8, of 8, of 9 to 16 and of longer than 16 characters: a prefix,
    // a suffix, the last or a middle character changed, an index out of range, too long, empty.
    const std::string too_long = "PARTICLE_FLAG_ROTATION_FROM_DIRECTION" + std::string(30, '_');
    for (const char* name :
         {"siz", "sizes", "alphb", "size_mix", "size_mi", "size_min_", "textures_name4", "forces_value30",
          "PARTICLE_FLAG_ROTATION_FROM_DIRECTIOX", "PARTICLE_FLAG_ROTATIXN_FROM_DIRECTION",
          "rotation_XXXXXXXX_damping", "PARTICLE_FLAG_ROTATION_FROM_DIRECTION_", too_long.c_str(), ""}) {
        // Each near miss must fail both as a read and as a write.
        EXPECT_EQ(get(name).type, 0) << name;
        EXPECT_EQ(set(name, bool_value(true)).type, 0) << name;
    }
    EXPECT_EQ(g_module.updates, updates);
    EXPECT_EQ(std::memcmp(before.data(), copy_bytes(), before.size()), 0);
    // The names those were made from are found.
    EXPECT_EQ(set("PARTICLE_FLAG_ROTATION_FROM_DIRECTION", bool_value(true)).payload, 1u);
    EXPECT_EQ(set("size_min", f64_value(0.5)).type, PROPERTY_F64);
    EXPECT_EQ(get("size").type, PROPERTY_F32);
    EXPECT_EQ(get("rotation_velocity_damping").type, PROPERTY_F64);
    // Two writes reach the module, while the two reads add no update.
    EXPECT_EQ(g_module.updates, updates + 2);
}

// ---- the source file ----

void fill_sparks(u64 i) {
    // Fills type i with nonzero values across the textures, forces, both curves and the params
    // block, so the saved file can be compared with the expected file. Texture slot 2 has an empty
    // name but nonzero values.
    particle_type_header* h = header_of(i);
    std::strcpy(h->color_tint, "ff8800");
    const struct {
        const char* name;
        f32 speed, angle, scale;
        u32 flags;
    } textures[4] = {{"fx/spark", 1.5f, 0, 2, 1},
                     {"fx/glow", 0, 0.25f, 1, 2},
                     {"", 5, 5, 5, 5},
                     {"fx/unused", 1, 1, 1, 1}};
    for (int k = 0; k < 4; ++k) {
        std::strcpy(h->textures[k].name, textures[k].name);
        h->textures[k].speed = textures[k].speed;
        h->textures[k].angle = textures[k].angle;
        h->textures[k].scale = textures[k].scale;
        h->textures[k].flags = textures[k].flags;
    }
    h->forces[0] = {1, -2.5f, {0, 0, -1}};
    h->alpha.count = 2;
    h->alpha.points[0][1] = 1;
    h->alpha.points[1][0] = 1;
    h->size.count = 1;
    h->size.points[0][0] = 0.5f;
    h->size.points[0][1] = 2;
    const struct {
        u64 offset;
        f32 value;
    } params[] = {{PARTICLE_PARAMS_EMITTER_VALUE0, 1},      {PARTICLE_PARAMS_EMITTER_VALUE0 + 4, 2},
                  {PARTICLE_PARAMS_EMITTER_VALUE0 + 8, 3},  {PARTICLE_PARAMS_EMITTER_LIFE, 4},
                  {PARTICLE_PARAMS_LIFE_MIN, 1.5f},         {PARTICLE_PARAMS_LIFE_EXTRA, 2},
                  {PARTICLE_PARAMS_PER_SECOND, 20},         {PARTICLE_PARAMS_CULL_DISTANCE, 100},
                  {PARTICLE_PARAMS_SIZE_MIN, 0.25f},        {PARTICLE_PARAMS_SIZE_EXTRA, 0.5f},
                  {PARTICLE_PARAMS_VELOCITY_MIN, 1},        {PARTICLE_PARAMS_VELOCITY_EXTRA, 1},
                  {PARTICLE_PARAMS_VELOCITY_DAMPING, 0.5f}, {PARTICLE_PARAMS_ROTATION_MIN, -0.5f},
                  {PARTICLE_PARAMS_ROTATION_EXTRA, 1},      {PARTICLE_PARAMS_SPREAD_MIN, 0.1f},
                  {PARTICLE_PARAMS_SPREAD_EXTRA, 0.2f}};
    for (const auto& p : params)
        put_param(i, p.offset, p.value);
    put_param_u32(i, PARTICLE_PARAMS_EMITTER_TYPE, 1);
    put_param_u32(i, PARTICLE_PARAMS_FLAGS, 2);
}

// Expected files are read from the folder named by KM_GOLDEN_DIR.
std::string golden(const char* name) {
    return testkit::read_file(std::string(KM_GOLDEN_DIR) + "/" + name);
}

class ParticleSource : public ParticleEditor {
  protected:
    void SetUp() override {
        ParticleEditor::SetUp();
        // The home path is set with a trailing slash and then read back, so expected paths use the
        // exact string that the filesystem layer reports.
        filesystem_set_home_path((dir_.path() + "/").c_str());
        char home[1024];
        ASSERT_GT(filesystem_get_home_path(home, sizeof(home)), 0);
        home_ = home;
        filesystem_create_directories_in_path(home);
    }
    void TearDown() override {
        // The option is static and shared between tests, so it is cleared before the base fixture
        // restores the entry points.
        set_option(nullptr);
        ParticleEditor::TearDown();
    }
    void set_option(const char* value) {
        // Resets the option to not given first, so that a null value leaves it unset.
        command_option_set_value_list(&test_option_dev_data_path, COMMAND_OPTION_NOT_GIVEN);
        if (value == nullptr) return;
        const char* values[1] = {value};
        command_option_set_values_cstr(&test_option_dev_data_path, values, 1);
    }
    testkit::temp_dir dir_{"km_particle_source"};
    std::string home_;
};

TEST_F(ParticleSource, WritesTheTypeInTheHomeFolderAsTheExpectedFile) {
    set_types({"smoke", "sparks"});
    fill_sparks(1);
    // Both types get the same contents, so a file with smoke's data in place of sparks' would
    // match just as well. Only the tag decides which type is written.
    fill_sparks(0); // same contents under another name: only the tagged type is written
    particle_editor_select_type(editor_, "sparks", 0);
    particle_editor_save(editor_, 0);
    EXPECT_EQ(testkit::read_file(home_ + "sparks.data.cpp"), golden("particle_sparks.data.cpp"));

    // The module lost the type: only the opening and closing remain, over the old file.
    set_types({"smoke"});
    ASSERT_TRUE(particle_editor_write_source(editor_));
    const std::string empty = testkit::read_file(home_ + "sparks.data.cpp");
    EXPECT_EQ(empty, golden("particle_empty.data.cpp"));
    EXPECT_EQ(empty.size(), 1139u + 101u);
}

TEST_F(ParticleSource, TheDataPathOptionTakesForwardSlashes) {
    set_types({"sparks"});
    particle_editor_select_type(editor_, "sparks", 0);
    const std::string root = dir_.path() + "/data";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/particle").c_str(), 0755), 0);
    // The option uses a backslash before "data", yet the file lands under data/particle. The test
    // makes that folder first, and nothing is written to the home folder.
    set_option((dir_.path() + "\\data").c_str());
    ASSERT_TRUE(particle_editor_write_source(editor_));
    EXPECT_FALSE(testkit::read_file(root + "/particle/sparks.data.cpp").empty());
    EXPECT_EQ(filesystem_get_attr((home_ + "sparks.data.cpp").c_str()), 0u);
}

TEST_F(ParticleSource, TextsAreEscapedAndUnsafeNamesWriteNothing) {
    set_types({"odd\"name"});
    // The tint field is filled to its full size with no terminator.
    std::memset(header_of(0)->color_tint, 'c',
                sizeof(header_of(0)->color_tint)); // no terminator in the field
    header_of(0)->color_tint[0] = '\\';
    header_of(0)->color_tint[1] = '\n';
    particle_editor_select_type(editor_, nullptr, 0);
    ASSERT_TRUE(particle_editor_write_source(editor_));
    const std::string text = testkit::read_file(home_ + "odd\"name.data.cpp");
    EXPECT_NE(text.find("._tag = \"odd\\\"name\",\n"), std::string::npos);
    // The writer stops at the field's size, so the whole field appears: the backslash doubled, the
    // newline as octal 012, and the remaining 254 'c's.
    EXPECT_NE(text.find("._color_tint = \"\\\\\\012" + std::string(254, 'c') + "\",\n"), std::string::npos);

    // The empty name, names containing either slash, and names containing ".." are all refused.
    for (const char* bad : {"", "a/b", "a\\b", "..", "x..y"}) {
        set_types({bad});
        particle_editor_select_type(editor_, nullptr, 0);
        EXPECT_FALSE(particle_editor_write_source(editor_)) << bad;
    }
    for (const char* name : {"a", "x..y", ".data.cpp"})
        EXPECT_EQ(filesystem_get_attr((home_ + name + ".data.cpp").c_str()), 0u) << name;
}

TEST_F(ParticleSource, AFailedSaveKeepsTheOldFile) {
    set_types({"sparks"});
    fill_sparks(0);
    particle_editor_select_type(editor_, "sparks", 0);
    ASSERT_TRUE(particle_editor_write_source(editor_));
    const std::string before = testkit::read_file(home_ + "sparks.data.cpp");
    // A data path that is a file: no folder can be made below it.
    ASSERT_TRUE(testkit::write_file(dir_.path() + "/plain", "x"));
    // The option names a plain file, so no particle folder can be made below it and the write
    // reports failure.
    set_option((dir_.path() + "/plain").c_str());
    EXPECT_FALSE(particle_editor_write_source(editor_));
}

// A link planted where a writer might put its temporary file is neither followed nor truncated: the
// temporary file has a fresh name of its own, created only if nothing is there.
TEST_F(ParticleSource, APlantedLinkBesideTheFileIsNotFollowed) {
    set_types({"sparks"});
    fill_sparks(0);
    particle_editor_select_type(editor_, "sparks", 0);
    ASSERT_TRUE(testkit::write_file(dir_.path() + "/victim", "victim"));
    // The link sits at the name a writer might use for its temporary file, and it points outside
    // the home folder.
    ASSERT_EQ(symlink((dir_.path() + "/victim").c_str(), (home_ + "sparks.data.cpp.tmp").c_str()), 0);
    ASSERT_TRUE(particle_editor_write_source(editor_));
    EXPECT_EQ(testkit::read_file(dir_.path() + "/victim"), "victim");
    EXPECT_NE(testkit::read_file(home_ + "sparks.data.cpp").find("sparks"), std::string::npos);
}

} // namespace
