// The inventory filter list model: the rows of the classifications and modifiers of the game's
// entity world, one instance per filter panel with its own rows and collapsed flags, the states
// refreshed from the game's filter, and copy and paste of filter settings (a "filter_set" request).
#pragma once

#include <cstddef>

#include "api/game_data.h"
#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"

struct media_ui_part;
struct filter_ui_instance;

// Rows are handed to the UI as typed pointers of this type hash.
constexpr u32 FILTER_ROW_TYPE_HASH = 0x4A1324DCu;

// One row: the tag stays first (the TAG function hands out the row's address as its tag).
struct filter_row {
    hashed_name tag;
    u8 kind;      // 0 category (a classification), 1 leaf (a modifier)
    u8 state;     // leaf: 1 allowed; category: 0 none, 1 all, 2 some of its leaves allowed
    u8 minimized; // rows start collapsed
    filter_ui_instance* owner_instance; // null in the master rows and the clipboard
};
static_assert(offsetof(filter_row, kind) == 64 && offsetof(filter_row, minimized) == 66);

struct filter_ui_instance {
    u16 ui_entity_id;   // 0 while retired
    u16 game_entity_id; // 0 while unresolved
    core_array<filter_row> rows;
    core_array<filter_row*> row_list; // element i is the address of rows element i
};

struct filter_ui_model {
    core_array<filter_row> master_rows;
    core_array<filter_row> clipboard;
    core_array<filter_ui_instance*> active_instances;  // panels that exist
    core_array<filter_ui_instance*> retired_instances; // panels destroyed, rows kept
    u64 gamestate_word;
    const game_command_record* filter_set_command;
    media_ui_part* media;
};

void filter_ui_model_init(filter_ui_model* model, media_ui_part* state);
void filter_ui_model_destroy(filter_ui_model* model);
void filter_ui_model_clear(filter_ui_model* model);
void filter_ui_model_remove_entities(filter_ui_model* model, const u16* game_ids, u64 count);
// game_state: the game_state_record the sync pass keeps, null when there is none.
void filter_ui_model_rebuild(filter_ui_model* model, void* game_state);
void filter_ui_entity_destroyed_callback(const u16* ids, u64 count, void* user);
void filter_ui_on_ui_entities_destroyed(filter_ui_model* model, const u16* ui_ids, u64 count);

// The row list of the filter panel `ui_entity_id` (always a valid list in *result); collapsing a
// row and the leaves after it (a row that lies in no instance of the model is left alone); the
// panel's settings to and from the clipboard.
void filter_ui_get_list(filter_ui_model* model, u16 ui_entity_id, property_value* result);
void filter_ui_toggle_minimized(filter_ui_model* model, void* row);
void filter_ui_copy_settings(filter_ui_model* model, u16 ui_entity_id);
void filter_ui_paste_settings(filter_ui_model* model, u16 ui_entity_id);
bool filter_ui_can_paste_settings(filter_ui_model* model, u16 ui_entity_id);

void filter_ui_refresh_instance(filter_ui_model* model, const game_state_record* game,
                                filter_ui_instance* instance);
u16 filter_ui_game_entity_of(media_ui_part* state, u16 ui_entity_id);
// The "filter_set" request for the instance's allowed leaves; null when nothing is allowed.
game_request_record* filter_ui_build_settings_request(const game_command_record* command,
                                                      const filter_ui_instance* instance);
// Makes destination hold copies of the source's rows (the source may be the destination).
void filter_rows_assign(core_array<filter_row>* destination, const core_array<filter_row>* source);
