// UI property functions: values of the property language and the functions the presentation
// registers with it.
#pragma once

#include "api/outside_types.h"
#include "core/bus.h"
#include "km_sys/types.h"
#include "orfl/media/property/property_value.h"
#include "orfl/media/property/transition_curves.h"

struct media_state;

void media_register_property_functions(media_state* state);
void media_register_property_functions_for_tool(void);
// The game database's record-type descriptor named "biome_record", or null.
const void* db_find_biome_record_type(const void* database);
// Record count of a record-type descriptor (u32 at byte 88).
u32 db_record_type_count(const void* descriptor);

// The property functions the world setup registers (handlers of the command and
// inventory-filter sets).
u64 WATCHING_OVERWORLD(property_chain_call* call);
u64 property_fn_NAME(property_chain_call* call);
u64 property_fn_LOC_HASH(property_chain_call* call);
u64 property_fn_SET_ACTIVE_COMMAND(property_chain_call* call);
u64 property_fn_GET_ACTIVE_COMMAND(property_chain_call* call);
u64 property_fn_HASH(property_chain_call* call);
u64 property_fn_SUBCATEGORY(property_chain_call* call);
u64 property_fn_DELAYED_TOOLTIP(property_chain_call* call);
u64 property_fn_COMMAND_COST(property_chain_call* call);
u64 property_fn_CMD_TOOLTIP(property_chain_call* call);
u64 property_fn_CMD_RECIPE(property_chain_call* call);
u64 property_fn_CMD_IS_WIP(property_chain_call* call);
u64 property_fn_INVENTORY_FILTER_UI_GET_LIST(property_chain_call* call);
u64 property_fn_FILTER_UI_IS_STATE(property_chain_call* call);
u64 property_fn_TAG(property_chain_call* call);
u64 property_fn_IS_STATE(property_chain_call* call);
u64 property_fn_IS_CATEGORY(property_chain_call* call);
u64 property_fn_IS_LEAF(property_chain_call* call);
u64 property_fn_TOGGLE_MINIMIZED(property_chain_call* call);
u64 property_fn_IS_MINIMIZED(property_chain_call* call);
u64 property_fn_COPY_FILTER_SETTINGS(property_chain_call* call);
u64 property_fn_PASTE_FILTER_SETTINGS(property_chain_call* call);
u64 property_fn_CAN_PASTE_FILTER_SETTINGS(property_chain_call* call);

// The type hash of the inventory filter row.
constexpr u32 INVENTORY_FILTER_ROW_TYPE_HASH = core_name_hash("INVENTORY_FILTER_ROW");

// The context property functions of one property system (its world's type hash).
void media_register_context_property_functions(media_state* state, property_component_system* system,
                                               u32 world, u8 flag);
// A UI property function of the world's tables that has no handler of its own yet.
u64 ui_property_pending_handler(property_chain_call* call);
