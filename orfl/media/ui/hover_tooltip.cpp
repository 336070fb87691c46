// The hover tooltip's text: every pass picks the one entity under the cursor and evaluates its
// "tooltip_0" and "tooltip_1" chains; with nothing hovered the map cell is described instead.
#include "orfl/media/ui/hover_tooltip.h"

#include <cstring>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/ui/media_ui_part.h"
#include "api/outside_api.h"
#include "orfl/media/ui/picking.h"
#include "orfl/media/ui/selection.h"

namespace {

constexpr u64 CHAIN_BUFFER_SIZE = 8192;

void empty_text(small_string* text) {
    small_string_assign_range(text, "", 1);
}

// The chain's text replaces the cached one; a chain that yields nothing leaves it as it was.
void evaluate_into(const media_ui_part* state, u16 entity, const char* chain, const char* const* query_names,
                   u64 query_count, char* buffer, u64* evaluation_state, small_string* text) {
    if (g_entity_api.string_component_system_evaluate_chains_explicit == nullptr) return;
    entity_component_system* strings = (entity_component_system*)&state->gfx_world.string;
    if (strings->context == nullptr) return;
    buffer[0] = 0;
    if (!g_entity_api.string_component_system_evaluate_chains_explicit(strings, &entity, 1, chain,
                                                                       query_names, query_count, buffer,
                                                                       CHAIN_BUFFER_SIZE, evaluation_state))
        return;
    // The evaluator cuts a text longer than the buffer; the copy never reads past it.
    buffer[CHAIN_BUFFER_SIZE - 1] = 0;
    small_string_assign_range(text, buffer, (u32)std::strlen(buffer) + 1);
}

} // namespace

void hover_tooltip_update(void* hover_selection, const char* const* query_names, u64 query_count) {
    selection_state* selection = (selection_state*)hover_selection;
    if (selection == nullptr || selection->media == nullptr) return;
    const media_ui_part* state = selection->media;

    u16 hovered = 0;
    static const u64 selectable = km_hash("SELECTABLE", 10);
    static const u64 player_character = km_hash("PLAYER_CHARACTER", 16);
    if (selection_pick_entities(selection, &hovered, 1, selectable, player_character) == 0) hovered = 0;

    if (hovered != selection->hovered_entity) {
        selection->hovered_entity = hovered;
        empty_text(&selection->tooltip_texts[0]);
        empty_text(&selection->tooltip_texts[1]);
    }
    if (state->watching_overworld) {
        empty_text(&selection->tooltip_texts[2]);
        empty_text(&selection->tooltip_texts[3]);
    }
    if (selection->hovered_entity != 0) {
        char buffer[CHAIN_BUFFER_SIZE];
        u64 evaluation_state = 0;
        evaluate_into(state, selection->hovered_entity, "tooltip_0", query_names, query_count, buffer,
                      &evaluation_state, &selection->tooltip_texts[0]);
        evaluate_into(state, selection->hovered_entity, "tooltip_1", query_names, query_count, buffer,
                      &evaluation_state, &selection->tooltip_texts[1]);
    } else if (!state->watching_overworld) {
        tile_tooltip_build(selection, query_count == 0 ? 1 : 0);
    }
}
