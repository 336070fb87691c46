/*
 * Builds the fixture for tests of the presentation world's callbacks and spawn listener. A shared
 * library is loaded once per suite, and its entity API and extra hook functions are bound. Each
 * test then gets two fresh entity managers with tag, family, property, key-value and recorder
 * systems registered, plus a media_world_links wired to them. Replacement attachment, model,
 * light, spawn-command and property-value functions read and write the one process-wide
 * world_doubles, so tests steer them through its vectors and flags. The recorder copies every
 * component it is handed into creations(), and SetUp clears both shared stores so results do not
 * carry over between tests.
 */
#include "orfl/media/gamegfx/tests/world_test_env.h"

#include "orfl/media/gamegfx/spawn_commands.h"

// A function-local static, so the fixture and every replacement function share one instance built
// on first use; it outlives each test and is reset only by SetUp.
world_doubles& doubles() {
    static world_doubles d;
    return d;
}

std::vector<recorded_creation>& creations() {
    static std::vector<recorded_creation> c;
    return c;
}

// ---- doubles of playfront's own parts ----

world_matrix* attach_component_system_get_world_matrices(attach_component_system*) {
    // Tests set no_matrices to make callers see a missing matrix table; otherwise callers get the
    // 65536 matrices that place() fills, indexed by entity id.
    return doubles().no_matrices ? nullptr : doubles().matrices.data();
}

void* model_component_system_get_model_object(model_component_system*, u16 entity, u64*) {
    static u8 model;
    // Any non-null pointer marks a model, so one static byte serves every entity; an entity has no
    // model when its without_model entry is nonzero.
    return doubles().without_model[entity] ? nullptr : &model;
}

bool light_component_system_has_light(light_component_system*, u16 entity) {
    return doubles().with_light[entity] != 0;
}

// Records the root and copies each of the count texts into a run instead of executing them, so
// tests can compare them after the call returns.
void gfx_spawn_command_run(media_state*, u16 root, const char* const* commands, u64 count) {
    world_doubles::run r{root, {}};
    for (u64 i = 0; i < count; ++i)
        r.texts.emplace_back(commands[i]);
    doubles().runs.push_back(r);
}

u16 property_value_get_entity(const property_value* value, u32 world) {
    // Yields 0 unless the value is an entity of the requested world with at least one element;
    // e.g. entity_value(world, 42) has count 1, so 42 comes straight from the payload.
    if (value->type != PROPERTY_ENTITY || value->type_hash != world || value->count == 0) return 0;
    if (value->count == 1) return (u16)value->payload;
    // With more than one element the payload holds a pointer to a u16 array, and only its first id
    // is returned.
    return ((const u16*)(uintptr_t)value->payload)[0];
}

f32 property_value_to_f32(const property_value* value) {
    switch (value->type) {
    case PROPERTY_U64:
        return (f32)value->payload;
    case PROPERTY_F32: {
        f32 f;
        // Reads the first four bytes of the payload, which on a little-endian u64 are the low half
        // where f32_value put the float's bits.
        std::memcpy(&f, &value->payload, 4);
        return f;
    }
    case PROPERTY_FIXED32:
        // 16.16 fixed point with the low 32 bits read as signed: 0x00018000 gives 98304 / 65536 =
        // 1.5.
        return (f32)(i32)(u32)value->payload / 65536.0f;
    default:
        // Any other type reads as 0.
        return 0.0f;
    }
}

// ---- recorder ----

namespace {

void recorder_create_components(const entity_component_system* system, const component_create_record* records,
                                u64 n) {
    // Components are matched by the low 16 bits of the name hash, the same key
    // recorded_creation::find computes.
    const u16 key_value_array = (u16)(core_name_hash("KEY_VALUE_ARRAY") & 0xFFFF);
    for (u64 r = 0; r < n; ++r) {
        // The manager comes from the system's context, which recorder_create set, so tests can
        // tell gfx creations from UI ones.
        recorded_creation c{(const entity_manager*)system->context, records[r].entity_id, {}};
        for (u16 k = 0; k < records[r].entry_count; ++k) {
            const component_entry& e = records[r].entries[k];
            recorded_component rc{e.component_key, e.size, {}, {}, {}};
            // Copied so the bytes stay readable after the call returns; a null data pointer leaves
            // data empty but still keeps the size.
            if (e.data != nullptr) rc.data.assign((const u8*)e.data, (const u8*)e.data + e.size);
            if (e.component_key == key_value_array && e.data != nullptr) {
                // A KEY_VALUE_ARRAY component is read as three u64 words: a pointer to the keys, a
                // pointer to the property values, and their shared count. Both arrays are then
                // copied.
                const u64* words = (const u64*)e.data;
                const u64* keys = (const u64*)(uintptr_t)words[0];
                const property_value* values = (const property_value*)(uintptr_t)words[1];
                rc.keys.assign(keys, keys + words[2]);
                rc.values.assign(values, values + words[2]);
            }
            c.components.push_back(rc);
        }
        creations().push_back(c);
    }
}

} // namespace

void recorder_create(entity_manager* manager, entity_component_system* out) {
    // Zeroing leaves every callback except create_components null and lists no component keys.
    std::memset(out, 0, sizeof(*out));
    std::strcpy(out->name.name, "RECORDER_SYSTEM");
    out->name.hash = name_hash("RECORDER_SYSTEM");
    // The context carries the owning manager into recorder_create_components.
    out->context = manager;
    out->create_components = recorder_create_components;
}

// ---- fixture ----

shared_shared* WorldTest::library_ = nullptr;
WorldTest::hooks WorldTest::hooks_{};

void WorldTest::SetUpTestSuite() {
    // The library is loaded once and kept for the process; later suites reuse it.
    if (library_ != nullptr) return;
    library_ = shared_shared_create("entity", true, nullptr);
    // On failure the assertion returns from SetUpTestSuite with no hooks bound and library_ still
    // null, so the next suite tries again.
    ASSERT_NE(library_, nullptr) << "entity stand-in beside the test";
    // Runs before the hook lookups and before any SetUp, whose calls all go through g_entity_api.
    initialize_pointers_entity(library_);
    auto f = [](const char* name) { return shared_shared_load_function(library_, name); };
    hooks_.spawn = (decltype(hooks_.spawn))f("standin_entity_spawn");
    hooks_.set_chain_value = (decltype(hooks_.set_chain_value))f("standin_entity_set_chain_value");
    hooks_.last_enable = (standin_entity_last_enable_fn*)f("standin_entity_last_enable");
    hooks_.enable_count = (standin_entity_enable_count_fn*)f("standin_entity_enable_count");
    hooks_.unanswered = (decltype(hooks_.unanswered))f("standin_entity_unanswered_chain_args");
    // Only spawn is checked; the other hooks are left as the lookup returned them.
    ASSERT_NE(hooks_.spawn, nullptr);
}

void WorldTest::SetUp() {
    const entity_api& e = g_entity_api;
    entity_manager_config config{};
    // The two managers play the presentation and UI worlds, and the registrations below decide
    // which systems each manager's creations reach.
    gfx_ = e.entity_entity_manager_create(&config);
    ui_ = e.entity_entity_manager_create(&config);
    e.tag_component_system_create(nullptr, &tags_);
    e.family_component_system_create(nullptr, &family_);
    e.property_component_system_create(nullptr, &ui_property_);
    e.key_value_component_system_create(nullptr, &ui_key_values_);
    recorder_create(gfx_, &gfx_recorder_);
    recorder_create(ui_, &ui_recorder_);
    e.entity_entity_manager_register_system(gfx_, &tags_);
    e.entity_entity_manager_register_system(gfx_, &gfx_recorder_);
    e.entity_entity_manager_register_system(ui_, &family_);
    e.entity_entity_manager_register_system(ui_, &ui_property_);
    e.entity_entity_manager_register_system(ui_, &ui_key_values_);
    e.entity_entity_manager_register_system(ui_, &ui_recorder_);

    links_ = media_world_links{};
    links_.gfx_manager = gfx_;
    links_.ui_manager = ui_;
    links_.tags = (tag_component_system*)&tags_;
    links_.ui_property = (property_component_system*)&ui_property_;
    links_.ui_key_values = (key_value_component_system*)&ui_key_values_;
    links_.ui_family = (family_component_system*)&family_;
    // The replacement attach function ignores its argument, so any pointer serves; doubles() is
    // used.
    links_.attach = (attach_component_system*)&doubles();
    // The id maps are the fixture's zero-filled vectors, so no gfx entity starts with a game
    // entity.
    links_.game_by_gfx = game_by_gfx_.data();
    links_.gfx_by_game = gfx_by_game_.data();
    links_.map = &map_;
    links_.camera_eye = eye_;
    links_.visible_area = area_;
    // One fresh UI entity without components serves as each layer root.
    for (u32 i = 0; i < MEDIA_UI_LAYER_COUNT; ++i)
        links_.ui_layers[i] = make(ui_);

    world_doubles& d = doubles();
    d.no_matrices = false;
    // Reset because doubles() outlives each test: afterwards no entity lacks a model or has a
    // light, and no runs are kept.
    std::fill(d.without_model.begin(), d.without_model.end(), 0);
    std::fill(d.with_light.begin(), d.with_light.end(), 0);
    d.runs.clear();
    // Every id gets an identity matrix at the origin.
    for (u32 id = 0; id < 65536; ++id)
        d.place((u16)id, 0.0f, 0.0f, 0.0f);
    creations().clear();
}

void WorldTest::TearDown() {
    const entity_api& e = g_entity_api;
    // The code under test may have filled pending_ui_enables, so it is freed here before the
    // managers are destroyed.
    array_free(&links_.pending_ui_enables);
    e.entity_entity_manager_destroy(gfx_);
    e.entity_entity_manager_destroy(ui_);
    e.tag_component_system_destroy(&tags_);
    e.family_component_system_destroy(&family_);
    e.property_component_system_destroy(&ui_property_);
    e.key_value_component_system_destroy(&ui_key_values_);
}

u16 WorldTest::make(entity_manager* manager) {
    entity_create_record record{};
    // One empty record creates one bare entity, and its id is returned.
    return g_entity_api.entity_entity_manager_create_entity(manager, &record, 1, 0);
}

u16 WorldTest::make_ui_child(u16 parent) {
    const u16 id = make(ui_);
    // Links the new entity under parent in the UI family system, passing 0 as the last argument.
    g_entity_api.family_component_system_set_relation((family_component_system*)&family_, id, parent, 0);
    return id;
}
