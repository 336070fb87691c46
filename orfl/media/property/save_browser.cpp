// Save browser functions: the load-game screen's list of saves, its sort order, each save's
// columns and preview picture, and the random names of the new-game screen.
#include <cstring>

#include "api/outside_api.h"
#include "core/bus.h"
#include "km_sys/compress.h"
#include "orfl/media/property/media_property_part.h"
#include "api/outside_api.h"
#include "orfl/media/property/media_results.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/ui/savegame.h"

namespace {

constexpr const char* FIRST_PREVIEW_NAME = "save_preview_0";
constexpr u64 NAME_FIELD = 64;

// Copies at most length bytes of text and a terminator into the call's scratch; the result points
// there. Returns the scratch bytes used (0 and none when there is no room at all).
u64 write_scratch_text(property_chain_call* call, const char* text, u64 length) {
    if (call->scratch == nullptr || call->scratch_capacity == 0) {
        media_result_none(call->result);
        return 0;
    }
    if (length > call->scratch_capacity - 1) length = call->scratch_capacity - 1;
    char* out = (char*)call->scratch;
    std::memcpy(out, text, length);
    out[length] = '\0';
    media_result_text(call->result, out);
    return length + 1;
}

const savegame_entry* entry_of(const property_chain_call* call) {
    return (const savegame_entry*)property_value_get_typed_pointer(&call->self, PROPERTY_TYPE_SAVEGAME_INFO);
}

// The per-save texts, in place.
u64 entry_text(property_chain_call* call, const small_string savegame_entry::*field) {
    if (call->result == nullptr) return 0;
    const savegame_entry* entry = entry_of(call);
    if (entry == nullptr) {
        media_result_none(call->result);
        return 0;
    }
    media_result_text(call->result, small_string_cstr(&(entry->*field)));
    return 0;
}

// The two names of the colony set-up come from the save file: a field without its terminator is
// handed out cut, from the scratch, never read past.
u64 setup_text(property_chain_call* call, const char (colony_setup::*field)[NAME_FIELD]) {
    if (call->result == nullptr) return 0;
    const savegame_entry* entry = entry_of(call);
    if (entry == nullptr) {
        media_result_none(call->result);
        return 0;
    }
    const char* text = entry->setup.*field;
    const void* end = std::memchr(text, 0, NAME_FIELD);
    if (end != nullptr) {
        media_result_text(call->result, text);
        return 0;
    }
    return write_scratch_text(call, text, NAME_FIELD - 1);
}

name_generator_record name_record(const char* name) {
    name_generator_record record{};
    std::strncpy(record.name, name, sizeof(record.name) - 1);
    record.key = (u16)core_name_hash(name);
    return record;
}

} // namespace

u64 property_fn_SAVEGAME_LIST(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    media_property_part* state = media_function_state(call);
    if (state == nullptr) {
        media_result_none(call->result);
        return 0;
    }
    const savegame_view view = savegame_list_view(state);
    property_value* result = call->result;
    *result = property_value{};
    result->type = PROPERTY_TYPED_POINTER;
    result->type_hash = PROPERTY_TYPE_SAVEGAME_INFO;
    // A value counts at most 65535 elements: a longer list shows its first ones.
    const u32 count = view.entries != nullptr ? view.count : 0;
    result->count = (u16)(count > 0xFFFF ? 0xFFFF : count);
    result->payload = count == 1 ? (u64)(uintptr_t)view.entries[0] : (u64)(uintptr_t)view.entries;
    return 0;
}

u64 property_fn_REFRESH_SAVEGAME_LIST(property_chain_call* call) {
    media_property_part* state = media_function_state(call);
    if (state != nullptr) savegame_list_refresh(state);
    if (call->result != nullptr) media_result_none(call->result);
    return 0;
}

u64 property_fn_SET_SAVEGAME_SORT(property_chain_call* call) {
    media_property_part* state = media_function_state(call);
    // Without a column there is nothing to choose.
    if (state != nullptr && call->args != nullptr && call->arg_count > 0)
        savegame_sort_toggle(state, (u32)property_value_to_u64(&call->args[0]));
    if (call->result != nullptr) media_result_none(call->result);
    return 0;
}

u64 property_fn_SELECT_SAVE_ARCHIVE(property_chain_call* call) {
    media_property_part* state = media_function_state(call);
    if (state != nullptr && call->args != nullptr && call->arg_count > 0) {
        const char* name = property_value_get_string(&call->args[0]);
        if (name != nullptr) savegame_preview_load(state, name);
    }
    if (call->result != nullptr) media_result_none(call->result);
    return 0;
}

u64 property_fn_PREVIEW_IMAGE(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    media_property_part* state = media_function_state(call);
    if (state == nullptr) {
        media_result_none(call->result);
        return 0;
    }
    const char* name = state->preview_texture_name;
    media_result_text(call->result, name != nullptr ? name : FIRST_PREVIEW_NAME);
    return 0;
}

u64 property_fn_NAME_SAVEGAME(property_chain_call* call) {
    return entry_text(call, &savegame_entry::name);
}
u64 property_fn_MODIFIED_TIME(property_chain_call* call) {
    return entry_text(call, &savegame_entry::modified_text);
}
u64 property_fn_TIME_PLAYED(property_chain_call* call) {
    return entry_text(call, &savegame_entry::played_text);
}
u64 property_fn_TIME_SIMULATED(property_chain_call* call) {
    return entry_text(call, &savegame_entry::simulated_text);
}
u64 property_fn_VERSION(property_chain_call* call) {
    return entry_text(call, &savegame_entry::version_text);
}
u64 property_fn_INVALID_REASON(property_chain_call* call) {
    return entry_text(call, &savegame_entry::invalid_reason);
}
u64 property_fn_COLONY_NAME(property_chain_call* call) {
    return setup_text(call, &colony_setup::colony_name);
}
u64 property_fn_MOUNTAIN_NAME(property_chain_call* call) {
    return setup_text(call, &colony_setup::mountain_name);
}

// GENERATE_COLONY_NAME and GENERATE_MOUNTAIN_NAME: a fresh seed each call.
u64 property_fn_GENERATE_COLONY_NAME(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    media_property_part* state = media_function_state(call);
    if (state == nullptr || call->scratch == nullptr || call->scratch_capacity == 0 ||
        g_game_entity_api.name_system_generate_name_external == nullptr) {
        media_result_none(call->result);
        return 0;
    }
    const name_generator_record name_template = name_record("MOUNTAINHOME");
    const name_generator_record parts[3] = {name_record("TITLE"), name_record("MAIN_PREFIX"),
                                            name_record("MAIN_SUFFIX")};
    static const char SPACE[] = " ";
    const void* separator[3] = {SPACE, nullptr, nullptr};
    const u32 seed = crypto_get_rand32();
    char* out = (char*)call->scratch;
    u64 length = g_game_entity_api.name_system_generate_name_external(
        state->name_system, seed, name_template, parts, separator, 3, out, call->scratch_capacity);
    // The text stays inside the scratch and terminated whatever length the generator reports.
    if (length > call->scratch_capacity - 1) length = call->scratch_capacity - 1;
    out[length] = '\0';
    media_result_text(call->result, out);
    return length + 1;
}
