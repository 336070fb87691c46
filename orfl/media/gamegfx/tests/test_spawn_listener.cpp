// The spawn listener, fired through the entity stand-in's SPAWN system as a due spawn would be.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orfl/media/gamegfx/spawn_listener.h"
#include "orfl/media/gamegfx/tests/world_test_env.h"
#include "orfl/media/gamegfx/world_names.h"

namespace {

// Packs a parent mode into the descriptor bits above the low byte, which holds the layer; for
// example 2 | parent_mode(1) is 2 | 256 = 258, meaning layer 2 with parent mode 1.
constexpr u64 parent_mode(u64 mode) {
    return mode << 8;
}

class SpawnListener : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        std::vector<spawn_listener_record> listeners(MEDIA_GAME_EVENT_COUNT);
        for (u32 i = 0; i < MEDIA_GAME_EVENT_COUNT; ++i) {
            listeners[i].user = &links_;
            listeners[i].listener = media_spawn_listener;
            std::strcpy(listeners[i].event_name, MEDIA_GAME_EVENTS[i]);
        }
        spawn_system_config config{};
        config.listeners = listeners.data();
        config.listener_count = listeners.size();
        // The spawn system is created only after the world environment is up, and TearDown
        // destroys it before the environment goes, keeping the reverse order.
        g_entity_api.spawn_component_system_create(&config, &spawn_);
    }
    void TearDown() override {
        g_entity_api.spawn_component_system_destroy(&spawn_);
        WorldTest::TearDown();
    }

    // Fires `event` with one spawn declaration; returns the creations it made.
    std::vector<recorded_creation> fire(const spawn_record& spawn, std::vector<property_value> args,
                                        const char* event = "ORFL_EVENT_POPUP_ITEM") {
        // Clearing before the call leaves only this spawn's creations in the result; clearing
        // after keeps them out of the next call's count.
        creations().clear();
        // Every fire expects the event to reach exactly one listener, even when the listener ends
        // up making nothing.
        EXPECT_EQ(hooks_.spawn(&spawn_, event, &spawn, args.data(), args.size()), 1u);
        std::vector<recorded_creation> made = creations();
        creations().clear();
        return made;
    }
    // A UI declaration names the popup template and world 252, the same value that UI entity
    // arguments carry as their type hash; gfx_spawn swaps in the dust template and world 19494.
    spawn_record ui_spawn(u64 descriptor) {
        spawn_record s{};
        s.template_hash = name_hash("entity/ui/popup.entity");
        s.descriptor = descriptor;
        s.world = 252;
        return s;
    }
    spawn_record gfx_spawn(u64 descriptor) {
        spawn_record s = ui_spawn(descriptor);
        s.template_hash = name_hash("entity/gfx/dust.entity");
        s.world = 19494;
        return s;
    }
    // Reads the parent of a UI entity from the family system's info array, indexed directly by
    // entity id.
    u16 ui_parent_of(u16 id) {
        return g_entity_api
            .family_component_system_get_family_info((family_component_system*)&family_, 0, 0)[id]
            .parent;
    }
    // FAMILY_SET_PARENT data begins with the parent id, so its first two bytes are read as a u16.
    static u16 u16_of(const recorded_component* c) {
        u16 v;
        std::memcpy(&v, c->data.data(), 2);
        return v;
    }
    // PROPERTY_CTX data is one whole 16-byte property_value.
    static property_value value_of_component(const recorded_component* c) {
        property_value v;
        std::memcpy(&v, c->data.data(), 16);
        return v;
    }

    entity_component_system spawn_{};
};

// World 7 belongs to neither the UI nor the gfx world, so each listener accepts the event (the
// count of 1) but creates nothing.
TEST_F(SpawnListener, EveryGameEventHasAListener) {
    for (u32 i = 0; i < MEDIA_GAME_EVENT_COUNT; ++i) {
        spawn_record other_world{};
        other_world.world = 7;
        EXPECT_EQ(hooks_.spawn(&spawn_, MEDIA_GAME_EVENTS[i], &other_world, nullptr, 0), 1u) << i;
    }
    EXPECT_TRUE(creations().empty());
}

// Parent mode 1 takes the first argument's entity as parent, and the key/value pairs start at the
// second argument: (KV_GOLD, 5) and (KV_RACE, "dwarf"). The context defaults to the first
// argument, carrying its id and the UI type hash 252.
TEST_F(SpawnListener, UiPairsFromTheSecondArgumentUnderTheFirstArgumentsEntity) {
    const u16 anchor = make(ui_);
    const u64 a = name_hash("KV_GOLD"), b = name_hash("KV_RACE");
    const property_value text = value_of(PROPERTY_TEXT, 0, (u64)(uintptr_t) "dwarf");
    const auto made = fire(ui_spawn(2 | parent_mode(1)),
                           {entity_value(252, anchor), u64_value(a), u64_value(5), u64_value(b), text});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].manager, ui_);
    EXPECT_EQ(ui_parent_of(made[0].id), anchor);
    const recorded_component* pairs = made[0].find("KEY_VALUE_ARRAY");
    ASSERT_NE(pairs, nullptr);
    EXPECT_EQ(pairs->size, 24);
    EXPECT_EQ(pairs->keys, (std::vector<u64>{a, b}));
    ASSERT_EQ(pairs->values.size(), 2u);
    EXPECT_EQ(pairs->values[0].payload, 5u);
    EXPECT_EQ(pairs->values[1].payload, text.payload);
    const recorded_component* context = made[0].find("PROPERTY_CTX");
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(value_of_component(context).payload, anchor);
    EXPECT_EQ(value_of_component(context).type_hash, 252u);
}

// Parent modes by row: 0 uses links_.ui_layers indexed by the layer byte (4 and 16 are both
// valid), 1 uses the first argument, 2 uses that argument's own parent, 3 uses the entity the
// chain answers with, and an unknown mode such as 9 gives parent 0.
TEST_F(SpawnListener, UiParentModes) {
    const u16 grandparent = make(ui_);
    const u16 child = make_ui_child(grandparent);
    const u16 chosen = make(ui_);
    spawn_record by_chain = ui_spawn(parent_mode(3));
    static const u8 chain_bytes[16] = {1};
    by_chain.chain = chain_bytes;
    hooks_.set_chain_value(chain_bytes, entity_value(252, chosen));
    struct row {
        spawn_record spawn;
        u16 expected_parent;
    };
    const row rows[] = {
        {ui_spawn(4 | parent_mode(0)), links_.ui_layers[4]},
        {ui_spawn(16 | parent_mode(0)), links_.ui_layers[16]},
        {ui_spawn(parent_mode(1)), child},
        {ui_spawn(parent_mode(2)), grandparent},
        {by_chain, chosen},
        {ui_spawn(parent_mode(9)), 0},
    };
    for (const row& r : rows) {
        // The first argument is always child, so modes 1 and 2 resolve to child and grandparent
        // respectively.
        const auto made = fire(r.spawn, {entity_value(252, child)});
        ASSERT_EQ(made.size(), 1u) << r.spawn.descriptor;
        EXPECT_EQ(u16_of(made[0].find("FAMILY_SET_PARENT")), r.expected_parent) << r.spawn.descriptor;
        EXPECT_EQ(ui_parent_of(made[0].id), r.expected_parent) << r.spawn.descriptor;
    }
}

// Each row is a declaration the listener must refuse entirely, making no entity rather than a
// partial one.
TEST_F(SpawnListener, UiSpawnsThatCannotBeReadAreSkipped) {
    const u16 anchor = make(ui_);
    const property_value ui = entity_value(252, anchor);
    spawn_record unanswered = ui_spawn(parent_mode(3));
    // These chain bytes are never given a value, so evaluating the chain yields no UI entity.
    static const u8 other_chain[16] = {2};
    unanswered.chain = other_chain;
    spawn_record game_flag = ui_spawn(0);
    game_flag.game_entity_argument = 1;
    spawn_record context_flag = ui_spawn(0);
    context_flag.context_of_argument = 1;
    struct row {
        const char* why;
        spawn_record spawn;
        std::vector<property_value> args;
    };
    // Key rules shown by the rows: pairs after the first argument must come in twos, and each key
    // must be a PROPERTY_U64 with type hash 0. Layer 17 falls past the layer table in mode 0, and
    // the game-entity flag needs a mapped game entity as its first argument.
    const std::vector<row> rows = {
        {"layer 17", ui_spawn(17), {ui}},
        {"odd pair count", ui_spawn(0), {ui, u64_value(1), u64_value(2), u64_value(3)}},
        {"key not a u64", ui_spawn(0), {ui, f32_value(1.0f), u64_value(2)}},
        {"key with a type hash", ui_spawn(0), {ui, value_of(PROPERTY_U64, 9, 1), u64_value(2)}},
        {"parent of a non-UI value", ui_spawn(parent_mode(1)), {entity_value(19494, anchor)}},
        {"parent of no argument", ui_spawn(parent_mode(2)), {}},
        {"chain without a UI entity", unanswered, {ui}},
        {"game entity flag without a game entity", game_flag, {ui}},
        {"game entity that is not mapped", game_flag, {entity_value(107654, 12)}},
        {"context flag without a UI entity", context_flag, {u64_value(3)}},
    };
    for (const row& r : rows)
        EXPECT_TRUE(fire(r.spawn, r.args).empty()) << r.why;
}

// Outside parent mode 0 the layer byte only decides the deferral: a layer past the table still
// spawns under the chosen parent, shown at once.
TEST_F(SpawnListener, LayerPastTheTableCountsOnlyInLayerMode) {
    const u16 anchor = make(ui_);
    const u16 child = make_ui_child(anchor);
    // Snapshot of the disable/enable calls so far, so the rows can be shown to add none.
    const u64 before = hooks_.enable_count(ui_);
    struct row {
        u64 descriptor;
        u16 expected_parent;
    };
    const row rows[] = {
        {17 | parent_mode(1), child}, {255 | parent_mode(1), child}, {200 | parent_mode(2), anchor}};
    for (const row& r : rows) {
        const auto made = fire(ui_spawn(r.descriptor), {entity_value(252, child)});
        ASSERT_EQ(made.size(), 1u) << r.descriptor;
        EXPECT_EQ(u16_of(made[0].find("FAMILY_SET_PARENT")), r.expected_parent) << r.descriptor;
    }
    EXPECT_EQ(hooks_.enable_count(ui_), before);
    EXPECT_EQ(links_.pending_ui_enables.count, 0u);
    // The same out-of-table layers in mode 0 have no layer entity to parent under, so nothing is
    // made.
    for (u64 descriptor : {u64(17), u64(255)})
        EXPECT_TRUE(fire(ui_spawn(descriptor), {entity_value(252, child)}).empty()) << descriptor;
}

// Deferred UI spawns are created disabled and queued in links_.pending_ui_enables, to be enabled
// on a later pass.
TEST_F(SpawnListener, DeferredLayersWaitForTheNextGamePass) {
    const u64 before = hooks_.enable_count(ui_);
    // Layer 9 without bit 16: disabled at once and queued.
    auto made = fire(ui_spawn(9), {});
    ASSERT_EQ(made.size(), 1u);
    const u16 popup = made[0].id;
    // The deferral is a single enable call with flag 0 covering only the new popup.
    EXPECT_EQ(hooks_.enable_count(ui_), before + 1);
    const standin_entity_enable_call* call = hooks_.last_enable(ui_);
    EXPECT_EQ(call->count, 1u);
    EXPECT_EQ(call->ids[0], popup);
    EXPECT_EQ(call->flag, 0);
    ASSERT_EQ(links_.pending_ui_enables.count, 1u);
    EXPECT_EQ(links_.pending_ui_enables.data[0], popup);

    // With bit 16, and on layer 8, the entity is left as created.
    for (u64 descriptor : {9 | SPAWN_UI_NOT_DEFERRED, u64(8), u64(8) | SPAWN_UI_NOT_DEFERRED}) {
        // None of these three descriptors adds an enable call or a queue entry, which the counts
        // below confirm.
        made = fire(ui_spawn(descriptor), {});
        ASSERT_EQ(made.size(), 1u);
    }
    EXPECT_EQ(hooks_.enable_count(ui_), before + 1);
    EXPECT_EQ(links_.pending_ui_enables.count, 1u);

    // Layers 5, 6, 7 and 12 each defer, so the queue grows from 1 to 5.
    for (u64 layer : {5, 6, 7, 12})
        fire(ui_spawn(layer), {});
    EXPECT_EQ(links_.pending_ui_enables.count, 5u);
}

// With game_entity_argument set, the first argument is a game entity (type hash 107654) that
// gfx_by_game_ maps to a gfx entity. That entity's position is appended as three f32 pairs after
// the declared ones, and it becomes the context under type hash 19494.
TEST_F(SpawnListener, GameEntityArgumentGivesThePresentationContextAndPosition) {
    const u16 gfx = make(gfx_);
    // Without this mapping the spawn is refused, as the "not mapped" row shows.
    gfx_by_game_[40] = gfx;
    doubles().place(gfx, 12.5f, 7.0f, -1.5f);
    spawn_record spawn = ui_spawn(3);
    spawn.game_entity_argument = 1;
    const u64 key = name_hash("KV_LEVEL");
    const auto made = fire(spawn, {entity_value(107654, 40), u64_value(key), u64_value(4)});
    ASSERT_EQ(made.size(), 1u);
    const recorded_component* pairs = made[0].find("KEY_VALUE_ARRAY");
    ASSERT_NE(pairs, nullptr);
    // Declared pairs come first and the position keys follow, in X, Y, Z order.
    EXPECT_EQ(pairs->keys, (std::vector<u64>{key, name_hash("SPAWN_POS_X"), name_hash("SPAWN_POS_Y"),
                                             name_hash("SPAWN_POS_Z")}));
    const f32 expected[3] = {12.5f, 7.0f, -1.5f};
    for (u32 axis = 0; axis < 3; ++axis) {
        const property_value& v = pairs->values[1 + axis];
        EXPECT_EQ(v.type, PROPERTY_F32);
        EXPECT_EQ(v.count, 1);
        f32 f;
        std::memcpy(&f, &v.payload, 4);
        EXPECT_EQ(f, expected[axis]);
    }
    const property_value context = value_of_component(made[0].find("PROPERTY_CTX"));
    EXPECT_EQ(context.type, PROPERTY_ENTITY);
    EXPECT_EQ(context.type_hash, 19494u);
    EXPECT_EQ(context.payload, gfx);
}

// Four ways the context is picked: the argument's own context, none at all, the first argument
// with pairs read from it, and no arguments.
TEST_F(SpawnListener, ContextChoices) {
    const u16 anchor = make(ui_);
    // The anchor's own context, as a PROPERTY_CTX component gives it.
    const property_value anchored = entity_value(19494, 321);
    u16 with_context;
    {
        // Component keys are the low 16 bits of the name hash, and the entry holds the 16-byte
        // context value.
        const u16 key = (u16)(core_name_hash("PROPERTY_CTX") & 0xFFFF);
        component_entry e{key, 16, 0, (void*)&anchored};
        entity_create_record record{};
        record.entries = &e;
        record.entry_count = 1;
        with_context = g_entity_api.entity_entity_manager_create_entity(ui_, &record, 1, 0);
    }
    spawn_record of_argument = ui_spawn(0);
    of_argument.context_of_argument = 1;
    auto made = fire(of_argument, {entity_value(252, with_context)});
    ASSERT_EQ(made.size(), 1u);
    // context_of_argument copies the argument entity's own PROPERTY_CTX (payload 321) rather than
    // referencing the entity itself.
    EXPECT_EQ(value_of_component(made[0].find("PROPERTY_CTX")).payload, 321u);

    made = fire(ui_spawn(SPAWN_UI_NO_CONTEXT), {entity_value(252, anchor)});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].find("PROPERTY_CTX"), nullptr);

    // SPAWN_UI_PAIRS_FROM_FIRST starts the pairs at the first argument, so (5, 6) becomes one pair
    // with key 5. That same first argument still serves as the context, even though it is a plain
    // u64.
    made = fire(ui_spawn(SPAWN_UI_PAIRS_FROM_FIRST), {u64_value(5), u64_value(6)});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].find("KEY_VALUE_ARRAY")->keys, (std::vector<u64>{5}));
    EXPECT_EQ(value_of_component(made[0].find("PROPERTY_CTX")).payload, 5u);

    // With no arguments there is no context, yet an empty KEY_VALUE_ARRAY is still attached.
    made = fire(ui_spawn(0), {});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].find("PROPERTY_CTX"), nullptr);
    EXPECT_TRUE(made[0].find("KEY_VALUE_ARRAY")->keys.empty());
}

// 200 pairs follow a default first argument, 401 arguments in all, and every pair must arrive in
// order, with none dropped past 128.
TEST_F(SpawnListener, MoreThan128PairsAreAllPassed) {
    std::vector<property_value> args = {property_value{}};
    for (u64 i = 0; i < 200; ++i) {
        args.push_back(u64_value(1000 + i));
        args.push_back(u64_value(i));
    }
    const auto made = fire(ui_spawn(0), args);
    ASSERT_EQ(made.size(), 1u);
    const recorded_component* pairs = made[0].find("KEY_VALUE_ARRAY");
    ASSERT_EQ(pairs->keys.size(), 200u);
    for (u64 i = 0; i < 200; ++i) {
        EXPECT_EQ(pairs->keys[i], 1000 + i);
        EXPECT_EQ(pairs->values[i].payload, i);
    }
}

TEST_F(SpawnListener, TheTemplateTravelsInTheSecondDescription) {
    auto* last_create =
        (standin_entity_last_create_fn*)shared_shared_load_function(library_, "standin_entity_last_create");
    const spawn_record spawn = ui_spawn(0);
    fire(spawn, {});
    const standin_entity_create_call* call = last_create(ui_);
    // The creation passes two records: the first carries two entries and template hash 0, while
    // the second carries only the template hash, with no entries and null data.
    EXPECT_EQ(call->record_count, 2u);
    EXPECT_EQ(call->template_hashes[0], 0u);
    EXPECT_EQ(call->entry_counts[0], 2);
    EXPECT_EQ(call->template_hashes[1], spawn.template_hash);
    EXPECT_EQ(call->entry_counts[1], 0);
    EXPECT_EQ(call->flags[0], 0);
    EXPECT_EQ(call->data[1], nullptr);
}

// Gfx spawns from this event are placed at the values of three pairs. They are made only while the
// eye height is low enough (200 passes, 300 fails) and x and y lie within -32..96 inclusive, so 96
// and -32 pass while 96.5 and -32.5 fail.
TEST_F(SpawnListener, GfxEntityEventObeysTheHeightLimitAndTheView) {
    const char* event = "ORFL_EVENT_SPAWN_GFX_ENTITY";
    auto at = [&](f32 x, f32 y) {
        // Three key and value pairs; the keys are not read.
        return std::vector<property_value>{u64_value(1), f32_value(x), u64_value(2),
                                           f32_value(y), u64_value(3), f32_value(2.5f)};
    };
    struct row {
        f32 eye_height;
        f32 x, y;
        bool made;
    };
    // View: x 0..64, y 0..64, grown by 32 on each side.
    const row rows[] = {
        {200, 10, 10, true},     {300, 10, 10, false},  {1500, 10, 10, false},    {200, 96, 10, true},
        {200, 96.5f, 10, false}, {200, -32, -32, true}, {200, 10, -32.5f, false},
    };
    for (const row& r : rows) {
        // eye_[2] is the camera height the listener checks against the limit.
        eye_[2] = r.eye_height;
        const auto made = fire(gfx_spawn(300), at(r.x, r.y), event);
        ASSERT_EQ(made.size(), r.made ? 1u : 0u) << r.eye_height << " " << r.x << " " << r.y;
        if (!r.made) continue;
        EXPECT_EQ(made[0].manager, gfx_);
        ASSERT_EQ(made[0].components.size(), 1u);
        const recorded_component* position = made[0].find("TRANSFORM_POSITION");
        ASSERT_NE(position, nullptr);
        f32 p[3];
        std::memcpy(p, position->data.data(), 12);
        EXPECT_EQ(p[0], r.x);
        EXPECT_EQ(p[1], r.y);
        EXPECT_EQ(p[2], 2.5f);
    }
    // Too few arguments for a position.
    EXPECT_TRUE(
        fire(gfx_spawn(300), {u64_value(1), f32_value(1), u64_value(2), f32_value(1), u64_value(3)}, event)
            .empty());
}

// An entity first argument parents the spawn under that entity. The view and height checks are
// then skipped, here with the owner at 5000 and the eye at 5000, and the context is the argument
// unchanged, byte for byte.
TEST_F(SpawnListener, GfxSpawnUnderAnEntityNeedsNoView) {
    const u16 owner = make(gfx_);
    doubles().place(owner, 5000.0f, 5000.0f, 0.0f);
    eye_[2] = 5000.0f;
    const property_value first = entity_value(19494, owner);
    const auto made = fire(gfx_spawn(0), {first});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(u16_of(made[0].find("FAMILY_SET_PARENT")), owner);
    const property_value context = value_of_component(made[0].find("PROPERTY_CTX"));
    EXPECT_EQ(std::memcmp(&context, &first, 16), 0);
}

// Fake animation event: the bone name lives as a 64-byte hashed_name at offset 128 of clip_event,
// and the bone matrix's last row holds the translation (-10, 2, 0.5). argument() passes the record
// as a typed pointer, whose type hash selects the anim-event path.
struct anim_fixture {
    u8 clip_event[200] = {};
    world_matrix bone = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -10, 2, 0.5f, 1}};
    anim_event_record record{};
    void name_bone(const char* name) {
        hashed_name h{};
        std::strcpy(h.name, name);
        h.hash = name_hash(name);
        std::memcpy(clip_event + 128, &h, 64);
    }
    property_value argument(u32 type_hash = ANIM_EVENT_TYPE_HASH) {
        return value_of(PROPERTY_TYPED_POINTER, type_hash, (u64)(uintptr_t)&record);
    }
};

TEST_F(SpawnListener, AnimEventAttachesToTheNamedBone) {
    const u16 animated = make(gfx_);
    // The view test uses the entity's position plus the bone translation, so 100 - 10 = 90.
    doubles().place(animated, 100.0f, 0.0f, 0.0f); // outside the view (at most 96)...
    anim_fixture a;
    a.record.entity = animated;
    a.record.event = a.clip_event;
    a.record.bone = &a.bone; // ...but its bone is at 90
    a.name_bone("hand_r");
    // The 72-byte ATTACH names the animated entity, mode 0, the gfx world and the bone's name and
    // hash copied from the event.
    auto made = fire(gfx_spawn(300), {a.argument()}, "anim_event_start");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(u16_of(made[0].find("FAMILY_SET_PARENT")), animated);
    const recorded_component* attach = made[0].find("ATTACH");
    ASSERT_NE(attach, nullptr);
    ASSERT_EQ(attach->size, 72);
    spawn_attach_component c;
    std::memcpy(&c, attach->data.data(), 72);
    EXPECT_EQ(c.entity, animated);
    EXPECT_EQ(c.mode, 0);
    EXPECT_EQ(c.world, 19494u);
    EXPECT_STREQ(c.bone.name, "hand_r");
    EXPECT_EQ(c.bone.hash, name_hash("hand_r"));

    // Without the bone the entity stands at 100: out of view.
    a.record.bone = nullptr;
    EXPECT_TRUE(fire(gfx_spawn(300), {a.argument()}, "anim_event_start").empty());
    // Too high a camera.
    a.record.bone = &a.bone;
    // With the bone restored the position is back in view, so only the height limit refuses this
    // one.
    eye_[2] = 300.0f;
    EXPECT_TRUE(fire(gfx_spawn(300), {a.argument()}, "anim_event_start").empty());
}

// With no name at offset 128 the ATTACH component is still added, as 72 zero bytes;
// anim_event_stop takes the same path as start.
TEST_F(SpawnListener, AnimEventWithoutABoneNameGetsAnEmptyAttach) {
    const u16 animated = make(gfx_);
    doubles().place(animated, 10.0f, 10.0f, 0.0f);
    anim_fixture a;
    a.record.entity = animated;
    a.record.event = a.clip_event;
    const auto made = fire(gfx_spawn(300), {a.argument()}, "anim_event_stop");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(u16_of(made[0].find("FAMILY_SET_PARENT")), animated);
    const recorded_component* attach = made[0].find("ATTACH");
    ASSERT_NE(attach, nullptr);
    EXPECT_EQ(attach->data, std::vector<u8>(72, 0));
}

// SPAWN_GFX_POSITION_ONLY replaces the attach with a TRANSFORM_POSITION equal to the bone
// translation alone, without the entity's (10, 10, 0) added. With no bone the position is all
// zero.
TEST_F(SpawnListener, AnimEventPlacedByPositionTakesTheBoneTranslation) {
    const u16 animated = make(gfx_);
    doubles().place(animated, 10.0f, 10.0f, 0.0f);
    anim_fixture a;
    a.record.entity = animated;
    a.record.event = a.clip_event;
    a.name_bone("hand_r");
    for (bool with_bone : {true, false}) {
        a.record.bone = with_bone ? &a.bone : nullptr;
        const auto made = fire(gfx_spawn(300 | SPAWN_GFX_POSITION_ONLY), {a.argument()}, "anim_event_start");
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].find("ATTACH"), nullptr);
        f32 p[3];
        std::memcpy(p, made[0].find("TRANSFORM_POSITION")->data.data(), 12);
        EXPECT_EQ(p[0], with_bone ? -10.0f : 0.0f);
        EXPECT_EQ(p[1], with_bone ? 2.0f : 0.0f);
        EXPECT_EQ(p[2], with_bone ? 0.5f : 0.0f);
    }
}

TEST_F(SpawnListener, GfxSpawnsOfOtherKindsMakeNothing) {
    const u16 animated = make(gfx_);
    anim_fixture a;
    a.record.entity = animated;
    // Refused inputs: a typed pointer with the wrong type hash, a plain u64, no arguments at all,
    // and a null anim record.
    EXPECT_TRUE(fire(gfx_spawn(300), {a.argument(0x1234)}, "anim_event_start").empty());
    EXPECT_TRUE(fire(gfx_spawn(300), {u64_value(3)}).empty());
    EXPECT_TRUE(fire(gfx_spawn(300), {}).empty());
    EXPECT_TRUE(fire(gfx_spawn(300), {value_of(PROPERTY_TYPED_POINTER, ANIM_EVENT_TYPE_HASH, 0)}).empty());

    // Evaluate only: the chain runs, nothing is made.
    spawn_record evaluate = gfx_spawn(SPAWN_EVALUATE_ONLY);
    static const u8 chain[16] = {3};
    evaluate.chain = chain;
    const u64 unanswered = hooks_.unanswered();
    EXPECT_TRUE(fire(evaluate, {entity_value(19494, animated)}).empty());
    EXPECT_EQ(hooks_.unanswered(), unanswered + 1);
}

} // namespace
