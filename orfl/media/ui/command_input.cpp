// Command input: the mouse aims and issues the armed command, the secondary button or the cancel
// action disarms it, and with nothing armed the secondary button gives the order that fits what lies
// under the cursor. The same choice names the mouse cursor.
#include <cstring>
#include <utility>

#include "api/outside_api.h"
#include "km_sys/print.h"
#include "orfl/media/ui/media_ui_part.h"
#include "api/outside_api.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/ui/command_ui.h"
#include "orfl/media/ui/command_ui_internal.h"

// Logs under the PLAYFRONT type with a newline appended; __VA_OPT__ drops the comma when there are
// no arguments.
#define COMMAND_LOG(format, ...) KM_LOG("PLAYFRONT", "PLAYFRONT", format "\n" __VA_OPT__(, ) __VA_ARGS__)

u64 selection_pick_entities(selection_state* selection, u16* out, u64 max, u64 filter_tag, u64 priority_tag);

// Entity picking goes through this pointer, which is set to selection_pick_entities by default;
// pick returns 0 when it is null.
command_ui_pick_fn* g_command_ui_pick = selection_pick_entities;

namespace {

// Mouse record kinds as command_ui_on_mouse reads them.
constexpr u32 MOUSE_PRIMARY = 0;
constexpr u32 MOUSE_SECONDARY = 2;
constexpr u32 MOUSE_MOVE = 4;
// Virtual key numbers of the Shift and Alt keys (left, right).
constexpr i32 KEY_LSHIFT = 101, KEY_LALT = 102, KEY_RSHIFT = 105, KEY_RALT = 106;
// Characters the order choice lists: a move takes two values more, so they always fit.
constexpr u64 CHOICE_CHARACTERS = COMMAND_CHOICE_CAPACITY - 2;

// A null command never matches any name.
bool named(const game_command_record* command, const char* name) {
    return command != nullptr && command->name_hash == command_hash(name);
}

bool is_game_entity(const property_value& v) {
    return v.type == PROPERTY_ENTITY && v.type_hash == ENTITY_WORLD_GAME;
}

// A game entity value of one id: a list keeps its first id inline, so no value points into memory
// the presentation keeps.
property_value single_entity(property_value v) {
    // For a game entity list the payload is a pointer to u16 ids and only the first is kept: ids
    // {7, 9, 12} become payload 7 with count 1, and a null list becomes 0.
    if (is_game_entity(v) && v.count > 1) {
        const u16* ids = (const u16*)(uintptr_t)v.payload;
        v.payload = ids != nullptr ? ids[0] : 0;
        v.count = 1;
    }
    return v;
}

u16 pick(command_ui_state* ui, const char* tag) {
    u16 id = 0;
    if (g_command_ui_pick == nullptr) return 0;
    // Asks for one entity carrying the tag and accepts the answer only when exactly one came back.
    return g_command_ui_pick(&ui->media->selection, &id, 1, command_hash(tag), 0) == 1 ? id : 0;
}

// The context of a picked entity, else the empty target.
property_value target_of(command_ui_state* ui, u16 id) {
    if (id == 0) return command_empty_target();
    const property_value v = single_entity(command_context_of(ui->media, id));
    // A context that is still a list after single_entity, which only a non-game-entity value can
    // be, counts as no target.
    return v.count <= 1 ? v : command_empty_target();
}

property_value pick_value(command_ui_state* ui, const char* tag) {
    return target_of(ui, pick(ui, tag));
}

property_value pick_target(command_ui_state* ui) {
    const u16 enemy = pick(ui, "ENEMY");
    // An enemy under the cursor is preferred; a lair is tried only when there is none.
    return enemy != 0 ? target_of(ui, enemy) : pick_value(ui, "LAIR");
}

void set_value(command_ui_state* ui, u64 index, const property_value& v) {
    u64 n;
    property_value* values = command_ui_order_values(ui, &n);
    // Indexes past the order's value count are ignored.
    if (values != nullptr && index < n) values[index] = v;
}

void set_cells(command_ui_state* ui, u64 first, u64 last, const i32 cell[2]) {
    // Even indexes take x and odd ones take y: set_cells(ui, 0, 3, c) writes x, y, x, y, putting
    // both corners on one cell.
    for (u64 i = first; i <= last; ++i)
        set_value(ui, i, command_i64_value(cell[i % 2]));
}

const game_command_record* find_command(const media_ui_part* media, const char* name) {
    const game_database* db = (const game_database*)media->game_database;
    if (db == nullptr || db->commands == nullptr) return nullptr;
    const u64 hash = command_hash(name);
    // A linear scan of the database by name hash; a missing database or command list yields null.
    for (u32 i = 0; i < db->command_count; ++i)
        if (db->commands[i].name_hash == hash) return &db->commands[i];
    return nullptr;
}

bool inside_map(const map_record& map, const i32 cell[2]) {
    // Negative coordinates are rejected before the unsigned casts, so -1 cannot wrap past the
    // width test.
    return map.cells != nullptr && cell[0] >= 0 && cell[1] >= 0 && (u32)cell[0] < map.width &&
           (u32)cell[1] < map.height;
}

// Writes one context per character from index first onward and returns the new value count: first
// 2 with 3 characters gives 5.
u64 characters_from(command_ui_state* ui, const u16* ids, u64 n, property_value* values, u64 first) {
    for (u64 i = 0; i < n; ++i)
        values[first + i] = single_entity(command_context_of(ui->media, ids[i]));
    return first + n;
}

bool moves(const game_command_record* command) {
    return named(command, "order_move_to");
}

void movement(command_ui_state* ui, const i32 cell[2]) {
    if (ui->cell != nullptr) {
        ui->cell[0] = cell[0];
        ui->cell[1] = cell[1];
    } else if (ui->cells != nullptr) {
        // While an area is dragged, only its second corner follows the cursor, and only while the
        // target is valid.
        if (command_ui_has_valid_target(ui)) {
            ui->cells[2] = cell[0];
            ui->cells[3] = cell[1];
        }
    } else if (ui->order != nullptr) {
        if (named(ui->command, "build")) {
            // Until the first click fixes it, the build's first corner follows the cursor along
            // with the second.
            if (!ui->first_corner_fixed) set_cells(ui, 0, 1, cell);
            set_cells(ui, 2, 3, cell);
        } else if (named(ui->command, "order_teardown")) {
            set_value(ui, 0, pick_value(ui, "ROOM"));
        } else if (moves(ui->command)) {
            set_cells(ui, 0, 1, cell);
        } else if (named(ui->command, "order_attack")) {
            set_value(ui, 0, pick_target(ui));
        }
    }
}

bool primary_press(command_ui_state* ui, const i32 cell[2]) {
    // A single-cell command is issued on the press if its target is valid.
    if (ui->cell != nullptr) {
        ui->cell[0] = cell[0];
        ui->cell[1] = cell[1];
        if (!command_ui_has_valid_target(ui)) return false;
        command_ui_issue_command(ui);
        return true;
    }
    if (ui->cells != nullptr) {
        // The press starts an area drag with both corners on the pressed cell; the release then
        // sets the second corner and issues.
        for (u32 i = 0; i < 4; ++i)
            ui->cells[i] = cell[i % 2];
        return true;
    }
    if (ui->order == nullptr) return false;
    if (named(ui->command, "build")) {
        // Fixes the first corner; the release issues the build.
        ui->first_corner_fixed = 1;
        set_cells(ui, 0, 3, cell);
        return true;
    }
    if (named(ui->command, "order_teardown")) {
        set_value(ui, 0, pick_value(ui, "ROOM"));
        if (command_ui_has_valid_target(ui)) command_ui_issue_command(ui);
        // Teardown reports the press as not consumed, even when it issued the order.
        return false;
    }
    if (moves(ui->command) || named(ui->command, "order_attack")) {
        if (moves(ui->command))
            set_cells(ui, 0, 1, cell);
        else
            set_value(ui, 0, pick_target(ui));
        if (command_ui_has_valid_target(ui)) command_ui_issue_command(ui);
        return true;
    }
    return false;
}

bool primary_release(command_ui_state* ui, const i32 cell[2]) {
    // The Alt state at release is stored into the request before anything is issued.
    if (ui->record == nullptr) return false;
    ui->record->alt_modifier = ui->alt_down;
    const media_ui_part* media = ui->media;
    if (ui->cells != nullptr) {
        if (!command_ui_has_valid_target(ui)) return false;
        ui->cells[2] = cell[0];
        ui->cells[3] = cell[1];
        // The area is normalized and clamped to the map's inner band before it is issued.
        command_ui_clamp_area(ui->cells, media->map.width, media->map.height);
        command_ui_issue_command(ui);
        return true;
    }
    if (command_ui_has_valid_target(ui)) {
        // The first corner is freed only when an order is issued; an invalid release keeps it
        // fixed for another try.
        ui->first_corner_fixed = 0;
        command_ui_issue_command(ui);
    }
    return false;
}

// Issues the order the choice named; false when the game has no such command or the values do not
// fit its target kind.
bool issue_order(command_ui_state* ui, const char* name, const property_value* values, u64 count) {
    const game_command_record* command = find_command(ui->media, name);
    if (command == nullptr) {
        COMMAND_LOG("order '%s' has no command in the game database: nothing issued", name);
        return false;
    }
    // An entity command needs a game entity as its first value; it is armed without values and the
    // entity id is written into its target slot.
    if (command->target_kind == COMMAND_TARGET_ENTITY) {
        if (count == 0 || !is_game_entity(values[0])) return false;
        command_ui_set_active_command(ui, command, nullptr, 0);
        if (ui->entity == nullptr) return false;
        *ui->entity = (u16)single_entity(values[0]).payload;
    } else if (command->target_kind == COMMAND_TARGET_ORDER) {
        // An order command is armed with the chosen values.
        command_ui_set_active_command(ui, command, values, count);
        if (ui->order == nullptr) return false;
    } else {
        COMMAND_LOG("order '%s' takes target kind %u: nothing issued", name, command->target_kind);
        return false;
    }
    command_ui_issue_command(ui);
    return true;
}

bool secondary_release(command_ui_state* ui, const i32 cell[2], const gamefp position[2]) {
    // With a command armed, the secondary button only disarms it, and the input counts as
    // consumed.
    if (ui->command != nullptr) {
        command_ui_set_active_command(ui, nullptr, nullptr, 0);
        return true;
    }
    property_value values[COMMAND_CHOICE_CAPACITY];
    u64 count = 0;
    const char* name = nullptr;
    const u32 result =
        command_ui_choose_order(ui, cell, position, values, COMMAND_CHOICE_CAPACITY, &count, &name);
    // Result 1 issues the named order, 2 fires the named event with the values, and 0 does
    // nothing; every path ends disarmed.
    if (result == 1) {
        issue_order(ui, name, values, count);
    } else if (result == 2 && ui->media->events != nullptr) {
        g_entity_api.event_component_system_trigger_event(ui->media->events, name, values, count);
    }
    command_ui_set_active_command(ui, nullptr, nullptr, 0);
    return result != 0;
}

const char* armed_cursor(const command_ui_state* ui) {
    if (named(ui->command, "order_mine")) return "mine";
    if (named(ui->command, "order_cancel")) return "cancel";
    if (named(ui->command, "order_place_tile")) return "tile";
    if (moves(ui->command)) return ui->valid ? "move_to" : "hand";
    if (named(ui->command, "order_attack")) return "attack";
    // Any other armed command shows the build cursor.
    return "build";
}

const char* choice_cursor(command_ui_state* ui, const i32 cell[2], const gamefp position[2]) {
    // Runs the same choice as the secondary button, without issuing anything, to name the cursor.
    property_value values[COMMAND_CHOICE_CAPACITY];
    u64 count = 0;
    const char* name = nullptr;
    const u32 result =
        command_ui_choose_order(ui, cell, position, values, COMMAND_CHOICE_CAPACITY, &count, &name);
    if (result == 2) return "hand_glow";
    if (result != 1) return "hand";
    if (std::strcmp(name, "order_interact") == 0) return "loot";
    if (std::strcmp(name, "order_attack") == 0) return "attack";
    if (std::strcmp(name, "order_move_to") == 0) return "move_to";
    return "hand";
}

} // namespace

u8 command_ui_on_input(void* object, const u8*, const u8* key, const u8*, const u8* mouse,
                       const media_action_list* actions) {
    command_ui_state* ui = (command_ui_state*)object;
    media_ui_part* media = ui->media;
    // Input is ignored and not consumed when no map is loaded or while the overworld is watched.
    if (media == nullptr || media->map.cells == nullptr || media->watching_overworld) return 0;
    i32 cell[2];
    gamefp position[2];
    command_ui_get_cursor_target(ui, cell, position);
    // The cursor is renamed on every message, before the message is handled.
    media->input.cursor_name = ui->command != nullptr ? armed_cursor(ui) : choice_cursor(ui, cell, position);

    bool consumed = false;
    // A mouse record takes precedence; a key record only updates the modifiers and is never
    // consumed on its own.
    if (mouse != nullptr) {
        consumed = command_ui_on_mouse(ui, mouse, cell, position);
    } else if (key != nullptr) {
        // The key record and the actions bound to it come in one message: the key sets the
        // modifiers, then its actions are looked at.
        command_ui_update_modifiers(ui, key);
    }
    if (actions != nullptr && actions->actions != nullptr) {
        const u64 cancel = command_hash("GAME_INPUT_CANCEL");
        for (u64 i = 0; i < actions->count; ++i) {
            // The cancel action is consumed only when a command is armed; further cancels in the
            // same message find nothing armed.
            if (actions->actions[i] != cancel || ui->command == nullptr) continue;
            command_ui_set_active_command(ui, nullptr, nullptr, 0);
            consumed = true;
        }
    }
    return consumed ? 1 : 0;
}

bool command_ui_on_mouse(command_ui_state* ui, const u8* mouse, const i32 cell[2], const gamefp position[2]) {
    if (ui->media == nullptr || ui->media->map.cells == nullptr) return false;
    const u32 kind = input_read_u32(mouse, MOUSE_RECORD_KIND);
    const bool pressed = mouse[MOUSE_RECORD_PRESSED] != 0;
    const bool armed = ui->command != nullptr;
    if (kind == MOUSE_MOVE) {
        // Movement updates the armed target but never consumes the message.
        if (armed) movement(ui, cell);
        return false;
    }
    if (kind == MOUSE_PRIMARY) {
        // The primary button with nothing armed is not consumed.
        if (!armed) return false;
        return pressed ? primary_press(ui, cell) : primary_release(ui, cell);
    }
    // The secondary button acts on release only; its press is not consumed.
    if (kind == MOUSE_SECONDARY && !pressed) return secondary_release(ui, cell, position);
    return false;
}

u32 command_ui_choose_order(command_ui_state* ui, const i32 cell[2], const gamefp position[2],
                            property_value* values, u64, u64* out_count, const char** out_name) {
    *out_count = 0;
    *out_name = nullptr;
    // With a command armed there is no choice, and both outputs stay empty.
    if (ui->command != nullptr) return 0;
    u16 characters[CHOICE_CHARACTERS];
    // Selected characters fill the values after the target; CHOICE_CHARACTERS leaves room for up
    // to two leading values.
    const u64 n = command_ui_query_selected_characters(ui, characters, CHOICE_CHARACTERS);

    // An enemy or lair is attacked only when its context is one game entity; any other context
    // falls through to the move.
    property_value target{};
    bool attack = false;
    if (const u16 enemy = pick(ui, "ENEMY"); enemy != 0) {
        target = single_entity(command_context_of(ui->media, enemy));
        attack = true;
    } else {
        // Harvestable entities are tried before rummagers; either one becomes an interact order
        // when its context is a game entity.
        u16 found = pick(ui, "HARVESTABLE");
        if (found == 0) found = pick(ui, "RUMMAGER");
        const property_value context =
            found != 0 ? single_entity(command_context_of(ui->media, found)) : property_value{};
        if (found != 0 && is_game_entity(context)) {
            values[0] = context;
            *out_count = 1;
            *out_name = "order_interact";
            return 1;
        }
        const u16 item = pick(ui, "ITEM");
        if (item != 0) {
            // An item's context is passed as it stands, without being cut to one id, and it raises
            // the item popup event instead of an order.
            values[0] = command_context_of(ui->media, item);
            *out_count = 1;
            *out_name = "ORFL_EVENT_POPUP_ITEM_WORLD";
            return 2;
        }
        if (const u16 lair = pick(ui, "LAIR"); lair != 0) {
            target = single_entity(command_context_of(ui->media, lair));
            attack = true;
        }
    }
    // An attack takes the target first, then every selected character: two characters give three
    // values.
    if (attack && is_game_entity(target) && target.count == 1) {
        values[0] = target;
        *out_count = characters_from(ui, characters, n, values, 1);
        *out_name = "order_attack";
        return 1;
    }
    // Without selected characters, neither teleport nor move is chosen.
    if (n == 0) return 0;
    const map_record& map = ui->media->map;
    const bool inside = inside_map(map, cell);
    const bool near = inside && (command_map_cell(&map, cell[0], cell[1]) & COMMAND_CELL_NEAR) != 0;
    // With the debug teleport on, a near cell inside the map teleports to the exact fixed-point
    // position instead of moving.
    if (ui->media->debug.enable_teleport_command && near) {
        values[0] = command_fixed_value(position[0]);
        values[1] = command_fixed_value(position[1]);
        *out_count = characters_from(ui, characters, n, values, 2);
        *out_name = "order_teleport_to";
        return 1;
    }
    // Outside the map, or on a near cell with teleport off, nothing is chosen.
    if (!inside || near) return 0;
    values[0] = command_i64_value(cell[0]);
    values[1] = command_i64_value(cell[1]);
    *out_count = characters_from(ui, characters, n, values, 2);
    *out_name = "order_move_to";
    return 1;
}

bool command_ui_update_modifiers(command_ui_state* ui, const u8* key) {
    // Alt sets alt_down and Shift sets repeat, each to the key's pressed state; other keys change
    // nothing, and the record is never consumed.
    const i32 code = input_read_i32(key, KEY_RECORD_CODE);
    const u8 pressed = key[KEY_RECORD_PRESSED] != 0 ? 1 : 0;
    if (code == KEY_LALT || code == KEY_RALT) ui->alt_down = pressed;
    if (code == KEY_LSHIFT || code == KEY_RSHIFT) ui->repeat = pressed;
    return false;
}

bool command_ui_clamp_area(i32 cells[4], u32 width, u32 height) {
    // Read as i64 so that sorting and the band comparisons work in one signed type; the corners
    // are sorted first so that cells[0..1] is the top-left.
    i64 x1 = cells[0], y1 = cells[1], x2 = cells[2], y2 = cells[3];
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    cells[0] = (i32)x1;
    cells[1] = (i32)y1;
    cells[2] = (i32)x2;
    cells[3] = (i32)y2;
    // The band keeps every cell at least 32 from each edge: a width of 100 allows x only in [32,
    // 67].
    const i64 right = (i64)width - 33, bottom = (i64)height - 33;
    // A map too small for the inner band has nothing to clamp into.
    if (right < 32 || bottom < 32) return false;
    // An area wholly outside the band returns false, with its corners sorted but not clamped.
    if (x1 > right || y1 > bottom || x2 < 32 || y2 < 32) return false;
    // On a 100 x 100 map, (10, 50, 80, 40) sorts to (10, 40, 80, 50) and clamps to (32, 40, 67,
    // 50).
    auto clamp = [](i64 v, i64 lo, i64 hi) { return (i32)(v < lo ? lo : (v > hi ? hi : v)); };
    cells[0] = clamp(x1, 32, right);
    cells[2] = clamp(x2, 32, right);
    cells[1] = clamp(y1, 32, bottom);
    cells[3] = clamp(y2, 32, bottom);
    return true;
}
