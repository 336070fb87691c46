// The map tile tooltip: the description of the cell under the cursor, rebuilt on every call.
#include "orfl/media/ui/tile_tooltip.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "api/game_data.h"
#include "api/outside_api.h"
#include "km_sys/format.h"
#include "km_sys/hash.h"
#include "media/camera.h"
#include "orfl/media/ui/media_ui_part.h"
#include "api/outside_api.h"
#include "orfl/media/world/game_database.h"

namespace {

constexpr u64 LINE_SIZE = 1024;
constexpr u32 KEY_LCONTROL = 100;
constexpr u32 KEY_RCONTROL = 104;
constexpr u32 CELL_FOREGROUND = 1u << 21;
constexpr u32 CELL_EXPLORED = 1u << 22;
constexpr u32 CELL_FOGGED = 1u << 23;
constexpr u64 CORE_LOCALIZATION = 104; // the localization manager in the game core record
constexpr u64 MODIFIER_CONTEXT = 5888; // in the record at the game state's word 40
constexpr u64 BIOME_AREA_ENTITY = 136; // u16 game entity of a biome area
constexpr u64 BIOME_AREA_STAMP = 153;  // u8
constexpr u64 FLUID_KEY = 64;          // key text of a fluid record
constexpr u64 FLUID_KEY_SIZE = 64;

// Formats into a line buffer that always ends terminated (the formatter cuts a longer text).
void format(char* buffer, u64 size, const char* format_text, ...) {
    va_list args;
    va_start(args, format_text);
    const u64 n = sys_vsnprintf(buffer, size - 1, format_text, args);
    va_end(args);
    buffer[n < size ? n : size - 1] = 0;
}

// A text field of a fixed width that may lack its terminator, as a terminated copy.
template <u64 N> struct field_text {
    char text[N + 1];
    explicit field_text(const char* field) {
        const u64 n = strnlen(field, N);
        std::memcpy(text, field, n);
        text[n] = 0;
    }
};

void text_empty(small_string* s) {
    if (small_string_length(s) == 0) {
        small_string_init(s);
        return;
    }
    small_string_truncate(s, 1);
    small_string_data(s)[0] = 0;
}

// Puts the text in place of the terminator.
void text_append(small_string* s, const char* text) {
    if (text == nullptr) return;
    const u64 n = std::strlen(text);
    if (small_string_length(s) == 0) {
        small_string_insert(s, 0, text, text + n + 1);
        return;
    }
    small_string_insert(s, small_string_size(s), text, text + n);
}

// 16.16 fixed point of the drop chances. The game's arithmetic is 32-bit and wraps; it is carried
// out here in 64 bits and wrapped explicitly, so no step overflows a signed type.
i32 wrap32(i64 v) {
    return (i32)(u32)(u64)v;
}
i32 fp(i64 n) {
    return wrap32((i64)((u64)n << 16));
}
i32 fp_mul(i32 x, i32 y) {
    i64 product = (i64)x * (i64)y;
    if (product < 0) product += 65535;
    return wrap32(product >> 16);
}
i32 fp_div(i32 x, i32 y) {
    if (y == 0) return 0;
    return wrap32(((i64)x * 65536) / (i64)y);
}

// A world point's cell; false for points no cell can hold (unreached, or far outside any map).
bool cell_of(const f32 point[3], i64* x, i64* y) {
    if (!std::isfinite(point[0]) || !std::isfinite(point[1])) return false;
    if (std::fabs(point[0]) >= 1.0e9f || std::fabs(point[1]) >= 1.0e9f) return false;
    *x = (i64)point[0];
    *y = (i64)point[1];
    return true;
}

bool inside(const map_record& map, i64 x, i64 y) {
    return map.cells != nullptr && x >= 0 && y >= 0 && x < (i64)map.width && y < (i64)map.height;
}

struct tile_context {
    selection_state* selection;
    media_ui_part* media;
    localization_manager* const* manager;
    const game_database* database;
    bool detail;
    small_string* text;
};

const char* loc(const tile_context& c, const char* key) {
    const auto safe = g_localization_api.localization_localization_manager_localize_safe_no_params;
    const char* text = safe != nullptr ? safe(*c.manager, key) : nullptr;
    return text != nullptr ? text : "";
}

const char* loc_hash(const tile_context& c, u64 hash) {
    const auto by_hash = g_localization_api.localization_localization_manager_localize_hash_no_params;
    return by_hash != nullptr ? by_hash(*c.manager, hash) : nullptr;
}

void append_line(tile_context& c, const char* line) {
    text_append(c.text, line);
}

struct drop_list {
    i32 multiplier;
    const game_drop_entry* entries;
};

const game_drop_table_record* find_drop_table(const game_database* db, u64 hash) {
    if (db->drop_tables == nullptr) return nullptr;
    for (u64 i = 0; i < db->drop_table_count; ++i)
        if (db->drop_tables[i].name_hash == hash) return &db->drop_tables[i];
    return nullptr;
}

// The chance of each drop entry and the share of each weighted drop.
void append_drop_chances(tile_context& c, const drop_list& drops, const game_content_record* content,
                         u32 content_amount) {
    char line[LINE_SIZE], label[LINE_SIZE];
    for (u32 e = 0; e < GAME_DROP_ENTRIES; ++e) {
        const game_drop_entry& entry = drops.entries[e];
        if (entry.table_hash == 0) break;
        i32 chance = fp_mul(fp((i64)entry.amount_a + entry.amount_b), drops.multiplier);
        chance = fp_div(chance, fp(2));
        chance = wrap32((i64)chance * 100);
        // A name that no table carries counts as a table without weighted drops.
        const game_drop_table_record* table = find_drop_table(c.database, entry.table_hash);
        u32 total_bits = 0;
        for (u32 w = 0; table != nullptr && w < GAME_WEIGHTED_DROPS && table->drops[w].item_hash != 0; ++w)
            total_bits += (u32)fp(table->drops[w].weight);
        const i32 total = (i32)total_bits;
        if (total <= 0 && content == nullptr) continue;
        append_line(c, "\n");
        append_line(c, loc(c, "MINING_DROP_CHANCE_HEADER"));
        if (content != nullptr) {
            const field_text<sizeof(content->item_name)> item(content->item_name);
            tooltip_icon_label(item.text, c.manager, label, sizeof(label));
            if (label[0] != 0) {
                format(line, sizeof(line), "\n|tooltip_value_name|%s|!| |tooltip_value|x%u|!|", label,
                       (u64)content_amount);
                append_line(c, line);
            }
            if (total <= 0) continue;
            append_line(c, "\n");
            append_line(c, loc(c, "MINING_DROP_CHANCE_BONUS"));
        }
        for (u32 w = 0; table != nullptr && w < GAME_WEIGHTED_DROPS && table->drops[w].item_hash != 0; ++w) {
            const game_weighted_drop& drop = table->drops[w];
            const field_text<sizeof(drop.item_name)> item(drop.item_name);
            tooltip_icon_label(item.text, c.manager, label, sizeof(label));
            if (label[0] == 0) continue;
            const i32 share = fp_div(fp_mul(fp(drop.weight), chance), total);
            const f32 percent = (f32)((f64)share / 65536.0);
            format(line, sizeof(line), "\n|tooltip_value_name|%s|!| |tooltip_value|%0.1f%%|!|", label,
                   (f64)percent);
            append_line(c, line);
        }
    }
}

// The biome area's name, or in the detail view its modifiers.
void append_biome_area(tile_context& c, u32 block_word, u8 from_game_pass) {
    const u32 area_index = (block_word >> 5) & 0xFF;
    if (area_index == 0) return;
    const u8* area = c.media->map.biomes[area_index];
    const game_biome_record* biome;
    u16 entity;
    std::memcpy(&biome, area, sizeof(biome));
    std::memcpy(&entity, area + BIOME_AREA_ENTITY, sizeof(entity));
    const u8 stamp = area[BIOME_AREA_STAMP];
    char line[LINE_SIZE];
    selection_state* s = c.selection;
    if (!c.detail) {
        if (biome == nullptr) return;
        const field_text<sizeof(biome->name)> name(biome->name);
        format(line, sizeof(line), "\n|tooltip_header|:%w:%s|!|\n", name.text, loc(c, name.text));
        append_line(c, line);
        return;
    }
    if (from_game_pass) {
        if (biome == nullptr) return;
        const game_state_record* state = (const game_state_record*)c.media->game_state;
        if (state == nullptr || state->modifier_record == nullptr ||
            g_entity_api.modifier_system_get_tooltip_for_entity == nullptr)
            return;
        s->area_modifier_stamp = stamp;
        char buffer[LINE_SIZE];
        buffer[0] = 0;
        modifier_tooltip_request request;
        std::memset(&request, 0, sizeof(request));
        request.buffer = buffer;
        request.capacity = sizeof(buffer);
        request.flags[0] = 1;
        request.flags[1] = 1;
        const char* style = "tooltip_header";
        std::memcpy(request.reserved + 4, &style, sizeof(style));
        entity_component_system context;
        std::memcpy(&context, (const u8*)state->modifier_record + MODIFIER_CONTEXT, sizeof(context));
        g_entity_api.modifier_system_get_tooltip_for_entity(&context, entity, &request);
        buffer[sizeof(buffer) - 1] = 0;
        small_string_destroy(&s->area_modifier_text);
        small_string_init_cstr(&s->area_modifier_text, buffer);
        append_line(c, "\n\n");
        append_line(c, buffer);
        return;
    }
    if (stamp == s->area_modifier_stamp) {
        append_line(c, "\n\n");
        append_line(c, small_string_cstr(&s->area_modifier_text));
    } else if (biome != nullptr) {
        const field_text<sizeof(biome->name)> name(biome->name);
        append_line(c, "\n\n|tooltip_header|");
        append_line(c, loc(c, name.text));
        append_line(c, "|!|\n");
    }
}

// The fluid's header; a row the database has no record for writes nothing.
void append_fluid(tile_context& c, u32 row) {
    const game_record_type* fluids = (const game_record_type*)db_find_fluid_record_type(c.database);
    if (fluids == nullptr || fluids->records == nullptr || row >= fluids->record_count) return;
    const u8* record = (const u8*)fluids->records[row];
    if (record == nullptr) return;
    const field_text<FLUID_KEY_SIZE - 1> key((const char*)record + FLUID_KEY);
    if (c.detail) append_line(c, "\n\n");
    char line[LINE_SIZE];
    format(line, sizeof(line), "|tooltip_header|:%w:%s|!|\n", key.text, loc(c, key.text));
    append_line(c, line);
}

} // namespace

u8 named_record_name_equals(const hashed_name* record, const char* text) {
    return record->hash == km_hash(text, std::strlen(text)) ? 1 : 0;
}

void tooltip_icon_label(const char* record_name, localization_manager* const* manager, char* out,
                        u64 out_size) {
    if (out == nullptr || out_size == 0) return;
    out[0] = 0;
    if (record_name == nullptr) return;
    // The base name: after the last '/' before the first '.', cut to the key buffer.
    const char* base = record_name;
    const char* end = record_name;
    for (; *end != 0 && *end != '.'; ++end)
        if (*end == '/') base = end + 1;
    char key[LINE_SIZE];
    u64 n = (u64)(end - base);
    if (n > sizeof(key) - 1) n = sizeof(key) - 1;
    std::memcpy(key, base, n);
    key[n] = 0;
    for (u64 i = 0; i < n; ++i)
        if (key[i] >= 'a' && key[i] <= 'z') key[i] = (char)(key[i] - 'a' + 'A');

    localization_manager* m = manager != nullptr ? *manager : nullptr;
    const auto lookup = g_localization_api.localization_localization_manager_localize_no_params;
    if (lookup == nullptr) return;
    const char* found_key = key;
    const char* text = lookup(m, key);
    char prefixed[LINE_SIZE];
    if (text == nullptr) {
        format(prefixed, sizeof(prefixed), "CLS_%s", key);
        text = lookup(m, prefixed);
        if (text == nullptr) {
            format(prefixed, sizeof(prefixed), "ITEM_%s", key);
            text = lookup(m, prefixed);
        }
        found_key = prefixed;
    }
    if (text == nullptr) return;
    format(out, out_size, ":%w:%s", found_key, text);
}

// The detail view shows while either Control key is held.
static bool control_held() {
    const auto key_down = g_window_api.window_is_virtual_key_down;
    return key_down != nullptr && ((key_down(KEY_LCONTROL) & 1) != 0 || (key_down(KEY_RCONTROL) & 1) != 0);
}

namespace {
struct tile_hit {
    u32 cell;
    u32 block;
    bool near_hit; // the cell was hit on the near plane
};
} // namespace

// The cell under the pointer: the one hit on the near plane when it is in the foreground, else the
// one below. Points the ray does not reach stay NaN and count as outside the map. False: a
// background cell with nothing below it on the map.
static bool find_tile_under_pointer(media_ui_part* m, tile_hit* hit) {
    const map_record& map = m->map;
    f32 near_point[3] = {NAN, NAN, NAN}, far_point[3] = {NAN, NAN, NAN}, deep_point[3] = {NAN, NAN, NAN};
    const i32 pixel[2] = {m->input.pointer_x, m->input.pointer_y};
    camera_screen_ray_hit_plane(&m->camera, pixel, near_point, far_point, deep_point);
    i64 nx = -1, ny = -1;
    const bool near_on_map = cell_of(near_point, &nx, &ny) && inside(map, nx, ny);
    u32 cell = 0, block = 0;
    bool near_hit = true;
    if (near_on_map) {
        const u64 index = map_cell_index(&map, (u32)nx, (u32)ny);
        cell = index < map.cell_count ? map.cells[index] : 0;
        if ((cell & CELL_FOREGROUND) == 0) {
            i64 fx = -1, fy = -1;
            if (!cell_of(far_point, &fx, &fy) || !inside(map, fx, fy)) return false;
            const u64 far_index = map_cell_index(&map, (u32)fx, (u32)fy);
            cell = far_index < map.cell_count ? map.cells[far_index] : 0;
            near_hit = false;
        }
        const u64 block_index = (u64)(ny / 16) * map.blocks_per_row + (u64)(nx / 16);
        block = map.blocks != nullptr && block_index < map.block_count ? map.blocks[block_index] : 0;
    }
    *hit = {cell, block, near_hit};
    return true;
}

// The game's localization manager, or a null one when the game has no core.
static localization_manager* const* game_localization(media_ui_part* m) {
    static localization_manager* const no_manager = nullptr;
    const auto get_core = g_main_api.main_main_get_core;
    const u8* core = get_core != nullptr && m->main_handle != nullptr
                         ? (const u8*)get_core((game_main*)m->main_handle)
                         : nullptr;
    return core != nullptr ? (localization_manager* const*)(core + CORE_LOCALIZATION) : &no_manager;
}

static bool fog_of_war_on(media_ui_part* m) {
    const auto get_settings = g_main_api.main_main_get_debuginator_shared_settings;
    const u8* settings = get_settings != nullptr && m->main_handle != nullptr
                             ? (const u8*)get_settings((game_main*)m->main_handle)
                             : nullptr;
    return settings != nullptr && settings[0] != 0;
}

// A material the database does not hold describes nothing: null.
static const game_material_record* find_material(const game_database* db, u32 cell) {
    const u32 material_index = cell & 31;
    if (db == nullptr || db->materials == nullptr || material_index >= db->material_count) return nullptr;
    return &db->materials[material_index];
}

static void append_material_header(tile_context& c, const game_material_record& material) {
    char line[LINE_SIZE];
    const field_text<sizeof(material.name)> name(material.name);
    const char* display = loc_hash(c, material.display_key_hash);
    format(line, sizeof(line), "|tooltip_header|:material_%s:%s|!|", name.text,
           display != nullptr ? display : name.text);
    append_line(c, line);
}

static void append_dig_reserved(tile_context& c, u32 cell, bool near_hit) {
    if (near_hit && ((cell >> 13) & 3) == 3) {
        append_line(c, "\n");
        append_line(c, loc(c, "MAP_ORDER_STATUS_DIG_RESERVED"));
    }
}

// Content shows only on a cell seen through the near plane; a row out of range is none. Its drops
// replace the material's.
static const game_content_record* append_content(tile_context& c, u32 cell, bool near_hit, drop_list* drops) {
    const game_database* db = c.database;
    const u32 content_index = (cell >> 5) & 31;
    const game_content_record* content = nullptr;
    if (content_index != 0 && !near_hit && db->contents != nullptr && content_index < db->content_count) {
        char line[LINE_SIZE];
        content = &db->contents[content_index];
        *drops = {content->drop_multiplier, content->drops};
        const field_text<sizeof(content->name)> name(content->name);
        const char* display = loc_hash(c, content->display_key_hash);
        if (c.detail) append_line(c, "\n");
        const char* kind =
            named_record_name_equals((const hashed_name*)content->class_name, "GEM") ? "gem" : "ore";
        format(line, sizeof(line), "\n|tooltip_header|:cls_%s_%s:%s|!|", kind, name.text,
               display != nullptr ? display : name.text);
        append_line(c, line);
    }
    return content;
}

// The detail view: mining difficulty and drop chances.
static void append_details(tile_context& c, const game_material_record& material,
                           const game_content_record* content, const drop_list& drops, u32 cell,
                           bool near_hit) {
    if (c.detail) {
        char line[LINE_SIZE];
        if (near_hit || content != nullptr) {
            const u64 difficulty = near_hit ? material.difficulty : content->difficulty;
            format(line, sizeof(line), "\n|tooltip_value_name|%s|!| |tooltip_value|%u|!|",
                   loc(c, "MINING_DIFFICULTY"), difficulty);
            append_line(c, line);
        }
        if (drops.entries != nullptr && drops.multiplier > 0)
            append_drop_chances(c, drops, content, (cell >> 10) & 7);
    }
}

// Biome area, fluid, the hint for the detail view, and the fog-of-war note.
static void append_surroundings(tile_context& c, const tile_hit& hit, u8 from_game_pass,
                                small_string* fog_text) {
    append_biome_area(c, hit.block, from_game_pass);
    const u32 fluid = (hit.cell >> 27) & 15;
    if (fluid != 0) append_fluid(c, fluid);
    if (!c.detail) {
        append_line(c, "\n");
        append_line(c, loc(c, "MODIFIER_HELP"));
    }
    if ((hit.cell & CELL_FOGGED) != 0) text_append(fog_text, loc(c, "WORD_FOG_OF_WAR_DETAILS"));
}

void tile_tooltip_build(selection_state* selection, u8 from_game_pass) {
    media_ui_part* m = selection->media;
    // Nothing to describe before the game state is complete.
    if (m == nullptr || !m->game_state_complete) return;
    const bool detail = control_held();
    small_string* text = &selection->tooltip_texts[2];
    small_string* fog_text = &selection->tooltip_texts[3];
    text_empty(text);
    text_empty(fog_text);

    tile_hit hit{};
    if (!find_tile_under_pointer(m, &hit)) return;
    tile_context c{selection, m, game_localization(m), (const game_database*)m->game_database, detail, text};
    if (fog_of_war_on(m) && (hit.cell & CELL_EXPLORED) == 0) {
        append_line(c, loc(c, "WORD_UNEXPLORED"));
        return;
    }
    const game_material_record* material = find_material(c.database, hit.cell);
    if (material == nullptr) return;
    drop_list drops{0, nullptr};
    if (hit.near_hit) drops = {material->drop_multiplier, material->drops};
    append_material_header(c, *material);
    append_dig_reserved(c, hit.cell, hit.near_hit);
    const game_content_record* content = append_content(c, hit.cell, hit.near_hit, &drops);
    append_details(c, *material, content, drops, hit.cell, hit.near_hit);
    append_surroundings(c, hit, from_game_pass, fog_text);
}
