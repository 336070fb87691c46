// The command UI's frame. Each frame the game judges the armed command where the player points; the
// frame shows the command's texts, a marker entity per item of the game's preview and, for a
// building, its footprint on the map. The per-frame buffers live on the stack and the preview
// buffers only grow, so a steady frame allocates nothing.
#include "orfl/media/ui/command_frame.h"

#include <cstring>

#include "api/outside_api.h"
#include "km_sys/format.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "orfl/media/ui/media_ui_part.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/entity_render/transform.h"
#include "orfl/media/base/name_constants.h"
#include "orfl/media/ui/player_command_record.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/entity_render/transform_keys.h"
#include "orfl/media/world/map.h"
#include "api/debug_menu.h"

namespace {

// The one name under which both the debug menu item and the debug line set are registered, so the
// menu's switch turns that line set on and off.
constexpr const char* COMMAND_DEBUG_SET = "GameGFX/Game/Show command debug";
// Type hash tagged on the self value handed to the text's parameter evaluation; the static_assert
// pins at compile time the hash this name must yield.
constexpr u32 PLAYER_COMMAND_INPUT = core_name_hash("PLAYER_COMMAND_INPUT");
static_assert(PLAYER_COMMAND_INPUT == 0xC16B8A82u);
// A localized text takes at most this many parameter values.
constexpr u64 MAX_TEXT_PARAMETERS = 9;

// Component keys of the creation entries a new marker entity gets besides its transform position.
constexpr u16 BITFLAG_KEY = component_key_of("BITFLAG");
constexpr u16 COLOR_KEY = component_key_of("COLOR");
// Written twice into the bit-flag entry of every newly created marker.
constexpr u64 MARKER_BITFLAG = 0x80;

// Map-order images by their load order.
constexpr u32 IMAGE_MINE_IN_PROGRESS = 2;
constexpr u32 IMAGE_BUILD_ROOM_UNABLE = 6;
constexpr u32 IMAGE_BUILD_ROOM_ABLE = 7;
constexpr u32 IMAGE_FLUID_WAITING = 13;

// The debug switch of the command's line set; the debug menu writes it.
u8 g_show_command_debug = 0;

// The command pointer is read as a player_command_record; every access to the armed command in
// this file goes through here.
const player_command_record* command_record_of(const void* command) {
    return (const player_command_record*)command;
}
// A null name reads as the empty string, so the log line and the fallback text never get a null
// pointer.
const char* command_name(const void* command) {
    const char* name = command_record_of(command)->name;
    return name != nullptr ? name : "";
}

// Packs red into the lowest byte and alpha into the highest: rgba(0, 114, 255, 200) is 0xC8FF7200.
u32 rgba(u8 r, u8 g, u8 b, u8 a) {
    return (u32)r | (u32)g << 8 | (u32)b << 16 | (u32)a << 24;
}

// Copies into a text of the capacity, cut to fit and always terminated.
void text_copy(char* text, u64 capacity, const char* from) {
    // The length is capped at capacity - 1 to leave room for the terminator: capacity 4 and
    // "hello" copy "hel".
    const u64 n = strnlen(from, capacity - 1);
    std::memcpy(text, from, n);
    text[n] = 0;
}
void text_append(char* text, u64 capacity, const char* piece) {
    // Finds the current end within the capacity and copies into the room left: capacity 8 holding
    // "abc" leaves 5 bytes, so at most 4 characters of piece are added.
    const u64 length = strnlen(text, capacity - 1);
    text_copy(text + length, capacity - length, piece);
}

// A command whose text is missing is named in the log once, not every frame.
bool first_miss(u64 name_hash) {
    // A function-level static that lives for the whole run and grows by one entry per distinct
    // name hash; the lookup is a linear scan.
    static core_array<u64> logged{};
    for (u32 i = 0; i < logged.count; ++i)
        if (logged.data[i] == name_hash) return false;
    core_array_push(&logged, name_hash);
    return true;
}

// The command's display text, its parameters evaluated against the armed request.
void write_display_text(command_ui_state* ui, char* display) {
    media_ui_part* media = ui->media;
    localization_manager* manager = media->ui_world.localization;
    const u8* header = nullptr;
    const char* text = nullptr;
    // Localization is tried only when both the manager and the lookup function exist; either one
    // missing, or a null result, falls back to the raw command name.
    if (manager != nullptr && g_localization_api.localization_localization_manager_localize_hash != nullptr)
        text = g_localization_api.localization_localization_manager_localize_hash(
            manager, command_record_of(ui->command)->loc_hash, &header);
    if (text == nullptr) {
        const char* name = command_name(ui->command);
        if (first_miss(command_record_of(ui->command)->name_hash))
            sys_printf_logtype("PLAYFRONT", "No localization for command '%s'\n", name);
        text = name;
        // The fallback carries no parameter header, so the name is copied as it stands.
        header = nullptr;
    }
    // The header's first byte is the parameter count; with one to nine parameters they are
    // evaluated, while above nine nothing is written here and only the newline is appended.
    const u64 n = header != nullptr ? header[0] : 0;
    if (n == 0) {
        text_copy(display, COMMAND_TEXT_CAPACITY, text);
    } else if (n <= MAX_TEXT_PARAMETERS) {
        property_value values[MAX_TEXT_PARAMETERS] = {};
        u8 scratch[COMMAND_TEXT_CAPACITY];
        // The armed request is passed as a typed pointer so the header's chain can read its
        // parameter values from it.
        const property_value self{PROPERTY_TYPED_POINTER, 1, PLAYER_COMMAND_INPUT,
                                  (u64)(uintptr_t)ui->record};
        // Without a property system the values stay zeroed and are printed as such.
        if (media->property != nullptr)
            g_entity_api.property_component_system_evaluate_chain_header_args(
                media->property, header, &self, values, nullptr, 0, scratch, sizeof(scratch));
        // The text is a format only for the value printer; anything else is shown as it stands.
        if (property_value_is_parameter_format(text, n)) {
            // All nine value pointers are passed whatever n is.
            const property_value* v = values;
            const u64 length = sys_snprintf(display, COMMAND_TEXT_CAPACITY - 1, text, v, v + 1, v + 2, v + 3,
                                            v + 4, v + 5, v + 6, v + 7, v + 8);
            // The index is clamped in case the reported length exceeds the buffer, so the
            // terminator always lands inside it.
            display[length < COMMAND_TEXT_CAPACITY - 1 ? length : COMMAND_TEXT_CAPACITY - 1] = 0;
        } else {
            text_copy(display, COMMAND_TEXT_CAPACITY, text);
        }
    }
    // Every path ends the display text with a newline.
    text_append(display, COMMAND_TEXT_CAPACITY, "\n");
}

// Sizes a preview buffer to capacity and zeroes all of it, so the game never reads an earlier
// frame's entries.
template <class T> void preview_buffer(core_array<T>* buffer, u32 capacity) {
    core_array_resize(buffer, capacity);
    std::memset((void*)buffer->data, 0, (u64)capacity * sizeof(T));
}

// A system counts as present only when its context is set; callers skip the debug lines and the
// map highlight otherwise.
bool has_context(const void* system) {
    return system != nullptr && ((const entity_component_system*)system)->context != nullptr;
}

} // namespace

void command_ui_init(command_ui_state* ui, media_ui_part* media, debug_menu_context* menu) {
    ui->media = media;
    // Debug lines are registered only when the line system has a context; the menu item is
    // optional and writes the same switch.
    if (has_context(media->debug_lines)) {
        if (menu != nullptr)
            debug_menu_add_bool_item(menu, COMMAND_DEBUG_SET, nullptr, &g_show_command_debug);
        g_entity_api.debugline_component_system_init_lines(media->debug_lines, COMMAND_DEBUG_SET,
                                                           &g_show_command_debug);
        g_entity_api.debugline_component_system_add_lines(media->debug_lines, COMMAND_DEBUG_SET, nullptr, 0);
    }
    // Room for both texts back to back, zeroed so command_ui_get_texts reports two empty strings
    // before the first update.
    core_array_resize(&ui->texts, (u32)(2 * COMMAND_TEXT_CAPACITY));
    std::memset(ui->texts.data, 0, ui->texts.count);
    ui->markers.media = media;
}

void command_ui_get_texts(command_ui_state* ui, const char** first, const char** second) {
    // Before command_ui_init has sized the buffer, both texts are empty literals; after it, the
    // first text starts at offset 0 and the second at COMMAND_TEXT_CAPACITY.
    const bool sized = ui->texts.count >= 2 * COMMAND_TEXT_CAPACITY;
    *first = sized ? (const char*)ui->texts.data : "";
    *second = sized ? (const char*)ui->texts.data + COMMAND_TEXT_CAPACITY : "";
}

void command_ui_update(command_ui_state* ui, f64, i64 time) {
    media_ui_part* media = ui->media;
    // Nothing happens before a map is loaded.
    if (media == nullptr || media->map.cells == nullptr) return;
    // Watching the overworld disarms any armed command.
    if (media->watching_overworld && ui->command != nullptr)
        command_ui_set_active_command(ui, nullptr, nullptr, 0);
    if (ui->texts.count < 2 * COMMAND_TEXT_CAPACITY) return;
    char* display = (char*)ui->texts.data;
    char* second = display + COMMAND_TEXT_CAPACITY;
    // Both texts are cleared each frame, so with no command or no valid target the UI shows
    // nothing.
    display[0] = 0;
    second[0] = 0;
    if (ui->command == nullptr || !command_ui_has_valid_target(ui)) return;

    // The display text is written before the check, and the check's result is handed these same
    // buffers.
    write_display_text(ui, display);

    command_preview_record preview;
    // The preview buffers are sized and zeroed and the record's count set to zero before the game
    // fills it.
    command_ui_prepare_preview(&ui->markers, &preview);

    // Cell pairs (x, y) and one flag byte per reported cell, on the stack for this frame only.
    i32 cells[2 * COMMAND_CELL_CAPACITY];
    u8 cell_flags[COMMAND_CELL_CAPACITY];
    localization_manager* manager = media->ui_world.localization;
    command_check_result result{cells,   cell_flags,
                                0,       COMMAND_CELL_CAPACITY,
                                display, COMMAND_TEXT_CAPACITY,
                                second,  COMMAND_TEXT_CAPACITY,
                                manager};
    command_check_record check{};
    check.main = (game_main*)media->main_handle;
    check.database = media->game_database;
    check.gamestate = media->game_state;
    check.request = ui->record;
    check.result = &result;
    check.preview = &preview;
    // Converts 16.16 fixed-point time to seconds: 131072 becomes 2.0.
    check.time = (f32)((f64)time / 65536.0);
    check.alt_down = ui->alt_down;
    // Without the game's check function the command counts as invalid.
    ui->valid = g_main_api.main_is_valid_command != nullptr ? g_main_api.main_is_valid_command(&check) : 0;
    // What the game wrote is kept within the room it was given.
    if (result.cell_count > COMMAND_CELL_CAPACITY) result.cell_count = COMMAND_CELL_CAPACITY;
    if (preview.count > preview.capacity) preview.count = preview.capacity;
    // The last byte of each text is forced to a terminator, whatever the game wrote.
    display[COMMAND_TEXT_CAPACITY - 1] = 0;
    second[COMMAND_TEXT_CAPACITY - 1] = 0;

    // The markers follow the clamped preview count.
    command_ui_update_markers(&ui->markers, &preview, ui->command);

    // Only the build command gets a footprint; its order's first entry must count at least two
    // values, and those two are read as the window's anchor x1 and y1.
    if (command_record_of(ui->command)->name_hash == PLAYFRONT_HASH("build") && ui->order != nullptr &&
        ui->order[0] >= 2) {
        const property_value* values = (const property_value*)(ui->order + 1);
        u32 footprint[COMMAND_FOOTPRINT_VALUES];
        command_ui_build_footprint(cells, cell_flags, result.cell_count, (i64)values[0].payload,
                                   (i64)values[1].payload, media->tex_map_order, footprint);
        // The footprint is computed even when no map system is there to show it.
        if (has_context(media->map_system))
            map_component_system_write_highlight(media->map_system, footprint, COMMAND_FOOTPRINT_VALUES);
    }

    // A valid command appends the localized valid line to the display and replaces the second text
    // with the delayed line.
    if (ui->valid && manager != nullptr) {
        const auto localize = g_localization_api.localization_localization_manager_localize_safe;
        if (localize != nullptr) {
            text_append(display, COMMAND_TEXT_CAPACITY, localize(manager, "CMD_VALID", nullptr));
            text_copy(second, COMMAND_TEXT_CAPACITY, localize(manager, "CMD_VALID_DELAYED", nullptr));
        }
    }
}

void command_ui_build_footprint(const i32* cells, const u8* flags, u64 count, i64 x1, i64 y1,
                                const u32* images, u32* out) {
    // The whole 64 x 64 window starts at zero, so cells the game did not report stay empty.
    std::memset(out, 0, COMMAND_FOOTPRINT_VALUES * sizeof(u32));
    const i64 side = (i64)COMMAND_FOOTPRINT_SIDE;
    for (u64 i = 0; i < count; ++i) {
        // Window-relative position: a cell at (105, 40) with anchor (100, 38) gives dx 5 and dy 2,
        // landing at index 2 * 64 + 5 = 133.
        const i64 dx = (i64)cells[2 * i] - x1;
        const i64 dy = (i64)cells[2 * i + 1] - y1;
        // A cell beside the window would wrap into the next row: left out like those above and below.
        if (dx < 0 || dx >= side || dy < 0 || dy >= side) continue;
        const u8 f = flags[i];
        // Zero flags pick the unable image; bit 0x4 wins over 0x8, and any other non-zero byte
        // picks the able image. Flag byte 0xC therefore gives the mine-in-progress image.
        u32 image = images[IMAGE_BUILD_ROOM_UNABLE];
        if (f & 0x4) {
            image = images[IMAGE_MINE_IN_PROGRESS];
        } else if (f & 0x8) {
            image = images[IMAGE_FLUID_WAITING];
        } else if (f != 0) {
            image = images[IMAGE_BUILD_ROOM_ABLE];
        }
        // A later cell at the same index overwrites an earlier one.
        out[dy * side + dx] = image;
    }
}

void command_ui_prepare_preview(command_ui_markers* markers, command_preview_record* out) {
    // Capacity is twice the live marker count but never under the minimum: 3000 markers give 6000,
    // while 100 give 4096.
    u64 capacity = 2 * (u64)markers->entities.count;
    if (capacity < COMMAND_PREVIEW_MIN_CAPACITY) capacity = COMMAND_PREVIEW_MIN_CAPACITY;
    const u32 c = (u32)capacity;
    preview_buffer(&markers->preview_ids, c);
    preview_buffer(&markers->positions, c);
    preview_buffer(&markers->preview_floats, c);
    preview_buffer(&markers->entity_file_hashes, c);
    preview_buffer(&markers->flags, c);
    // The record points straight into the marker buffers, so whatever the game writes is what
    // command_ui_update_markers reads; positions hold three i32 per item.
    out->ids = markers->preview_ids.data;
    out->positions = (i32*)markers->positions.data;
    out->floats = (f32*)markers->preview_floats.data;
    out->entity_file_hashes = markers->entity_file_hashes.data;
    out->flags = markers->flags.data;
    out->count = 0;
    out->capacity = capacity;
}

bool command_ui_update_markers(command_ui_markers* markers, const command_preview_record* preview,
                               const void* command) {
    media_ui_part* media = markers->media;
    entity_manager* manager = media->gfx_manager;
    const u64 n = preview->count;
    core_array<u16>& entities = markers->entities;
    // Surplus markers from a longer earlier preview are destroyed; an empty preview destroys them
    // all.
    if (entities.count > n) {
        g_entity_api.entity_entity_manager_destroy_entities(manager, entities.data + n, entities.count - n);
        entities.count = (u32)n;
    }
    if (n > 0) {
        // The transform system is looked up on each call; without it, marker positions are neither
        // read nor written.
        static const hashed_name transform_name = PLAYFRONT_HASHED_NAME("TRANSFORM_SYSTEM");
        entity_component_system transform{};
        const bool has_transform =
            g_entity_api.entity_entity_manager_get_system(manager, &transform_name, &transform);
        transform_component_system* positions_system = (transform_component_system*)&transform;
        const vector3* current =
            has_transform ? transform_component_system_get_positions(positions_system) : nullptr;
        u32 stride = 0;
        // Colours are addressed by entity id times stride.
        u32* colours =
            g_entity_api.color_component_system_access_color_buffer(media->colors, nullptr, &stride);
        const bool smoothing = command_record_of(command)->marker_smoothing != 0;
        const u64 default_marker = command_record_of(command)->default_marker;
        for (u64 i = 0; i < n; ++i) {
            const i32* p = preview->positions + 3 * i;
            // Positions arrive in 16.16 fixed point: 98304 becomes 1.5.
            vector3 at{(f32)p[0] / 65536.0f, (f32)p[1] / 65536.0f, (f32)p[2] / 65536.0f};
            // Flagged items are drawn blue and more opaque, the rest orange at lower alpha.
            const u32 colour = preview->flags[i] != 0 ? rgba(0, 114, 255, 200) : rgba(250, 100, 10, 100);
            const u64 hash = preview->entity_file_hashes[i];
            // A slot is reused only when it exists and was made for the same entity file last
            // frame; otherwise a new entity is created for it.
            if (i < entities.count && i < markers->marker_hashes.count &&
                markers->marker_hashes.data[i] == hash) {
                const u16 e = entities.data[i];
                // Smoothing moves the marker halfway from where it is to the target each frame: x
                // 2 heading for 4 becomes 3.
                if (smoothing && current != nullptr) {
                    at = vector3{(current[e].x + at.x) * 0.5f, (current[e].y + at.y) * 0.5f,
                                 (current[e].z + at.z) * 0.5f};
                }
                if (has_transform) transform_component_system_set_positions(positions_system, &e, 1, &at);
                if (colours != nullptr) {
                    colours[(u64)e * stride] = colour;
                    // With a stride above one, the second colour slot gets the same value.
                    if (stride > 1) colours[(u64)e * stride + 1] = colour;
                }
                continue;
            }
            const u64 bits[2] = {MARKER_BITFLAG, MARKER_BITFLAG};
            u8 colour_bytes[5] = {};
            std::memcpy(colour_bytes, &colour, 4);
            const component_entry entries[3] = {
                {TRANSFORM_POSITION_KEY, sizeof(at), 0, &at},
                {BITFLAG_KEY, sizeof(bits), 0, (void*)bits},
                {COLOR_KEY, sizeof(colour_bytes), 0, colour_bytes},
            };
            entity_create_record record{};
            record.entries = entries;
            record.entry_count = 3;
            // A preview item whose hash is zero uses the command's default marker.
            record.template_hash = hash != 0 ? hash : default_marker;
            const u16 id = g_entity_api.entity_entity_manager_create_entity(manager, &record, 1, 0);
            // A replaced slot destroys its old entity first; slots past the end are appended,
            // which keeps slot i paired with preview item i.
            if (i < entities.count) {
                const u16 old = entities.data[i];
                if (old != 0) g_entity_api.entity_entity_manager_destroy_entities(manager, &old, 1);
                entities.data[i] = id;
            } else {
                core_array_push(&entities, id);
            }
        }
    }
    // Every live marker is flagged for a colour update, including those recoloured in place.
    g_entity_api.color_component_system_mark_update_entities(media->colors, entities.data, entities.count);
    // This frame's hashes are kept for the next frame's reuse test above.
    array_u64_assign_range(&markers->marker_hashes, &markers->entity_file_hashes);
    return true;
}

bool array_u64_assign_range(core_array<u64>* destination, const core_array<u64>* source) {
    // Assigning an array to itself does nothing.
    if (destination == source) return true;
    const u32 n = source->count;
    const u64* from = source->data;
    // A source inside the destination moves with it when the destination grows.
    const bool inside = destination->data != nullptr && from >= destination->data &&
                        from < destination->data + destination->capacity;
    const u64 offset = inside ? (u64)(from - destination->data) : 0;
    core_array_reserve(destination, n);
    if (inside) from = destination->data + offset;
    // memmove, because source and destination can overlap.
    if (n != 0) std::memmove(destination->data, from, (u64)n * sizeof(u64));
    destination->count = n;
    return true;
}
