// The game's entity world. The systems are the entity module's own (the presentation reads them
// through that module's functions), so they are made through it, on the thread that writes the
// game state's first frame, before the presentation can see the state.
#include "standin/game/game_entity_world.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>

#include "api/outside_types.h"
#include "core/module.h"
#include "core/reactor.h"
#include "km_sys/hash.h"
#include "standin/entity/standin_entity.h"

// The game's job broker: the scenario gives no jobs, so no job has a place.
struct job_broker_system {
    std::atomic<u64> calls{0};
};

namespace {

typedef void system_create_fn(const void* config, entity_component_system* out);
typedef void system_destroy_fn(entity_component_system* record);

// One filter bit: the classifications the inventory filter lists.
constexpr u64 FILTER_INVENTORY = 1;
constexpr const char* CLASSIFICATION_FOOD = "CLASSIFICATION_FOOD";
constexpr const char* MODIFIER_WELL_FED = "MODIFIER_WELL_FED";

struct shared_world {
    bool filled = false;
    game_entity_world world{};
    entity_component_system classification{};
    entity_component_system modifier{};
    entity_component_system filter{};
    entity_component_system tags{};
    job_broker_system broker;
    game_state_record* holder = nullptr; // the state pointed at the world
    standin_entity_modifier_calls_fn* modifier_calls = nullptr;
    // What made each system, kept to destroy it.
    system_destroy_fn* destroy[4] = {};
    // A reference on the entity module while its systems live here: the libraries unload in load
    // order, so a module loaded before the game is gone when the game's fini reads and destroys them.
    void* entity_module = nullptr;
};

shared_world& shared() {
    static shared_world s;
    return s;
}

void* entity_function(const char* name) {
    return g_core != nullptr ? library_find_function(&g_core->libraries, "entity", name) : nullptr;
}

entity_component_system* system_records(shared_world& s, u32 i) {
    entity_component_system* records[4] = {&s.classification, &s.modifier, &s.filter, &s.tags};
    return records[i];
}

} // namespace

void game_entity_world_fill(game_state_record* state) {
    shared_world& s = shared();
    if (s.filled || state == nullptr) return;
    static const char* const systems[4][2] = {
        {"classification_component_system_create", "classification_component_system_destroy"},
        {"modifier_system_create", "modifier_system_destroy"},
        {"filter_system_create", "filter_system_destroy"},
        {"tag_component_system_create", "tag_component_system_destroy"}};
    system_create_fn* create[4];
    for (u32 i = 0; i < 4; ++i) {
        create[i] = (system_create_fn*)entity_function(systems[i][0]);
        s.destroy[i] = (system_destroy_fn*)entity_function(systems[i][1]);
        if (create[i] == nullptr || s.destroy[i] == nullptr) return; // no entity module: no world
    }
    Dl_info info{};
    if (dladdr((void*)create[0], &info) != 0 && info.dli_fname != nullptr)
        s.entity_module = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (s.entity_module == nullptr) return; // without it the systems could outlive their code
    auto add_classification =
        (standin_entity_classification_add_fn*)entity_function("standin_entity_classification_add");
    auto define_modifier =
        (standin_entity_modifier_define_fn*)entity_function("standin_entity_modifier_define");
    s.modifier_calls = (standin_entity_modifier_calls_fn*)entity_function("standin_entity_modifier_calls");
    for (u32 i = 0; i < 4; ++i)
        create[i](nullptr, system_records(s, i));
    // One classification the inventory filter lists, with one modifier under it.
    if (add_classification != nullptr)
        add_classification(&s.classification, CLASSIFICATION_FOOD, FILTER_INVENTORY);
    if (define_modifier != nullptr) {
        const u64 food = km_hash(CLASSIFICATION_FOOD, std::strlen(CLASSIFICATION_FOOD));
        standin_modifier_definition well_fed{};
        well_fed.name = MODIFIER_WELL_FED;
        well_fed.classifications = &food;
        well_fed.classification_count = 1;
        define_modifier(&s.modifier, &well_fed);
    }
    s.world.classification = &s.classification;
    s.world.modifier = &s.modifier;
    s.world.filter = &s.filter;
    s.world.job_broker = &s.broker;
    s.world.tags = (tag_component_system*)&s.tags;
    s.filled = true;
    s.holder = state;
    state->entity_world = &s.world;
}

void game_entity_world_release() {
    shared_world& s = shared();
    if (!s.filled) return;
    s.holder->entity_world = nullptr;
    s.holder = nullptr;
    for (u32 i = 0; i < 4; ++i)
        s.destroy[i](system_records(s, i));
    s.world = game_entity_world{};
    s.filled = false;
    s.modifier_calls = nullptr;
    dlclose(s.entity_module);
    s.entity_module = nullptr;
}

u64 game_entity_world_reads() {
    shared_world& s = shared();
    u64 reads = s.broker.calls;
    if (s.filled && s.modifier_calls != nullptr) {
        const standin_modifier_calls* calls = s.modifier_calls(&s.modifier);
        if (calls != nullptr) reads += calls->calls;
    }
    return reads;
}

KM_EXPORT void job_broker_system_get_job_world_pos(job_broker_system* broker, u32, i32* position,
                                                   u16* entity) {
    if (position != nullptr) position[0] = position[1] = position[2] = 0;
    if (entity != nullptr) *entity = 0;
    if (broker != nullptr) broker->calls++;
}
