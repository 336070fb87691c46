// Stand-in for the UI property functions until that subsystem lands: the registered functions
// only record that they ran.
#include <cstring>

#include "media/media_state.h"
#include "orfl/media/fakes/fake_log.h"
#include "orfl/media/ui_property.h"

void media_register_property_functions(media_state*) {
    fake_log("media_register_property_functions");
}

void media_register_property_functions_for_tool(void) {
    fake_log("media_register_property_functions_for_tool");
}

// Record count at byte 88 of a record-type descriptor.
u32 db_record_type_count(const void* descriptor) {
    if (descriptor == nullptr) return 0;
    u32 count;
    std::memcpy(&count, (const u8*)descriptor + 88, 4);
    return count;
}

#define FAKE_PROPERTY_FN(name)                                                                               \
    u64 property_fn_##name(property_chain_call*) {                                                           \
        fake_log("property " #name);                                                                         \
        return 0;                                                                                            \
    }
u64 WATCHING_OVERWORLD(property_chain_call*) {
    fake_log("property WATCHING_OVERWORLD");
    return 0;
}
FAKE_PROPERTY_FN(NAME)
FAKE_PROPERTY_FN(LOC_HASH)
FAKE_PROPERTY_FN(SET_ACTIVE_COMMAND)
FAKE_PROPERTY_FN(GET_ACTIVE_COMMAND)
FAKE_PROPERTY_FN(HASH)
FAKE_PROPERTY_FN(SUBCATEGORY)
FAKE_PROPERTY_FN(DELAYED_TOOLTIP)
FAKE_PROPERTY_FN(COMMAND_COST)
FAKE_PROPERTY_FN(CMD_TOOLTIP)
FAKE_PROPERTY_FN(CMD_RECIPE)
FAKE_PROPERTY_FN(CMD_IS_WIP)
FAKE_PROPERTY_FN(INVENTORY_FILTER_UI_GET_LIST)
FAKE_PROPERTY_FN(FILTER_UI_IS_STATE)
FAKE_PROPERTY_FN(TAG)
FAKE_PROPERTY_FN(IS_STATE)
FAKE_PROPERTY_FN(IS_CATEGORY)
FAKE_PROPERTY_FN(IS_LEAF)
FAKE_PROPERTY_FN(TOGGLE_MINIMIZED)
FAKE_PROPERTY_FN(IS_MINIMIZED)
FAKE_PROPERTY_FN(COPY_FILTER_SETTINGS)
FAKE_PROPERTY_FN(PASTE_FILTER_SETTINGS)
FAKE_PROPERTY_FN(CAN_PASTE_FILTER_SETTINGS)

void media_register_context_property_functions(media_state*, property_component_system*, u32 world, u8 flag) {
    fake_log("media_register_context_property_functions " + std::to_string(world) + " " +
             std::to_string(flag));
}

u64 ui_property_pending_handler(property_chain_call*) {
    fake_log("ui_property_pending_handler");
    return 0;
}
