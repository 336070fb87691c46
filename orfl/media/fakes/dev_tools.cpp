// Stand-in for the presentation development tools until that subsystem lands: the debug menu is
// created with the kit; the rest records its calls.
#include <cstring>

#include "media/media_state.h"
#include "orfl/media/dev_tools.h"
#include "orfl/media/fakes/fake_log.h"
#include "standin/debug_menu/debug_menu.h"

dev_tools_calls g_dev_tools_calls;

void debuginator_ui_create(debug_menu_state* menu) {
    fake_log("debuginator_ui_create");
    g_dev_tools_calls.ui_create++;
    if (menu->context == nullptr) menu->context = debug_menu_create();
}

void debuginator_ui_destroy(debug_menu_state* menu) {
    fake_log("debuginator_ui_destroy");
    g_dev_tools_calls.ui_destroy++;
    debug_menu_destroy(menu->context);
    menu->context = nullptr;
    menu->frame_ids = nullptr;
    menu->frame_id_count = 0;
}

void debuginator_ui_bind(debug_menu_state*, media_state*) {
    fake_log("debuginator_ui_bind");
    g_dev_tools_calls.ui_bind++;
}

void debuginator_ui_update(debug_menu_state*, u32, u32) {
    fake_log("debuginator_ui_update");
    g_dev_tools_calls.ui_update++;
}

void debuginator_ui_render(debug_menu_state*, f64, i64) {
    fake_log("debuginator_ui_render");
    g_dev_tools_calls.ui_render++;
}

u8 debuginator_ui_on_input(void*, const u8*, const u8*, const u8*, const u8*, const media_action_list*) {
    fake_log("debuginator_ui_on_input");
    return 0;
}

void debuginator_ui_add_remote_bool_items(const debug_remote_bool_item* items, u32 byte_length,
                                          debug_menu_context* context) {
    fake_log("debuginator_ui_add_remote_bool_items");
    g_dev_tools_calls.remote_items++;
    // The records sit in the sync payload, 4 bytes in: copied out, since they need not be aligned.
    const u32 n = byte_length / (u32)sizeof(debug_remote_bool_item);
    const u8* bytes = (const u8*)items;
    for (u32 i = 0; i < n; ++i) {
        debug_remote_bool_item item;
        std::memcpy(&item, bytes + (u64)i * sizeof item, sizeof item);
        if (item.flags == 0) debug_menu_add_bool_item(context, item.path, item.description, item.value);
    }
}

void debug_overlays_init(debug_overlay_state* overlays, media_state* state, debug_menu_context*) {
    fake_log("debug_overlays_init");
    g_dev_tools_calls.overlays_init++;
    overlays->media = state;
}

void debug_overlays_update(debug_overlay_state* overlays, f64, i64) {
    fake_log("debug_overlays_update");
    g_dev_tools_calls.overlays_update++;
    overlays->update_count++;
}

u8 debug_overlays_on_input(void*, const u8*, const u8*, const u8*, const u8*, const media_action_list*) {
    fake_log("debug_overlays_on_input");
    return 0;
}
