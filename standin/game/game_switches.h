// The game's own debug-menu switches: bytes of the game that the presentation's debug menu shows
// and writes. The game keeps them in a list of remote switch records made by playfront's exported
// list operations (found by name, so the game needs no link to the menu kit) and sends the records
// in its sync stream.
#pragma once

#include "api/debug_remote.h"
#include "km_sys/types.h"

class sync_frame_writer;

constexpr const char* STANDIN_SWITCH_FOLDER = "StandinGame";
constexpr const char* STANDIN_SWITCH_WALKER_PATHS = "StandinGame/Show walker paths";
constexpr const char* STANDIN_SWITCH_FREEZE_ENEMIES = "StandinGame/Freeze enemies";
constexpr u32 STANDIN_SWITCH_COUNT = 2;

// A function of playfront by name, or null.
typedef void* game_switches_find_fn(const char* name);

class game_switches {
  public:
    game_switches() = default;
    game_switches(const game_switches&) = delete;
    game_switches& operator=(const game_switches&) = delete;
    ~game_switches() { release(); }

    // Builds the list of the switches through the operations `find` gives; false, and no list,
    // when any of them is missing. A list already built is kept.
    bool create(game_switches_find_fn* find);
    // Appends the records as one SYNC_DEBUG_MENU_ITEMS item; nothing without a list.
    void write(sync_frame_writer& w) const;
    // Frees the list through the game's own allocator; the bytes stay where the menu writes them.
    void release();

    // The menu writes these from the presentation's thread.
    u8 show_walker_paths = 0;
    u8 freeze_enemies = 1;

  private:
    debug_remote_bool_item_list* list_ = nullptr;
    debug_remote_bool_item_list_items_fn* items_ = nullptr;
};
