// The developer overlays: render pass timings, render figures, the map tile and block under the
// cursor and the property query counts, each drawn with entities while its debug menu switch is on.
// Every index read from the map or the database is checked against its table: a stale map or a
// database of another game version shows "<none>" rather than reading past a table.
#include <cmath>
#include <cstring>

#include "api/game_data.h"
#include "api/outside_api.h"
#include "km_sys/format.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "media/camera.h"
#include "media/media_runtime.h"
#include "orfl/media/property/media_property_part.h"
#include "media/render_thread.h"
#include "orfl/media/dev_tools/dev_tools.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/base/gfx_api.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/entity_render/vector_types.h"
#include "orfl/media/world/game_database.h"
#include "api/debug_menu.h"

namespace {

// Draws five developer overlays on each debug_overlays_update call: profiling bars and texts for
// render pass timings, a render figures text, a property query counts text, and a wire box marker
// with a text for the map tile and another for the block under the cursor. debug_overlays_init
// registers the menu switches these read, and debug_overlays_on_input stores the cursor pixel that
// the tile and block overlays cast into the map. Each overlay creates its entities the first time
// it is shown, reuses them through the ids kept in debug_overlay_state, and destroys them when its
// switch goes off. Nothing is drawn until the map's cells exist.
constexpr u32 MOUSE_MOVED = 4;
// Scratch bytes for one marker's component data; create_marker allocates and frees this block on
// every call.
constexpr u32 ARENA_BYTES = 1024;
constexpr u64 NAME_ROOM = 64;
// Depth of the block marker's centre; the tile marker instead sits 0.01 above the middle depth of
// its two cursor hits.
constexpr f32 MARKER_Z = 2.01f;
constexpr const char* NO_RECORD = "<none>";

// Component keys are the low 16 bits of the name's hash.
constexpr u16 key(const char* name) {
    return (u16)(core_name_hash(name) & 0xFFFF);
}

struct bounds_position {
    f32 x, y;
    u32 placement;
};
struct bounds_size {
    f32 width, height;
};
// Payload of UI_FONT_RAW_TEXT; sizeof is passed as the component size, so the assertion pins it at
// 24 bytes. Profiling texts set a to 4 and b to 250, and the other texts leave both at 0.
struct raw_text {
    u64 font_hash;
    u32 a;
    f32 b;
    u64 zero;
};
static_assert(sizeof(raw_text) == 24);
// One COLOR payload: four channel bytes, then the slot number. All five members are u8, so there
// is no padding and the entries pass 5 as its size.
struct color_entry {
    u8 rgba[4];
    u8 slot;
};

// ---- entities ----

u16 create_ui(const debug_overlay_state* o, const component_entry* entries, u16 count, i64 time) {
    // Returns 0 when the UI entity manager or its create hook is missing; the overlays use 0 as
    // their id for no entity.
    entity_manager* manager = o->state->ui_world.manager;
    if (manager == nullptr || g_entity_api.entity_entity_manager_create_entity == nullptr) return 0;
    const entity_create_record record{entries, count, {}, nullptr, 0, 0, {}};
    return g_entity_api.entity_entity_manager_create_entity(manager, &record, 1, time);
}

void destroy_entities(entity_manager* manager, const u16* ids, u64 count) {
    if (manager != nullptr && count != 0 && g_entity_api.entity_entity_manager_destroy_entities != nullptr)
        g_entity_api.entity_entity_manager_destroy_entities(manager, ids, count);
}

// The id is zeroed even when nothing was destroyed, so the next frame that shows the overlay
// creates a fresh entity.
void destroy_ui(const debug_overlay_state* o, u16* id) {
    if (*id != 0) destroy_entities(o->state->ui_world.manager, id, 1);
    *id = 0;
}

// Same as destroy_ui, but in the gfx manager, where the markers live.
void destroy_gfx(const debug_overlay_state* o, u16* id) {
    if (*id != 0) destroy_entities(o->state->gfx_manager, id, 1);
    *id = 0;
}

// Each setter does nothing when its component system or hook is absent.
void set_text(const debug_overlay_state* o, u16 entity, u32 a, const char* text) {
    if (o->state->ui_fonts != nullptr && g_ui_api.font_component_system_set_entity_text != nullptr)
        g_ui_api.font_component_system_set_entity_text(o->state->ui_fonts, entity, a, 0, text);
}

void set_pos(const debug_overlay_state* o, u16 entity, f32 x, f32 y) {
    if (o->state->ui_bounds != nullptr && g_ui_api.bounds_component_system_set_pos != nullptr)
        g_ui_api.bounds_component_system_set_pos(o->state->ui_bounds, entity, x, y);
}

// Sets bit 1 on the entity in the UI bitflag system; it is applied to the profiling texts.
void set_bit(const debug_overlay_state* o, u16 entity) {
    if (o->state->ui_bitflags != nullptr && g_entity_api.bitflag_component_system_set_bit != nullptr)
        g_entity_api.bitflag_component_system_set_bit(o->state->ui_bitflags, 1, entity);
}

// A text entity: the profiling texts carry their colours and flags, the others only a place.
u16 create_text(const debug_overlay_state* o, f32 x, f32 y, u32 placement, i64 time) {
    // Parented to the debug UI layer root, so the text draws in that layer.
    u16 parent = o->state->ui_layer_roots[MEDIA_UI_LAYER_DEBUG];
    // The 5 passed to km_hash is the length of "debug", the font name being hashed.
    raw_text text{km_hash("debug", 5), 0, 0.0f, 0};
    bounds_position position{x, y, placement};
    bounds_size size{0.0f, 0.0f};
    const component_entry entries[] = {
        {key("UI_FONT_RAW_TEXT"), sizeof(text), 0, &text},
        {key("FAMILY_SET_PARENT"), sizeof(parent), 0, &parent},
        {key("UI_BOUNDS_POSITION"), sizeof(position), 0, &position},
        {key("UI_BOUNDS_SIZE"), sizeof(size), 0, &size},
    };
    return create_ui(o, entries, 4, time);
}

// A profiling bar (with_text false) or text: three colours, then its own components.
u16 create_profiling_entity(const debug_overlay_state* o, const u8 (&colours)[3][4], bool with_text, f32 y) {
    u16 parent = o->state->ui_layer_roots[MEDIA_UI_LAYER_DEBUG];
    color_entry c[3];
    // Colour slots 0 to 2 get the three given colours in order; for a pass bar, profiling puts the
    // pass's debug colour in slot 0.
    for (u8 slot = 0; slot < 3; ++slot) {
        std::memcpy(c[slot].rgba, colours[slot], 4);
        c[slot].slot = slot;
    }
    raw_text text{km_hash("debug", 5), 4, 250.0f, 0};
    // Texts sit at x 800 and the given y. Bars are created at 0, 0 and are placed on every frame
    // by set_bounds in profiling.
    bounds_position position{with_text ? 800.0f : 0.0f, with_text ? y : 0.0f, 1};
    bounds_size size{250.0f, 0.0f};
    u64 bit_flags[2] = {0x800000, 0x800000};
    component_entry entries[9] = {
        {key("COLOR"), 5, 0, &c[0]},
        {key("COLOR"), 5, 0, &c[1]},
        {key("COLOR"), 5, 0, &c[2]},
        with_text ? component_entry{key("UI_FONT_RAW_TEXT"), sizeof(text), 0, &text}
                  : component_entry{key("UI_WIDGET_RENDER"), 0, 0, nullptr},
        {key("FAMILY_SET_PARENT"), sizeof(parent), 0, &parent},
        {key("UI_BOUNDS_POSITION"), sizeof(position), 0, &position},
        {key("UI_BOUNDS_SIZE"), sizeof(size), 0, &size},
        {key("BITFLAG"), sizeof(bit_flags), 0, bit_flags},
    };
    return create_ui(o, entries, 8, 0);
}

// A wire box in the gfx entity manager; `colour_count` colours, slot by slot.
u16 create_marker(const debug_overlay_state* o, const f32* position, const f32* scale, const u8 (*colours)[4],
                  u8 colour_count, i64 time) {
    // Returns 0 when there is no gfx manager. The arena holds component data only for the create
    // call and is freed as soon as that call returns.
    entity_manager* manager = o->state->gfx_manager;
    if (manager == nullptr || g_entity_api.entity_entity_manager_create_entity == nullptr) return 0;
    gfx_api_arena arena{(u8*)core_alloc(ARENA_BYTES), 0, ARENA_BYTES};
    // There is room for position, scale, the debug object and at most three colours, so
    // colour_count must not exceed 3.
    component_entry entries[6];
    u16 n = 0;
    gfx_api_transform_position(&entries[n++], &arena, position);
    gfx_api_transform_scale(&entries[n++], &arena, scale);
    for (u8 slot = 0; slot < colour_count; ++slot)
        gfx_api_color(&entries[n++], &arena, colours[slot], slot);
    gfx_api_debugobject_7(&entries[n++], &arena);
    const entity_create_record record{entries, n, {}, nullptr, 0, 0, {}};
    const u16 id = g_entity_api.entity_entity_manager_create_entity(manager, &record, 1, time);
    sys_free(arena.base);
    return id;
}

void move_marker(const debug_overlay_state* o, u16 id, const f32* position) {
    // Does nothing without the transform system. Only the position changes; scale and colours stay
    // as they were at creation.
    if (o->state->transform == nullptr) return;
    const vector3 at{position[0], position[1], position[2]};
    transform_component_system_set_positions(o->state->transform, &id, 1, &at);
}

// ---- reading the map and the database ----

// A record's name: its text start, at most NAME_ROOM - 1 bytes.
void record_name(const void* record, char (&out)[NAME_ROOM]) {
    if (record == nullptr) {
        std::memcpy(out, NO_RECORD, std::strlen(NO_RECORD) + 1);
        return;
    }
    const char* name = (const char*)record;
    // strnlen stops the read at 63 bytes, which leaves room for the terminator and cuts any name
    // that has no NUL within reach.
    const u64 n = strnlen(name, NAME_ROOM - 1);
    std::memcpy(out, name, n);
    out[n] = 0;
}

// For names that come with a length instead of a terminator. The length is capped at 63, so a
// 100-byte name keeps its first 63 bytes.
void row_name(const char* name, u64 length, char (&out)[NAME_ROOM]) {
    if (name == nullptr) {
        record_name(nullptr, out);
        return;
    }
    const u64 n = length < NAME_ROOM - 1 ? length : NAME_ROOM - 1;
    std::memcpy(out, name, n);
    out[n] = 0;
}

// The tile word at tile (tx, ty), 0 when the map does not hold it.
u32 tile_word(const map_record* map, u32 tx, u32 ty) {
    // Cells are stored block by block, 256 per 16x16 block and row by row inside each block. For
    // tile (35, 18) with 4 blocks per row: block 2 + 1*4 = 6, and index 6*256 + 2*16 + 3 = 1571.
    const u64 block = (u64)(tx / 16) + (u64)(ty / 16) * map->blocks_per_row;
    const u64 index = block * 256 + (ty % 16) * 16 + tx % 16;
    // A tx past the last column would wrap into the next row of blocks, so it is rejected on top
    // of the index bound.
    if (tx / 16 >= map->blocks_per_row || index >= map->cell_count) return 0;
    return map->cells[index];
}

// Floor of v as an integer, v kept within a range every map lies in (NaN counts as far left).
i64 floor_index(f32 v) {
    // Clamping before the cast keeps the conversion from f32 to i64 in range.
    if (!(v > -1.0e9f)) return -1000000000;
    if (v > 1.0e9f) return 1000000000;
    return (i64)std::floor(v);
}

// Casts the stored mouse pixel through the camera and fills fore and back with the hit points; the
// third output is discarded. Both arrays are zeroed first, so any coordinate the call does not
// write reads as 0.
void cursor_points(const debug_overlay_state* o, f32 (&fore)[3], f32 (&back)[3]) {
    const i32 pixel[2] = {(i32)o->mouse_x, (i32)o->mouse_y};
    f32 third[3] = {};
    std::memset(fore, 0, sizeof(fore));
    std::memset(back, 0, sizeof(back));
    camera_screen_ray_hit_plane(&o->state->camera, pixel, fore, back, third);
}

// ---- the overlays ----

void profiling(debug_overlay_state* o, const render_statistics& statistics) {
    // With no pass timings this returns before the switch is read, which leaves any existing bars
    // and texts in place.
    const u32 n = statistics.pass_timings != nullptr ? statistics.pass_timing_count : 0;
    if (n == 0) return;
    core_array<u16>& ids = o->profiling_entities;
    // A change in the number of passes starts the list over, so every pass has its bar and text.
    if (!o->show_profiling || (ids.count != 0 && ids.count != 2 * n + 1)) {
        destroy_entities(o->state->ui_world.manager, ids.data, ids.count);
        ids.count = 0;
        if (!o->show_profiling) return;
    }
    render_device* device = o->state->gfx != nullptr ? o->state->gfx->device : nullptr;
    const render_pass_timing* passes = statistics.pass_timings;
    // ids holds a bar and a text for each pass in order (bar at 2i, text at 2i+1), then the total
    // text last, for 2n+1 ids in all.
    if (ids.count == 0) {
        for (u32 i = 0; i < n; ++i) {
            const render_pass_init* init =
                g_render_api.render_render_device_get_renderpass_init != nullptr
                    ? g_render_api.render_render_device_get_renderpass_init(device, passes[i].pass)
                    : nullptr;
            // Slot 0 defaults to opaque black and slots 1 and 2 to white; a pass with init data
            // uses its debug colour in slot 0.
            u8 colours[3][4] = {{0, 0, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}};
            if (init != nullptr) std::memcpy(colours[0], init->debug_colour, 4);
            core_array_push(&ids, create_profiling_entity(o, colours, false, 0.0f));
            // Text y steps down by 20 per pass from -80, so pass 2 sits at -120 and the total
            // follows at -80 - 20n.
            const u16 text = create_profiling_entity(o, colours, true, -80.0f - 20.0f * (f32)i);
            core_array_push(&ids, text);
            set_bit(o, text);
        }
        const u8 total_colours[3][4] = {{255, 0, 255, 127}, {255, 0, 255, 127}, {255, 0, 255, 127}};
        const u16 total_text = create_profiling_entity(o, total_colours, true, -80.0f - 20.0f * (f32)n);
        core_array_push(&ids, total_text);
        set_bit(o, total_text);
    }

    // first becomes the first timestamp of the earliest pass that has any, and last the final
    // timestamp of the latest such pass; passes without timestamps are skipped.
    u64 first = 0, last = 0;
    bool found = false;
    for (u32 i = 0; i < n; ++i) {
        if (passes[i].timestamp_count == 0 || passes[i].timestamps == nullptr) continue;
        if (!found) first = passes[i].timestamps[0];
        last = passes[i].timestamps[passes[i].timestamp_count - 1];
        found = true;
    }
    const u64 total = last - first;
    // Without any timestamp (or a frame of no length) every bar stays at 0 with no width.
    const f64 scale = total != 0 ? 1000.0 / (f64)total : 0.0;
    char text[1024];
    for (u32 i = 0; i < n; ++i) {
        const render_pass_timing& pass = passes[i];
        f64 start = 0.0, width = 0.0, duration = 0.0;
        if (pass.timestamp_count != 0 && pass.timestamps != nullptr) {
            const u64 a = pass.timestamps[0], b = pass.timestamps[pass.timestamp_count - 1];
            // The whole frame spans 1000 units. A pass that starts 2500 ticks into a 10000-tick
            // frame and lasts 5000 ticks starts at 250 with width 500.
            start = ((f64)a - (f64)first) * scale;
            width = ((f64)b - (f64)a) * scale;
            // Ticks are multiplied by 0.000001 for the ms label, as nanoseconds, so 5000000 ticks
            // shows as 5.00ms.
            duration = (f64)(b - a) * 0.000001;
        }
        // All bars share one row at y -60, each 20 high.
        if (o->state->ui_bounds != nullptr && g_ui_api.bounds_component_system_set_bounds != nullptr)
            g_ui_api.bounds_component_system_set_bounds(o->state->ui_bounds, ids.data[2 * i], (f32)start,
                                                        -60.0f, (f32)width, 20.0f);
        const render_pass_init* init =
            g_render_api.render_render_device_get_renderpass_init != nullptr
                ? g_render_api.render_render_device_get_renderpass_init(device, pass.pass)
                : nullptr;
        char name[NAME_ROOM];
        if (init != nullptr) {
            // init->name is a fixed array, and strnlen over its size keeps the read inside the
            // array even when it has no terminator.
            const u64 length = strnlen(init->name, sizeof(init->name));
            row_name(init->name, length, name);
        } else {
            record_name(nullptr, name);
        }
        // sys_snprintf gets one byte less than the buffer, and its returned length places the
        // terminator.
        const u64 length = sys_snprintf(text, sizeof(text) - 1, "%s: %.2lfms", name, duration);
        text[length] = 0;
        set_text(o, ids.data[2 * i + 1], 4, text);
    }
    const u64 length = sys_snprintf(text, sizeof(text) - 1, "Total: %.2lfms", (f64)total * 0.000001);
    text[length] = 0;
    // The last id is always the total text.
    set_text(o, ids.data[ids.count - 1], 4, text);
}

void tile_info(debug_overlay_state* o, i64 time) {
    // The teardown is keyed on the marker id alone.
    if (!o->show_tile_info) {
        if (o->tile_marker != 0) {
            destroy_gfx(o, &o->tile_marker);
            destroy_ui(o, &o->tile_info_text);
            destroy_ui(o, &o->tile_info_background);
        }
        return;
    }
    f32 fore[3], back[3];
    cursor_points(o, fore, back);
    const f32 width = (f32)o->state->camera.map_width, height = (f32)o->state->camera.map_height;
    // Both hit points must lie within the map's width and height; otherwise nothing is updated
    // this frame and the marker stays where it was.
    for (const f32* p : {fore, back})
        if (!(p[0] >= 0.0f && p[0] < width && p[1] >= 0.0f && p[1] < height)) return;

    // The marker centres on the tile that holds the midpoint of the two hits. For x hits at 10.3
    // and 11.9, the average is 11.1, the floor 11 and the centre 11.5. z is lifted 0.01 above the
    // middle depth.
    const f32 position[3] = {std::floor((fore[0] + back[0]) / 2.0f) + 0.5f,
                             std::floor((fore[1] + back[1]) / 2.0f) + 0.5f,
                             (fore[2] + back[2]) / 2.0f + 0.01f};
    if (o->tile_marker == 0) {
        const f32 scale[3] = {1.0f, 1.0f, 4.0f};
        const u8 colours[3][4] = {{255, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}};
        o->tile_marker = create_marker(o, position, scale, colours, 3, time);
    } else {
        move_marker(o, o->tile_marker, position);
    }
    if (o->tile_info_background == 0) {
        u16 parent = o->state->ui_layer_roots[MEDIA_UI_LAYER_DEBUG];
        // The background and the text are created at 0, 0 and moved to the cursor at the end of
        // every frame that shows them.
        bounds_position at{0.0f, 0.0f, 3};
        bounds_size size{300.0f, 150.0f};
        color_entry c[3];
        for (u8 slot = 0; slot < 3; ++slot)
            c[slot] = {{0, 0, 0, 100}, slot};
        u64 bit_flags[2] = {0x800000, 0x800000};
        const component_entry entries[] = {
            {key("UI_WIDGET_RENDER"), 0, 0, nullptr},
            {key("FAMILY_SET_PARENT"), sizeof(parent), 0, &parent},
            {key("UI_BOUNDS_POSITION"), sizeof(at), 0, &at},
            {key("UI_BOUNDS_SIZE"), sizeof(size), 0, &size},
            {key("COLOR"), 5, 0, &c[0]},
            {key("COLOR"), 5, 0, &c[1]},
            {key("COLOR"), 5, 0, &c[2]},
            {key("BITFLAG"), sizeof(bit_flags), 0, bit_flags},
        };
        o->tile_info_background = create_ui(o, entries, 8, 0);
    }
    if (o->tile_info_text == 0) o->tile_info_text = create_text(o, 0.0f, 0.0f, 3, 0);

    // The bounds check above makes both points non-negative, so these casts truncate to the tile
    // each point lies in.
    const u32 fx = (u32)fore[0], fy = (u32)fore[1], bx = (u32)back[0], by = (u32)back[1];
    // o->map is non-null here, because debug_overlays_update returns before the overlays run
    // without it.
    const u32 fore_word = tile_word(o->map, fx, fy), back_word = tile_word(o->map, bx, by);
    const void* database = o->state->game_database;
    char fore_material[NAME_ROOM], back_material[NAME_ROOM], back_content[NAME_ROOM], fluid[NAME_ROOM];
    u64 length = 0;
    // The tile words are read as follows: fore bits 0-4 are the fore material; back bits 0-4 are
    // the back material and bits 5-9 its content; fore bits 27-30 are the fluid record and bits
    // 24-26 the fluid amount.
    const char* name = db_material_name(database, fore_word & 31, &length);
    row_name(name, length, fore_material);
    name = db_material_name(database, back_word & 31, &length);
    row_name(name, length, back_material);
    name = db_content_name(database, (back_word >> 5) & 31, &length);
    row_name(name, length, back_content);
    record_name((const void*)database_get_fluid_record(database, (fore_word >> 27) & 15), fluid);

    char text[1024];
    length =
        sys_snprintf(text, sizeof(text) - 1,
                     "[Fore X: %.2f Y: %.2f (local X:%u Y:%u)]\n[Back X: %.2f Y: %.2f (local X:%u Y:%u)]\n"
                     "[Fore mat: %s]\n[Back mat: %s]\n[Back cnt: %s]\n[Fluid: %s]\n[Fluid amount: %u]\n",
                     (f64)fore[0], (f64)fore[1], fx % 16, fy % 16, (f64)back[0], (f64)back[1], bx % 16,
                     by % 16, fore_material, back_material, back_content, fluid, (fore_word >> 24) & 7);
    text[length] = 0;
    set_text(o, o->tile_info_text, 0, text);
    set_pos(o, o->tile_info_text, (f32)o->mouse_x, (f32)o->mouse_y);
    // The background is offset 5 pixels up and to the left of the text so that it frames it.
    set_pos(o, o->tile_info_background, (f32)o->mouse_x - 5.0f, (f32)o->mouse_y - 5.0f);
}

void block_info(debug_overlay_state* o, i64 time) {
    if (!o->show_block_info) {
        if (o->block_marker != 0) {
            destroy_gfx(o, &o->block_marker);
            destroy_ui(o, &o->block_info_text);
        }
        return;
    }
    f32 fore[3], back[3];
    cursor_points(o, fore, back);
    // Blocks counted from the map's corner, also left of and above it: a point at x = -3 lies in
    // block -1, not block 0.
    const i64 bx = floor_index(fore[0] * 0.0625f), by = floor_index(fore[1] * 0.0625f);
    // Centre of the block in map units: block 2 centres at 40 and block -1 at -8.
    const f32 position[3] = {(f32)(bx * 16) + 8.0f, (f32)(by * 16) + 8.0f, MARKER_Z};
    if (o->block_marker == 0) {
        const f32 scale[3] = {16.0f, 16.0f, 4.0f};
        // Only two colour slots are given, one fewer than for the tile marker.
        const u8 colours[2][4] = {{255, 255, 0, 255}, {255, 255, 0, 255}};
        o->block_marker = create_marker(o, position, scale, colours, 2, time);
    } else {
        move_marker(o, o->block_marker, position);
    }
    if (o->block_info_text == 0) o->block_info_text = create_text(o, 0.0f, 0.0f, 3, 0);

    // index stays -1 and the biome stays "<no biome>" when the block lies outside the map or the
    // map has no blocks.
    i32 index = -1;
    char biome[NAME_ROOM];
    std::memcpy(biome, "<no biome>", 11);
    u8 presence = 0;
    const map_record* map = o->map;
    // The column and row checks stop an x past the row's end from wrapping into the next row; the
    // count check guards the blocks array.
    if (map != nullptr && map->blocks != nullptr && bx >= 0 && by >= 0 && bx < map->blocks_per_row &&
        by < map->block_rows && (u64)(bx + by * map->blocks_per_row) < map->block_count) {
        index = (i32)(bx + by * map->blocks_per_row);
        const u32 word = map->blocks[index];
        const game_record_type* type =
            (const game_record_type*)db_find_biome_record_type(o->state->game_database);
        // Bits 0-4 of the block word index the biome records, and bits 17-18 give the presence
        // shown.
        const u32 biome_index = word & 31;
        const bool known = type != nullptr && type->records != nullptr && biome_index < type->record_count;
        record_name(known ? type->records[biome_index] : nullptr, biome);
        presence = (u8)((word >> 17) & 3);
    }
    // The block has no share of its own to show after the biome: 0.
    char text[1024];
    const u64 length = sys_snprintf(text, sizeof(text) - 1,
                                    "Block pos:    (%i, %i) (%i)\nBiome:        %s(%.%f)\nPl. presence  %hhu",
                                    (i32)bx, (i32)by, index, biome, 0.0, presence);
    text[length] = 0;
    set_text(o, o->block_info_text, 0, text);
    // The block text sits 100 pixels above the cursor, where the tile text is drawn.
    set_pos(o, o->block_info_text, (f32)o->mouse_x, (f32)o->mouse_y - 100.0f);
}

void render_info(debug_overlay_state* o, const render_statistics& s, f64 dt, i64 time) {
    // destroy_ui does nothing on id 0, so this costs little on every frame the switch is off.
    if (!o->show_render_info) {
        destroy_ui(o, &o->render_info_text);
        return;
    }
    // The frame counter lives in the render thread's context, whose first member the state holds.
    const u16 fps = o->state->gfx != nullptr
                        ? reinterpret_cast<const gfx_thread_context*>(o->state->gfx)->frames_per_second
                        : 0;
    // Byte figures are shown in whole mebibytes, truncated: 3 MB plus 1 byte shows as 3.
    constexpr u64 MB = 1048576;
    char text[2048];
    const u64 length = sys_snprintf(
        text, sizeof(text) - 1,
        "[GFX] Frame: %lu, FPS: %hu, delta: %lf\n[GFX] Temporary requests: %lu, Persistent requests: %lu, "
        "Allocations: %lu\n[GFX] Total %lu MB (Persistent: %lu MB, Temporary: %lu MB), Persistent used: %lu "
        "MB\n",
        s.frame, fps, dt, s.temporary_requests, s.persistent_requests, s.allocations, s.total_bytes / MB,
        s.persistent_bytes / MB, s.temporary_bytes / MB, s.persistent_bytes_in_use / MB);
    text[length] = 0;
    // The text is created after formatting, at (10, 100); the query text uses (10, 300).
    if (o->render_info_text == 0) o->render_info_text = create_text(o, 10.0f, 100.0f, 3, time);
    set_text(o, o->render_info_text, 0, text);
}

void query_info(debug_overlay_state* o, i64 time) {
    if (!o->show_query_info) {
        destroy_ui(o, &o->query_info_text);
        return;
    }
    // The counts are read from the property part as they stand; this overlay does not reset them.
    const media_property_part* s = o->state;
    char text[4096];
    const u64 length =
        sys_snprintf(text, sizeof(text) - 1,
                     "[property_system] Last GFX \"GAME\" queries: %lu\n"
                     "[property_system] Last GFX \"PER_FRAME\" queries: %lu\n"
                     "[property_system] Last UI \"GAME\" queries: %lu\n"
                     "[property_system] Last UI \"PER_FRAME\" queries: %lu\n",
                     s->game_gfx_query, s->per_frame_gfx_query, s->game_ui_query, s->per_frame_ui_query);
    text[length] = 0;
    if (o->query_info_text == 0) o->query_info_text = create_text(o, 10.0f, 300.0f, 3, time);
    set_text(o, o->query_info_text, 0, text);
}

// The fluid-record lookup's cache: the database searched last and the type index found there.
const void* g_fluid_database = nullptr;
// ~0 means no fluid_record type was found, and it fails the record_type_count check in the lookup.
u64 g_fluid_type = ~(u64)0;

} // namespace

// Only stores the three pointers; nothing is copied.
void debug_overlay_bind(debug_overlay_base* base, camera_state* camera, media_property_part* state,
                        debug_menu_context* context) {
    base->state = state;
    base->context = context;
    base->camera = camera;
}

// The event's first four bytes give its kind. On a move, the cursor's x and y are read as u32
// values at byte offsets 13 and 17. Every path returns 0.
u8 debug_overlay_track_mouse(debug_overlay_base* base, const u8* mouse) {
    if (mouse == nullptr) return 0;
    u32 kind;
    std::memcpy(&kind, mouse, sizeof(kind));
    if (kind != MOUSE_MOVED) return 0;
    std::memcpy(&base->cursor_x, mouse + 13, sizeof(u32));
    std::memcpy(&base->cursor_y, mouse + 17, sizeof(u32));
    return 0;
}

void debug_overlays_init(debug_overlay_state* overlays, media_property_part* state,
                         debug_menu_context* context) {
    overlays->state = state;
    overlays->menu = context;
    // The base is bound to the state's own camera.
    debug_overlay_bind(&overlays->base, &state->camera, state, context);
    // The menu writes each switch through these pointers, so the overlay state must stay valid as
    // long as the menu items exist.
    debug_menu_add_bool_item(context, "GameGFX/Map/Show map tile info",
                             "Shows info about the tile by the mouse cursor", &overlays->show_tile_info);
    debug_menu_add_bool_item(context, "GameGFX/Map/Show map block info",
                             "Shows info about the block (16x16 tiles) by the mouse cursor",
                             &overlays->show_block_info);
    debug_menu_add_bool_item(context, "GameGFX/Render/Show render info", "Shows info about render stuff",
                             &overlays->show_render_info);
    debug_menu_add_bool_item(context, "GameGFX/Render/Show profiling", "Shows info about render stuff",
                             &overlays->show_profiling);
    debug_menu_add_bool_item(context, "GameGFX/Render/Show query info",
                             "Shows information about property queries", &overlays->show_query_info);
}

void debug_overlays_update(debug_overlay_state* overlays, f64 dt, i64 time) {
    media_property_part* state = overlays->state;
    if (state == nullptr) return;
    // The map arrives with the first game state; until then nothing is drawn.
    if (overlays->map == nullptr && state->map.cells != nullptr) overlays->map = &state->map;
    if (overlays->map == nullptr || overlays->map->cells == nullptr) return;
    render_statistics statistics;
    // Zeroed so that a missing device or hook gives no passes and zero figures.
    std::memset((void*)&statistics, 0, sizeof(statistics));
    if (state->gfx != nullptr && g_render_api.render_render_device_get_statistics != nullptr)
        g_render_api.render_render_device_get_statistics(state->gfx->device, &statistics);
    // All five overlays share this one statistics snapshot, fetched once per update.
    profiling(overlays, statistics);
    tile_info(overlays, time);
    block_info(overlays, time);
    render_info(overlays, statistics, dt, time);
    query_info(overlays, time);
}

u8 debug_overlays_on_input(void* object, const u8*, const u8*, const u8*, const u8* mouse,
                           const media_action_list*) {
    debug_overlay_state* overlays = (debug_overlay_state*)object;
    if (mouse == nullptr) return 0;
    u32 kind;
    std::memcpy(&kind, mouse, sizeof(kind));
    // Fills the state's own mouse fields, which the tile and block overlays read, from the same
    // bytes the base tracker uses.
    if (kind == MOUSE_MOVED) {
        std::memcpy(&overlays->mouse_x, mouse + 13, sizeof(u32));
        std::memcpy(&overlays->mouse_y, mouse + 17, sizeof(u32));
    }
    debug_overlay_track_mouse(&overlays->base, mouse);
    return 0;
}

// Caches the fluid_record type index for each database pointer: a new pointer triggers a linear
// search by name, and repeated calls with the same pointer reuse the index.
u64 database_get_fluid_record(const void* database, u64 index) {
    if (database == nullptr) return 0;
    const game_database* db = (const game_database*)database;
    if (database != g_fluid_database) {
        g_fluid_database = database;
        g_fluid_type = ~(u64)0;
        for (u32 i = 0; db->record_types != nullptr && i < db->record_type_count; ++i) {
            const char* name = db->record_types[i].name;
            if (name != nullptr && std::strcmp(name, "fluid_record") == 0) {
                g_fluid_type = i;
                break;
            }
        }
    }
    // Rejects both a missing type (~0) and a table shorter than the cached index.
    if (g_fluid_type >= db->record_type_count) return 0;
    const game_record_type& type = db->record_types[g_fluid_type];
    if (type.records == nullptr || index >= type.record_count) return 0;
    // The record pointer is returned as an integer, with 0 for none.
    return (u64)(uintptr_t)type.records[index];
}
