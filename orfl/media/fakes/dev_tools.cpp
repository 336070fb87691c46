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

void debug_text_panel_create(debug_text_panel* panel, media_state* state, debug_menu_context*) {
    fake_log("debug_text_panel_create");
    g_dev_tools_calls.panel_create++;
    panel->media = state;
}

void debug_text_panel_layout(debug_text_panel* panel, f64, i64) {
    fake_log("debug_text_panel_layout");
    g_dev_tools_calls.panel_layout++;
    panel->layout_count++;
}

void debug_text_panel_clear(debug_text_panel* panel, const char*) {
    fake_log("debug_text_panel_clear");
    g_dev_tools_calls.panel_clear++;
    panel->line_count = 0;
}

void debug_text_panel_add_line(debug_text_panel* panel, const char*, const char*, u64) {
    fake_log("debug_text_panel_add_line");
    g_dev_tools_calls.panel_add_line++;
    panel->line_count++;
}

void preview_entity_init(preview_entity_state* preview, media_state* state, debug_menu_context*) {
    fake_log("preview_entity_init");
    g_dev_tools_calls.preview_init++;
    preview->media = state;
}

void preview_entity_update(preview_entity_state* preview, f64, i64) {
    fake_log("preview_entity_update");
    g_dev_tools_calls.preview_update++;
    preview->update_count++;
}

u8 preview_entity_on_input(void*, const u8*, const u8*, const u8*, const u8*, const media_action_list*) {
    fake_log("preview_entity_on_input");
    return 0;
}

void particle_editor_select_type(particle_editor_state*, const char*, u64) {
    fake_log("particle_editor_select_type");
}
void particle_editor_fields(void*, particle_editor_state*, const char*, const void*, u8, u8) {
    fake_log("particle_editor_fields");
}
void particle_editor_save_source(particle_editor_state*, u64) {
    fake_log("particle_editor_save_source");
}
void* particle_editor_working_block() {
    static u8 block[64];
    return block;
}
