// Player command requests: arming a command, the request record it builds, posting a copy to the
// game library, the requests waiting for the game's answer and the sound an answer plays.
#include <cstring>
#include <initializer_list>

#include "api/outside_api.h"
#include "core/bus.h"
#include "core/reactor.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "media/audio.h"
#include "orfl/media/ui/media_ui_part.h"
#include "orfl/media/base/gamegfx_support.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/ui/command_ui.h"
#include "orfl/media/ui/command_ui_internal.h"

// Logs on the PLAYFRONT channel and appends a newline; __VA_OPT__ drops the comma when only a
// format string is given.
#define COMMAND_LOG(format, ...) KM_LOG("PLAYFRONT", "PLAYFRONT", format "\n" __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Every request block is this header followed directly by its payload, so the payload always
// starts at record + HEADER.
constexpr u64 HEADER = sizeof(game_request_record);

// Allocates header and payload as one zeroed block. Callers set payload_size, command, payload and
// request_id themselves; every field they leave alone, target included, stays 0.
game_request_record* new_record(u64 payload_size) {
    u8* block = (u8*)core_alloc(HEADER + payload_size);
    std::memset(block, 0, HEADER + payload_size);
    return (game_request_record*)block;
}

u8* payload_of(game_request_record* record) {
    return (u8*)record + HEADER;
}

// Whether a value may travel in an order: one value or none (a list would point into memory the
// presentation keeps), and a text only when it can be copied along.
bool order_value_fits(const property_value& v) {
    return v.count <= 1;
}

// Bytes that a single non-null text needs behind the values, terminator included; 0 for every
// other value, so only such texts are copied. Example: "abc" gives 4.
u64 text_bytes(const property_value& v) {
    if (v.type != PROPERTY_TEXT || v.count != 1 || v.payload == 0) return 0;
    return std::strlen((const char*)(uintptr_t)v.payload) + 1;
}

// An order record with the values; texts are copied behind the values and their values point at
// the copies. Null when a value cannot travel.
game_request_record* order_record(const property_value* values, u64 n) {
    // Two passes: the first rejects values and sizes the texts, the second copies. The layout is
    // an 8-byte count, then n values, then the texts. Example: two values, one of them the text
    // "ab", give 8 + 2 * sizeof(property_value) + 3 bytes.
    u64 texts = 0;
    for (u64 i = 0; i < n; ++i) {
        // One value that cannot travel rejects the whole order, and the caller then arms nothing.
        if (!order_value_fits(values[i])) return nullptr;
        texts += text_bytes(values[i]);
    }
    const u64 size = 8 + n * sizeof(property_value) + texts;
    game_request_record* record = new_record(size);
    u8* payload = payload_of(record);
    std::memcpy(payload, &n, 8);
    property_value* out = (property_value*)(payload + 8);
    char* text = (char*)(out + n);
    for (u64 i = 0; i < n; ++i) {
        // Works on a copy, so the caller's values keep pointing at their own texts.
        property_value v = values[i];
        const u64 bytes = text_bytes(v);
        if (bytes != 0) {
            std::memcpy(text, (const char*)(uintptr_t)v.payload, bytes);
            // The stored value points at the text inside this block; command_ui_issue_command
            // re-points it when it duplicates the block.
            v.payload = (u64)(uintptr_t)text;
            text += bytes;
        }
        std::memcpy(&out[i], &v, sizeof(v));
    }
    // payload_size counts the payload only, never the header.
    record->payload_size = size;
    return record;
}

// A build corner: an i64 value, else unset.
property_value corner_of(const property_value* args, u64 argc, u64 i) {
    // An index past argc, or a value of another type or count, gives COMMAND_NO_CELL. A build
    // armed with fewer than four corners therefore starts with the missing ones unset.
    if (i < argc && args[i].type == PROPERTY_I64 && args[i].count == 1) return args[i];
    return command_i64_value(COMMAND_NO_CELL);
}

const void* recipe_of(const property_value* args, u64 argc) {
    // The recipe is the fifth argument (index 4), a typed pointer tagged PROPERTY_TYPE_RECIPE.
    // With a count above 1 the payload points at an array of pointers and the first one is taken.
    if (argc < 5) return nullptr;
    const property_value& v = args[4];
    if (v.type != PROPERTY_TYPED_POINTER || v.type_hash != PROPERTY_TYPE_RECIPE || v.count == 0)
        return nullptr;
    const void* p = (const void*)(uintptr_t)v.payload;
    if (v.count > 1 && p != nullptr) p = *(const void* const*)p;
    return p;
}

u64 recipe_key(const void* recipe) {
    u64 key;
    // Reads 8 bytes at byte offset 56 of the recipe record; building_of compares the same offset
    // of each building row with this key.
    std::memcpy(&key, (const u8*)recipe + 56, 8);
    return key;
}

// Scans the database's building rows one by one, each GAME_BUILDING_RECORD_SIZE bytes long, and
// returns the first whose key matches. Null without media, database or rows.
const void* building_of(const media_ui_part* media, u64 key) {
    const game_database* db = media != nullptr ? (const game_database*)media->game_database : nullptr;
    if (db == nullptr || db->buildings == nullptr) return nullptr;
    const u8* rows = (const u8*)db->buildings;
    for (u32 i = 0; i < db->building_count; ++i) {
        const u8* b = rows + (u64)i * GAME_BUILDING_RECORD_SIZE;
        u64 k;
        std::memcpy(&k, b + 56, 8);
        if (k == key) return b;
    }
    return nullptr;
}

// The characters' contexts behind `first` values already in `values`.
u64 append_characters(command_ui_state* ui, property_value* values, u64 first, u64 capacity) {
    // Asks for at most the room left, capped at the id buffer's size, and writes each character's
    // context after the values already present. Example: first 2, capacity 258 gives room 256 and
    // a result of at most 258.
    u16 ids[COMMAND_CHOICE_CAPACITY];
    const u64 room = capacity - first;
    const u64 n = command_ui_query_selected_characters(
        ui, ids, room < COMMAND_CHOICE_CAPACITY ? room : COMMAND_CHOICE_CAPACITY);
    for (u64 i = 0; i < n; ++i)
        values[first + i] = command_context_of(ui->media, ids[i]);
    return first + n;
}

// The debug-line system counts only once it has a context.
bool debug_lines_exist(const media_ui_part* media) {
    const entity_component_system* lines = (const entity_component_system*)media->debug_lines;
    return lines != nullptr && lines->context != nullptr;
}

// Frees the armed record and clears every view into it, because they all point inside the freed
// block. It also destroys the markers and resets the debug lines. command and valid are left to
// the caller.
void release_armed(command_ui_state* ui) {
    sys_free(ui->record);
    ui->record = nullptr;
    ui->cell = nullptr;
    ui->entity = nullptr;
    ui->cells = nullptr;
    ui->order = nullptr;
    ui->recipe = nullptr;
    ui->building = nullptr;
    ui->first_corner_fixed = 0;
    command_ui_destroy_markers(&ui->markers);
    if (ui->media != nullptr && debug_lines_exist(ui->media))
        g_entity_api.debugline_component_system_reset_lines(ui->media->debug_lines, COMMAND_DEBUG_LINES);
}

// The record of an order (kind 6); null for an order name the command UI does not build.
game_request_record* build_order(command_ui_state* ui, const game_command_record* command,
                                 const property_value* args, u64 argc) {
    // Only the names tested below build a record; any other name with no arguments yields null.
    const u64 name = command->name_hash;
    if (name == command_hash("order_move_to") || name == command_hash("order_teleport_to") ||
        name == command_hash("order_attack")) {
        // Arguments given at arming take precedence over values built from the cursor and the
        // selection.
        if (argc > 0) return order_record(args, argc);
        property_value values[2 + COMMAND_ARM_CHARACTERS];
        u64 n;
        // An attack starts with an empty target. A move takes the cursor's cell as two i64 values;
        // a teleport takes the cursor's 16.16 position.
        if (name == command_hash("order_attack")) {
            values[0] = command_empty_target();
            n = 1;
        } else {
            i32 cell[2];
            gamefp position[2];
            command_ui_get_cursor_target(ui, cell, position);
            const bool move = name == command_hash("order_move_to");
            values[0] = move ? command_i64_value(cell[0]) : command_fixed_value(position[0]);
            values[1] = move ? command_i64_value(cell[1]) : command_fixed_value(position[1]);
            n = 2;
        }
        // The capacity n + COMMAND_ARM_CHARACTERS never exceeds the array, since n is at most 2
        // here.
        n = append_characters(ui, values, n, n + COMMAND_ARM_CHARACTERS);
        return order_record(values, n);
    }
    if (name == command_hash("build")) {
        const void* recipe = recipe_of(args, argc);
        if (recipe == nullptr) {
            COMMAND_LOG("command '%s' armed without a recipe: nothing to build", command->name);
            return nullptr;
        }
        property_value values[5];
        // The four corners come from the arguments, and the recipe's key goes in as a u64 fifth
        // value.
        for (u64 i = 0; i < 4; ++i)
            values[i] = corner_of(args, argc, i);
        values[4] = property_value{};
        values[4].type = PROPERTY_U64;
        values[4].count = 1;
        values[4].payload = recipe_key(recipe);
        // Kept so that cursor aiming can shift by the building's offset and a repeated build can
        // re-arm with the same recipe.
        ui->recipe = recipe;
        ui->building = building_of(ui->media, recipe_key(recipe));
        return order_record(values, 5);
    }
    if (name == command_hash("order_teardown")) {
        // A teardown order carries a single all-zero value.
        const property_value room{};
        return order_record(&room, 1);
    }
    // Any other order carries exactly the values it was armed with (the order choice's).
    if (argc > 0) return order_record(args, argc);
    return nullptr;
}

} // namespace

u64 command_hash(const char* text) {
    // Hashes the text's bytes without the terminator; the result is compared with the name_hash of
    // command records.
    return km_hash(text, std::strlen(text));
}

property_value command_i64_value(i64 x) {
    property_value v{};
    v.type = PROPERTY_I64;
    v.count = 1;
    // Copying the bytes keeps the bit pattern of negative values in the u64 payload.
    std::memcpy(&v.payload, &x, 8);
    return v;
}

property_value command_fixed_value(gamefp x) {
    property_value v{};
    v.type = PROPERTY_FIXED32;
    v.count = 1;
    // A negative 16.16 number keeps its 32-bit pattern; for example -1.0 (-65536) becomes
    // 0xFFFF0000.
    v.payload = (u32)x; // the upper four bytes stay 0
    return v;
}

property_value command_empty_target() {
    property_value v{};
    v.type = PROPERTY_ENTITY;
    v.count = 1;
    v.type_hash = ENTITY_WORLD_GAME;
    return v;
}

property_value command_context_of(media_ui_part* media, u16 entity) {
    if (media->property == nullptr) return property_value{};
    return g_entity_api.property_component_system_get_context(media->property, entity, 1);
}

i32 command_truncate(f64 value) {
    // NaN is the only value unequal to itself, so it gives 0. Values at or past the i32 limits
    // clamp to them, and the rest truncate toward zero, so -2.7 gives -2.
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return 0x7FFFFFFF;
    if (value <= -2147483648.0) return (i32)0x80000000u;
    return (i32)value;
}

property_value* command_ui_order_values(const command_ui_state* ui, u64* count) {
    if (ui->order == nullptr) {
        *count = 0;
        return nullptr;
    }
    // The order view starts with the 8-byte value count, and the values follow it directly.
    std::memcpy(count, ui->order, 8);
    return (property_value*)(ui->order + 1);
}

void command_ui_set_active_command(command_ui_state* ui, const void* command_record,
                                   const property_value* args, u64 argc) {
    const game_command_record* command = (const game_command_record*)command_record;
    // Arming the command that is already armed disarms it: command becomes null, so the call
    // returns right after releasing.
    if (command == ui->command) command = nullptr;
    // Any earlier record is freed first, so the UI owns at most one armed record.
    if (ui->record != nullptr) release_armed(ui);
    ui->command = command;
    ui->valid = 0;
    ui->first_corner_fixed = 0;
    if (command == nullptr) return;
    // Null args count as no arguments, whatever argc says.
    if (args == nullptr) argc = 0;

    game_request_record* record = nullptr;
    switch (command->target_kind) {
    case COMMAND_TARGET_CELL:
        // Two i32 set to COMMAND_NO_CELL, so command_ui_has_valid_target reports no target until
        // aiming fills one in.
        record = new_record(8);
        record->payload_size = 8;
        ui->cell = (i32*)payload_of(record);
        ui->cell[0] = ui->cell[1] = COMMAND_NO_CELL;
        break;
    case COMMAND_TARGET_AREA:
        // Four i32, x1, y1, x2, y2, all starting unset.
        record = new_record(16);
        record->payload_size = 16;
        ui->cells = (i32*)payload_of(record);
        for (u32 i = 0; i < 4; ++i)
            ui->cells[i] = COMMAND_NO_CELL;
        break;
    case COMMAND_TARGET_ENTITY:
        // The entity id starts at 0 because the block is zeroed, and 0 counts as no target.
        record = new_record(2);
        record->payload_size = 2;
        ui->entity = (u16*)payload_of(record);
        break;
    case COMMAND_TARGET_ORDER:
        record = build_order(ui, command, args, argc);
        if (record != nullptr) ui->order = (u64*)payload_of(record);
        break;
    default:
        break;
    }
    // Kinds without a record of their own, an order the command UI does not build and values that
    // cannot travel leave the command armed with nothing to issue.
    if (record == nullptr) {
        // build_order may have set these before order_record refused the values.
        ui->recipe = nullptr;
        ui->building = nullptr;
        return;
    }
    record->command = command->name_hash;
    // The payload pointer is valid only for this block; a copy must re-point it.
    record->payload = (u64)(uintptr_t)payload_of(record);
    // The request id is taken from the media at arming time, 0 without media.
    record->request_id = ui->media != nullptr ? ui->media->game_request_id : 0;
    ui->record = record;
}

void media_post_game_request(game_request_record* record, u64 gamestate_word) {
    // The target is written first, so the record is complete whether it is posted or freed.
    record->target = gamestate_word;
    // Without a running core no one can take the record over.
    if (g_core == nullptr) {
        sys_free(record);
        return;
    }
    bus_message message;
    std::memset(&message, 0, sizeof(message));
    message.message_id = PLAYFRONT_MSG_GAME_REQUEST;
    const u64 address = (u64)(uintptr_t)record;
    // The message carries only the record's address, in its first 8 payload bytes; the receiver
    // reads the record through it.
    std::memcpy(message.payload, &address, 8);
    gamegfx_post(&message);
}

void command_ui_issue_command(command_ui_state* ui) {
    game_request_record* armed = ui->record;
    if (armed == nullptr) return;
    // Copies header and payload as one block. The armed record stays with the UI until the disarm
    // below frees it.
    const u64 size = HEADER + armed->payload_size;
    game_request_record* copy = (game_request_record*)core_alloc(size);
    std::memcpy(copy, armed, size);
    if (armed->payload_size != 0) {
        // The copied payload pointer would still point into the armed block.
        copy->payload = (u64)(uintptr_t)payload_of(copy);
        // Texts of an order travel inside the block: point them into the copy.
        if (ui->order != nullptr) {
            u64 n;
            std::memcpy(&n, payload_of(copy), 8);
            property_value* values = (property_value*)(payload_of(copy) + 8);
            // Text values pointing inside the armed block move by the same offset; a text at armed
            // + 120 ends up at copy + 120. Values pointing elsewhere are left as they are.
            const u64 from = (u64)(uintptr_t)armed, to = (u64)(uintptr_t)copy;
            for (u64 i = 0; i < n; ++i) {
                if (values[i].type != PROPERTY_TEXT || values[i].payload < from ||
                    values[i].payload >= from + size)
                    continue;
                values[i].payload = values[i].payload - from + to;
            }
        }
    }
    media_ui_part* media = ui->media;
    media_post_game_request(copy, media != nullptr ? (u64)(uintptr_t)media->game_request_target : 0);
    // The pending entry keeps the copy's address only to match the game's answer later; the copy
    // now belongs to the receiver.
    core_array_push(&ui->pending, pending_command{ui->command, copy});

    if (media != nullptr && media->events != nullptr) {
        const property_value none{};
        g_entity_api.event_component_system_trigger_event_hash(
            media->events, command_hash("ORFL_EVENT_COMMAND_DONE"), &none, 1);
    }
    // Saved before disarming, because the call below clears both.
    const game_command_record* command = ui->command;
    const void* recipe = ui->recipe;
    command_ui_set_active_command(ui, nullptr, nullptr, 0);
    if (!ui->repeat || command == nullptr) return;
    // A repeated build re-arms with unset corners and the same recipe as a single typed pointer,
    // which recipe_of reads directly.
    if (command->target_kind == COMMAND_TARGET_ORDER && command->name_hash == command_hash("build")) {
        property_value values[5];
        for (u32 i = 0; i < 4; ++i)
            values[i] = command_i64_value(COMMAND_NO_CELL);
        values[4] = property_value{};
        values[4].type = PROPERTY_TYPED_POINTER;
        values[4].count = 1;
        values[4].type_hash = PROPERTY_TYPE_RECIPE;
        values[4].payload = (u64)(uintptr_t)recipe;
        command_ui_set_active_command(ui, command, values, 5);
    } else {
        // ui->command is null after the disarm, so this call arms instead of toggling. An order
        // without arguments rebuilds its values from the cursor and the selection.
        command_ui_set_active_command(ui, command, nullptr, 0);
    }
}

void command_ui_on_command_result(command_ui_state* ui, game_request_record* record, u8 accepted) {
    core_array<pending_command>& pending = ui->pending;
    u32 i = 0;
    // Searches by address. An answer whose record is no longer pending is ignored and plays no
    // sound.
    while (i < pending.count && pending.data[i].record != record)
        ++i;
    if (i == pending.count) return;
    void* sender = nullptr;
    // The sender stays null without media or without the main API's core getter.
    if (ui->media != nullptr && g_main_api.main_main_get_core != nullptr)
        sender = g_main_api.main_main_get_core((game_main*)ui->media->main_handle);
    media_post_audio_event(
        sender, accepted ? "event:/ui/Main_Menu/UI_Select" : "event:/ui/Main_Menu/UI_Reject", 0, 0.0f);
    // Removes the entry by moving the last one into its place, so pending entries keep no order.
    pending.data[i] = pending.data[pending.count - 1];
    pending.count--;
}

void command_ui_clear_pending(command_ui_state* ui) {
    // Only the count is reset; the array keeps its storage.
    ui->pending.count = 0;
}

bool command_ui_has_valid_target(command_ui_state* ui) {
    if (ui->record == nullptr || ui->command == nullptr) return false;
    // A cell target counts once either coordinate is set.
    if (ui->cell != nullptr) return ui->cell[0] != COMMAND_NO_CELL || ui->cell[1] != COMMAND_NO_CELL;
    if (ui->entity != nullptr) return *ui->entity != 0;
    // An area needs both corners, each with at least one coordinate set.
    if (ui->cells != nullptr)
        return (ui->cells[0] != COMMAND_NO_CELL || ui->cells[1] != COMMAND_NO_CELL) &&
               (ui->cells[2] != COMMAND_NO_CELL || ui->cells[3] != COMMAND_NO_CELL);
    u64 n;
    const property_value* values = command_ui_order_values(ui, &n);
    if (values == nullptr) return false;
    // A build needs its first two corner values set; their i64 bits are read from the payloads.
    if (ui->command->name_hash == command_hash("build")) {
        if (n < 2) return false;
        i64 x, y;
        std::memcpy(&x, &values[0].payload, 8);
        std::memcpy(&y, &values[1].payload, 8);
        return x != COMMAND_NO_CELL && y != COMMAND_NO_CELL;
    }
    // For any other order, a PROPERTY_ANY value means the target is still incomplete.
    for (u64 i = 0; i < n; ++i)
        if (values[i].type == PROPERTY_ANY) return false;
    return true;
}

u64 command_ui_query_selected_characters(command_ui_state* ui, u16* ids, u64 capacity) {
    if (ui->media == nullptr || ui->media->tags == nullptr || capacity == 0) return 0;
    const u64 tags[2] = {command_hash("PLAYER_CHARACTER"), command_hash("CURRENTLY_SELECTED")};
    // The capacity is clamped to u32 for the query, and the result is capped at that room.
    const u32 room = capacity > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)capacity;
    const u32 n = g_entity_api.tag_component_system_query_tagged_entities_hash_multi(ui->media->tags, tags, 2,
                                                                                     ids, room);
    return n < room ? n : room;
}

void command_ui_get_cursor_target(command_ui_state* ui, i32 cell[2], gamefp position[2]) {
    const media_ui_part* media = ui->media;
    if (media == nullptr) {
        cell[0] = cell[1] = 0;
        position[0] = position[1] = 0;
        return;
    }
    // Points the ray does not reach stay 0.
    f32 near[3] = {}, ground[3] = {}, floor[3] = {};
    const i32 pointer[2] = {media->input.pointer_x, media->input.pointer_y};
    camera_screen_ray_hit_plane(&media->camera, pointer, near, ground, floor);
    // Subtracts the building record's offset (three 16.16 numbers at byte 128) from the near and
    // ground points; the floor point is not moved.
    if (ui->building != nullptr) {
        gamefp offset[3];
        std::memcpy(offset, (const u8*)ui->building + 128, 12);
        const f32 dx = (f32)(offset[0] / 65536), dy = (f32)(offset[1] / 65536);
        const f32 dz = (f32)offset[2] / 65536.0f;
        for (f32* p : {near, ground}) {
            p[0] -= dx;
            p[1] -= dy;
            p[2] -= dz;
        }
    }
    const map_record& map = media->map;
    // The near point is used only when its cell lies inside the map and its cell word has
    // COMMAND_CELL_NEAR; otherwise the ground point is used.
    const i32 ax = command_truncate(near[0]), ay = command_truncate(near[1]);
    i32 x, y;
    f32 px, py;
    bool y_replaced = false;
    if (map.cells != nullptr && ax >= 0 && ay >= 0 && (u32)ax < map.width && (u32)ay < map.height &&
        (command_map_cell(&map, ax, ay) & COMMAND_CELL_NEAR) != 0) {
        x = ax;
        y = ay;
        px = near[0];
        py = near[1];
    } else {
        x = command_truncate(ground[0]);
        y = command_truncate(ground[1]);
        px = ground[0];
        py = ground[1];
        // A ground y below 0 becomes 0 and is flagged, so the upper clamp skips it.
        if (y < 0) {
            y = 0;
            y_replaced = true;
        }
    }
    // Clamps into the map; with width 64, x 70 becomes 63 and x -3 becomes 0.
    if (map.height > 0 && !y_replaced && y > (i32)(map.height - 1)) y = (i32)(map.height - 1);
    if (x < 0) x = 0;
    if (map.width > 0 && x > (i32)(map.width - 1)) x = (i32)(map.width - 1);
    cell[0] = x;
    cell[1] = y;
    // Converts to 16.16; px 2.5 gives 163840.
    position[0] = command_truncate((f64)px * 65536.0);
    position[1] = command_truncate((f64)py * 65536.0);
}

u32 command_map_cell(const map_record* map, i32 x, i32 y) {
    // Cells are stored in 16x16 blocks of 256 words, with blocks row-major and blocks_per_row per
    // row. Example: x 17, y 35 is block (1, 2) at row 3, column 1, index (2 * blocks_per_row + 1)
    // * 256 + 49.
    const u64 index =
        ((u64)((u32)y >> 4) * map->blocks_per_row + ((u32)x >> 4)) * 256 + ((u32)y & 15) * 16 + ((u32)x & 15);
    return map->cells[index];
}

void command_ui_destroy_markers(command_ui_markers* markers) {
    // Entities are destroyed only when a manager exists; both lists are emptied either way and
    // keep their storage.
    if (markers->entities.count != 0 && markers->media != nullptr && markers->media->gfx_manager != nullptr)
        g_entity_api.entity_entity_manager_destroy_entities(markers->media->gfx_manager,
                                                            markers->entities.data, markers->entities.count);
    markers->entities.count = 0;
    markers->marker_hashes.count = 0;
}

const void* command_ui_active_command(const command_ui_state* ui) {
    return ui->command;
}

void command_ui_release(command_ui_state* ui) {
    // Frees the armed record and every array. The marker entities themselves are not destroyed
    // here.
    sys_free(ui->record);
    ui->record = nullptr;
    ui->command = nullptr;
    ui->cell = ui->cells = nullptr;
    ui->entity = nullptr;
    ui->order = nullptr;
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
