// Binding playfront's tables of the outside modules from the stand-ins, with the real loader; what
// playfront and the stand-ins export, checked against the list they are built from.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "api/debug_remote.h"
#include "api/outside_api.h"
#include "orfl/media/gamegfx/tests/playfront_test_env.h"
#include "standin/debug_menu/debug_menu.h"
#include "standin/game/game_test_api.h"

namespace {

struct table_view {
    const char* table;
    const char* library; // the library it is bound from
    const char* const* names;
    u64 count;
};

// Each KM_API_TABLE_BEGIN(table) line in outside_api.def becomes one entry here, with its name
// list and, through std::size, that list's length. Tables "main" and "game_entity" are bound from
// the "game" library, and every other table from the library of its own name.
#define KM_API_TABLE_BEGIN(table)                                                                            \
    {#table, std::strcmp(#table, "main") == 0 || std::strcmp(#table, "game_entity") == 0 ? "game" : #table,  \
     table##_api_names, std::size(table##_api_names)},
const table_view g_tables[] = {
#include "api/outside_api.def"
};

// The outside modules that playfront and the game need, in a load order with the archive tool first.
const char* const g_outside_modules[] = {"entity", "render", "ui",           "image", "window", "texture",
                                         "audio",  "font",   "localization", "bcgen", "bcexe",  "task"};

// Opens the module <name>.so from the test program's directory and closes it when it goes out of
// scope. The handle stays null if dlopen fails.
struct dl_library {
    void* handle;
    explicit dl_library(const std::string& name, int mode = RTLD_NOW | RTLD_LOCAL)
        : handle(dlopen((bin_dir() + name + ".so").c_str(), mode)) {}
    ~dl_library() {
        if (handle != nullptr) dlclose(handle);
    }
    void* symbol(const char* name) const { return dlsym(handle, name); }
};

class PlayfrontBinding : public PlayfrontLoaderTest {
  protected:
    // Loads in a fixed order: the archive tool, the game, optionally entity, then playfront, then
    // every outside module. This lets a test choose whether entity is already there when playfront
    // binds its tables.
    void load_everything(bool entity_first) {
        ASSERT_TRUE(load("ozk"));
        ASSERT_TRUE(load("game"));
        if (entity_first) {
            ASSERT_TRUE(load("entity"));
        }
        ASSERT_TRUE(load("playfront"));
        for (const char* name : g_outside_modules)
            ASSERT_TRUE(load(name)) << name;
    }
    // Every slot of the table holds the export of its name in `from` (null where `from` lacks it).
    void expect_table_bound_from(const table_view& t, shared_shared* from) {
        // Slot i of playfront's table lines up with t.names[i], because the table is read as a
        // plain array of pointers.
        void** slots = playfront_table(t.table);
        ASSERT_NE(slots, nullptr) << t.table;
        for (u64 i = 0; i < t.count; ++i) {
            EXPECT_EQ(slots[i], shared_shared_load_function(from, t.names[i]))
                << t.table << " " << t.names[i];
        }
    }
    // Linear search by table name. An unknown name yields the first table rather than failing.
    const table_view& view(const char* table) {
        for (const table_view& t : g_tables) {
            if (std::strcmp(t.table, table) == 0) return t;
        }
        return g_tables[0];
    }
};

using PlayfrontExports = PlayfrontBinding;

// An added or removed table or name in the shared list changes these totals, so this test fails
// whenever the list's size moves.
TEST_F(PlayfrontExports, EachStandinExportsEveryNameOfItsTables) {
    load_everything(false);
    u64 total = 0;
    for (const table_view& t : g_tables) {
        for (u64 i = 0; i < t.count; ++i)
            EXPECT_NE(function(t.library, t.names[i]), nullptr) << t.library << " " << t.names[i];
        total += t.count;
    }
    EXPECT_EQ(std::size(g_tables), 13u);
    EXPECT_EQ(total, 1108u);
}

// The generated assembly must not ask for an executable stack.
TEST(PlayfrontLibraries, NoneWantsAnExecutableStack) {
    // Checks playfront and each table's library. "game" appears for two tables, so it is checked
    // twice.
    EXPECT_FALSE(elf_wants_executable_stack(bin_dir() + "playfront.so"));
    for (const table_view& t : g_tables)
        EXPECT_FALSE(elf_wants_executable_stack(bin_dir() + t.library + ".so")) << t.library;
}

// Font is loaded but appears in no table: it exports none of the bound names, and playfront has no
// binder for it. That fits the following test, which expects a binder for every table.
TEST_F(PlayfrontExports, FontBindsNothing) {
    load_everything(false);
    for (const table_view& t : g_tables) {
        for (u64 i = 0; i < t.count; ++i)
            EXPECT_EQ(function("font", t.names[i]), nullptr) << t.names[i];
    }
    EXPECT_EQ(function("playfront", "initialize_pointers_font"), nullptr);
}

TEST_F(PlayfrontExports, ForwardersBindingFunctionsAndInterfaceButNotTheHiddenForwarder) {
    load_everything(false);
    // Gives playfront's own library, found through a function only playfront defines. Each
    // game_entity forwarder must resolve to it and not to the game's same-named export.
    const std::string own = elf_library_of(function("playfront", "init_gfx_api"));
    for (const char* name : game_entity_api_names) {
        void* forwarder = function("playfront", name);
        ASSERT_NE(forwarder, nullptr) << name;
        EXPECT_EQ(elf_library_of(forwarder), own) << name;
    }
    for (const table_view& t : g_tables) {
        EXPECT_NE(function("playfront", ("initialize_pointers_" + std::string(t.table)).c_str()), nullptr)
            << t.table;
    }
    for (const char* name :
         {"shared_init", "shared_fini", "initialize_pointers_task", "km_init", "km_fini", "init_gfx_api"}) {
        EXPECT_NE(function("playfront", name), nullptr) << name;
    }
    // The function exists inside playfront as a local symbol but is not among its dynamic exports.
    EXPECT_EQ(function("playfront", "property_component_system_validate_chain_hashes"), nullptr);
    EXPECT_NE(elf_local_symbol(function("playfront", "init_gfx_api"),
                               "property_component_system_validate_chain_hashes"),
              nullptr);
}

// The facilitator is driven by a host that links it; playfront only calls into it.
TEST_F(PlayfrontExports, NoFacilitatorOperationIsExported) {
    load_everything(false);
    for (const char* name : {"facilitator_create", "facilitator_set_build_command", "reload_archives",
                             "facilitator_add_change_callback", "facilitator_destroy", "ozk_monitor_init"}) {
        EXPECT_EQ(function("playfront", name), nullptr) << name;
    }
}

// A module that sends debug-menu switches needs only playfront's exports: a list made through them
// grows and hands out its records, and the default callback in those records is the exported one,
// which writes the owner's byte.
TEST_F(PlayfrontExports, TheRemoteSwitchListOperationsAreExported) {
    // Every list operation is taken from playfront alone, so a sending module needs nothing else
    // to use it.
    load_everything(false);
    auto create =
        (debug_remote_bool_item_list_create_fn*)function("playfront", "debug_remote_bool_item_list_create");
    auto items =
        (debug_remote_bool_item_list_items_fn*)function("playfront", "debug_remote_bool_item_list_items");
    auto clear =
        (debug_remote_bool_item_list_clear_fn*)function("playfront", "debug_remote_bool_item_list_clear");
    auto add = (debug_remote_bool_item_list_add_fn*)function("playfront", "debug_remote_bool_item_list_add");
    auto add_with_callback = (debug_remote_bool_item_list_add_with_callback_fn*)function(
        "playfront", "debug_remote_bool_item_list_add_with_callback");
    auto grow =
        (debug_remote_bool_item_list_grow_fn*)function("playfront", "debug_remote_bool_item_list_grow");
    auto set_value =
        (debug_remote_bool_item_set_value_fn*)function("playfront", "debug_remote_bool_item_set_value");
    ASSERT_TRUE(create && items && clear && add && add_with_callback && grow && set_value);

    std::vector<void*> blocks;
    // Records each live block so the test can count the list's allocations and free any that
    // remain. The matching release below erases a block from the record before freeing it.
    const debug_remote_alloc_fn alloc = [](void* user, u64 size) {
        void* block = std::malloc(size);
        ((std::vector<void*>*)user)->push_back(block);
        return block;
    };
    const debug_remote_free_fn release = [](void* user, void* block) {
        auto* live = (std::vector<void*>*)user;
        live->erase(std::find(live->begin(), live->end(), block));
        std::free(block);
    };
    // Starts with room for one record, so the second add has to grow the array to capacity 2.
    debug_remote_bool_item_list* list = create(1, alloc, release, &blocks);
    u8 a = 0, b = 1;
    add(list, "Game/A", "first", &a);
    add_with_callback(list, "Game/B", "second", &b, set_value);
    EXPECT_EQ(list->capacity, 2u);
    // Only live blocks remain in the record. An array that was replaced during growth has already
    // been released.
    EXPECT_EQ(blocks.size(), 2u) << "the list and its grown array";
    u32 length = 0;
    const debug_remote_bool_item* records = items(list, &length);
    ASSERT_EQ(length, 1328u);
    EXPECT_STREQ(records[0].path, "Game/A");
    EXPECT_STREQ(records[1].description, "second");
    EXPECT_EQ(records[1].value, &b);
    // The record made by the plain add carries the default callback, and that callback is the same
    // function exported as set_value.
    EXPECT_EQ((void*)records[0].on_change, (void*)set_value);
    const u8 one = 1;
    debug_menu_item_ref item{records[0].value, nullptr};
    // Calls the callback as the menu would, with the item pointing at `a`. It stores the new value
    // 1 into that byte.
    records[0].on_change(&item, &one, "True", nullptr);
    EXPECT_EQ(a, 1);
    // Clearing drops the records but keeps the array, which is why the capacity and the items
    // pointer stay the same afterwards.
    clear(list);
    grow(list); // room already: nothing moves
    EXPECT_EQ(list->capacity, 2u);
    EXPECT_EQ(items(list, &length), records);
    EXPECT_EQ(length, 0u);
    // Iterates over a copy, because release erases from `blocks` while this loop walks it.
    for (void* block : std::vector<void*>(blocks))
        release(&blocks, block);
}

// Both export the 565 names; each must keep its own.
TEST(PlayfrontLibraries, PlayfrontAndGameBindToTheirOwnNames) {
    // Both libraries must resolve their own references to their own definitions, even though they
    // export the same names.
    EXPECT_TRUE(elf_binds_symbolically(bin_dir() + "playfront.so"));
    EXPECT_TRUE(elf_binds_symbolically(bin_dir() + "game.so"));
    // Runs in a child process, so a library made global there cannot disturb later tests. The
    // child uses _exit to report, which skips destructors and atexit handlers.
    EXPECT_EXIT(
        {
            // Playfront first and visible to every later library, as a host might load it.
            dl_library playfront("playfront", RTLD_NOW | RTLD_GLOBAL);
            dl_library game("game");
            auto self_call = (u16(*)(u16))game.symbol("standin_game_self_call");
            auto forwarder = game.symbol("faction_system_get_faction_entity_for_entity");
            const bool own = self_call != nullptr && self_call(5) == 6 &&
                             elf_library_of(forwarder) == elf_library_of(game.symbol("set_gfx_api"));
            _exit(own ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(PlayfrontBinding, LoadingEveryModuleFillsEverySlot) {
    load_everything(false);
    for (const table_view& t : g_tables) {
        void** slots = playfront_table(t.table);
        ASSERT_NE(slots, nullptr) << t.table;
        for (u64 i = 0; i < t.count; ++i)
            ASSERT_NE(slots[i], nullptr) << t.table << " " << t.names[i];
        // Not only non-null: each slot holds exactly the export of its name from the table's
        // library.
        expect_table_bound_from(t, library(t.library));
    }
}

class PlayfrontEntityOrder : public PlayfrontBinding, public testing::WithParamInterface<bool> {};

// With the parameter true, entity is loaded before playfront; with false, it is loaded only among
// the outside modules. Either way the entity table must end up bound from entity.
TEST_P(PlayfrontEntityOrder, EntityBeforeOrAfterPlayfrontFillsTheSameTable) {
    load_everything(GetParam());
    expect_table_bound_from(view("entity"), library("entity"));
}

INSTANTIATE_TEST_SUITE_P(Order, PlayfrontEntityOrder, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "EntityFirst" : "EntityLast";
                         });

// Loads a variant of entity that lacks one name and rebinds playfront's entity table from it by
// hand. Exactly one slot, the one for the missing name, must come out null, and all the others
// must match the variant's exports.
TEST_F(PlayfrontBinding, LibraryLackingOneNameLeavesOnlyThatSlotNull) {
    load_everything(true);
    ASSERT_TRUE(load("pf_entity_lacking"));
    auto bind = (void (*)(shared_shared*))function("playfront", "initialize_pointers_entity");
    ASSERT_NE(bind, nullptr);
    bind(library("pf_entity_lacking"));
    const table_view& t = view("entity");
    void** slots = playfront_table("entity");
    ASSERT_NE(slots, nullptr);
    u64 null_slots = 0;
    for (u64 i = 0; i < t.count; ++i) {
        if (slots[i] != nullptr) continue;
        ++null_slots;
        EXPECT_STREQ(t.names[i], "tag_component_system_has_tag");
    }
    EXPECT_EQ(null_slots, 1u);
    expect_table_bound_from(t, library("pf_entity_lacking"));
}

TEST_F(PlayfrontBinding, ReloadingRenderRebinds) {
    load_everything(false);
    const table_view& t = view("render");
    void** slots = playfront_table("render");
    ASSERT_NE(slots, nullptr);
    // Stale marks: only a new binding can replace them.
    for (u64 i = 0; i < t.count; ++i)
        slots[i] = (void*)0x1;
    // Passing reload 1 loads render again, and that must rebind every slot of playfront's render
    // table.
    ASSERT_TRUE(load("render", 1));
    for (u64 i = 0; i < t.count; ++i)
        ASSERT_NE(slots[i], (void*)0x1) << t.names[i];
    expect_table_bound_from(t, library("render"));
}

// Reloading playfront itself must bind all of its tables again from the modules already loaded.
TEST_F(PlayfrontBinding, ReloadingPlayfrontRebindsEveryTable) {
    load_everything(false);
    ASSERT_TRUE(load("playfront", 1));
    for (const table_view& t : g_tables) {
        void** slots = playfront_table(t.table);
        ASSERT_NE(slots, nullptr) << t.table;
        for (u64 i = 0; i < t.count; ++i)
            ASSERT_NE(slots[i], nullptr) << t.table << " " << t.names[i];
        expect_table_bound_from(t, library(t.library));
    }
}

TEST_F(PlayfrontBinding, GameKeepsItsCopyOfTheBuilders) {
    load_everything(false);
    // Returns the game's own copy of the builder table that it was handed at load.
    auto builders = (const gfx_api* (*)())function("game", "standin_game_gfx_api");
    ASSERT_NE(builders, nullptr);
    const gfx_api* api = builders();
    ASSERT_NE(api, nullptr);
    // Called after the table handed over has gone: the game's copy points at playfront's builders.
    u8 bytes[16];
    gfx_api_arena arena{bytes, 0, sizeof(bytes)};
    component_entry entry{};
    const f32 position[3] = {1.0f, -2.0f, 0.5f};
    // The position builder returns the entry it filled, with key 40698 and size 12. It takes 12 of
    // the arena's 16 bytes, and the entry's data holds the three floats unchanged.
    ASSERT_EQ(api->transform_position(&entry, &arena, position), &entry);
    EXPECT_EQ(entry.component_key, 40698u);
    EXPECT_EQ(entry.size, 12u);
    EXPECT_EQ(std::memcmp(entry.data, position, 12), 0);
    EXPECT_EQ(arena.used, 12u);
    // Slots 2, 3 and 6 are three distinct functions.
    EXPECT_NE((void*)api->dummy_component, (void*)api->dummy_component_2);
    EXPECT_NE((void*)api->dummy_component, (void*)api->dummy_component_3);
    EXPECT_NE((void*)api->dummy_component_2, (void*)api->dummy_component_3);
}

} // namespace
