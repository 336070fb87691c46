// Debug-menu switches that another module keeps in its own memory and sends to the presentation
// in its sync stream (SYNC_DEBUG_MENU_ITEMS). The records travel as bytes between modules, so their
// layout is fixed. playfront exports the list operations; a sender finds them by name in playfront
// and needs no link to the menu kit.
#pragma once

#include <cstddef>

#include "km_sys/types.h"

// The menu's item as its change callback sees it; only the menu kit knows its layout.
struct debug_menu_item_ref;

// Called by the menu with the item, the chosen value's bytes, its title and the menu's user data.
typedef void (*debug_remote_bool_change_fn)(debug_menu_item_ref* item, const void* value, const char* title,
                                            void* app_user_data);

// One switch: a bool in the owning module's memory and the callback that writes it.
struct debug_remote_bool_item {
    u32 flags; // 0 adds the item; anything else skips it
    u32 padding;
    char path[128];
    char description[512];
    u8* value;
    debug_remote_bool_change_fn on_change;
};
static_assert(sizeof(debug_remote_bool_item) == 664);
static_assert(offsetof(debug_remote_bool_item, path) == 8);
static_assert(offsetof(debug_remote_bool_item, description) == 136);
static_assert(offsetof(debug_remote_bool_item, value) == 648);
static_assert(offsetof(debug_remote_bool_item, on_change) == 656);

typedef void* (*debug_remote_alloc_fn)(void* user, u64 size);
typedef void (*debug_remote_free_fn)(void* user, void* block);

// A sender's switches, records back to back; the list and its array come only from `alloc` and
// are the owner's to release through `free`.
struct debug_remote_bool_item_list {
    void* user;
    debug_remote_bool_item* items;
    u32 count, capacity;
    debug_remote_alloc_fn alloc;
    debug_remote_free_fn free;
};

// `capacity` at least 1 (0 is taken as 1).
typedef debug_remote_bool_item_list* debug_remote_bool_item_list_create_fn(u32 capacity,
                                                                           debug_remote_alloc_fn alloc,
                                                                           debug_remote_free_fn free,
                                                                           void* user);
// The first record; `*byte_length` gets count x 664. The pair is what a sender puts in the payload.
typedef const debug_remote_bool_item*
debug_remote_bool_item_list_items_fn(const debug_remote_bool_item_list* list, u32* byte_length);
// Empties the list; its storage stays.
typedef void debug_remote_bool_item_list_clear_fn(debug_remote_bool_item_list* list);
// Appends a switch whose callback is debug_remote_bool_item_set_value. Texts longer than their
// fields are cut within them.
typedef void debug_remote_bool_item_list_add_fn(debug_remote_bool_item_list* list, const char* path,
                                                const char* description, u8* value);
typedef void debug_remote_bool_item_list_add_with_callback_fn(debug_remote_bool_item_list* list,
                                                              const char* path, const char* description,
                                                              u8* value,
                                                              debug_remote_bool_change_fn on_change);
// Room for one more record: a full list doubles its capacity.
typedef void debug_remote_bool_item_list_grow_fn(debug_remote_bool_item_list* list);
// The default callback: stores the new byte through the item's user data (the record's `value`).
typedef void debug_remote_bool_item_set_value_fn(debug_menu_item_ref* item, const void* value,
                                                 const char* title, void* app_user_data);

KM_EXPORT debug_remote_bool_item_list_create_fn debug_remote_bool_item_list_create;
KM_EXPORT debug_remote_bool_item_list_items_fn debug_remote_bool_item_list_items;
KM_EXPORT debug_remote_bool_item_list_clear_fn debug_remote_bool_item_list_clear;
KM_EXPORT debug_remote_bool_item_list_add_fn debug_remote_bool_item_list_add;
KM_EXPORT debug_remote_bool_item_list_add_with_callback_fn debug_remote_bool_item_list_add_with_callback;
KM_EXPORT debug_remote_bool_item_list_grow_fn debug_remote_bool_item_list_grow;
KM_EXPORT debug_remote_bool_item_set_value_fn debug_remote_bool_item_set_value;
