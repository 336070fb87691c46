// The command bar's property functions (a player command's texts, hashes, recipe and tooltip chain;
// arming the current command) and the inventory filter lists' (rows, their states and collapsing,
// settings to and from the clipboard). The command UI and the filter model own the state; these
// only read it or ask them.
#include <cstdint>
#include <cstring>

#include "api/game_data.h"
#include "api/outside_api.h"
#include "km_sys/print.h"
#include "orfl/media/property/media_property_part.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/property/media_results.h"
#include "orfl/media/property/player_command.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/world/game_database.h"

namespace {

using media_values::begin;
using media_values::set_single;

// Each property function starts with begin(call) and returns at once when it fails, then reads the
// call's self value as one of three things: a player command record, a filter row, or a UI entity
// paired with the part's filter model. Results go back as a single value through set_single or
// set_text, with an empty text, zero, false or a null typed pointer when the self value, the part
// state or an outside API entry is missing. Command names are localized by loc hash and fall back
// to the raw name, tooltips run as a property chain in the part's property system, and recipes
// come from a linear search of the database's recipe records. Arming a command, collapsing a row
// and copying or pasting settings are handed to the command UI and the filter model; nothing here
// keeps state between calls.
void set_text(property_chain_call* call, const char* text) {
    // A null text becomes an empty string, so a text result never carries a null pointer.
    set_single(call, PROPERTY_TEXT, 0, (u64)(uintptr_t)(text != nullptr ? text : ""));
}

const player_command_record* command_of(const property_chain_call* call) {
    // Callers treat a null result as "no command" and answer with an empty or zero value instead
    // of failing.
    return (const player_command_record*)property_value_get_typed_pointer(&call->self,
                                                                          PROPERTY_TYPE_PLAYER_COMMAND);
}

filter_row_head* row_of(const property_chain_call* call) {
    return (filter_row_head*)property_value_get_typed_pointer(&call->self,
                                                              PROPERTY_TYPE_INVENTORY_FILTER_UI_ENTRY);
}

// The filter model and the panel (a UI entity) the call is about; false when either is missing.
bool filter_panel(const property_chain_call* call, filter_ui_model** model, u16* panel) {
    media_property_part* state = media_function_state(call);
    *model = state != nullptr ? &state->filter_model : nullptr;
    *panel = property_value_get_entity(&call->self, ENTITY_WORLD_UI);
    // A panel of 0 is treated like a missing model, so the panel-wide functions skip the model
    // entirely.
    return *model != nullptr && *panel != 0;
}

// ARG(0) read as a number; absent when the chain passes no argument.
bool state_argument(const property_chain_call* call, u64* out) {
    if (call->arg_count == 0 || call->args == nullptr) return false;
    *out = property_value_to_u64(&call->args[0]);
    return true;
}

const char* localized_name(const media_property_part* state, u64 loc_hash) {
    // Any missing piece (part state, localization manager or API entry) yields null, which sends
    // property_fn_NAME to its raw-name fallback.
    if (state == nullptr || state->ui_world.localization == nullptr ||
        g_localization_api.localization_localization_manager_localize_hash_no_params == nullptr)
        return nullptr;
    return g_localization_api.localization_localization_manager_localize_hash_no_params(
        state->ui_world.localization, loc_hash);
}

// The first "recipe_record" whose name hash is `hash`, or null; a database without that record
// type (or none at all) has no recipe.
const void* find_recipe(const void* database, u64 hash) {
    const game_record_type* type = (const game_record_type*)db_find_recipe_record_type(database);
    if (type == nullptr || type->records == nullptr) return nullptr;
    // Records are scanned in stored order, so when two records share a hash the first one wins.
    for (u32 i = 0; i < type->record_count; ++i) {
        // Each record is read through its leading hashed_name, and only the hash field is
        // compared.
        const hashed_name* record = (const hashed_name*)type->records[i];
        if (record != nullptr && record->hash == hash) return record;
    }
    return nullptr;
}

} // namespace

u64 property_fn_NAME(property_chain_call* call) {
    if (!begin(call)) return 0;
    const player_command_record* command = command_of(call);
    if (command == nullptr) {
        set_text(call, "");
        return 0;
    }
    const char* text = localized_name(media_function_state(call), command->loc_hash);
    if (text == nullptr) {
        text = command->name != nullptr ? command->name : "";
        // Names containing "debug" are expected to lack a localization and are not logged; any
        // other miss logs one line on every call.
        if (std::strstr(text, "debug") == nullptr)
            KM_LOG("PLAYFRONT", "PLAYFRONT", "No localization for command '%s'\n", text);
    }
    set_text(call, text);
    return 0;
}

u64 property_fn_LOC_HASH(property_chain_call* call) {
    if (!begin(call)) return 0;
    const player_command_record* command = command_of(call);
    // A missing command reads as hash 0 rather than as none, so callers cannot tell it apart from
    // a real zero hash.
    set_single(call, PROPERTY_U64, 0, command != nullptr ? command->loc_hash : 0);
    return 0;
}

u64 property_fn_HASH(property_chain_call* call) {
    if (!begin(call)) return 0;
    const player_command_record* command = command_of(call);
    set_single(call, PROPERTY_U64, 0, command != nullptr ? command->name_hash : 0);
    return 0;
}

u64 property_fn_SUBCATEGORY(property_chain_call* call) {
    if (!begin(call)) return 0;
    const player_command_record* command = command_of(call);
    set_text(call, command != nullptr ? command->subcategory : nullptr);
    return 0;
}

u64 property_fn_DELAYED_TOOLTIP(property_chain_call* call) {
    if (!begin(call)) return 0;
    const player_command_record* command = command_of(call);
    set_text(call, command != nullptr ? command->delayed_tooltip : nullptr);
    return 0;
}

// Commands carry no cost to show.
u64 property_fn_COMMAND_COST(property_chain_call* call) {
    if (!begin(call)) return 0;
    set_text(call, "");
    return 0;
}

// The tooltip chain runs in the presentation world's property system whichever world asked, on
// the caller's scratch; what it used is what this call used.
u64 property_fn_CMD_TOOLTIP(property_chain_call* call) {
    if (!begin(call)) return 0;
    const player_command_record* command = command_of(call);
    media_property_part* state = media_function_state(call);
    if (command == nullptr || command->tooltip_chain == nullptr || state == nullptr ||
        state->property == nullptr ||
        g_entity_api.property_component_system_evaluate_chain_string_args == nullptr)
        return 0;
    // The chain gets a pointer to a local copy, so anything it writes through that pointer cannot
    // reach call->self.
    const property_value self = call->self;
    return g_entity_api.property_component_system_evaluate_chain_string_args(
        state->property, command->tooltip_chain, &self, call->result, nullptr, 0, call->scratch,
        call->scratch != nullptr ? call->scratch_capacity : 0);
}

u64 property_fn_CMD_RECIPE(property_chain_call* call) {
    if (!begin(call)) return 0;
    const player_command_record* command = command_of(call);
    const media_property_part* state = media_function_state(call);
    // A missing command or state still produces a recipe-typed result, holding a null pointer.
    const void* recipe = command != nullptr && state != nullptr
                             ? find_recipe(state->game_database, command->recipe_hash)
                             : nullptr;
    set_single(call, PROPERTY_TYPED_POINTER, PROPERTY_TYPE_RECIPE, (u64)(uintptr_t)recipe);
    return 0;
}

u64 property_fn_CMD_IS_WIP(property_chain_call* call) {
    if (!begin(call)) return 0;
    const player_command_record* command = command_of(call);
    set_single(call, PROPERTY_BOOL, 0, command != nullptr && command->work_in_progress != 0 ? 1 : 0);
    return 0;
}

// Arms ARG(0) with the arguments after it; a work-in-progress command, a value that is not a
// command or no argument at all disarms.
u64 property_fn_SET_ACTIVE_COMMAND(property_chain_call* call) {
    if (!begin(call)) return 0;
    media_property_part* state = media_function_state(call);
    if (state == nullptr) return 0;
    // Only ARG(0) is inspected here; the later arguments are forwarded unread.
    const property_value* first = call->arg_count > 0 ? call->args : nullptr;
    const player_command_record* command = nullptr;
    // Both the value type and the type tag must match before the pointer is taken, so a typed
    // pointer of another kind disarms.
    if (first != nullptr && first->type == PROPERTY_TYPED_POINTER &&
        first->type_hash == PROPERTY_TYPE_PLAYER_COMMAND)
        command = (const player_command_record*)property_value_get_typed_pointer(
            first, PROPERTY_TYPE_PLAYER_COMMAND);
    if (command == nullptr || command->work_in_progress != 0) {
        command_ui_set_active_command(&state->command_ui, nullptr, nullptr, 0);
        return 0;
    }
    // This point is reached only with a non-null command, which needs at least one argument, so
    // arg_count is at least 1. For example, 3 arguments give the command plus 2 forwarded values
    // starting at args + 1.
    const u64 rest = call->arg_count - 1u;
    // When nothing follows the command, a null array is passed with the count of 0.
    command_ui_set_active_command(&state->command_ui, command, rest > 0 ? call->args + 1 : nullptr, rest);
    return 0;
}

u64 property_fn_GET_ACTIVE_COMMAND(property_chain_call* call) {
    if (!begin(call)) return 0;
    media_property_part* state = media_function_state(call);
    const void* command = state != nullptr ? command_ui_active_command(&state->command_ui) : nullptr;
    set_single(call, PROPERTY_TYPED_POINTER, PROPERTY_TYPE_PLAYER_COMMAND, (u64)(uintptr_t)command);
    return 0;
}

u64 property_fn_INVENTORY_FILTER_UI_GET_LIST(property_chain_call* call) {
    if (!begin(call)) return 0;
    filter_ui_model* model;
    u16 panel;
    const bool known = filter_panel(call, &model, &panel);
    if (known) {
        // The model fills call->result directly, so this function does not shape the list.
        filter_ui_get_list(model, panel, call->result);
        return 0;
    }
    // No model or no panel: an empty row list.
    set_single(call, PROPERTY_TYPED_POINTER, PROPERTY_TYPE_INVENTORY_FILTER_UI_ENTRY, 0);
    // The count is forced to 0 so the null pointer reads as an empty list rather than as one null
    // row.
    call->result->count = 0;
    return 0;
}

// The row's address is that of its tag.
u64 property_fn_TAG_FILTER_ENTRY(property_chain_call* call) {
    if (!begin(call)) return 0;
    // A null row gives a null tag pointer.
    set_single(call, PROPERTY_TYPED_POINTER, PROPERTY_TYPE_KM_TAG, (u64)(uintptr_t)row_of(call));
    return 0;
}

u64 property_fn_FILTER_UI_IS_STATE(property_chain_call* call) {
    if (!begin(call)) return 0;
    const filter_row_head* row = row_of(call);
    u64 wanted = 0;
    set_single(call, PROPERTY_BOOL, 0,
               row != nullptr && state_argument(call, &wanted) && row->state == wanted);
    return 0;
}

// Only the low byte of the argument counts.
u64 property_fn_IS_STATE(property_chain_call* call) {
    if (!begin(call)) return 0;
    const filter_row_head* row = row_of(call);
    u64 wanted = 0;
    set_single(call, PROPERTY_BOOL, 0,
               row != nullptr && state_argument(call, &wanted) && row->state == (u8)(wanted & 0xFF));
    return 0;
}

u64 property_fn_IS_CATEGORY(property_chain_call* call) {
    if (!begin(call)) return 0;
    const filter_row_head* row = row_of(call);
    // Kind 0 marks a category row; any kind other than 0 or 1 is neither a category nor a leaf.
    set_single(call, PROPERTY_BOOL, 0, row != nullptr && row->kind == 0);
    return 0;
}

u64 property_fn_IS_LEAF(property_chain_call* call) {
    if (!begin(call)) return 0;
    const filter_row_head* row = row_of(call);
    // Kind 1 marks a leaf, so IS_CATEGORY and IS_LEAF are never both true for one row.
    set_single(call, PROPERTY_BOOL, 0, row != nullptr && row->kind == 1);
    return 0;
}

// The collapsed byte as stored: any nonzero value is true.
u64 property_fn_IS_MINIMIZED(property_chain_call* call) {
    if (!begin(call)) return 0;
    const filter_row_head* row = row_of(call);
    set_single(call, PROPERTY_BOOL, 0, row != nullptr ? row->minimized : 0);
    return 0;
}

u64 property_fn_TOGGLE_MINIMIZED(property_chain_call* call) {
    if (!begin(call)) return 0;
    filter_row_head* row = row_of(call);
    media_property_part* state = media_function_state(call);
    // The row is passed to the model to flip, so any bookkeeping tied to collapsing stays in the
    // model.
    if (row != nullptr && state != nullptr) filter_ui_toggle_minimized(&state->filter_model, row);
    return 0;
}

u64 property_fn_COPY_FILTER_SETTINGS(property_chain_call* call) {
    if (!begin(call)) return 0;
    filter_ui_model* model;
    u16 panel;
    const bool known = filter_panel(call, &model, &panel);
    // Settings are copied per panel; a missing model or panel copies nothing.
    if (known) filter_ui_copy_settings(model, panel);
    return 0;
}

u64 property_fn_PASTE_FILTER_SETTINGS(property_chain_call* call) {
    if (!begin(call)) return 0;
    filter_ui_model* model;
    u16 panel;
    const bool known = filter_panel(call, &model, &panel);
    // Pasting goes through the model just as copying does, and a missing model or panel leaves the
    // row lists as they are.
    if (known) filter_ui_paste_settings(model, panel);
    return 0;
}

u64 property_fn_CAN_PASTE_FILTER_SETTINGS(property_chain_call* call) {
    if (!begin(call)) return 0;
    filter_ui_model* model;
    u16 panel;
    const bool known = filter_panel(call, &model, &panel);
    // Short-circuiting means the model is never asked when it or the panel is missing, and the
    // answer is then false.
    set_single(call, PROPERTY_BOOL, 0, known && filter_ui_can_paste_settings(model, panel));
    return 0;
}
