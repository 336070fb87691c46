// The debug menu: the kit is configured here, draws through UI entities made by the callbacks
// below, and its chosen values are kept in a settings file in the home folder. Nothing in the
// presentation drives the kit's update and draw yet, so the frame hooks do nothing.
#include "orfl/media/dev_tools/debuginator_ui.h"

#include <cmath>
#include <csignal>
#include <cstring>
#include <string>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "km_sys/assertion.h"
#include "km_sys/filesystem.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/replace/file_replace.h"
#include "media/camera.h"
#include "media/media_runtime.h"
#include "orfl/media/ui/media_ui_part.h"
#include "orfl/media/base/gamegfx_support.h"
#include "orfl/media/base/option_defaults.h"
#include "orfl/media/dev_tools/ui_entity_parts.h"
#include "orfl/media/entity_render/transform_keys.h"

namespace {

// Payload of the UI_FONT_RAW_TEXT component: the font hash followed by two zeroed words. The
// static_assert holds it at 24 bytes, which is the length draw_text passes for the component.
struct raw_text {
    u64 font_hash;
    u64 reserved0;
    u64 reserved1;
};
static_assert(sizeof(raw_text) == 24);

// Menu paths of the crash-test items. An item's index here becomes its user data, and
// debuginator_ui_crash_action switches on that index, so reordering this list changes which test
// an item runs.
const char* const CRASH_PATHS[] = {
    "GameGFX/CRASH/SERIOUSLY IT'LL CRASH/OR ASSERT/Assert",
    "GameGFX/CRASH/SERIOUSLY IT'LL CRASH/OR ASSERT/Divide by zero",
    "GameGFX/CRASH/SERIOUSLY IT'LL CRASH/OR ASSERT/Null pointer dereference",
    "GameGFX/CRASH/SERIOUSLY IT'LL CRASH/OR ASSERT/Memory write",
    "GameGFX/CRASH/SERIOUSLY IT'LL CRASH/OR ASSERT/Memory write random",
    "GameGFX/CRASH/SERIOUSLY IT'LL CRASH/OR ASSERT/Trash the stack",
    "GameGFX/CRASH/SERIOUSLY IT'LL CRASH/OR ASSERT/Null function call",
    "GameGFX/CRASH/SERIOUSLY IT'LL CRASH/OR ASSERT/abort",
};
// Eight paths, so creation adds eight crash items with user data 0 to 7.
constexpr u64 CRASH_COUNT = sizeof(CRASH_PATHS) / sizeof(CRASH_PATHS[0]);

f32 screen_height(const debug_menu_state* menu) {
    return debug_menu_screen_height(menu->context);
}

// Builds one entity in the UI world from the given component entries. It returns 0 and creates
// nothing when the world has no manager or the entity API lacks its create function.
u16 create_ui_entity(media_ui_part* state, const component_entry* entries, u16 count) {
    const entity_create_record record{entries, count, {}, nullptr, 0, 0, {}};
    if (state->ui_world.manager == nullptr || g_entity_api.entity_entity_manager_create_entity == nullptr)
        return 0;
    return g_entity_api.entity_entity_manager_create_entity(state->ui_world.manager, &record, 1, 0);
}

// Looks a system up by its hashed name. `out` is zeroed before the lookup, so on a false return
// the caller holds a zeroed system. The lookup is skipped entirely when the manager or the API
// function is missing.
bool find_system(media_ui_part* state, const char* name, entity_component_system* out) {
    hashed_name system_name;
    hashed_name_init(&system_name, name);
    std::memset((void*)out, 0, sizeof(*out));
    return state->ui_world.manager != nullptr && g_entity_api.entity_entity_manager_get_system != nullptr &&
           g_entity_api.entity_entity_manager_get_system(state->ui_world.manager, &system_name, out);
}

// Appends `text` to `out` as the inside of a JSON string.
void append_json_escaped(std::string* out, const char* text) {
    static const char HEX[] = "0123456789abcdef";
    // Bytes are read as unsigned, so values of 0x80 and above, such as UTF-8 sequences, are copied
    // unchanged instead of falling into the control-character branch.
    for (const u8* p = (const u8*)text; *p != 0; ++p) {
        switch (*p) {
        case '"':
            *out += "\\\"";
            break;
        case '\\':
            *out += "\\\\";
            break;
        case '\n':
            *out += "\\n";
            break;
        case '\r':
            *out += "\\r";
            break;
        case '\t':
            *out += "\\t";
            break;
        case '\b':
            *out += "\\b";
            break;
        case '\f':
            *out += "\\f";
            break;
        default:
            if (*p < 0x20) {
                *out += "\\u00";
                *out += HEX[*p >> 4];
                *out += HEX[*p & 15];
            } else {
                *out += (char)*p;
            }
        }
    }
}

// Fixed wrapper written around the collected lines. The static_assert keeps the lengths 20 and 8
// in step with the byte counts the save writes.
constexpr char SETTINGS_OPENING[] = "{\n    \"settings\": {\n";
constexpr char SETTINGS_CLOSING[] = "    }\n}\n";
static_assert(sizeof(SETTINGS_OPENING) - 1 == 20 && sizeof(SETTINGS_CLOSING) - 1 == 8);
// Past this the settings are not collected: no real menu comes near it.
constexpr u32 SETTINGS_BUFFER_LIMIT = 1u << 30;

} // namespace

// ---- lifecycle and frame hooks ----

void debuginator_ui_create(debug_menu_state* menu) {
    // These fields are cleared first, so destroy finds null pointers and an empty array even if
    // creation stops part way.
    menu->context = nullptr;
    menu->presentation = nullptr;
    menu->frame_entities = {};
    menu->arena = nullptr;

    debug_menu_config config;
    debug_menu_default_config(&config);
    config.create_default_items = 1;
    // The kit allocates only inside this arena. Keeping it in menu->arena lets destroy free it
    // after the context.
    menu->arena = core_alloc(DEBUGINATOR_ARENA_SIZE);
    config.memory_arena = menu->arena;
    config.memory_arena_capacity = DEBUGINATOR_ARENA_SIZE;
    // app_user_data is the menu itself. Each callback below casts its user_data back to
    // debug_menu_state to reach the presentation and frame_entities.
    config.app_user_data = menu;
    config.draw_text = debuginator_ui_draw_text;
    config.draw_rect = debuginator_ui_draw_rect;
    config.word_wrap = debuginator_ui_word_wrap;
    config.text_size = debuginator_ui_text_size;
    config.log = debuginator_ui_log;
    // The menu is sized 500 by 600 within an 800 by 600 screen resolution.
    config.size = {500.0f, 600.0f};
    config.screen_resolution = {800.0f, 600.0f};
    config.notifications_enabled = 0;
    config.notification_position = {0.0f, 50.0f};

    // The context lives in its own block of DEBUG_MENU_CONTEXT_SIZE bytes, separate from the
    // arena; destroy frees the two blocks separately.
    void* memory = core_alloc(DEBUG_MENU_CONTEXT_SIZE);
    menu->context = debug_menu_create(&config, memory);

    // Index i is passed as the item's user data, so item i's action sees i. For example, "Null
    // pointer dereference" carries 2.
    for (u64 i = 0; i < CRASH_COUNT; ++i)
        debug_menu_add_item(menu->context, nullptr, CRASH_PATHS[i], "There's a reason for everything...",
                            debuginator_ui_crash_action, (void*)(uintptr_t)i, nullptr, nullptr, 0, 0);

    // The crash folder starts collapsed: found by walking the tree one title at a time.
    debug_menu_item_ref* folder = debug_menu_root(menu->context);
    folder = debug_menu_child_folder(menu->context, folder, "GameGFX");
    folder = debug_menu_child_folder(menu->context, folder, "CRASH");
    // Only a folder that was found is collapsed.
    if (folder != nullptr) debug_menu_set_collapsed(menu->context, folder, true);
}

void debuginator_ui_destroy(debug_menu_state* menu) {
    // Only the array of entity ids is released here.
    array_free(&menu->frame_entities);
    menu->frame_entities = {};
    // The context and its arena go with the record, so a torn-down state leaves nothing behind.
    if (menu->context != nullptr) {
        debug_menu_destroy(menu->context);
        sys_free(menu->context);
        menu->context = nullptr;
    }
    sys_free(menu->arena);
    menu->arena = nullptr;
}

// The bind, update and render hooks have empty bodies. Nothing in this file sets
// menu->presentation, so the draw callbacks below return at their guards.
void debuginator_ui_bind(debug_menu_state*, media_ui_part*) {}

void debuginator_ui_update(debug_menu_state*, u32, u32) {}

void debuginator_ui_render(debug_menu_state*, f64, i64) {}

// Returns 0 for every message.
u8 debuginator_ui_on_input(void*, const u8*, const u8*, const u8*, const u8*, const media_action_list*) {
    return 0;
}

// ---- kit callbacks ----

void debuginator_ui_draw_text(const char* text, const f32* position, const u8* colour, const void*,
                              void* user_data) {
    debug_menu_state* menu = (debug_menu_state*)user_data;
    // Empty or null text, a missing menu, or no presentation creates no entity.
    if (text == nullptr || text[0] == 0 || menu == nullptr || menu->presentation == nullptr) return;
    media_ui_part* state = menu->presentation;
    raw_text font{km_hash("default", 7), 0, 0};
    u16 parent = state->ui_layer_roots[MEDIA_UI_LAYER_DEBUGINATOR];
    // Kit y runs down from the top while the UI position is computed from the bottom: y' = height
    // - y - 7. For example, a screen height of 600 and y of 100 give 493.
    ui_bounds_position at{position[0], screen_height(menu) - position[1] - 7.0f, 3};
    ui_bounds_size size{0.0f, 0.0f};
    // The COLOR component below is given 5 bytes of this entry.
    ui_color_entry color{{colour[0], colour[1], colour[2], colour[3]}, 0};
    const component_entry entries[] = {
        {component_key_of("UI_FONT_RAW_TEXT"), sizeof(font), 0, &font},
        {component_key_of("FAMILY_SET_PARENT"), sizeof(parent), 0, &parent},
        {component_key_of("UI_BOUNDS_POSITION"), sizeof(at), 0, &at},
        {component_key_of("UI_BOUNDS_SIZE"), sizeof(size), 0, &size},
        {component_key_of("COLOR"), 5, 0, &color},
    };
    const u16 entity = create_ui_entity(state, entries, 5);
    entity_component_system system;
    // The new entity gets bit 1 in the bitflag system and its text in the font system. Either step
    // is skipped when its system or API function is missing.
    if (find_system(state, "BITFLAG_SYSTEM", &system) &&
        g_entity_api.bitflag_component_system_set_bit != nullptr)
        g_entity_api.bitflag_component_system_set_bit(&system, 1, entity);
    if (find_system(state, "UI_FONT_SYSTEM", &system) &&
        g_ui_api.font_component_system_set_entity_text != nullptr)
        g_ui_api.font_component_system_set_entity_text((font_component_system*)&system, entity, 0, 0, text);
    // Every entity made is recorded in frame_entities, including a 0 returned when nothing was
    // created.
    core_array_push(&menu->frame_entities, &entity);
}

void debuginator_ui_draw_rect(const f32* position, const f32* size, const u8* colour, void* user_data) {
    debug_menu_state* menu = (debug_menu_state*)user_data;
    if (menu == nullptr || menu->presentation == nullptr) return;
    media_ui_part* state = menu->presentation;
    u16 parent = state->ui_layer_roots[MEDIA_UI_LAYER_DEBUGINATOR];
    // The rectangle's position is its lower edge in UI terms: height - y - h. For example, 600 -
    // 100 - 20 gives 480.
    ui_bounds_position at{position[0], screen_height(menu) - position[1] - size[1], 3};
    ui_bounds_size extent{size[0], size[1]};
    // Three COLOR entries carry the same colour with indices 0, 1 and 2.
    ui_color_entry colors[3];
    for (u8 i = 0; i < 3; ++i)
        colors[i] = {{colour[0], colour[1], colour[2], colour[3]}, i};
    u64 bit_flags[2] = {0x800000, 0x800000};
    const component_entry entries[] = {
        {component_key_of("UI_WIDGET_RENDER"), 0, 0, nullptr},
        {component_key_of("FAMILY_SET_PARENT"), sizeof(parent), 0, &parent},
        {component_key_of("UI_BOUNDS_POSITION"), sizeof(at), 0, &at},
        {component_key_of("UI_BOUNDS_SIZE"), sizeof(extent), 0, &extent},
        {component_key_of("COLOR"), 5, 0, &colors[0]},
        {component_key_of("COLOR"), 5, 0, &colors[1]},
        {component_key_of("COLOR"), 5, 0, &colors[2]},
        {component_key_of("BITFLAG"), sizeof(bit_flags), 0, bit_flags},
    };
    const u16 entity = create_ui_entity(state, entries, 8);
    core_array_push(&menu->frame_entities, &entity);
}

// Reports the whole text as one row whatever the width. The row length is strlen + 1, so "abc"
// gives 4. No length is written when row_lengths is null or its capacity is 0.
void debuginator_ui_word_wrap(const char* text, const void*, f32, u32* row_count, u32* row_lengths,
                              u32 row_lengths_capacity) {
    *row_count = 1;
    if (row_lengths != nullptr && row_lengths_capacity != 0)
        row_lengths[0] = (u32)(text != nullptr ? std::strlen(text) : 0) + 1;
}

// Uses a fixed metric of 10 units per character and rows 25 high. For example, "Volume" (6
// characters) measures 60 by 25.
debug_menu_vec2 debuginator_ui_text_size(const char* text, const void*) {
    const u64 characters = text != nullptr ? std::strlen(text) : 0;
    return {10.0f * (f32)characters, 25.0f};
}

// Null text logs an empty message after the prefix.
void debuginator_ui_log(const char* text) {
    KM_LOG("PLAYFRONT", "PLAYFRONT", "Debuginator: %s\n", text != nullptr ? text : "");
}

// The fault tests raise the signal of their fault rather than provoke it, so nothing is ever
// written where it must not be.
void debuginator_ui_crash_action(debug_menu_item_ref* item, const void*, const char*, void*) {
    // user_data is the CRASH_PATHS index. Indices 2, 3, 4 and 6 raise SIGSEGV, 7 calls sys_abort,
    // and any other value does nothing.
    if (item == nullptr) return;
    switch ((uintptr_t)item->user_data) {
    case 2: // null pointer dereference
    case 3: // memory write
    case 4: // memory write random
    case 6: // null function call
        std::raise(SIGSEGV);
        break;
    case 7:
        sys_abort();
    default: // assert, divide by zero and trash the stack do nothing in this build
        break;
    }
}

// ---- settings file ----

void byte_buffer_move_to_heap(debuginator_settings_buffer* buffer, u32 capacity) {
    small_vector_spill(buffer, capacity);
}

// Each pair becomes one line of 8 spaces, then "key": "value", then a comma and newline, with both
// texts escaped and nulls written as empty. For example, key "a" with value "b" makes an 18-byte
// line.
bool debuginator_ui_save_setting(const char* key_text, const char* value, void* user) {
    debuginator_settings_buffer* buffer = (debuginator_settings_buffer*)user;
    std::string line = "        \"";
    append_json_escaped(&line, key_text != nullptr ? key_text : "");
    line += "\": \"";
    append_json_escaped(&line, value != nullptr ? value : "");
    line += "\",\n";
    const u32 length = small_vector_size(buffer);
    const u64 room = (u64)small_vector_capacity(buffer) - length;
    // The >= test always leaves at least one byte unused, so an 18-byte line needs 19 bytes of
    // room. On false nothing is appended.
    if (line.size() >= room) return false;
    std::memcpy(small_vector_data(buffer) + length, line.data(), line.size());
    small_vector_set_size_(buffer, length + (u32)line.size());
    return true;
}

bool debuginator_ui_save_settings(const debug_menu_context* context) {
    if (debuginator_ui_is_unstable()) return false;
    debuginator_settings_buffer buffer;
    small_vector_init(&buffer);
    // The kit collects settings by calling save_setting once per setting into the buffer.
    bool collected = debug_menu_save_settings(context, debuginator_ui_save_setting, &buffer);
    // After a failed collection, the buffer is emptied and the whole collection is repeated into a
    // larger heap block, so no partial lines are carried over.
    while (!collected) {
        const u32 capacity = small_vector_is_heap(&buffer) ? buffer.heap.capacity : 0;
        if (capacity >= SETTINGS_BUFFER_LIMIT) break;
        if (small_vector_is_heap(&buffer)) core_free(buffer.heap.data);
        small_vector_init(&buffer);
        // Heap sizes run 8192, then eight times the last: 65536, 524288 and so on. Once the
        // current heap capacity has reached 1 << 30, the loop stops with collected still false.
        byte_buffer_move_to_heap(&buffer, capacity == 0 ? 8192 : capacity * 8);
        collected = debug_menu_save_settings(context, debuginator_ui_save_setting, &buffer);
    }
    // `failure` is set once and checked by every later step, so only the first reason is logged,
    // and the buffer is freed on every path below.
    const char* failure = collected ? nullptr : "the settings do not fit in memory";
    const u32 length = small_vector_size(&buffer);
    u8* bytes = small_vector_data(&buffer);
    // The last line ends "\",\n": its comma becomes a space.
    if (length >= 2) bytes[length - 2] = ' ';

    char home[FILESYSTEM_PATH_SIZE];
    // A return of 0 means no home folder is known; a negative return means the path did not fit.
    const i32 home_length = filesystem_get_home_path(home, sizeof home);
    std::string path;
    if (failure == nullptr && home_length == 0) failure = "the home folder is unknown";
    if (failure == nullptr && home_length < 0) failure = "the home folder's path is too long";
    if (failure == nullptr) path = std::string(home) + DEBUGINATOR_SETTINGS_FILE;
    km_file_replace file;
    // The file is written through km_file_replace: abandon discards the temporary file after a
    // write error, and commit replaces the old file only after all three writes succeed.
    if (failure == nullptr && !km_file_replace_open(&file, path.c_str()))
        failure = "the temporary file could not be created";
    if (failure == nullptr) {
        const u64 opening = sizeof(SETTINGS_OPENING) - 1, closing = sizeof(SETTINGS_CLOSING) - 1;
        // The collected lines are written only when there are any, so with no settings the file
        // holds just the opening and the closing.
        if (!km_file_replace_write(&file, SETTINGS_OPENING, opening) ||
            (length != 0 && !km_file_replace_write(&file, bytes, length)) ||
            !km_file_replace_write(&file, SETTINGS_CLOSING, closing))
            failure = "the file could not be written";
        if (failure != nullptr)
            km_file_replace_abandon(&file);
        else if (!km_file_replace_commit(&file))
            failure = "the file could not be written out or renamed over the old one";
    }
    // Only a heap block needs freeing; inline storage goes with the buffer.
    if (small_vector_is_heap(&buffer)) core_free(buffer.heap.data);
    if (failure != nullptr) {
        KM_LOG("PLAYFRONT", "PLAYFRONT", "Debuginator: settings not saved: %s; \"%s\" is left as it was\n",
               failure, DEBUGINATOR_SETTINGS_FILE);
        return false;
    }
    return true;
}

// ---- host operations ----

f32 debuginator_ui_menu_width(const debug_menu_state* menu) {
    // Returns 0 unless the menu is left aligned, because otherwise nothing reaches in from the
    // left edge.
    if (!debug_menu_is_left_aligned(menu->context)) return 0.0f;
    return debug_menu_current_width(menu->context);
}

bool debuginator_ui_is_unstable() {
    // Reads the option, falling back to PLAYFRONT_DEFAULT_UNSTABLE. When it is true,
    // debuginator_ui_save_settings returns false without writing.
    return gamegfx_option_bool("playfront-unstable", PLAYFRONT_DEFAULT_UNSTABLE);
}

void debuginator_ui_spawn_at_cursor(debug_menu_item_ref* item, const void*, const char*, void*) {
    // user_data must point to a debug_overlay_base. A missing state or camera abandons the spawn.
    if (item == nullptr || item->user_data == nullptr) return;
    const debug_overlay_base* base = (const debug_overlay_base*)item->user_data;
    if (base->state == nullptr || base->camera == nullptr) return;
    char path[512];
    u32 capacity = sizeof path;
    // The capacity is passed in and may be updated by the call; the path's length is then measured
    // with strlen.
    debug_menu_item_full_path(base->context, item, path, &capacity);
    const u64 path_length = std::strlen(path);
    if (path_length < 12) return; // no entity name after the owner's folders

    const i32 pixel[2] = {(i32)base->cursor_x, (i32)base->cursor_y};
    f32 near_point[3] = {}, hit[3] = {}, far_point[3] = {};
    camera_screen_ray_hit_plane(base->camera, pixel, near_point, hit, far_point);
    // The hit point is rounded up to a tile, so x 3.2 gives 4. Both the rounded point and the far
    // point must lie within 0 to the map's width and height, edges included.
    const f32 tile_x = std::ceil(hit[0]), tile_y = std::ceil(hit[1]);
    const f32 width = (f32)base->camera->map_width, height = (f32)base->camera->map_height;
    const auto inside = [&](f32 x, f32 y) { return x >= 0.0f && x <= width && y >= 0.0f && y <= height; };
    if (!inside(tile_x, tile_y) || !inside(far_point[0], far_point[1])) return;

    media_ui_part* state = base->state;
    f32 position[3] = {tile_x, tile_y, 0.1f};
    const component_entry entry{TRANSFORM_POSITION_KEY, sizeof(position), 0, position};
    // Two records are created in one call: the first carries the tile position, and the second
    // carries the hash of the path from its 13th character on.
    const entity_create_record records[2] = {
        {&entry, 1, {}, nullptr, 0, 0, {}},
        {nullptr, 0, {}, nullptr, km_hash(path + 12, path_length - 12), 0, {}},
    };
    // Nothing is created without a gfx manager or the create function. The spawn goes into the gfx
    // world, not the UI world.
    if (state->gfx_manager == nullptr || g_entity_api.entity_entity_manager_create_entity == nullptr) return;
    g_entity_api.entity_entity_manager_create_entity(state->gfx_manager, records, 2, 0);
}

// Compares byte by byte as unsigned values. "ab" is less than "abc" because the terminator 0 is
// below 'c'; equal strings give false.
bool cstring_less(const char** a, const char** b) {
    const u8* x = (const u8*)*a;
    const u8* y = (const u8*)*b;
    while (*x != 0 && *x == *y) {
        ++x;
        ++y;
    }
    return *x < *y;
}

// ---- remote switches ----
// The list operations are exported: a module that sends switches finds them in playfront by name.

void debuginator_ui_add_remote_bool_items(const debug_remote_bool_item* items, i32 byte_length,
                                          debug_menu_context* context) {
    // A non-positive length or a null argument adds nothing.
    if (items == nullptr || byte_length <= 0 || context == nullptr) return;
    // Only whole records count, so a length of two and a half records adds two.
    const u64 count = (u64)byte_length / sizeof(debug_remote_bool_item);
    const u8* bytes = (const u8*)items;
    for (u64 i = 0; i < count; ++i) {
        // Copied out: records in a sync payload need not be aligned.
        debug_remote_bool_item record;
        std::memcpy(&record, bytes + i * sizeof record, sizeof record);
        // Records with nonzero flags, a null value or a null callback are skipped.
        if (record.flags != 0 || record.value == nullptr || record.on_change == nullptr) continue;
        // The texts are taken only within their fields, terminated or not.
        char path[sizeof record.path + 1];
        char description[sizeof record.description + 1];
        std::memcpy(path, record.path, sizeof record.path);
        path[sizeof record.path] = 0;
        std::memcpy(description, record.description, sizeof record.description);
        description[sizeof record.description] = 0;

        // The starting value is read from the sender's byte before the item is added.
        const u8 current = *record.value;
        debug_menu_item_ref* item =
            debug_menu_add_item(context, nullptr, path, description, record.on_change, record.value,
                                debug_menu_bool_titles(context), debug_menu_bool_values(context), 2, 1);
        debug_menu_item_set_edit_type(item, DEBUG_MENU_EDIT_BOOL);
        // A starting value of 1 becomes the default index. It also becomes the current index only
        // when the saved value for this path is empty.
        if (current == 1) {
            debug_menu_item_set_default_index(item, 1);
            if (debug_menu_saved_value(context, path)[0] == 0) debug_menu_item_set_value_index(item, 1);
        }
    }
}

KM_EXPORT debug_remote_bool_item_list* debug_remote_bool_item_list_create(u32 capacity,
                                                                          debug_remote_alloc_fn alloc,
                                                                          debug_remote_free_fn free,
                                                                          void* user) {
    // A zero capacity is raised to 1, so grow's doubling always makes room: 1, 2, 4 and so on.
    if (capacity == 0) capacity = 1;
    // The list header and its item storage both come from the caller's alloc with its user
    // pointer; the caller's free is used only when grow replaces the storage.
    debug_remote_bool_item_list* list =
        (debug_remote_bool_item_list*)alloc(user, sizeof(debug_remote_bool_item_list));
    list->user = user;
    list->items = (debug_remote_bool_item*)alloc(user, (u64)capacity * sizeof(debug_remote_bool_item));
    list->count = 0;
    list->capacity = capacity;
    list->alloc = alloc;
    list->free = free;
    return list;
}

KM_EXPORT const debug_remote_bool_item*
debug_remote_bool_item_list_items(const debug_remote_bool_item_list* list, u32* byte_length) {
    *byte_length = list->count * (u32)sizeof(debug_remote_bool_item);
    return list->items;
}

KM_EXPORT void debug_remote_bool_item_list_clear(debug_remote_bool_item_list* list) {
    // Only the count is reset; the storage and capacity are kept for reuse.
    list->count = 0;
}

KM_EXPORT void debug_remote_bool_item_list_grow(debug_remote_bool_item_list* list) {
    // Grows only when full. The capacity doubles (4 full becomes 8), the records are copied, and
    // the old block goes back through the caller's free.
    if (list->count != list->capacity) return;
    const u32 capacity = list->capacity * 2;
    debug_remote_bool_item* items =
        (debug_remote_bool_item*)list->alloc(list->user, (u64)capacity * sizeof(debug_remote_bool_item));
    std::memcpy(items, list->items, (u64)list->count * sizeof(debug_remote_bool_item));
    list->free(list->user, list->items);
    list->items = items;
    list->capacity = capacity;
}

KM_EXPORT void debug_remote_bool_item_list_add_with_callback(debug_remote_bool_item_list* list,
                                                             const char* path, const char* description,
                                                             u8* value,
                                                             debug_remote_bool_change_fn on_change) {
    // Called first so a free slot always exists at `count` before the record is stored.
    debug_remote_bool_item_list_grow(list);
    debug_remote_bool_item record;
    // The record is zeroed first, so copying at most field size minus one characters always leaves
    // a terminator, and unused bytes stay zero.
    std::memset(&record, 0, sizeof record);
    // Texts longer than their fields are cut, never run past them.
    if (path != nullptr) std::strncpy(record.path, path, sizeof record.path - 1);
    if (description != nullptr) std::strncpy(record.description, description, sizeof record.description - 1);
    record.value = value;
    record.on_change = on_change;
    list->items[list->count++] = record;
}

KM_EXPORT void debug_remote_bool_item_list_add(debug_remote_bool_item_list* list, const char* path,
                                               const char* description, u8* value) {
    debug_remote_bool_item_list_add_with_callback(list, path, description, value,
                                                  debug_remote_bool_item_set_value);
}

// The default on_change: it copies the one byte of the new value into the sender's byte held as
// the item's user data, ignoring a null item, user data or value.
KM_EXPORT void debug_remote_bool_item_set_value(debug_menu_item_ref* item, const void* value, const char*,
                                                void*) {
    if (item == nullptr || item->user_data == nullptr || value == nullptr) return;
    *(u8*)item->user_data = *(const u8*)value;
}
