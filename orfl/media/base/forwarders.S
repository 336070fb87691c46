/* The game-entity forwarders: one exported function per slot of game_entity_api, under the slot's
 * own name. Each jumps through its slot, read at every call, so every argument (registers, stack,
 * records by value, the hidden result pointer) reaches the game function untouched and its result
 * comes straight back to the caller. A rebinding of the table takes effect with the next call.
 *
 * Slots are one pointer each, laid out in list order; the offset of a slot is counted here while
 * the list is walked. */

    .text

    .set km_offset_game_entity, 0
    .set km_offset_entity, 0

/* A game-entity row emits its forwarder; an entity row keeps its offset by name for the unexported
 * forwarder below. Both advance their table's offset; other tables are not walked. */
#define KM_API_ROW(table, name) KM_ROW_##table(name)

#define KM_API_NAME(table, name) KM_API_ROW(table, name)
#define KM_API_FN(table, name, ret, params) KM_API_ROW(table, name)

#define KM_ROW_game_entity(name)                                  \
    .globl name; .type name, @function; .p2align 4; name:        \
    jmp *(g_game_entity_api + km_offset_game_entity)(%rip);       \
    .size name, . - name; .set km_offset_game_entity, km_offset_game_entity + 8;
#define KM_ROW_entity(name) \
    .set km_slot_entity_##name, km_offset_entity; .set km_offset_entity, km_offset_entity + 8;
#define KM_ROW_main(name)
#define KM_ROW_image(name)
#define KM_ROW_audio(name)
#define KM_ROW_texture(name)
#define KM_ROW_window(name)
#define KM_ROW_render(name)
#define KM_ROW_ui(name)
#define KM_ROW_ozk(name)
#define KM_ROW_bcgen(name)
#define KM_ROW_bcexe(name)
#define KM_ROW_localization(name)

#include "api/outside_api.def"

/* Reached only through its address: hidden, so no other library can bind to it. */
    .globl property_component_system_validate_chain_hashes
    .hidden property_component_system_validate_chain_hashes
    .type property_component_system_validate_chain_hashes, @function
    .p2align 4
property_component_system_validate_chain_hashes:
    jmp *(g_entity_api + km_slot_entity_property_component_system_validate_chain_hashes)(%rip)
    .size property_component_system_validate_chain_hashes, . - property_component_system_validate_chain_hashes

    .section .note.GNU-stack, "", @progbits
