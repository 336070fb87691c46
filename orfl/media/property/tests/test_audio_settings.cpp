// Audio, light, animation and settings functions through the entity stand-in's property systems as
// world creation filled them; the messages they post are read back from the core bus.
#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/command_option.h"
#include "core/reactor.h"
#include "core/tests/support/testkit.h"
#include "km_sys/filesystem.h"
#include "media/audio.h"
#include "orfl/media/entity_render/anim2d.h"
#include "orfl/media/ui/settings.h"
#include "orfl/media/entity_render/light.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/tests/support/chain_test_env.h"
#include "orfl/media/tests/support/anim2d_blob_system.h"
#include "orfl/media/tests/support/gsync_fixture.h"
#include "orfl/media/world/game_database.h"
#include "standin/common/game_database.h"

namespace {

// The options the tests set, as the presentation registers them.
command_option_handle* key_pause_option() {
    // The handle is static, but the option is looked up again on every call, so the handle follows
    // whatever option is registered under the name.
    static command_option_handle handle;
    command_option_find(&handle, "playfront-key-pause");
    return &handle;
}
command_option_handle* tutorial_option() {
    static command_option_handle handle;
    command_option_find(&handle, "playfront-tutorial");
    return &handle;
}

// Modifier keys held, read by the window table's key query.
bool g_held[256];
// Key codes of 256 and above are always read as up.
u8 held_key(u32 key) {
    return key < 256 && g_held[key] ? 1 : 0;
}

using chain_test::bool_value;
using chain_test::f32_value;
using chain_test::pointer_value;
using chain_test::text_value;
using chain_test::u64_value;

// An f32 result sits in the first four bytes of the payload; memcpy reads it without any aliasing
// cast.
f32 f32_of(const property_value& v) {
    f32 x;
    std::memcpy(&x, &v.payload, 4);
    return x;
}
const void* pointer_of(const property_value& v) {
    return (const void*)(uintptr_t)v.payload;
}

// Each test gets its own core context, installed as g_core, and its mailbox also subscribes to the
// facilitator group, so the messages the functions post can be polled. The media state's map and
// database are restored in TearDown because tests point them at buffers owned by the fixture.
class AudioSettings : public GsyncTest {
  protected:
    void SetUp() override {
        GsyncTest::SetUp();
        call_ = (standin_entity_call_property_fn*)shared_shared_load_function(library_,
                                                                              "standin_entity_call_property");
        ASSERT_NE(call_, nullptr);
        core_context_init(&context_);
        g_core = &context_;
        box_ = message_bus_get_mailbox(&context_.bus); // CORE group already
        bus_message facilitator{};
        facilitator.message_id = FACILITATOR_MSG_GROUP;
        mailbox_subscribe(box_, &facilitator, 0);
        saved_map_ = state_->map;
        saved_database_ = state_->game_database;
    }
    void TearDown() override {
        state_->map = saved_map_;
        state_->game_database = saved_database_;
        array_free(&batch_);
        g_core = nullptr;
        core_context_destroy(&context_);
        GsyncTest::TearDown();
    }

    // Calls go to the UI property system unless another one is given. With any_world the world
    // hash passed is 0, so the lookup is not tied to the self's world.
    property_value call(const char* name, const property_value& self, std::vector<property_value> args = {},
                        property_component_system* system = nullptr, bool any_world = false) {
        return chain_test::call_registered(call_, system != nullptr ? system : state_->ui_property, name,
                                           self, any_world ? 0 : self.type_hash, std::move(args),
                                           chain_test::none(), scratch_, sizeof(scratch_));
    }
    // Each call drains the mailbox, so it returns only the messages posted since the previous
    // call.
    std::vector<bus_message> posted() {
        mailbox_poll(box_, &batch_);
        return std::vector<bus_message>(batch_.data, batch_.data + batch_.count);
    }

    // A map of w × h cells; blocks of 16 × 16 cells.
    void make_map(u32 w, u32 h) {
        // For example, 112 × 112 cells give 7 × 7 blocks, and 32 × 16 cells give 2 × 1, since a
        // partial block is rounded up.
        cells_.assign((size_t)w * h, 0);
        map_blocks_x_ = (w + 15) / 16;
        map_blocks_y_ = (h + 15) / 16;
        blocks_.assign((size_t)map_blocks_x_ * map_blocks_y_, 0);
        state_->map = map_record{};
        state_->map.cells = cells_.data();
        state_->map.blocks = blocks_.data();
        state_->map.width = w;
        state_->map.height = h;
        state_->map.blocks_per_row = map_blocks_x_;
        state_->map.block_rows = map_blocks_y_;
        state_->map.block_count = (u32)blocks_.size();
        state_->map.cell_count = (u32)cells_.size();
    }
    void set_openness(u32 bx, u32 by, u32 level) {
        u32& word = blocks_[(size_t)by * map_blocks_x_ + bx];
        // The openness level occupies two bits, 17 and 18, of the block word; the other bits are
        // kept, so level 3 sets both bits and level 0 clears them.
        word = (word & ~(3u << 17)) | (level << 17);
    }

    standin_entity_call_property_fn* call_ = nullptr;
    core_context context_{};
    mailbox* box_ = nullptr;
    core_array<bus_message> batch_{};
    map_record saved_map_{};
    void* saved_database_ = nullptr;
    std::vector<u32> cells_, blocks_;
    u32 map_blocks_x_ = 0, map_blocks_y_ = 0;
    u8 scratch_[64]{};
};

std::string name_field(const bus_message& m, u64 at = 0) {
    // The extra zero byte keeps the name terminated even when the field is full.
    char name[AUDIO_NAME_FIELD + 1] = {};
    std::memcpy(name, m.payload + at, AUDIO_NAME_FIELD);
    return name;
}
template <class T> T field(const bus_message& m, u64 at) {
    T x;
    std::memcpy(&x, m.payload + at, sizeof(x));
    return x;
}

// The path is prefixed with "event:/", 7 characters, and cut to 95, so the 120-character name
// keeps 88. The id field of all ones marks a trigger without an instance.
TEST_F(AudioSettings, TriggerSoundPostsTheEventPathWithoutInstance) {
    const std::string long_name(120, 'n');
    struct row {
        std::vector<property_value> args;
        std::string expected;
    } rows[] = {
        {{text_value("ui/click")}, "event:/ui/click"},
        {{text_value("")}, "event:/"},
        {{}, "event:/"},             // a missing name reads as empty
        {{u64_value(5)}, "event:/"}, // not a text
        {{text_value(long_name.c_str())}, "event:/" + long_name.substr(0, 95 - 7)}, // cut to 95
    };
    for (const row& r : rows) {
        EXPECT_EQ(call("TRIGGER_SOUND", u64_value(0), r.args).type, PROPERTY_NONE);
        const std::vector<bus_message> got = posted();
        ASSERT_EQ(got.size(), 1u) << r.expected;
        EXPECT_EQ(got[0].message_id, 0x0F3F0002u);
        EXPECT_EQ(name_field(got[0]), r.expected);
        EXPECT_EQ(field<u64>(got[0], AUDIO_TRIGGER_HASH), name_hash(r.expected.c_str()));
        EXPECT_EQ(field<u64>(got[0], AUDIO_TRIGGER_ID), ~0ull);
    }
}

// The level may be an f32, a numeric text or an integer; without a level argument the posted
// volume is 0.
TEST_F(AudioSettings, VolumesPostNameAndLevel) {
    struct row {
        const char* function;
        u32 id;
        std::vector<property_value> args;
        std::string name;
        f32 volume;
    } rows[] = {
        {"SET_BUS_VOLUME", 0x0F3F0007u, {text_value("bus:/Music"), f32_value(0.25f)}, "bus:/Music", 0.25f},
        {"SET_VCA_VOLUME", 0x0F3F0008u, {text_value("vca:/SFX"), text_value("0.5")}, "vca:/SFX", 0.5f},
        {"SET_VCA_VOLUME", 0x0F3F0008u, {text_value("vca:/SFX"), u64_value(1)}, "vca:/SFX", 1.0f},
        {"SET_BUS_VOLUME", 0x0F3F0007u, {text_value("bus:/")}, "bus:/", 0.0f}, // no volume: 0
    };
    for (const row& r : rows) {
        call(r.function, u64_value(0), r.args);
        const std::vector<bus_message> got = posted();
        ASSERT_EQ(got.size(), 1u) << r.function;
        EXPECT_EQ(got[0].message_id, r.id);
        EXPECT_EQ(name_field(got[0]), r.name);
        EXPECT_FLOAT_EQ(field<f32>(got[0], AUDIO_VOLUME_VALUE), r.volume) << r.name;
    }
}

TEST_F(AudioSettings, ExitToDesktopPostsQuitWithAnEmptyPayload) {
    call("DO_EXIT_TO_DESKTOP", u64_value(0));
    const std::vector<bus_message> got = posted();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message_id, 0xB6850001u);
    const u8 zero[128] = {};
    // All 128 payload bytes are checked, not just the message id.
    EXPECT_EQ(std::memcmp(got[0].payload, zero, 128), 0);
}

// A text view is stored as its name hash and a number as it is, both under KV_VIEW on the GFX base
// entity. The direct call starts from 77 to check that the result is overwritten.
TEST_F(AudioSettings, AudioViewStoresTheNameHash) {
    const u64 key = name_hash("KV_VIEW");
    struct row {
        property_value arg;
        u64 expected;
    } rows[] = {{text_value("overworld"), name_hash("overworld")}, {u64_value(1234), 1234}};
    for (const row& r : rows) {
        call("AUDIO_SET_VIEW", u64_value(0), {r.arg});
        property_value got{};
        g_entity_api.key_value_component_system_get_value(state_->key_values, state_->gfx_base_entity, key,
                                                          &got);
        EXPECT_EQ(got.type, PROPERTY_U64);
        EXPECT_EQ(got.payload, r.expected);
        // The result is none, written over whatever was there.
        EXPECT_EQ(chain_test::call_handler(property_fn_AUDIO_SET_VIEW, u64_value(0), {r.arg},
                                           static_cast<media_property_part*>(state_), u64_value(77))
                      .type,
                  PROPERTY_NONE);
    }
}

TEST_F(AudioSettings, PresenceAveragesRingsByHeight) {
    // 7 × 7 blocks; the centre block (3, 3) has level 3, its eight neighbours 1, the ring at 2 is 2
    // and the outer ring 0.
    make_map(7 * 16, 7 * 16);
    for (u32 by = 0; by < 7; ++by) {
        for (u32 bx = 0; bx < 7; ++bx) {
            // d is the ring index, the larger of the two block distances from the centre (3, 3).
            const u32 d = std::max(bx > 3 ? bx - 3 : 3 - bx, by > 3 ? by - 3 : 3 - by);
            set_openness(bx, by, d == 0 ? 3 : d == 1 ? 1 : d == 2 ? 2 : 0);
        }
    }
    struct row {
        f32 x, y, z;
        f32 expected;
    } rows[] = {
        {56.0f, 56.0f, 0.0f, 3.0f},
        {56.0f, 56.0f, 50.0f, 3.0f},                  // 50 is not above the first ring's height
        {56.0f, 56.0f, 50.1f, (3.0f + 8.0f) / 9.0f},  // 3 × 3
        {56.0f, 56.0f, 200.0f, (3.0f + 8.0f) / 9.0f}, // still 3 × 3
        {56.0f, 56.0f, 201.0f, (3.0f + 8.0f + 32.0f) / 25.0f},
        {56.0f, 56.0f, 500.0f, (3.0f + 8.0f + 32.0f) / 49.0f}, // 7 × 7
        // Corner block (0, 0): outer-ring level 0; its ring 1 holds three blocks inside the grid:
        // (1, 0) and (0, 1) at level 0 and (1, 1) at level 2.
        {1.0f, 1.0f, 60.0f, 2.0f / 4.0f},
        {-0.5f, 1.0f, 0.0f, 0.0f},   // cell 0: the corner block, level 0
        {-1.0f, 1.0f, 500.0f, 0.0f}, // outside the map
        {112.0f, 1.0f, 500.0f, 0.0f},
        {1e30f, 1.0f, 500.0f, 0.0f},
    };
    // The height picks how many rings are averaged: up to 50 the centre only, up to 200 the 3 × 3,
    // then 5 × 5, and at 500 all 7 × 7. For the corner block at 60, only the blocks of ring 1 that
    // fall inside the grid count: 0 + 0 + 0 + 2 over 4 gives 0.5.
    for (const row& r : rows) {
        const f32 p[3] = {r.x, r.y, r.z};
        const property_value got =
            call("AUDIO_PRESENCE", u64_value(0), {pointer_value(PROPERTY_TYPE_VEC3, p)});
        EXPECT_EQ(got.type, PROPERTY_F32);
        EXPECT_FLOAT_EQ(f32_of(got), r.expected) << r.x << ", " << r.y << ", " << r.z;
    }
    // A value that is not a position reads nothing.
    const property_value not_vec3 = call("AUDIO_PRESENCE", u64_value(0), {u64_value(56)});
    // A value that is not a position yields 0.
    EXPECT_FLOAT_EQ(f32_of(not_vec3), 0.0f);
}

TEST_F(AudioSettings, BiomeAndMaterialFromPosition) {
    game_database_builder db;
    const game_biome_record* caverns = db.add_biome("DAWNLIT_CAVERNS");
    const game_biome_record* forest = db.add_biome("forest");
    db.add_material("air");
    db.add_material("granite");
    db.add_material("clay");
    state_->game_database = db.database();
    // The material rows are read through a pointer stored at DB_MATERIAL_ROWS_OFFSET in the
    // database, so each expected row is that base plus index × DB_MATERIAL_ROW_SIZE (air 0,
    // granite 1, clay 2).
    const u8* materials = *(const u8* const*)((const u8*)state_->game_database + DB_MATERIAL_ROWS_OFFSET);
    make_map(32, 16);
    blocks_[0] = 1;       // forest
    // The block word's value picks the biome by insertion order: 0 is the caverns and 1 the
    // forest, added in that order above.
    blocks_[1] = 31;      // no biome record 31
    cells_[0] = 2;        // clay
    cells_[1] = 17;       // no material row 17
    cells_[2] = 1 | 0x40; // granite; bits above the index are not read
    struct row {
        f32 x, y;
        const void* biome;
        const void* material;
    } rows[] = {
        {0.0f, 0.0f, forest, materials + 2 * DB_MATERIAL_ROW_SIZE},
        {-0.5f, 0.0f, forest, materials + 2 * DB_MATERIAL_ROW_SIZE}, // truncation toward zero
        {1.0f, 0.0f, forest, nullptr},
        {2.5f, 0.0f, forest, materials + DB_MATERIAL_ROW_SIZE},
        {16.0f, 0.0f, nullptr, materials},                        // biome index 31 outside the records: none
        {-1.0f, 0.0f, caverns, materials + DB_MATERIAL_ROW_SIZE}, // outside: the fallbacks
        {0.0f, 16.0f, caverns, materials + DB_MATERIAL_ROW_SIZE},
    };
    // At (16, 0) the position falls in block 1, which has no biome record, and in cell 16, which
    // is still 0 (air). Positions outside the map fall back to the caverns and granite.
    for (const row& r : rows) {
        const f32 p[3] = {r.x, r.y, 0.0f};
        const property_value self = pointer_value(PROPERTY_TYPE_VEC3, p);
        const property_value biome = call("BIOME_FROM_POS", self);
        const property_value material = call("MATERIAL_FROM_POS", self);
        EXPECT_EQ(biome.type_hash, PROPERTY_TYPE_MAP_BIOME);
        EXPECT_EQ(pointer_of(biome), r.biome) << r.x << ", " << r.y;
        EXPECT_EQ(material.type_hash, PROPERTY_TYPE_MAP_MATERIAL);
        EXPECT_EQ(pointer_of(material), r.material) << r.x << ", " << r.y;
    }
}

// With no database, both lookups answer null, inside the map and outside it. A database without
// the fallback names also answers null outside the map.
TEST_F(AudioSettings, BiomeAndMaterialWithoutDatabaseAreNull) {
    // No database: no biome descriptor, no material rows, inside and outside the map.
    state_->game_database = nullptr;
    make_map(16, 16);
    for (f32 x : {0.0f, -5.0f}) {
        const f32 p[3] = {x, 0.0f, 0.0f};
        const property_value self = pointer_value(PROPERTY_TYPE_VEC3, p);
        EXPECT_EQ(pointer_of(call("BIOME_FROM_POS", self)), nullptr);
        EXPECT_EQ(pointer_of(call("MATERIAL_FROM_POS", self)), nullptr);
    }
    // A database without the caverns or granite records.
    game_database_builder db;
    db.add_biome("forest");
    db.add_material("air");
    state_->game_database = db.database();
    const f32 p[3] = {-5.0f, 0.0f, 0.0f};
    EXPECT_EQ(pointer_of(call("BIOME_FROM_POS", pointer_value(PROPERTY_TYPE_VEC3, p))), nullptr);
    EXPECT_EQ(pointer_of(call("MATERIAL_FROM_POS", pointer_value(PROPERTY_TYPE_VEC3, p))), nullptr);
}

TEST_F(AudioSettings, AnimationEventQueries) {
    u8 clip[200] = {}, event[200] = {};
    const u64 clip_hash = name_hash("walk"), event_hash = name_hash("footstep");
    // The clip's name hash sits at byte 128 of the clip. The event record holds the clip hash at
    // byte 56 and its own hash at byte 120.
    std::memcpy(clip + 128, &clip_hash, 8);
    std::memcpy(event + 56, &clip_hash, 8);
    std::memcpy(event + 120, &event_hash, 8);
    anim_event_record record{};
    record.clip = clip;
    record.event = event;
    record.entity = 321;
    const property_value self = pointer_value(PROPERTY_TYPE_ANIM_EVENT, &record);
    struct row {
        const char* function;
        property_value arg;
        bool expected;
    } rows[] = {
        {"ANIM_EVENT_IS_EVENT", text_value("footstep"), true},
        {"ANIM_EVENT_IS_EVENT", u64_value(event_hash), true},
        {"ANIM_EVENT_IS_EVENT", text_value("walk"), false},
        {"ANIM_EVENT_IS_NAME", text_value("walk"), true},
        {"ANIM_EVENT_IS_NAME", text_value("footstep"), false},
    };
    // IS_EVENT compares the event hash, taking either a text or a number; IS_NAME compares the
    // clip name.
    for (const row& r : rows) {
        const property_value got = call(r.function, self, {r.arg});
        EXPECT_EQ(got.type, PROPERTY_BOOL);
        EXPECT_EQ(got.payload, r.expected ? 1u : 0u) << r.function;
    }
    // No argument: false, not a read of a missing value.
    EXPECT_EQ(call("ANIM_EVENT_IS_EVENT", self).payload, 0u);
    // The entity, in the world the function was registered for.
    const property_value ui = call("ANIM_EVENT_ENTITY", self);
    EXPECT_EQ(ui.type, PROPERTY_ENTITY);
    EXPECT_EQ(ui.type_hash, ENTITY_WORLD_UI);
    EXPECT_EQ(ui.payload, 321u);
    const property_value gfx = call("ANIM_EVENT_ENTITY", self, {}, state_->property);
    EXPECT_EQ(gfx.type_hash, ENTITY_WORLD_GFX);
    EXPECT_EQ(gfx.payload, 321u);
}

TEST_F(AudioSettings, StaticSettingsAnswers) {
    const property_value modes = call("WINDOW_MODE_OPTIONS", u64_value(0));
    u64 count = 0;
    const char* const* texts = property_value_get_string_array(&modes, 0, &count);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(texts[0], "windowed");
    EXPECT_STREQ(texts[1], "borderless");
    EXPECT_STREQ(texts[2], "fullscreen");
    const property_value logbook = call("LOGBOOK_OPTIONS", u64_value(0));
    texts = property_value_get_string_array(&logbook, 0, &count);
    ASSERT_EQ(count, 6u);
    EXPECT_STREQ(texts[0], "POPUP_AND_PAUSE");
    EXPECT_STREQ(texts[5], "DONT_LOG");
    // The tutorial row below depends on no earlier test having left the option set; SettingsKeys
    // clears it in its TearDown.
    EXPECT_EQ(chain_test::text_of(call("GAME_VERSION", u64_value(0))), "0.10.15.1");
    // The tutorial option was never given.
    const property_value tutorial = call("TUTORIAL_ENABLED", u64_value(0));
    EXPECT_EQ(tutorial.type, PROPERTY_BOOL);
    EXPECT_EQ(tutorial.payload, 1u);
}

TEST_F(AudioSettings, PowerSaveOnlyWithoutFocus) {
    struct row {
        u8 focused;
        std::vector<property_value> args;
        bool expected;
    } rows[] = {
        {1, {bool_value(true)}, false},
        {1, {bool_value(false)}, false},
        {0, {bool_value(true)}, true},
        {0, {bool_value(false)}, false},
        {0, {}, false},
        {0, {u64_value(1)}, false},
    };
    // Power-save answers true only when the window is unfocused and the argument is a bool true.
    for (const row& r : rows) {
        state_->window_focused = r.focused;
        const property_value got = call("IN_POWERSAVE_MODE", u64_value(0), r.args);
        EXPECT_EQ(got.type, PROPERTY_BOOL);
        EXPECT_EQ(got.payload, r.expected ? 1u : 0u) << (int)r.focused << " " << r.args.size();
    }
}

void set_option(command_option_handle* handle, const char* value) {
    // Setting a value hands back the option's previous values, which are released at once.
    command_option_values_release(command_option_set_values_cstr(handle, &value, 1));
}
bool option_given(command_option_handle* handle) {
    // An option counts as given only when it is set and holds at least one value.
    return command_option_is_set(handle) && command_option_get_count(handle) > 0;
}

class SettingsKeys : public AudioSettings {
  protected:
    void SetUp() override {
        AudioSettings::SetUp();
        // Resetting writes the settings file: into a folder of the test's own.
        filesystem_set_home_path(home_.path().c_str());
        saved_window_ = g_window_api;
        g_window_api.window_is_virtual_key_down = held_key;
        std::memset(g_held, 0, sizeof(g_held));
    }
    void TearDown() override {
        // Both options are cleared so that later tests find them never given; the key query and
        // the home path are put back as well.
        g_window_api = saved_window_;
        filesystem_set_home_path(nullptr);
        command_option_values_release(command_option_take_values(key_pause_option()));
        command_option_values_release(command_option_take_values(tutorial_option()));
        AudioSettings::TearDown();
    }
    void set_label(const char* label, const property_value& v) {
        // Bindings live as key values on the UI master entity of the UI key-value system, keyed by
        // the label's name hash.
        g_entity_api.key_value_component_system_set_value(state_->ui_key_values, state_->ui_master,
                                                          name_hash(label), &v);
    }
    property_value label_value(const char* label) {
        property_value v{};
        g_entity_api.key_value_component_system_get_value(state_->ui_key_values, state_->ui_master,
                                                          name_hash(label), &v);
        return v;
    }
    decltype(g_window_api) saved_window_{};
    testkit::temp_dir home_{"km_settings_keys"};
};

TEST_F(SettingsKeys, ResetKeybindsClearsOptionsAndStoresDefaults) {
    set_option(key_pause_option(), "F5");
    ASSERT_TRUE(option_given(key_pause_option()));
    set_label("OPTION_KEY_PAUSE", u64_value(7));
    EXPECT_EQ(call("RESET_KEYBINDS", u64_value(0)).type, PROPERTY_NONE);
    // Resetting drops the key option that was given and overwrites the label's 7 with the default
    // binding.
    EXPECT_FALSE(option_given(key_pause_option()));
    // The file was written, without a key-binding line.
    char home[4096];
    const i32 length = filesystem_get_home_path(home, sizeof(home));
    const std::string settings = std::string(home, length > 0 ? (size_t)length : 0) + "settings.txt";
    ASSERT_TRUE(testkit::file_exists(settings));
    EXPECT_FALSE(testkit::contains(testkit::read_file(settings), "playfront-key-"));
    // Default bindings: the space bar (41) pauses, Shift (bit 32) with print screen (54) takes the
    // world shot, Ctrl (bit 33) with it the UI shot.
    struct row {
        const char* label;
        u64 binding;
    } rows[] = {
        {"OPTION_KEY_PAUSE", 41},
        {"OPTION_KEY_SPEED2", 28},
        {"OPTION_WINDOW_JOBBROKER", 46},
        {"OPTION_SCREENSHOT_WORLD", (1ull << 32) | 54},
        {"OPTION_SCREENSHOT_UI", (2ull << 32) | 54},
    };
    for (const row& r : rows) {
        const property_value v = label_value(r.label);
        EXPECT_EQ(v.type, PROPERTY_U64) << r.label;
        EXPECT_EQ(v.payload, r.binding) << r.label;
    }
}

TEST_F(SettingsKeys, DoubleBindComparesTheModifierForm) {
    // World creation filled the labels with the default bindings: the space bar pauses.
    EXPECT_EQ(call("CHECK_DOUBLE_BIND", u64_value(0), {u64_value(41)}).payload, 1u);
    set_label("OPTION_KEY_PAUSE", u64_value(41));                       // space, no modifier
    set_label("OPTION_SCREENSHOT_WORLD", u64_value((1ull << 32) | 54)); // Shift + print screen
    set_label("OPTION_COMMAND_MINE", text_value("41"));                 // not a binding value
    struct row {
        std::vector<u32> held;
        u64 key;
        bool expected;
    } rows[] = {
        {{}, 41, true},    {{101}, 41, false}, {{105}, 41, false},      {{100}, 41, false}, {{}, 54, true},
        {{101}, 54, true}, {{105}, 54, true},  {{101, 104}, 54, false}, {{}, 24, false},
    };
    for (const row& r : rows) {
        std::memset(g_held, 0, sizeof(g_held));
        for (u32 k : r.held)
            g_held[k] = true;
        const property_value got = call("CHECK_DOUBLE_BIND", u64_value(0), {u64_value(r.key)});
        EXPECT_EQ(got.type, PROPERTY_BOOL);
        EXPECT_EQ(got.payload, r.expected ? 1u : 0u) << r.key << " with " << r.held.size() << " held";
    }
    // No key: nothing to compare.
    EXPECT_EQ(call("CHECK_DOUBLE_BIND", u64_value(0)).payload, 0u);
    // The key code is a signed 32-bit number widened to 64 bits: -2 (0xFFFFFFFE) makes the binding
    // 0xFFFFFFFFFFFFFFFE, whatever modifiers are held, and never its zero-extended form.
    set_label("OPTION_COMMAND_MINE", u64_value(0xFFFFFFFFFFFFFFFEull));
    // With a negative code the result is the same with no key held and with Shift held.
    for (const std::vector<u32>& held : {std::vector<u32>{}, std::vector<u32>{101}}) {
        std::memset(g_held, 0, sizeof(g_held));
        for (u32 k : held)
            g_held[k] = true;
        EXPECT_EQ(call("CHECK_DOUBLE_BIND", u64_value(0), {u64_value(0xFFFFFFFEu)}).payload, 1u)
            << held.size();
        EXPECT_EQ(call("CHECK_DOUBLE_BIND", u64_value(0), {chain_test::i64_value(-2)}).payload, 1u)
            << held.size();
    }
    std::memset(g_held, 0, sizeof(g_held));
    set_label("OPTION_COMMAND_MINE", u64_value(0xFFFFFFFEull));
    // The binding stored zero-extended, 0xFFFFFFFE, is never matched by the code -2.
    EXPECT_EQ(call("CHECK_DOUBLE_BIND", u64_value(0), {u64_value(0xFFFFFFFEu)}).payload, 0u);
}

TEST_F(SettingsKeys, TutorialFollowsItsOption) {
    struct row {
        const char* value;
        bool expected;
    } rows[] = {{"true", true}, {"false", false}, {nullptr, true}};
    // The nullptr row takes the option's values away, which shows that an option never given
    // leaves the tutorial on.
    for (const row& r : rows) {
        if (r.value != nullptr)
            set_option(tutorial_option(), r.value);
        else
            command_option_values_release(command_option_take_values(tutorial_option()));
        EXPECT_EQ(call("TUTORIAL_ENABLED", u64_value(0)).payload, r.expected ? 1u : 0u)
            << (r.value ? r.value : "never given");
    }
}

TEST_F(AudioSettings, LightAndAnimationWithoutSystemsDoNothing) {
    // The test world has no light or 2D animation system: the functions answer and write nothing.
    const property_value gfx_entity = [] {
        property_value v{};
        const u16 id = 5;
        property_value_set_entities(&v, &id, ENTITY_WORLD_GFX, 1);
        return v;
    }();
    // Without the systems, both light functions still answer none through the registry.
    EXPECT_EQ(call("LIGHT_SET_RADIUS", gfx_entity, {f32_value(3.0f)}, state_->property).type, PROPERTY_NONE);
    EXPECT_EQ(call("LIGHT_SET_INTENSITY", gfx_entity, {}, state_->property).type, PROPERTY_NONE);
    // Called straight, they write none over whatever the result held.
    for (property_chain_function fn : {property_fn_LIGHT_SET_RADIUS, property_fn_LIGHT_SET_INTENSITY}) {
        EXPECT_EQ(chain_test::call_handler(fn, gfx_entity, {f32_value(3.0f)}, nullptr, u64_value(77)).type,
                  PROPERTY_NONE);
    }
    // The ANIMATION result still carries the animation type hash, with a null pointer.
    const property_value clip = call("ANIMATION", gfx_entity, {}, state_->property, true);
    EXPECT_EQ(clip.type_hash, PROPERTY_TYPE_ANIMATION);
    EXPECT_EQ(pointer_of(clip), nullptr);
}

TEST(LightFunctions, SetRadiusAndIntensityOfASpotLight) {
    light_system_context context{};
    spot_light_record spot{};
    // The radius lookup is done by id 12 alone, so the high bits 0x70000 do not stop the match.
    spot.entity = 0x70000 | 12; // lookups compare the low half
    spot.radius0 = spot.radius1 = 1.0f;
    spot.intensity = 1.0f;
    core_array_push(&context.spots, spot);
    entity_component_system record{};
    record.context = &context;
    property_value self{};
    const u16 id = 12;
    property_value_set_entities(&self, &id, ENTITY_WORLD_GFX, 1);
    auto run = [&](property_chain_function f, const property_value& a) {
        property_value arg0 = a;
        property_chain_call c{};
        c.self = self;
        c.args = &arg0;
        c.arg_count = 1;
        c.user_data = &record;
        property_value result = u64_value(77);
        c.result = &result;
        f(&c);
        EXPECT_EQ(result.type, PROPERTY_NONE);
    };
    run(property_fn_LIGHT_SET_RADIUS, f32_value(6.5f));
    run(property_fn_LIGHT_SET_INTENSITY, f32_value(0.25f));
    // Setting the radius writes both radius0 and radius1.
    EXPECT_FLOAT_EQ(context.spots.data[0].radius0, 6.5f);
    EXPECT_FLOAT_EQ(context.spots.data[0].radius1, 6.5f);
    EXPECT_FLOAT_EQ(context.spots.data[0].intensity, 0.25f);
    // Only an f32 is a light value: a number of another type leaves the light as it was.
    run(property_fn_LIGHT_SET_RADIUS, u64_value(3));
    run(property_fn_LIGHT_SET_INTENSITY, text_value("2"));
    EXPECT_FLOAT_EQ(context.spots.data[0].radius0, 6.5f);
    EXPECT_FLOAT_EQ(context.spots.data[0].intensity, 0.25f);
    array_free(&context.spots);
}

TEST(AnimationFunction, CurrentClipOfAnEntityInAnyWorld) {
    anim2d_blob_system anim("dwarf", {"idle", "run"});
    anim2d_play_request request{};
    std::strcpy(request.clip.name, "run");
    request.clip.hash = km_hash("run", 3);
    anim2d_component_system_set_animation(anim.system(), 7, km_hash("dwarf", 5), &request);
    struct row {
        u32 world;
        u16 id;
        u64 clip_hash; // 0: no clip
    } rows[] = {{ENTITY_WORLD_GFX, 7, km_hash("run", 3)},
                {ENTITY_WORLD_UI, 7, km_hash("run", 3)},
                {ENTITY_WORLD_GFX, 8, 0}};
    // The clip is found for entity 7 from a GFX and from a UI entity value alike. Entity 8 has no
    // animation and yields a typed null pointer.
    for (const row& r : rows) {
        property_value result{};
        property_chain_call c{};
        property_value_set_entities(&c.self, &r.id, r.world, 1);
        c.result = &result;
        c.user_data = anim.system();
        property_fn_ANIMATION(&c);
        EXPECT_EQ(result.type, PROPERTY_TYPED_POINTER);
        EXPECT_EQ(result.type_hash, PROPERTY_TYPE_ANIMATION);
        const u8* clip = (const u8*)pointer_of(result);
        u64 hash = 0;
        // The clip's name hash is read from byte 128 of the returned clip.
        if (clip != nullptr) std::memcpy(&hash, clip + 128, 8);
        EXPECT_EQ(hash, r.clip_hash) << r.id;
    }
}

} // namespace
