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

// Counters and last-seen values the fakes below update; filter_list, filter_list_count and
// filter_can_paste are only read in this file, so whatever is stored in them is what
// filter_ui_get_list and filter_ui_can_paste hand back.
game_ui_fake_log g_game_ui_fake;

namespace {

// Without a running core nobody receives the request, so the fake frees it in the game's place.
game_request_record* g_unreceived = nullptr;

// Frees the held request, if any, and clears the pointer so a later drop or reset does not free
// the same record again.
void drop_kept_request() {
    sys_free(g_unreceived);
    g_unreceived = nullptr;
}

} // namespace

// The held request is freed first, then every field of the log goes back to its value-initialized
// state, last_request included.
void game_ui_fake_reset() {
    drop_kept_request();
    g_game_ui_fake = game_ui_fake_log{};
}

bool lobby_state_on_event(lobby_state*, const bus_message* message) {
    fake_log("lobby_state_on_event");
    g_game_ui_fake.lobby_events++;
    // A null message is treated as id 0, which fails the group test below.
    const u32 id = message != nullptr ? message->message_id : 0;
    const u32 number = id & 0xFFFF;
    // Handled only for the tether group with a low 16-bit number from 4 to 8 inclusive: number 5
    // of that group gives true, number 9 or any other group gives false.
    return (id & BUS_GROUP_MASK) == TETHER_MSG_GROUP && number >= 4 && number <= 8;
}

void media_post_game_request(game_request_record* record, u64 target) {
    fake_log("media_post_game_request");
    record->target = target;
    // Any request still held from an earlier post is freed here, before the new one is recorded,
    // so at most one request is held at a time.
    drop_kept_request();
    g_game_ui_fake.game_requests++;
    g_game_ui_fake.last_request = record;
    g_game_ui_fake.last_request_target = target;
    bus_message message;
    std::memset(&message, 0, sizeof(message));
    message.message_id = PLAYFRONT_MSG_GAME_REQUEST;
    // The record's address travels in the first 8 bytes of the payload, widened through uintptr_t
    // so a receiver can copy it back into a pointer.
    const u64 address = (u64)(uintptr_t)record;
    std::memcpy(message.payload, &address, 8);
    // With no core running the record is kept and freed by the next post or by game_ui_fake_reset;
    // with a core the fake does not keep it.
    if (g_core == nullptr) g_unreceived = record;
    gamegfx_post(&message);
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
    // The result is the list the test stored: a fixed type and type hash, the test-set count, and
    // the list pointer carried as the payload.
    result->type = 10;
    result->type_hash = 0x4a1324dc;
    result->count = g_game_ui_fake.filter_list_count;
    result->payload = (u64)(uintptr_t)g_game_ui_fake.filter_list;
}
// Rows begin with a 64-byte name; the collapsed byte is the third after it.
void filter_ui_toggle_minimized(filter_ui_model*, void* row) {
    fake_log("filter_ui_toggle_minimized");
    // Offset 66 is the 64-byte name plus two, the third byte after it; any nonzero value reads as
    // collapsed and becomes 0, and 0 becomes 1.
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
    ui->update_count++;
    g_game_ui_fake.command_ui_updates++;
}
bool command_ui_has_valid_target(command_ui_state* ui) {
    fake_log("command_ui_has_valid_target");
    // True only when the armed command has both its armed and valid_target flags set; nothing in
    // this file sets them.
    return ui->command.armed && ui->command.valid_target;
}
void command_ui_set_active_command(command_ui_state* ui, const void* command, const property_value* args,
                                   u64 count) {
    fake_log("command_ui_set_active_command");
    // A null command disarms the UI's command; the fake's active command toggles, so setting A
    // gives A, setting A again gives null, and setting B replaces A.
    if (command == nullptr) ui->command = armed_command{};
    g_game_ui_fake.active_command = command == g_game_ui_fake.active_command ? nullptr : command;
    g_game_ui_fake.set_active_commands++;
    g_game_ui_fake.last_command_arg_count = count;
    // Argument 0 is recorded only when there is at least one and args is non-null; otherwise both
    // fields read 0.
    g_game_ui_fake.last_command_arg0_type_hash = count > 0 && args != nullptr ? args[0].type_hash : 0;
    g_game_ui_fake.last_command_arg0_payload = count > 0 && args != nullptr ? args[0].payload : 0;
}
const void* command_ui_active_command(const command_ui_state*) {
    fake_log("command_ui_active_command");
    return g_game_ui_fake.active_command;
}
void command_ui_on_command_result(command_ui_state*, game_request_record* record, u8 accepted) {
    fake_log("command_ui_on_command_result");
    g_game_ui_fake.command_results++;
    g_game_ui_fake.last_result_record = record;
    g_game_ui_fake.last_result_accepted = accepted;
}
u8 command_ui_on_input(void*, const u8*, const u8*, const u8*, const u8*, const media_action_list*) {
    fake_log("command_ui_on_input");
    return 0;
}

void selection_select(selection_state* selection, const u16* gfx_ids, u64 count) {
    fake_log("selection_select");
    g_game_ui_fake.selects++;
    // Ids are appended without a duplicate check, so selecting the same id twice keeps it twice.
    for (u64 i = 0; i < count; ++i)
        core_array_push(&selection->selected, gfx_ids[i]);
}
void selection_deselect_all(selection_state* selection) {
    fake_log("selection_deselect_all");
    g_game_ui_fake.deselect_alls++;
    // Only the count is zeroed; the array's storage stays for the next selection.
    selection->selected.count = 0;
}
u8 selection_on_input(void*, const u8*, const u8*, const u8*, const u8*, const media_action_list*) {
    fake_log("selection_on_input");
    return 0;
}
// Input handling calls this after every input message; the fake has no drag box to move.
void selection_drag_update(selection_state*) {
    fake_log("selection_drag_update");
}
void selection_debug_init(selection_state* selection, media_state* state) {
    fake_log("selection_debug_init");
    selection->media = state;
    g_game_ui_fake.selection_debug_inits++;
}
void selection_debug_update(selection_state* selection, f64, i64) {
    fake_log("selection_debug_update");
    selection->update_count++;
    g_game_ui_fake.selection_debug_updates++;
}

void outliner_refresh(media_state*, u8) {
    fake_log("outliner_refresh");
    g_game_ui_fake.outliner_refreshes++;
}

void hover_tooltip_update(void*, const char* const*, u64) {
    fake_log("hover_tooltip_update");
}
void tooltip_entities_update(void*, f64, i32, i32, u8, i32, i32, const char* const*, u64) {
    fake_log("tooltip_entities_update");
}

void tooltip_entities_create(void*, media_ui_world*, const char* background_entity, const char* text_entity,
                             u16 layer) {
    // One log entry holds all three values, for example "tooltip_entities_create bg text 3"; both
    // entity names must be non-null, since they are appended to a std::string.
    fake_log(std::string("tooltip_entities_create ") + background_entity + " " + text_entity + " " +
             std::to_string(layer));
}
