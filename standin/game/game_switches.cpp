/*
 * Builds a playfront list of two switch records through functions looked up by name, writes those
 * records into each sync frame, and frees the list through the list's own free callback. create
 * must succeed before write sends anything, and create and release both do nothing when repeated.
 */
#include "standin/game/game_switches.h"

#include "km_sys/memory.h"
#include "standin/common/sync_writer.h"

namespace {

// The list and its array come from the game's allocator and go back to it.
void* switches_alloc(void*, u64 size) {
    return sys_malloc(size);
}

void switches_free(void*, void* block) {
    sys_free(block);
}

} // namespace

bool game_switches::create(game_switches_find_fn* find) {
    if (list_ != nullptr) return true;
    if (find == nullptr) return false;
    // If any of the three look-ups fails, create returns false before allocating, so no partial
    // list exists.
    auto list_create = (debug_remote_bool_item_list_create_fn*)find("debug_remote_bool_item_list_create");
    auto list_add = (debug_remote_bool_item_list_add_fn*)find("debug_remote_bool_item_list_add");
    auto list_items = (debug_remote_bool_item_list_items_fn*)find("debug_remote_bool_item_list_items");
    if (list_create == nullptr || list_add == nullptr || list_items == nullptr) return false;
    list_ = list_create(STANDIN_SWITCH_COUNT, switches_alloc, switches_free, nullptr);
    if (list_ == nullptr || list_->items == nullptr) {
        // A list that came back without its item array is freed at once, and create reports
        // failure.
        release();
        return false;
    }
    items_ = list_items;
    // Each record points at a member byte, so the menu writes the switch in place, and this object
    // must outlive the list.
    list_add(list_, STANDIN_SWITCH_WALKER_PATHS,
             "A switch of the game's own; the scenario plays the same either way.", &show_walker_paths);
    list_add(list_, STANDIN_SWITCH_FREEZE_ENEMIES,
             "A switch of the game's own; the scenario plays the same either way.", &freeze_enemies);
    return true;
}

void game_switches::write(sync_frame_writer& w) const {
    if (list_ == nullptr) return;
    u32 length = 0;
    const debug_remote_bool_item* records = items_(list_, &length);
    if (length != 0) w.debug_menu_items(records, length);
}

void game_switches::release() {
    if (list_ == nullptr) return;
    // The item array is freed before the list that holds the free callback. Clearing items_ as
    // well keeps write a no-op afterwards.
    list_->free(list_->user, list_->items);
    list_->free(list_->user, list_);
    list_ = nullptr;
    items_ = nullptr;
}
