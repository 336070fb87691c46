// Component systems asked for more memory than the process may map: each create takes its
// failed-allocation path and leaves a record without context, and a map too large for the memory
// is refused, instead of throwing std::bad_alloc into the entity module, which would end the
// process.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/tests/support/testkit.h"
#include "orfl/media/entity_render/attach.h"
#include "orfl/media/entity_render/model.h"
#include "orfl/media/tests/support/anim2d_test_env.h"
#include "orfl/media/world/tests/test_map_snapshot.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/world/game_database.h"
#include "orfl/media/world/map.h"
#include "orfl/media/world/map_tiles.h"
#include "orfl/media/world/vegetation.h"
#include "orfl/media/world/world_system.h"

namespace {

constexpr u64 MB = 1ull << 20;

// An archive whose listings claim `g_listed` files: the readers size their lists by that count.
u64 g_listed = 0;
u64 claimed_listing(ozk_archive*, const char*, u32, archive_index_entry*, u64 capacity) {
    return capacity == 0 ? g_listed : 0;
}

struct huge_listing {
    ozk_api saved = g_ozk_api;
    explicit huge_listing(u64 files) {
        g_listed = files;
        g_ozk_api.ozk_archive_index_directory = claimed_listing;
        g_ozk_api.ozk_archive_index_directory_with_dupes = claimed_listing;
    }
    ~huge_listing() { g_ozk_api = saved; }
};

using world_create_fn = void (*)(entity_component_system*, const world_system_config*, const u8*);

// A world system made over the huge listing and `database`; true when it was made without context.
bool world_system_fails(world_create_fn create, const void* database = nullptr) {
    huge_listing listing(1ull << 40);
    world_system_config config{};
    config.archive = (void*)&g_listed;
    config.game_database = (void*)database;
    config.capacity = 0xFFFF;
    entity_component_system record;
    create(&record, &config, nullptr);
    return record.context == nullptr;
}

// A map of 65536 x 65520 cells in whole blocks of 16: 4 GB of plant words, and 16.8 million block
// records for each system.
map_record huge_map() {
    static u32 cell = 0;
    map_record map{};
    map.cells = &cell;
    map.width = 65536;
    map.height = 65520;
    map.blocks_per_row = map.width / 16;
    map.block_rows = map.height / 16;
    map.block_count = map.blocks_per_row * map.block_rows;
    return map;
}

// A world system given the huge map; true when it keeps no record of it (and still has its context).
template <class Context> bool map_refused(world_create_fn create) {
    world_system_config config{};
    config.capacity = 0xFFFF;
    entity_component_system record;
    create(&record, &config, nullptr);
    const map_record map = huge_map();
    test_map_create_entity(&record, 7, &map);
    const Context* c = (const Context*)record.context;
    return c != nullptr && c->maps.empty();
}

struct memory_case {
    const char* name;
    u64 headroom; // what the child may map beyond what the test process has
    // Creates the system with a request past the headroom; true when it took the failed path.
    std::function<bool()> create_fails;
};

TEST(SystemCreateOutOfMemory, EachCreateReportsTheFailedAllocation) {
    if (KM_TEST_ASAN) GTEST_SKIP() << "the address-space limit kills AddressSanitizer's shadow memory";
    const memory_case cases[] = {
        // 65535 entities of 64 bone matrices: 268 MB for each of the model and skinning arrays.
        {"anim2d matrices", 64 * MB,
         [] {
             anim2d_test_env env;
             anim2d_test_system s(env, 0xFFFF, 64);
             return s.record.context == nullptr && s.record.name.hash == 0;
         }},
        {"anim2d file list", 64 * MB,
         [] {
             anim2d_test_env env;
             huge_listing listing(1ull << 40);
             anim2d_test_system s(env, 16, 1);
             return s.record.context == nullptr && s.record.name.hash == 0;
         }},
        // The world matrices of 65535 entities alone take 4 MB.
        {"attach tables", 1 * MB,
         [] {
             attach_component_system_create_info info{};
             info.capacity = 0xFFFF;
             entity_component_system record;
             attach_component_system_create(&info, &record);
             return record.context == nullptr && record.name.hash == 0;
         }},
        {"model file list", 64 * MB,
         [] {
             model_test_env env;
             huge_listing listing(1ull << 40);
             model_system_config config{};
             config.archive = env.archive();
             config.capacity = 16;
             entity_component_system record;
             model_component_system_create(&config, &record);
             return record.context == nullptr;
         }},
        {"map tiles file list", 64 * MB,
         [] { return world_system_fails(map_tiles_component_system_create); }},
        // The plant listing is cut to 2^20 entries: 56 MB.
        {"vegetation file list", 16 * MB,
         [] { return world_system_fails(vegetation_component_system_create); }},
        {"vegetation map record", 64 * MB,
         [] { return map_refused<vegetation_context>(vegetation_component_system_create); }},
        {"map tiles map record", 64 * MB,
         [] { return map_refused<map_tiles_context>(map_tiles_component_system_create); }},
        // 2^26 materials of 16 texture slots: a 2 GB lookup table.
        {"map texture table", 64 * MB,
         [] {
             u8 database[256] = {};
             const u64 rows = 1, materials = 1ull << 26;
             std::memcpy(database + DB_MATERIAL_ROWS_OFFSET, &rows, 8);
             std::memcpy(database + DB_MATERIAL_COUNT_OFFSET, &materials, 8);
             return world_system_fails(map_component_system_create, database);
         }},
    };
    for (const memory_case& c : cases)
        EXPECT_TRUE(testkit::in_memory_limited_child(c.headroom, c.create_fails)) << c.name;
}

// What the entity module later asks of a system (a binding, an attachment, their removal) takes
// room the create set aside: with every allocation failing it still works, and nothing is thrown.
TEST(SystemCallsWithoutMemory, BindingsAndAttachmentsUseTheRoomOfTheCreate) {
    if (KM_TEST_SANITIZED) GTEST_SKIP() << "the sanitizer runtime keeps its own operator new";
    anim2d_test_env env;
    env.add_file("six.model", anim2d_file({anim2d_clip_model("six", 6, "idle", 2)}));
    anim2d_test_system anim2d(env, 64, 8);
    const anim2d_play_request q = anim2d_request("idle");

    attach_component_system_create_info info{};
    info.capacity = 64;
    entity_component_system attach;
    attach_component_system_create(&info, &attach);
    attach_component a{};
    a.bone.hash = 0x1234;
    component_entry entry{ATTACH_COMPONENT_KEY, sizeof(a), 0, &a};
    component_create_record created{};
    created.entity_id = 3;
    created.entries = &entry;
    created.entry_count = 1;
    const u16 going = 3;

    testkit::expect_no_memory_results({
        {"anim2d binding",
         [&] {
             {
                 testkit::failing_new no_memory;
                 anim2d.bind(5, "six", q);
             }
             return anim2d.entity(5) != nullptr;
         }},
        {"attach entry",
         [&] {
             {
                 testkit::failing_new no_memory;
                 attach.create_components(&attach, &created, 1);
             }
             return ((attach_context*)attach.context)->entry_of[3] != 0;
         }},
        {"attach removal",
         [&] {
             {
                 testkit::failing_new no_memory;
                 attach.destroy_components(&attach, &going, 1);
             }
             return ((attach_context*)attach.context)->entry_of[3] == 0;
         }},
    });
    attach_component_system_destroy(&attach);
}

// The same requests succeed where the memory is there: only the failure changed.
TEST(SystemCreateOutOfMemory, TheSameRequestsSucceedWithoutTheLimit) {
    anim2d_test_env anim2d_env;
    anim2d_test_system anim2d(anim2d_env, 0xFFFF, 64);
    ASSERT_NE(anim2d.record.context, nullptr);
    EXPECT_EQ(anim2d.ctx()->model.size(), 0xFFFFull * 64);

    attach_component_system_create_info info{};
    info.capacity = 0xFFFF;
    entity_component_system attach;
    attach_component_system_create(&info, &attach);
    EXPECT_NE(attach.context, nullptr);
    attach_component_system_destroy(&attach);
}

} // namespace
