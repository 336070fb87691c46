// The audio senders and the audio component system, with a synthetic audio database served by a
// canned archive index, canned property-chain results and the commands read back from the bus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "media/audio.h"
#include "media/audio_system.h"
#include "media/tests/audio_test_env.h"
#include "standin/common/audio_database.h"

using namespace audio_test;

namespace {

u64 hash_of(const std::string& text) {
    // Hashes exactly the string's bytes, without a terminator; tests compare the hashes carried in
    // messages against this.
    return km_hash(text.data(), text.size());
}

// ---- canned outside calls ----

struct chain_answer {
    // Used only when text and elements are both empty; with elements it supplies type and count
    // while its payload is replaced by the scratch pointer.
    property_value value{};
    std::string text;         // a text result (type 11)
    std::vector<u8> elements; // a result of count > 1, copied into the scratch area
};
struct chain_call {
    // One logged evaluation: the chain text, a copy of the subject, and copies of every argument.
    std::string chain;
    property_value subject;
    std::vector<property_value> args;
};
struct listener_call {
    std::string name;
    void* user;
    event_listener_fn callback;
};
struct archive_file {
    std::string path;
    std::vector<u8> bytes;
    u64 size; // as the index reports it
};

// Key for answers that hold for every subject; fake_evaluate looks it up only after the
// entity-specific key finds nothing.
constexpr u16 ANY_ENTITY = 0xFFFF;
// Keyed by chain text and entity id, the id being the low 16 bits of the subject's payload.
std::map<std::pair<std::string, u16>, chain_answer> g_answers;
std::vector<chain_call> g_chain_calls;
std::vector<listener_call> g_listeners;
std::vector<archive_file> g_files;

void answer(const std::string& chain, property_value value, u16 entity = ANY_ENTITY) {
    // Replaces any earlier answer for the key completely, dropping its text and elements.
    g_answers[{chain, entity}] = chain_answer{value, {}, {}};
}
void answer_text(const std::string& chain, const std::string& text, u16 entity = ANY_ENTITY) {
    // The entry is reset first so no earlier value or elements linger; non-empty text then takes
    // precedence in fake_evaluate.
    chain_answer& a = g_answers[{chain, entity}];
    a = chain_answer{};
    a.text = text;
}

u64 fake_evaluate(property_component_system*, const char* chain, const property_value* self,
                  property_value* out, const property_value* args, u64 arg_count, void* scratch,
                  u64 capacity) {
    // Logs every call, answered or not, so tests can check subjects and arguments.
    g_chain_calls.push_back(chain_call{chain, *self, std::vector<property_value>(args, args + arg_count)});
    // An entity-specific answer wins over the ANY_ENTITY one for the same chain.
    auto it = g_answers.find({chain, (u16)self->payload});
    if (it == g_answers.end()) it = g_answers.find({chain, ANY_ENTITY});
    *out = property_value{};
    // An evaluation may use all of the scratch area it is given.
    std::memset(scratch, 0xEE, capacity);
    // Unanswered chains come back as the zeroed value with no scratch used, after the scratch area
    // has already been overwritten.
    if (it == g_answers.end()) return 0;
    chain_answer& a = it->second;
    // Text answers are type 11 with a payload pointing into the string held in g_answers, valid
    // while that entry is left unchanged.
    if (!a.text.empty()) {
        *out = property_value{11, 1, 0, (u64)(uintptr_t)a.text.c_str()};
        return 0;
    }
    *out = a.value;
    if (a.elements.empty()) return 0;
    // Elements larger than the area are dropped: out keeps the answer's own payload and zero bytes
    // are reported.
    if (a.elements.size() > capacity) return 0;
    std::memcpy(scratch, a.elements.data(), a.elements.size());
    // The payload now points into scratch, so a second evaluation given the same area overwrites
    // it with 0xEE; the keys test relies on this.
    out->payload = (u64)(uintptr_t)scratch;
    return a.elements.size();
}

void fake_listen(event_component_system*, const char* name, void* user, event_listener_fn callback) {
    // Tests raise events by calling the recorded callback with its user pointer themselves.
    g_listeners.push_back(listener_call{name, user, callback});
}

u64 fake_index(ozk_archive*, const char* directory, u32 kind, archive_index_entry* out, u64 capacity) {
    u64 n = 0;
    for (const archive_file& f : g_files) {
        // Only kind 2 is answered, and rfind at position 0 is a prefix test on the directory, so
        // database/other/ files are skipped when database/audio/ is asked.
        if (kind != 2 || f.path.rfind(directory, 0) != 0) continue;
        if (out != nullptr && n < capacity) {
            out[n] = archive_index_entry{};
            out[n].path = f.path.c_str();
            out[n].size = f.size;
            out[n].data = f.bytes.data();
        }
        ++n;
    }
    // With a list, the return is capped at capacity (three matches, capacity 2 give 2); without
    // one it is the full match count.
    return out != nullptr && n > capacity ? capacity : n;
}

void add_file(const std::string& path, std::vector<u8> bytes) {
    // The reported size always equals the byte count here; a test that needs a different size
    // pushes an archive_file directly.
    const u64 size = bytes.size();
    g_files.push_back(archive_file{path, std::move(bytes), size});
}

// World matrices of entities 0..15: the translation of entity e is (10e + 1, 10e + 2, 10e + 3).
struct world {
    // Each row is one 4x4 matrix with its translation in elements 12 to 14, so entity 3 sits at
    // (31, 32, 33) and entity 9 at (91, 92, 93).
    f32 m[16][16] = {};
    world() {
        for (int e = 0; e < 16; ++e) {
            // Diagonal elements 0, 5, 10 and 15 make the rest of each matrix the identity.
            m[e][0] = m[e][5] = m[e][10] = m[e][15] = 1.0f;
            m[e][12] = 10.0f * e + 1;
            m[e][13] = 10.0f * e + 2;
            m[e][14] = 10.0f * e + 3;
        }
    }
};

// Given as id_base: posted instance ids are BASE plus the slot number, so the first sound carries
// BASE + 1.
constexpr u64 BASE = 0x7FFFFFFFFFFFFFFFull;

struct value_function_log {
    std::vector<std::pair<const audio_record*, u16>> calls;
    f32 result = 0.0f;
};
// user must point at a value_function_log; each call records the record and entity it was given
// and returns the preset result.
f32 value_function(void* user, const audio_record* record, u16 entity) {
    value_function_log* log = (value_function_log*)user;
    log->calls.push_back({record, entity});
    return log->result;
}

audio_value_function make_function(const char* name, value_function_log* log) {
    audio_value_function f{};
    // The struct starts zeroed and at most size - 1 bytes are copied, so the name always ends
    // inside its field.
    std::strncpy(f.name, name, sizeof(f.name) - 1);
    f.name_hash = hash_of(name);
    f.function = value_function;
    f.user = log;
    return f;
}

class AudioSystemTest : public BusTest {
  protected:
    // The outside entries are saved before they are replaced, so TearDown restores what was there
    // before this test.
    void SetUp() override {
        BusTest::SetUp();
        saved_entity_ = g_entity_api;
        saved_ozk_ = g_ozk_api;
        g_entity_api.property_component_system_evaluate_chain_string_args = fake_evaluate;
        g_entity_api.event_component_system_register_listener = fake_listen;
        g_ozk_api.ozk_archive_index_directory = fake_index;
        g_answers.clear();
        g_chain_calls.clear();
        g_listeners.clear();
        g_files.clear();
    }
    void TearDown() override {
        // context is set only after create; a test that destroys the system itself also resets
        // system_, so nothing is destroyed twice.
        if (system_.context != nullptr) audio_component_system_destroy(&system_);
        g_entity_api = saved_entity_;
        g_ozk_api = saved_ozk_;
        BusTest::TearDown();
    }

    // Creates the system over the files added so far.
    void create(bool with_matrices = true, std::vector<const char*> events = {},
                std::vector<audio_value_function> functions = {}) {
        // The vectors are kept in members so the arrays config points at outlive this call.
        events_ = std::move(events);
        functions_ = std::move(functions);
        audio_component_system_config config{};
        // The world id comes back as the type hash of entity subjects in the chain calls.
        config.world_id = 19494;
        config.id_base = BASE;
        config.world_matrices = with_matrices ? world_.m : nullptr;
        // The replaced outside calls ignore these handles, so any distinct non-null values serve.
        config.event_system.context = (void*)0xE1;
        config.property_system.context = (void*)0xE2;
        config.archive = (ozk_archive*)0xA5;
        config.event_names = events_.data();
        config.event_count = events_.size();
        config.functions = functions_.data();
        config.function_count = functions_.size();
        audio_component_system_create(&config, &system_);
        context_ = (audio_component_context*)system_.context;
        // Messages posted during creation are discarded, so each test sees only what its own steps
        // sent.
        take();
    }
    void add_records(const std::vector<audio_record>& records,
                     const char* path = "database/audio/test.audio") {
        add_file(path, audio_db_file(records.data(), records.size()));
    }

    // Creates the components on one entity.
    void spawn(u16 entity, std::vector<audio_component> components) {
        // components_ is a deque, so pushing new components leaves the addresses of earlier ones
        // valid while entries point at them.
        std::vector<component_entry> entries;
        for (audio_component& c : components) {
            components_.push_back(c);
        }
        // Index of the first component added by this call; the entries point at these copies, not
        // at the argument vector.
        const u64 first = components_.size() - components.size();
        for (u64 i = 0; i < components.size(); ++i) {
            entries.push_back(component_entry{AUDIO_COMPONENT_KEY, (u16)sizeof(audio_component), 0,
                                              &components_[first + i]});
        }
        component_create_record record{};
        record.entity_id = entity;
        record.entries = entries.data();
        record.entry_count = (u16)entries.size();
        // All the components go in one create record for the one entity.
        system_.create_components(&system_, &record, 1);
    }
    // Ids may repeat or be unknown; the destroy test passes both.
    void despawn(std::vector<u16> ids) { system_.destroy_components(&system_, ids.data(), ids.size()); }

    static audio_component component(const char* name, u32 kind, u8 non_positional) {
        audio_component c{};
        audio_db_name(&c.name, name);
        c.kind = kind;
        c.non_positional = non_positional;
        return c;
    }

    entity_api saved_entity_{};
    ozk_api saved_ozk_{};
    entity_component_system system_{};
    audio_component_context* context_ = nullptr;
    world world_;
    std::vector<const char*> events_;
    std::vector<audio_value_function> functions_;
    // Holds every spawned component for the whole test, since the entries handed to the system
    // point into it.
    std::deque<audio_component> components_;
};

// ---- senders ----

TEST_F(BusTest, SendersLayOutTheirPayloads) {
    facilitator_object object;
    // Each event post advances the object's counter and returns the new value, so 41 yields 42,
    // then 43, then 44.
    object.counter() = 41;
    const f32 p[3] = {1.5f, -2.0f, 3.25f};
    EXPECT_EQ(media_post_audio_event(&object, "event:/music/Music_Temp", 0, 0.0f), 42u);
    EXPECT_EQ(media_post_audio_event(&object, "event:/ui/Main_Menu/UI_Select", 0, 0.0f), 43u);
    EXPECT_EQ(media_post_audio_event_3d(&object, "event:/x", p), 44u);
    EXPECT_EQ(object.counter(), 44u);
    media_post_audio_stop(&object, 44, 1, 0);
    media_post_audio_listener(&object, p);
    media_post_audio_event_parameter(&object, 7, "Speed", 0.5f, 1);
    media_post_audio_global_parameter(&object, "DistanceToCave", 12.0f, 1);

    const std::vector<sent> s = take();
    // Two plain events, the 3D pair, a stop, a listener, a parameter and a global make eight
    // messages.
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(s[0].id, TRIGGER);
    EXPECT_EQ(s[0].text, "event:/music/Music_Temp");
    EXPECT_EQ(s[0].hash, hash_of("event:/music/Music_Temp"));
    EXPECT_EQ(s[0].instance, 42u);
    EXPECT_EQ(s[1].instance, 43u);
    // The 3D variant: a trigger and a position with the same id.
    EXPECT_EQ(s[2].id, TRIGGER);
    EXPECT_EQ(s[2].instance, 44u);
    EXPECT_EQ(s[3].id, EVENT_3D);
    EXPECT_EQ(s[3].instance, 44u);
    EXPECT_EQ(s[3].v[0], 1.5f);
    EXPECT_EQ(s[3].v[2], 3.25f);
    EXPECT_EQ(s[4].id, STOP);
    EXPECT_EQ(s[4].instance, 44u);
    EXPECT_EQ(s[4].flags[0], 1);
    EXPECT_EQ(s[4].flags[1], 0);
    EXPECT_EQ(s[5].id, LISTENER);
    EXPECT_EQ(s[5].v[1], -2.0f);
    EXPECT_EQ(s[6].id, PARAMETER);
    EXPECT_EQ(s[6].instance, 7u);
    EXPECT_EQ(s[6].text, "Speed");
    EXPECT_EQ(s[6].hash, hash_of("Speed"));
    EXPECT_EQ(s[6].v[0], 0.5f);
    EXPECT_EQ(s[6].flags[0], 1);
    EXPECT_EQ(s[7].id, GLOBAL);
    EXPECT_EQ(s[7].text, "DistanceToCave");
    EXPECT_EQ(s[7].hash, hash_of("DistanceToCave"));
    EXPECT_EQ(s[7].v[0], 12.0f);
    EXPECT_EQ(s[7].flags[0], 1);
}

TEST_F(BusTest, LongNamesAreCutTo95CharactersAndHashedAsCut) {
    facilitator_object object;
    for (const u64 length : {95u, 96u, 200u}) {
        // "event:/" is 7 characters, so each path is exactly length long; 95 stays whole while 96
        // and 200 are cut.
        const std::string path = "event:/" + std::string(length - 7, 'p');
        media_post_audio_event(&object, path.c_str(), 0, 0.0f);
        media_post_audio_global_parameter(&object, path.c_str(), 1.0f, 0);
        const std::vector<sent> s = take();
        ASSERT_EQ(s.size(), 2u);
        const std::string cut = path.substr(0, 95);
        for (const sent& m : s) {
            EXPECT_EQ(m.text, cut) << length;
            EXPECT_EQ(m.hash, hash_of(cut)) << length;
        }
    }
}

TEST_F(BusTest, NullFacilitatorPostsNothing) {
    const f32 p[3] = {0, 0, 0};
    EXPECT_EQ(media_post_audio_event(nullptr, "event:/x", 0, 0.0f), 0u);
    EXPECT_EQ(media_post_audio_event_3d(nullptr, "event:/x", p), 0u);
    media_post_audio_listener(nullptr, p);
    media_post_audio_global_parameter(nullptr, "x", 1.0f, 0);
    EXPECT_TRUE(take().empty());
}

// ---- the instance pool ----

TEST(AudioInstancePool, SlotsFromOneReleasedLastFirstAndNeverWrapped) {
    audio_instance_pool pool{};
    const u16 zero = 0;
    // The placeholder fills index 0, so the first slot handed out is 1.
    core_array_push(&pool.links, zero);
    EXPECT_EQ(audio_instance_alloc(&pool), 1);
    EXPECT_EQ(audio_instance_alloc(&pool), 2);
    EXPECT_EQ(audio_instance_alloc(&pool), 3);
    // A release takes a base and an instance id: 102 with base 100 frees slot 2, 103 frees slot 3.
    audio_instance_release(&pool, 100, 102);
    audio_instance_release(&pool, 100, 103);
    // A repeated, unknown or placeholder release changes nothing.
    audio_instance_release(&pool, 100, 103);
    // 100 maps to the placeholder slot 0, 109 to slot 9 never handed out, and 5 lies below the
    // base.
    audio_instance_release(&pool, 100, 100);
    audio_instance_release(&pool, 100, 100 + 9);
    audio_instance_release(&pool, 100, 5);
    // Slot 3 was freed last and comes back first, then 2, and only then a fresh slot 4.
    EXPECT_EQ(audio_instance_alloc(&pool), 3);
    EXPECT_EQ(audio_instance_alloc(&pool), 2);
    EXPECT_EQ(audio_instance_alloc(&pool), 4);

    // Up to slot 65535, then nothing: the next slot number would wrap to 0.
    for (u32 expected = 5; expected <= 65535; ++expected)
        ASSERT_EQ(audio_instance_alloc(&pool), expected);
    EXPECT_EQ(audio_instance_alloc(&pool), 0);
    EXPECT_EQ(audio_instance_alloc(&pool), 0);
    // With base 0 the id is the slot itself, so slot 40000 is freed and becomes the only one
    // available again.
    audio_instance_release(&pool, 0, 40000);
    EXPECT_EQ(audio_instance_alloc(&pool), 40000);
    EXPECT_EQ(audio_instance_alloc(&pool), 0);
    array_free(&pool.links);
}

// ---- creation ----

TEST_F(AudioSystemTest, CreationFillsTheRecordAndListensToEachEvent) {
    create(true, {"anim_event_start", "ORFL_EVENT_EXPLORATION_DISCOVERY"});
    EXPECT_STREQ(system_.name.name, "AUDIO_SYSTEM");
    EXPECT_EQ(system_.name.hash, hash_of("AUDIO_SYSTEM"));
    EXPECT_NE(system_.update, nullptr);
    EXPECT_NE(system_.create_components, nullptr);
    EXPECT_NE(system_.destroy_components, nullptr);
    EXPECT_EQ(system_.post_create, nullptr);
    EXPECT_EQ(system_.set_enabled, nullptr);
    u64 n = 0;
    const u16* types = system_.get_component_types(&system_, &n);
    ASSERT_EQ(n, 1u);
    // The system reports one component type, 12018.
    EXPECT_EQ(types[0], 12018);
    ASSERT_EQ(g_listeners.size(), 2u);
    EXPECT_EQ(g_listeners[0].name, "anim_event_start");
    EXPECT_EQ(g_listeners[1].name, "ORFL_EVENT_EXPLORATION_DISCOVERY");
    // Only the placeholder slot is taken after creation, while at least 8192 links are reserved.
    EXPECT_EQ(context_->instances.links.count, 1u);
    EXPECT_GE(context_->instances.links.capacity, 8192u);
}

// ---- components ----

TEST_F(AudioSystemTest, ComponentsByKind) {
    struct row {
        const char* what;
        u32 kind;
        u8 non_positional;
        bool matrices;
        std::vector<u32> ids; // posted message ids
        u64 instance;         // of the trigger
        bool kept;            // the entity keeps an instance
    };
    // Kind 1 is a one-shot and every other kind here persists; a one-shot that is not placed takes
    // no slot, posts instance ~0 and no stop.
    const row rows[] = {
        {"one-shot placed", 1, 0, true, {TRIGGER, EVENT_3D, STOP}, BASE + 1, false},
        {"one-shot not placed", 1, 1, true, {TRIGGER}, ~0ull, false},
        {"one-shot, no matrices", 1, 0, false, {TRIGGER, STOP}, BASE + 1, false},
        {"persistent placed", 2, 0, true, {TRIGGER, EVENT_3D}, BASE + 1, true},
        {"persistent not placed", 0, 1, true, {TRIGGER}, BASE + 1, true},
        {"persistent, no matrices", 7, 0, false, {TRIGGER}, BASE + 1, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        create(r.matrices);
        // Entity 3 sits at (31, 32, 33) in the world matrices, the position the EVENT_3D check
        // expects.
        spawn(3, {component("event:/sfx/door", r.kind, r.non_positional)});
        const std::vector<sent> s = take();
        ASSERT_EQ(s.size(), r.ids.size());
        for (u64 i = 0; i < s.size(); ++i)
            EXPECT_EQ(s[i].id, r.ids[i]);
        EXPECT_EQ(s[0].text, "event:/sfx/door");
        EXPECT_EQ(s[0].hash, hash_of("event:/sfx/door"));
        EXPECT_EQ(s[0].instance, r.instance);
        for (const sent& m : s) {
            if (m.id == EVENT_3D) {
                EXPECT_EQ(m.instance, BASE + 1);
                EXPECT_EQ(m.v[0], 31.0f);
                EXPECT_EQ(m.v[1], 32.0f);
                EXPECT_EQ(m.v[2], 33.0f);
            }
            if (m.id == STOP) {
                EXPECT_EQ(m.instance, BASE + 1);
                // A one-shot's stop carries flags (0, 1), unlike the (1, 1) of a destroyed
                // component.
                EXPECT_EQ(m.flags[0], 0);
                EXPECT_EQ(m.flags[1], 1);
            }
        }
        EXPECT_EQ(context_->entities.count, r.kept ? 1u : 0u);
        // A one-shot gave its slot back: the next sound takes slot 1 again.
        spawn(4, {component("event:/sfx/next", 2, 1)});
        // A kept instance still holds slot 1, so the next sound takes slot 2; otherwise slot 1 is
        // free again.
        EXPECT_EQ(take()[0].instance, BASE + (r.kept ? 2 : 1));
        audio_component_system_destroy(&system_);
        // Resetting the record lets the next row create afresh and keeps TearDown from destroying
        // this system a second time.
        system_ = entity_component_system{};
    }
}

TEST_F(AudioSystemTest, ComponentsWithoutDataOrNameOrOfOtherKeysAreSkipped) {
    create();
    audio_component unnamed{};
    unnamed.kind = 2;
    audio_component named = component("event:/sfx/a", 2, 0);
    // Skipped in turn: no data, no name, a key of another type, and a size of 8 bytes.
    component_entry entries[4] = {
        {AUDIO_COMPONENT_KEY, (u16)sizeof(audio_component), 0, nullptr},
        {AUDIO_COMPONENT_KEY, (u16)sizeof(audio_component), 0, &unnamed},
        {(u16)(AUDIO_COMPONENT_KEY + 1), (u16)sizeof(audio_component), 0, &named},
        {AUDIO_COMPONENT_KEY, 8, 0, &named}, // too short to hold the kind
    };
    component_create_record record{};
    record.entity_id = 2;
    record.entries = entries;
    record.entry_count = 4;
    system_.create_components(&system_, &record, 1);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(context_->entities.count, 0u);
}

TEST_F(AudioSystemTest, DestroyStopsEachInstanceOnceAndFreesSlotsLastFirst) {
    create();
    spawn(5, {component("event:/a", 2, 1), component("event:/b", 2, 1)});
    spawn(6, {component("event:/c", 2, 1)});
    take();
    // Only entity 5's two instances are stopped, once each, and entity 9 is ignored.
    despawn({9, 5, 5}); // 9 was never seen; 5 twice
    const std::vector<sent> s = take();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].id, STOP);
    EXPECT_EQ(s[0].instance, BASE + 1);
    EXPECT_EQ(s[1].instance, BASE + 2);
    for (const sent& m : s) {
        // A destroyed component's stop carries (1, 1).
        EXPECT_EQ(m.flags[0], 1);
        EXPECT_EQ(m.flags[1], 1);
    }
    ASSERT_EQ(context_->entities.count, 1u);
    EXPECT_EQ(context_->entities.data[0], 6);
    // Slot 2 was released last, so it comes back first.
    spawn(7, {component("event:/d", 2, 1), component("event:/e", 2, 1), component("event:/f", 2, 1)});
    const std::vector<sent> t = take();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].instance, BASE + 2);
    EXPECT_EQ(t[1].instance, BASE + 1);
    // Slot 3 is still held by entity 6, so the third sound takes a fresh slot 4.
    EXPECT_EQ(t[2].instance, BASE + 4);
}

TEST_F(AudioSystemTest, FullPoolSkipsTheTriggerInsteadOfWrapping) {
    create();
    for (u32 i = 1; i <= 65535; ++i)
        ASSERT_NE(audio_instance_alloc(&context_->instances), 0);
    spawn(3, {component("event:/loop", 2, 0), component("event:/once", 1, 0)});
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(context_->entities.count, 0u);
    // Both the persistent and the placed one-shot needed a slot, so each counts as a skipped
    // trigger.
    EXPECT_EQ(context_->skipped_triggers, 2u);
    // A one-shot that needs no slot still plays.
    spawn(3, {component("event:/ui", 1, 1)});
    const std::vector<sent> s = take();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].instance, ~0ull);
}

// ---- records ----

audio_record door_record(bool persistent) {
    audio_record r;
    // Cases 2 and 3 are left without conditions here; the fallback test gives them events.
    audio_db_record_init(&r, "door");
    r.persistent = persistent ? 1 : 0;
    r.stop_flag = 1;
    r.offset[0] = 0.5f;
    r.offset[1] = -1.0f;
    r.offset[2] = 2.0f;
    audio_db_set_event(&r.default_block, "event:/door/default");
    audio_db_add_statement(&r.default_block, "Openness", 0.0f);
    audio_db_add_key(&r, "state", "KV('state')");
    audio_case& open = r.cases[0];
    audio_db_add_text_condition(&open, "state", "open");
    audio_db_set_event(&open.block, "event:/door/open");
    audio_db_add_statement(&open.block, "Openness", 1.0f);
    audio_db_add_statement(&open.block, "bus:/doors", 0.75f);
    audio_case& locked = r.cases[1];
    audio_db_add_text_condition(&locked, "state", "locked");
    audio_db_add_statement(&locked.block, "vca:/Locks", 0.25f); // keeps the default event
    return r;
}

TEST_F(AudioSystemTest, CasesChooseTheEventAndStatements) {
    add_records({door_record(false)});
    create();
    struct row {
        const char* state;
        const char* event;
        std::vector<std::pair<u32, std::string>> statements;
    };
    // A matching case's statements replace the default block's: locked sends only its VCA
    // statement while keeping the default event, and ajar matches no case and gets the default
    // block whole.
    const row rows[] = {
        {"open", "event:/door/open", {{PARAMETER, "Openness"}, {BUS, "bus:/doors"}}},
        {"locked", "event:/door/default", {{VCA, "vca:/Locks"}}},
        {"ajar", "event:/door/default", {{PARAMETER, "Openness"}}},
    };
    audio_component c = component("door", 3, 0);
    for (const row& r : rows) {
        SCOPED_TRACE(r.state);
        answer_text("KV('state')", r.state);
        // The record is not persistent, so each spawn on entity 4 plays afresh and ends with a
        // stop.
        spawn(4, {c});
        const std::vector<sent> s = take();
        // trigger, the statements, the position, the stop.
        ASSERT_EQ(s.size(), 1 + r.statements.size() + 2);
        EXPECT_EQ(s[0].id, TRIGGER);
        EXPECT_EQ(s[0].text, r.event);
        EXPECT_EQ(s[0].instance, BASE + 1);
        for (u64 i = 0; i < r.statements.size(); ++i) {
            EXPECT_EQ(s[1 + i].id, r.statements[i].first);
            EXPECT_EQ(s[1 + i].text, r.statements[i].second);
        }
        const sent& where = s[1 + r.statements.size()];
        EXPECT_EQ(where.id, EVENT_3D);
        EXPECT_EQ(where.v[0], 41.5f); // entity 4 at (41, 42, 43) plus the record's offset
        EXPECT_EQ(where.v[1], 41.0f);
        EXPECT_EQ(where.v[2], 45.0f);
        const sent& stop = s.back();
        EXPECT_EQ(stop.id, STOP);
        EXPECT_EQ(stop.flags[0], 1); // the record's stop flag
        EXPECT_EQ(stop.flags[1], 1);
    }
    // The key chain saw the entity as its subject, typed with the world id.
    ASSERT_FALSE(g_chain_calls.empty());
    // Subject type 2 with the world id as its type hash and the entity id as payload.
    EXPECT_EQ(g_chain_calls[0].subject.type, 2);
    EXPECT_EQ(g_chain_calls[0].subject.type_hash, 19494u);
    EXPECT_EQ(g_chain_calls[0].subject.payload, 4u);
}

TEST_F(AudioSystemTest, CaseWithoutConditionsHoldsWhenNoEarlierCaseDoes) {
    audio_record r = door_record(false);
    // Case 2 has no conditions, so it holds whenever cases 0 and 1 fail; case 3 is never reached
    // because the first holding case wins.
    audio_db_set_event(&r.cases[2].block, "event:/door/fallback");
    audio_db_set_event(&r.cases[3].block, "event:/door/never");
    add_records({r});
    create(false);
    audio_component c = component("door", 3, 0);
    answer_text("KV('state')", "ajar");
    spawn(1, {c});
    EXPECT_EQ(take()[0].text, "event:/door/fallback");
    answer_text("KV('state')", "open");
    spawn(1, {c});
    EXPECT_EQ(take()[0].text, "event:/door/open");
}

TEST_F(AudioSystemTest, PersistentRecordFollowsItsKeysWithoutANewTrigger) {
    add_records({door_record(true)});
    create();
    answer_text("KV('state')", "open");
    spawn(2, {component("door", 3, 0)});
    std::vector<sent> s = take();
    // A persistent record sends no stop at spawn.
    ASSERT_EQ(s.size(), 4u); // trigger, two statements, position; no stop
    EXPECT_EQ(s[0].id, TRIGGER);

    answer_text("KV('state')", "locked");
    // The update evaluates the keys again: the locked case now applies, so its statement and the
    // position go out with no new trigger.
    system_.update(&system_, 0.016);
    s = take();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].id, VCA);
    EXPECT_EQ(s[0].text, "vca:/Locks");
    EXPECT_EQ(s[0].v[0], 0.25f);
    EXPECT_EQ(s[1].id, EVENT_3D);
    EXPECT_EQ(s[1].instance, BASE + 1);

    despawn({2});
    s = take();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].id, STOP);
    EXPECT_EQ(s[0].flags[0], 1);
    // After the despawn the entity is no longer tracked, so an update posts nothing.
    system_.update(&system_, 0.016);
    EXPECT_TRUE(take().empty());
}

TEST_F(AudioSystemTest, PersistentRecordWithoutEventDrivesGlobalParameters) {
    audio_record r;
    audio_db_record_init(&r, "cave");
    r.persistent = 1;
    audio_db_add_statement(&r.default_block, "bus:/ambience", 0.5f);
    audio_db_add_statement(&r.default_block, "Depth", 3.0f);
    add_records({r});
    create();
    spawn(2, {component("cave", 3, 0)});
    system_.update(&system_, 0.016);
    // take() here collects what both the spawn and the update posted.
    const std::vector<sent> s = take();
    // Without an instance a bus target is a global parameter of that name; no position is sent.
    ASSERT_EQ(s.size(), 4u);
    for (const sent& m : s)
        EXPECT_EQ(m.id, GLOBAL);
    EXPECT_EQ(s[0].text, "bus:/ambience");
    // A bus target sent as a global parameter carries flags[0] of 0.
    EXPECT_EQ(s[0].flags[0], 0);
    EXPECT_EQ(s[1].text, "Depth");
    EXPECT_EQ(s[1].v[0], 3.0f);
    despawn({2});
    EXPECT_TRUE(take().empty()); // id 0 is never stopped
}

TEST_F(AudioSystemTest, FirstNonPersistentRecordWithAnEventEndsTheEvaluation) {
    audio_record silent, first, second;
    audio_db_record_init(&silent, "hit");
    audio_db_add_statement(&silent.default_block, "Impact", 1.0f);
    audio_db_record_init(&first, "hit");
    audio_db_set_event(&first.default_block, "event:/hit/first");
    audio_db_record_init(&second, "hit");
    audio_db_set_event(&second.default_block, "event:/hit/second");
    // Records of one name are tried in file order: the silent one sends its statement as a global
    // and the evaluation continues, the first with an event plays and ends it, and second never
    // plays.
    add_records({silent, first, second});
    create(false);
    spawn(1, {component("hit", 3, 0)});
    const std::vector<sent> s = take();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].id, GLOBAL);
    EXPECT_EQ(s[1].text, "event:/hit/first");
    EXPECT_EQ(s[2].id, STOP);
    EXPECT_EQ(s[2].flags[0], 0); // stop flag 0
}

TEST_F(AudioSystemTest, StatementValuesFromChainsByResultType) {
    audio_record r;
    audio_db_record_init(&r, "v");
    r.offset[0] = 7.0f;
    audio_db_add_statement(&r.default_block, "Value", 9.0f, "VALUE()");
    add_records({r});
    create(false);
    struct row {
        property_value v;
        f32 expected;
    };
    f64 f64_value = 2.5;
    u64 f64_bits;
    std::memcpy(&f64_bits, &f64_value, 8);
    f32 f32_value = 0.25f;
    u32 f32_bits;
    std::memcpy(&f32_bits, &f32_value, 4);
    // Each result type turns into f32 differently, per the expected values: type 7 payload 0x18000
    // reads as 0x18000 / 65536 = 1.5, type 8 -0x8000 as -0.5, type 5 as raw f32 bits, type 6 as
    // f64 bits; an entity result and an empty value give 0.
    const row rows[] = {
        {{3, 1, 0, 7}, 7.0f},        {{4, 1, 0, (u64)(i64)-3}, -3.0f}, {{5, 1, 0, f32_bits}, 0.25f},
        {{6, 1, 0, f64_bits}, 2.5f}, {{7, 1, 0, 0x18000}, 1.5f},       {{8, 1, 0, (u64)(i64)-0x8000}, -0.5f},
        {{9, 1, 0, 1}, 1.0f},        {{2, 1, 19494, 5}, 0.0f},         {{0, 0, 0, 0}, 0.0f},
    };
    for (const row& x : rows) {
        SCOPED_TRACE(x.v.type);
        answer("VALUE()", x.v);
        // Evaluating directly for entity 1 with no event in the record sends just the one
        // statement message per row.
        audio_evaluate_record(context_, 1, &r.name, nullptr, 0);
        const std::vector<sent> s = take();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].v[0], x.expected);
    }
    // A text result is parsed as a number.
    answer_text("VALUE()", "0.75");
    audio_evaluate_record(context_, 1, &r.name, nullptr, 0);
    EXPECT_EQ(take()[0].v[0], 0.75f);
    // The chain got one argument: the record's offset as a VEC3 pointer.
    const chain_call& call = g_chain_calls.back();
    ASSERT_EQ(call.args.size(), 1u);
    EXPECT_EQ(call.args[0].type, 10);
    EXPECT_EQ(call.args[0].type_hash, 0x005A1655u);
    // The argument's payload points at the record's offset, whose first element is 7.
    EXPECT_EQ(((const f32*)(uintptr_t)call.args[0].payload)[0], 7.0f);
}

TEST_F(AudioSystemTest, ValueFunctionsFoundByHashAndUnknownOnesKeepTheConstant) {
    value_function_log a, b, c;
    a.result = 1.0f;
    b.result = 2.0f;
    c.result = 3.0f;
    audio_record r;
    audio_db_record_init(&r, "f");
    audio_db_add_statement(&r.default_block, "A", 9.0f, nullptr, "kv_activity_fn");
    audio_db_add_statement(&r.default_block, "B", 9.0f, nullptr, "distance_xy_fn");
    audio_db_add_statement(&r.default_block, "C", 9.0f, nullptr, "third_fn");
    audio_db_add_statement(&r.default_block, "D", 4.5f, nullptr, "no_such_fn");
    add_records({r});
    // Given out of hash order.
    std::vector<audio_value_function> functions = {make_function("third_fn", &c),
                                                   make_function("kv_activity_fn", &a),
                                                   make_function("distance_xy_fn", &b)};
    // The functions are given out of hash order, yet each statement finds its own by hash; the
    // unknown name keeps the constant 4.5.
    create(false, {}, functions);
    audio_evaluate_record(context_, 6, &r.name, nullptr, 0);
    const std::vector<sent> s = take();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].v[0], 1.0f);
    EXPECT_EQ(s[1].v[0], 2.0f);
    EXPECT_EQ(s[2].v[0], 3.0f);
    EXPECT_EQ(s[3].v[0], 4.5f);
    ASSERT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(a.calls[0].second, 6);
    // The function receives the loaded record and the evaluated entity.
    EXPECT_EQ(a.calls[0].first->name.hash, hash_of("f"));
}

TEST_F(AudioSystemTest, ConditionsOfSeveralElementsCompareInlineAndNeverFollowFilePointers) {
    audio_record r;
    audio_db_record_init(&r, "pair");
    audio_db_add_key(&r, "xy", "XY()");
    const f32 xy[2] = {1.0f, 2.0f};
    property_value inline_pair{5, 2, 0, 0};
    std::memcpy(&inline_pair.payload, xy, 8);
    audio_db_add_condition(&r.cases[0], "xy", inline_pair);
    audio_db_set_event(&r.cases[0].block, "event:/pair/match");
    // Three f32 do not fit inline: the payload is a pointer no reader may follow.
    audio_db_add_condition(&r.cases[1], "xy", property_value{5, 3, 0, 0xDEADBEEF});
    audio_db_set_event(&r.cases[1].block, "event:/pair/three");
    audio_db_set_event(&r.default_block, "event:/pair/none");
    add_records({r});
    create(false);

    struct row {
        std::vector<f32> key;
        const char* event;
    };
    // The first key equals the inline pair, the second differs in y, and the third has three
    // elements, which never match case 1 because its payload pointer is not followed.
    const row rows[] = {
        {{1.0f, 2.0f}, "event:/pair/match"},
        {{1.0f, 3.0f}, "event:/pair/none"},
        {{1.0f, 2.0f, 3.0f}, "event:/pair/none"},
    };
    for (const row& x : rows) {
        chain_answer& a = g_answers[{"XY()", ANY_ENTITY}];
        a = chain_answer{};
        // The count follows the key's size and the elements are copied into scratch by
        // fake_evaluate.
        a.value = property_value{5, (u16)x.key.size(), 0, 0};
        a.elements.resize(x.key.size() * 4);
        std::memcpy(a.elements.data(), x.key.data(), a.elements.size());
        audio_evaluate_record(context_, 1, &r.name, nullptr, 0);
        const std::vector<sent> s = take();
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s[0].text, x.event);
    }
}

TEST_F(AudioSystemTest, KeyResultsKeepTheirScratchWhileLaterKeysEvaluate) {
    audio_record r;
    audio_db_record_init(&r, "two");
    audio_db_add_key(&r, "a", "A()");
    audio_db_add_key(&r, "b", "B()");
    const u16 ids[2] = {3, 4};
    property_value pair{2, 2, 19494, 0};
    std::memcpy(&pair.payload, ids, 4);
    audio_db_add_condition(&r.cases[0], "a", pair);
    audio_db_add_text_condition(&r.cases[0], "b", "yes");
    audio_db_set_event(&r.cases[0].block, "event:/two/match");
    add_records({r});
    create(false);
    chain_answer& a = g_answers[{"A()", ANY_ENTITY}];
    a.value = property_value{2, 2, 19494, 0};
    // The same four bytes as ids on a little-endian host; they sit in scratch that evaluating B
    // would overwrite with 0xEE if both keys shared one area.
    a.elements = {3, 0, 4, 0};
    answer_text("B()", "yes");
    audio_evaluate_record(context_, 1, &r.name, nullptr, 0);
    const std::vector<sent> s = take();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0].text, "event:/two/match");
}

// ---- events ----

TEST_F(AudioSystemTest, NamedEventsEvaluateForEntityZeroWithTheirArguments) {
    audio_record r;
    audio_db_record_init(&r, "ORFL_EVENT_EXPLORATION_DISCOVERY");
    audio_db_add_key(&r, "biome", "ARG('0')");
    audio_db_set_event(&r.default_block, "event:/discovery");
    add_records({r});
    create(true, {"anim_event_start", "ORFL_EVENT_EXPLORATION_DISCOVERY"});
    ASSERT_EQ(g_listeners.size(), 2u);
    const property_value args[2] = {{3, 1, 0, 11}, {3, 1, 0, 12}};
    // Listener 1 is for the discovery event, so the record of that name is evaluated for entity 0
    // and the event's two arguments go to its key chain.
    g_listeners[1].callback(g_listeners[1].user, 0, args, 2);
    const std::vector<sent> s = take();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].text, "event:/discovery");
    EXPECT_EQ(s[1].id, EVENT_3D);
    // Trigger, position and stop make three messages; entity 0 sits at (1, 2, 3).
    EXPECT_EQ(s[1].v[0], 1.0f); // entity 0 at (1, 2, 3)
    ASSERT_EQ(g_chain_calls.size(), 1u);
    EXPECT_EQ(g_chain_calls[0].subject.payload, 0u);
    ASSERT_EQ(g_chain_calls[0].args.size(), 2u);
    EXPECT_EQ(g_chain_calls[0].args[1].payload, 12u);
    // The other listener names another event: no record of that name.
    g_listeners[0].callback(g_listeners[0].user, 0, args, 2);
    EXPECT_TRUE(take().empty());
}

TEST_F(AudioSystemTest, AnimationEventsEvaluateTheClipEventsRecordForItsEntity) {
    audio_record r;
    audio_db_record_init(&r, "footstep");
    audio_db_set_event(&r.default_block, "event:/foley/step");
    add_records({r});
    create(true, {"anim_event_start"});
    // The clip event: clip name at 0, event name at 64, bone at 128.
    u8 clip_event[200] = {};
    audio_db_name((hashed_name*)(clip_event + 0), "walk");
    audio_db_name((hashed_name*)(clip_event + 64), "footstep");
    u8 event_record[48] = {};
    const void* clip_event_pointer = clip_event;
    // The event record holds the clip event pointer at byte 16 and the entity id at byte 24.
    std::memcpy(event_record + 16, &clip_event_pointer, 8);
    const u16 entity = 9;
    std::memcpy(event_record + 24, &entity, 2);
    // The argument is type 10 with this type hash, its payload pointing at the event record.
    const property_value arg{10, 1, 0x98E612C4u, (u64)(uintptr_t)event_record};
    g_listeners[0].callback(g_listeners[0].user, 0, &arg, 1);
    const std::vector<sent> s = take();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].text, "event:/foley/step");
    // The record named by the clip event's name at byte 64 plays for entity 9, at x = 91.
    EXPECT_EQ(s[1].v[0], 91.0f);
    // An animation event whose record has no clip event plays nothing.
    std::memset(event_record + 16, 0, 8);
    g_listeners[0].callback(g_listeners[0].user, 0, &arg, 1);
    EXPECT_TRUE(take().empty());
}

// ---- the database files ----

TEST_F(AudioSystemTest, DatabaseFilesAreCheckedAgainstTheirSizes) {
    audio_record good;
    audio_db_record_init(&good, "good");
    audio_db_set_event(&good.default_block, "event:/good");
    add_records({good}, "database/audio/a.audio");
    // Claims two records but holds one and a half.
    std::vector<u8> cut = audio_db_file(&good, 1);
    const u64 two = 2;
    // The first 8 bytes of a file hold its record count.
    std::memcpy(cut.data(), &two, 8);
    cut.resize(cut.size() + sizeof(audio_record) / 2);
    add_file("database/audio/b.audio", cut);
    // A count that would overflow the size computation.
    std::vector<u8> huge = audio_db_file(&good, 1);
    // Half of the u64 range as a count would overflow the byte size it implies.
    const u64 lots = ~0ull / 2;
    std::memcpy(huge.data(), &lots, 8);
    add_file("database/audio/c.audio", huge);
    add_file("database/audio/d.audio", std::vector<u8>(7, 0));   // shorter than the header
    add_file("database/other/e.audio", audio_db_file(&good, 1)); // not listed
    // A file the index reports as empty is not read.
    g_files.push_back(archive_file{"database/audio/f.audio", std::vector<u8>(16, 0), 0});
    // The bytes claim one record, but the size of 0 reported by the index keeps the file from
    // being read.
    g_files.back().bytes[0] = 1;
    add_records({good, good}, "database/audio/g.audio");
    create(false);
    // Only a.audio's one record and g.audio's two are taken; every other file is refused.
    EXPECT_EQ(context_->records.count, 3u);
}

TEST_F(AudioSystemTest, TextsOfTheFileEndInsideTheirFieldsAndMarksAreSetAtLoad) {
    audio_record r;
    audio_db_record_init(&r, "raw");
    std::memset(r.name.name, 'n', sizeof(r.name.name));
    std::memset(r.default_block.event_path, 'e', sizeof(r.default_block.event_path));
    audio_statement* s = audio_db_add_statement(&r.default_block, "bus:/x", 1.0f);
    s->is_vca = 1; // wrong in the file
    audio_statement* t = audio_db_add_statement(&r.default_block, "vca:/y", 1.0f);
    std::memset(t->chain, 'c', sizeof(t->chain));
    audio_db_add_key(&r, "k", nullptr);
    std::memset(r.keys[0].chain, 'k', sizeof(r.keys[0].chain));
    add_records({r});
    create(false);
    ASSERT_EQ(context_->records.count, 1u);
    const audio_record& loaded = context_->records.data[0];
    // Each text is cut to end inside its field: 55 of 56 name bytes, 103 of 104 event bytes, 315
    // of 316 statement chain bytes, 255 of 256 key chain bytes.
    EXPECT_EQ(strnlen(loaded.name.name, 56), 55u);
    EXPECT_EQ(strnlen(loaded.default_block.event_path, 104), 103u);
    EXPECT_EQ(strnlen(loaded.default_block.statements[1].chain, 316), 315u);
    EXPECT_EQ(strnlen(loaded.keys[0].chain, 256), 255u);
    // The bus and VCA marks are set at load from the target text, replacing what the file holds.
    EXPECT_EQ(loaded.default_block.statements[0].is_bus, 1);
    EXPECT_EQ(loaded.default_block.statements[0].is_vca, 0);
    EXPECT_EQ(loaded.default_block.statements[1].is_vca, 1);

    audio_evaluate_record(context_, 1, &r.name, nullptr, 0);
    const std::vector<sent> sent_messages = take();
    ASSERT_FALSE(sent_messages.empty());
    // The posted event path is further cut to 95 characters, as for any long name.
    EXPECT_EQ(sent_messages[0].text, std::string(95, 'e'));
}

} // namespace
