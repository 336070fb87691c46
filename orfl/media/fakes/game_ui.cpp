// Stand-in for the game interaction UI until it is built: each call is counted, the selection
// keeps its list, and a posted request is held (and freed) here in place of the game.
#include "orfl/media/game_ui.h"

#include <cstring>

#include "core/bus.h"
#include "core/reactor.h"
#include "km_sys/memory.h"
#include "media/media_state.h"
#include "orfl/media/fakes/fake_log.h"
#include "orfl/media/gamegfx_support.h"

game_ui_fake_log g_game_ui_fake;

void game_ui_fake_reset() {
    g_game_ui_fake = game_ui_fake_log{};
}

bool lobby_state_on_event(lobby_state*, const bus_message* message) {
    fake_log("lobby_state_on_event");
    g_game_ui_fake.lobby_events++;
    const u32 id = message != nullptr ? message->message_id : 0;
    const u32 number = id & 0xFFFF;
    return (id & BUS_GROUP_MASK) == TETHER_MSG_GROUP && number >= 4 && number <= 8;
}

void filter_ui_model_init(filter_ui_model*, media_state*) {
    fake_log("filter_ui_model_init");
}
void filter_ui_model_rebuild(filter_ui_model*, void* game_state) {
    fake_log("filter_ui_model_rebuild");
    g_game_ui_fake.filter_rebuilds++;
    g_game_ui_fake.last_rebuild_game_state = game_state;
}
void filter_ui_model_remove_entities(filter_ui_model*, const u16*, u64 count) {
    fake_log("filter_ui_model_remove_entities");
    g_game_ui_fake.filter_removes++;
    g_game_ui_fake.filter_removed_total += count;
}
void filter_ui_model_clear(filter_ui_model*) {
    fake_log("filter_ui_model_clear");
    g_game_ui_fake.filter_clears++;
}
void filter_ui_model_destroy(filter_ui_model*) {
    fake_log("filter_ui_model_destroy");
}

void filter_ui_get_list(filter_ui_model*, u16 ui_entity_id, property_value* result) {
    fake_log("filter_ui_get_list");
    g_game_ui_fake.filter_get_lists++;
    g_game_ui_fake.last_filter_ui_entity = ui_entity_id;
    *result = property_value{};
    result->type = 10;
    result->type_hash = 0x4a1324dc;
    result->count = g_game_ui_fake.filter_list_count;
    result->payload = (u64)(uintptr_t)g_game_ui_fake.filter_list;
}
// Rows begin with a 64-byte name; the collapsed byte is the third after it.
void filter_ui_toggle_minimized(filter_ui_model*, void* row) {
    fake_log("filter_ui_toggle_minimized");
    u8* minimized = (u8*)row + 66;
    *minimized = *minimized != 0 ? 0 : 1;
}
void filter_ui_copy_settings(filter_ui_model*, u16 ui_entity_id) {
    fake_log("filter_ui_copy_settings");
    g_game_ui_fake.filter_copies++;
    g_game_ui_fake.last_filter_ui_entity = ui_entity_id;
}
void filter_ui_paste_settings(filter_ui_model*, u16 ui_entity_id) {
    fake_log("filter_ui_paste_settings");
    g_game_ui_fake.filter_pastes++;
    g_game_ui_fake.last_filter_ui_entity = ui_entity_id;
}
bool filter_ui_can_paste_settings(filter_ui_model*, u16 ui_entity_id) {
    fake_log("filter_ui_can_paste_settings");
    g_game_ui_fake.last_filter_ui_entity = ui_entity_id;
    return g_game_ui_fake.filter_can_paste;
}

void command_ui_init(command_ui_state* ui, media_state* state) {
    fake_log("command_ui_init");
    ui->media = state;
    g_game_ui_fake.command_ui_inits++;
}
void command_ui_update(command_ui_state* ui, f64, i64) {
    fake_log("command_ui_update");
    (void)ui;
    g_game_ui_fake.command_ui_updates++;
}

void outliner_refresh(media_state*, u8) {
    fake_log("outliner_refresh");
    g_game_ui_fake.outliner_refreshes++;
}
void world_feedback_register_listeners(media_state*) {
    fake_log("world_feedback_register_listeners");
    g_game_ui_fake.feedback_registrations++;
}

// The map cell's description is built with the tooltip texts; until then the cell has no text.
void tile_tooltip_build(selection_state*, u8 from_game_pass) {
    fake_log(from_game_pass != 0 ? "tile_tooltip_build game" : "tile_tooltip_build frame");
}
void tooltip_entities_update(void*, f64, i32, i32, u8, i32, i32, const char* const*, u64) {
    fake_log("tooltip_entities_update");
}

void tooltip_entities_create(void*, media_ui_world*, const char* background_entity, const char* text_entity,
                             u16 layer) {
    fake_log(std::string("tooltip_entities_create ") + background_entity + " " + text_entity + " " +
             std::to_string(layer));
}
