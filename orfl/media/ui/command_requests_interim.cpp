// Until the request side of the command UI is built, the frame's calls into it land here: arming a
// "build" with its five values or a cell command, disarming, destroying the markers, the
// completeness of the target and the release at teardown. The request side replaces this file.
#include <cstring>

#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "media/media_state.h"
#include "orfl/media/outside_api.h"
#include "orfl/media/property/player_command.h"
#include "orfl/media/ui/command_ui.h"

// Destroys the marker entities whenever any exist, reaching the manager through markers->media,
// then empties both lists.
void command_ui_destroy_markers(command_ui_markers* markers) {
    if (markers->entities.count != 0)
        g_entity_api.entity_entity_manager_destroy_entities(markers->media->gfx_manager,
                                                            markers->entities.data, markers->entities.count);
    markers->entities.count = 0;
    markers->marker_hashes.count = 0;
}

void command_ui_set_active_command(command_ui_state* ui, const void* command, const property_value* args,
                                   u64 count) {
    // Arming the already armed command disarms it. Any earlier record and its views are dropped
    // first.
    if (command == ui->command) command = nullptr;
    if (ui->record != nullptr) {
        sys_free(ui->record);
        ui->record = nullptr;
        ui->cell = ui->cells = nullptr;
        ui->entity = nullptr;
        ui->order = nullptr;
        ui->recipe = ui->building = nullptr;
        ui->first_corner_fixed = 0;
        command_ui_destroy_markers(&ui->markers);
    }
    ui->command = command;
    ui->valid = 0;
    if (command == nullptr) return;
    const player_command_record* c = (const player_command_record*)command;
    const u32 kind = c->target_kind;
    u64 payload = 0;
    // Kind 1 gets two i32. Kind 6 gets a payload only with exactly five values: the count, then
    // the values. Every other kind is armed with an empty payload.
    if (kind == 1) payload = 8;
    if (kind == 6 && count == 5) payload = 8 + 5 * sizeof(property_value);
    game_request_record* record = (game_request_record*)sys_malloc(48 + payload);
    std::memset(record, 0, 48 + payload);
    record->command = c->name_hash;
    // The payload sits directly after the record, so record + 1 is its start.
    record->payload = (u64)(uintptr_t)(record + 1);
    record->payload_size = payload;
    ui->record = record;
    if (kind == 1) {
        ui->cell = (i32*)(record + 1);
        // 0x7FFFFFFF marks an unset coordinate until aiming fills one in.
        ui->cell[0] = ui->cell[1] = 0x7FFFFFFF;
    } else if (payload != 0) {
        ui->order = (u64*)(record + 1);
        ui->order[0] = count;
        // The values are copied bytewise, and any pointers inside them keep their targets.
        std::memcpy(ui->order + 1, args, count * sizeof(property_value));
    }
}

bool command_ui_has_valid_target(command_ui_state* ui) {
    if (ui->record == nullptr) return false;
    // A cell target counts once either coordinate is set. An order needs at least two values whose
    // first two payloads are set. Anything else has no target.
    if (ui->cell != nullptr) return ui->cell[0] != 0x7FFFFFFF || ui->cell[1] != 0x7FFFFFFF;
    if (ui->order == nullptr) return false;
    const property_value* v = (const property_value*)(ui->order + 1);
    return ui->order[0] >= 2 && (i64)v[0].payload != 0x7FFFFFFF && (i64)v[1].payload != 0x7FFFFFFF;
}

void command_ui_release(command_ui_state* ui) {
    // Frees the armed record and every array the command UI holds.
    sys_free(ui->record);
    ui->record = nullptr;
    ui->command = nullptr;
    array_free(&ui->pending);
    array_free(&ui->texts);
    command_ui_markers& m = ui->markers;
    array_free(&m.entities);
    array_free(&m.marker_hashes);
    array_free(&m.preview_ids);
    array_free(&m.positions);
    array_free(&m.preview_floats);
    array_free(&m.entity_file_hashes);
    array_free(&m.flags);
}
