/*
 * Puts the map's fluid on the GPU as a component system that lists no component types: it is
 * handed every entity creation and keeps a record, with a render buffer, for each entity carrying
 * a MAP component. Set-up loads four textures per fluid record into a table buffer, builds a
 * texture array from edge-shape images in the archive and creates a compute target sized from the
 * screen. update_cells copies changed 16 x 16 cell blocks into a per-map byte copy and uploads it.
 * update_textures resizes the target, request_required_resources rebinds resources only when the
 * map count or textures changed, and dispatch runs the compute pipeline over the target.
 */
#include "orfl/media/world/fluid_gfx.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "api/game_data.h"
#include "api/outside_api.h"
#include "api/render_records.h"
#include "core/array.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "km_sys/text.h"
#include "media/render_resources.h"
#include "api/hashed_name.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/entity_render/render_buffer.h"
#include "orfl/media/world/game_database.h"
#include "orfl/media/world/map.h"

namespace {

const char SYSTEM_NAME[] = "FLUID_GFX_SYSTEM";
// Marks the map count as never requested, so the first resource request always binds.
constexpr u64 NEVER_REQUESTED = ~0ull;
// Bytes before an edge-shape image's pixels; width and height are read at offsets 4 and 8 within
// it and the format at 48.
constexpr u64 IMAGE_HEADER_SIZE = 72;
// Edge shapes are looked up for 8 fluid types times 16 neighbour patterns, so the array has at
// most 128 layers.
constexpr u32 FLUID_TYPES = 8;
constexpr u32 NEIGHBOUR_PATTERNS = 16;
// Far more fluids than a game has; a larger count is a damaged descriptor, not a reason to load
// textures by the million.
constexpr u32 FLUID_MAX_RECORDS = 0x10000;
// A listing this long is a damaged archive index.
constexpr u64 EDGE_SHAPE_MAX_FILES = 0x100000;

// The context lives in the record's context field; a null record gives null, which each entry
// point checks.
fluid_gfx_context* context_of(const void* record) {
    return record == nullptr ? nullptr
                             : (fluid_gfx_context*)((const entity_component_system*)record)->context;
}

u64 hash_text(const char* text) {
    return km_hash(text, std::strlen(text));
}

u32 read_u32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// These render calls are skipped when the handle is 0 or the render API lacks the function, so a
// teardown after a partial set-up makes no call for the missing parts.
void destroy_buffer(fluid_gfx_context* c, u64 buffer) {
    if (buffer != 0 && g_render_api.render_render_thread_destroy_buffer != nullptr)
        g_render_api.render_render_thread_destroy_buffer(c->thread, buffer);
}
void destroy_texture(fluid_gfx_context* c, u64 texture) {
    if (texture != 0 && g_render_api.render_render_thread_destroy_texture != nullptr)
        g_render_api.render_render_thread_destroy_texture(c->thread, texture);
}
void write_buffer(fluid_gfx_context* c, u64 buffer, const void* data, u64 size) {
    if (buffer != 0 && size != 0 && g_render_api.render_render_thread_write_buffer != nullptr)
        g_render_api.render_render_thread_write_buffer(c->thread, buffer, data, size, 0);
}

// Four texture handles per fluid record ("dif", "normal", "mar", "emissive"), record 0 without
// any; a database without fluid records still gives record 0's row, so the buffer is never empty.
std::vector<u32> load_texture_table(fluid_gfx_context* c) {
    const game_record_type* type = (const game_record_type*)db_find_fluid_record_type(c->database);
    u32 count = 0;
    if (type == nullptr) {
        if (c->database != nullptr) KM_LOG("MEDIA", "FLUID", "the game database has no fluid records\n");
    } else if (type->records != nullptr) {
        count = type->record_count;
    }
    // A count above FLUID_MAX_RECORDS is handled as no records, which still leaves one zero row.
    if (count > FLUID_MAX_RECORDS) {
        KM_LOG("MEDIA", "FLUID", "%u fluid records claimed: none used\n", count);
        count = 0;
    }
    // Four u32 handles per record: 3 records give 12 entries, which set_up turns into a 48-byte
    // buffer.
    std::vector<u32> table((u64)(count != 0 ? count : 1) * 4, 0);
    if (g_texture_api.texture_texture_manager_load_texture_raw == nullptr) return table;
    static const char* const suffixes[4] = {".dif.img", ".normal.img", ".mar.img", ".emissive.img"};
    // Record 0 is skipped, so its four handles stay 0.
    for (u32 r = 1; r < count; ++r) {
        const char* record = (const char*)type->records[r];
        if (record == nullptr) continue;
        char name[57] = {};
        // The record is read as text from its start; at most 56 characters are used, only ASCII
        // capitals are lowered, and name keeps a terminator at index 56.
        const u64 length = strnlen(record, 56);
        for (u64 k = 0; k < length; ++k)
            name[k] = (record[k] >= 'A' && record[k] <= 'Z') ? (char)(record[k] - 'A' + 'a') : record[k];
        for (u32 s = 0; s < 4; ++s) {
            char path[128];
            // A record reading "Water" gives "map/fluid/water.dif.img" first; each texture is
            // loaded by the hash of its path.
            std::snprintf(path, sizeof path, "map/fluid/%s%s", name, suffixes[s]);
            table[(u64)r * 4 + s] =
                g_texture_api.texture_texture_manager_load_texture_raw(c->textures, hash_text(path));
        }
    }
    return table;
}

// The edge-shape array; without any usable file, one empty 1 x 1 layer keeps the name bound to a
// valid texture.
u64 create_edge_shape_array(fluid_gfx_context* c) {
    if (g_render_api.render_render_thread_create_texture == nullptr) return 0;
    std::vector<archive_index_entry> files;
    if (c->archive != nullptr && g_ozk_api.ozk_archive_index_directory != nullptr) {
        ozk_archive* archive = (ozk_archive*)c->archive;
        const char* directory = "map/fluid/sdf/fluid_gen/";
        // The directory is listed twice: first with no output to learn the count, then into a
        // vector of that size, which is trimmed if the second call returns fewer entries.
        const u64 n = g_ozk_api.ozk_archive_index_directory(archive, directory, 7, nullptr, 0);
        if (n > EDGE_SHAPE_MAX_FILES) {
            KM_LOG("MEDIA", "FLUID", "%lu edge-shape files listed: none used\n", (u64)n);
        } else if (n != 0) {
            files.assign(n, archive_index_entry{});
            const u64 got = g_ozk_api.ozk_archive_index_directory(archive, directory, 7, files.data(), n);
            files.resize(got < n ? got : n);
        }
    }
    // The layer pointers point into the listed files' data, which the texture is created from
    // later in this same call.
    fluid_edge_shapes shapes = fluid_gfx_collect_edge_shapes(files.data(), files.size());
    static const u8 empty_layer[4] = {};
    if (shapes.pixels.empty()) {
        KM_LOG("MEDIA", "FLUID", "no edge-shape files: one empty layer\n");
        shapes.pixels.push_back(empty_layer);
        shapes.formats.push_back(0);
        shapes.sizes.push_back(sizeof empty_layer);
        shapes.width = shapes.height = 1;
    }
    // The layer count is kept on the context and used both as the array's layer count and as the
    // piece count.
    c->edge_shape_layers = (u32)shapes.pixels.size();
    render_texture_desc desc;
    std::memset((void*)&desc, 0, sizeof desc);
    desc.usage = 1;
    desc.format = 1;
    desc.type = 4;
    desc.width = shapes.width;
    desc.height = shapes.height;
    desc.depth = 1;
    desc.counts[0] = 1;
    desc.counts[1] = c->edge_shape_layers;
    desc.bytes[0] = 0x01;
    desc.bytes[1] = 0x01;
    desc.pieces = shapes.pixels.data();
    desc.piece_flags = shapes.formats.data();
    desc.piece_sizes = shapes.sizes.data();
    desc.piece_count = c->edge_shape_layers;
    return g_render_api.render_render_thread_create_texture(c->thread, &desc);
}

// The screen-sized texture the compute pipeline writes.
u64 create_fluid_texture(fluid_gfx_context* c) {
    if (g_render_api.render_render_thread_create_texture == nullptr) return 0;
    render_texture_desc desc;
    std::memset((void*)&desc, 0, sizeof desc);
    desc.usage = 4;
    desc.format = 6;
    desc.type = 4;
    desc.width = c->texture_width;
    desc.height = c->texture_height;
    desc.depth = 1;
    desc.counts[0] = 1;
    desc.counts[1] = 1;
    desc.bytes[0] = 0x00;
    desc.bytes[1] = 0x01;
    return g_render_api.render_render_thread_create_texture(c->thread, &desc);
}

void resize_fluid_texture(fluid_gfx_context* c, u32 width, u32 height) {
    // The target is the screen size divided by divisor, at least 4 each way: 1920 x 1080 with
    // divisor 2 gives 960 x 540, and the 0 x 0 from set_up gives 4 x 4.
    const u32 w = width / c->divisor > 4 ? width / c->divisor : 4;
    const u32 h = height / c->divisor > 4 ? height / c->divisor : 4;
    // An unchanged size keeps the texture; a new size replaces it and sets textures_changed so the
    // next resource request binds the new one.
    if (w == c->texture_width && h == c->texture_height) return;
    destroy_texture(c, c->fluid_texture);
    c->texture_width = w;
    c->texture_height = h;
    c->fluid_texture = create_fluid_texture(c);
    c->textures_changed = 1;
}

void set_up(fluid_gfx_context* c, const world_system_config* config) {
    c->thread = config->thread;
    c->textures = config->textures;
    c->manager = config->manager;
    c->archive = config->archive;
    c->database = config->game_database;
    c->last_requested = NEVER_REQUESTED;
    c->divisor = 2;

    const std::vector<u32> table = load_texture_table(c);
    if (g_render_api.render_render_thread_get_pipeline != nullptr)
        c->pipeline = g_render_api.render_render_thread_get_pipeline(c->thread, hash_text("fluid_sdf"));
    // The table is passed with its byte size, four bytes per u32 entry.
    c->table_buffer =
        render_buffer_create(c->thread, 6, 1, table.size() * 4, 0x3c, table.data(), table.size() * 4);
    c->edge_shapes = create_edge_shape_array(c);
    // A 16-byte buffer bound in place of a map buffer while no map exists.
    c->placeholder_buffer = render_buffer_create(c->thread, 6, 2, 16, 3);
    resize_fluid_texture(c, 0, 0);
}

// Cells are copied only while the snapshot still has the recorded width and height and enough
// cells for them.
bool snapshot_matches(const fluid_map_entry& m) {
    const map_record* s = m.snapshot;
    return s->cells != nullptr && s->width == m.width && s->height == m.height &&
           s->cell_count >= (u64)m.width * m.height;
}

// A map's record: refused when its size is not whole blocks, its buffer would not fit the u32
// size of a buffer description, or the snapshot holds fewer cells than its size needs.
void add_map(fluid_gfx_context* c, u16 entity, const map_record* s) {
    if (s == nullptr || s->cells == nullptr) return;
    const u64 w = s->width, h = s->height;
    // A 256 x 128 map passes with 16 x 8 = 128 blocks and a 65,536-byte buffer; a width of 100 is
    // refused as not a multiple of 16.
    if (w == 0 || h == 0 || w % 16 != 0 || h % 16 != 0 || w * h * 2 > 0xFFFFFFFFull ||
        s->cell_count < w * h) {
        KM_LOG("MEDIA", "FLUID", "map of %lu x %lu cells refused\n", (u64)w, (u64)h);
        return;
    }
    fluid_map_entry m{};
    m.snapshot = s;
    m.entity = entity;
    // The first update_cells for this map fills and uploads the whole copy instead of applying
    // changed blocks.
    m.initialise_pending = 1;
    m.width = (u32)w;
    m.height = (u32)h;
    m.blocks_per_row = (u32)(w / 16);
    m.block_count = (u32)((w / 16) * (h / 16));
    m.buffer = render_buffer_create(c->thread, 6, 2, w * h * 2, 3);
    c->maps.push_back(std::move(m));
}

// Block b's cells into the fluid map; block cells lie row by row, 256 per block.
void copy_block(fluid_map_entry* m, u32 b) {
    // Snapshot cells are grouped by block, 256 each, while previous is laid out row by row over
    // the map: with width 64 (4 blocks per row), block 5 sits in block row 1, column 1, so its
    // first cell goes to 16 x 64 + 16 = 1040.
    const u32* cells = m->snapshot->cells + (u64)b * 256;
    u8* out =
        m->previous.data() + (u64)(b / m->blocks_per_row) * 16 * m->width + (u64)(b % m->blocks_per_row) * 16;
    for (u32 row = 0; row < 16; ++row)
        for (u32 column = 0; column < 16; ++column)
            out[(u64)row * m->width + column] = fluid_cell_byte(cells[row * 16 + column]);
}

const u16* fluid_get_component_types(const entity_component_system*, u64* out_count) {
    *out_count = 0;
    return nullptr;
}

// The system lists no component type: it is handed every creation and keeps a record for each
// entity with a MAP component.
void fluid_create_components(const entity_component_system* record, const component_create_record* records,
                             u64 count) {
    fluid_gfx_context* c = context_of(record);
    if (c == nullptr) return;
    map_components_each(records, count,
                        [c](u16 entity, const map_record* snapshot) { add_map(c, entity, snapshot); });
}

void fluid_destroy_components(const entity_component_system* record, const u16* ids, u64 count) {
    fluid_gfx_context* c = context_of(record);
    if (c == nullptr) return;
    // Each id removes at most one record, by moving the last record into its place, so order is
    // not kept and the record that counts as last can change.
    for (u64 i = 0; i < count; ++i)
        for (u64 k = 0; k < c->maps.size(); ++k) {
            if (c->maps[k].entity != ids[i]) continue;
            destroy_buffer(c, c->maps[k].buffer);
            if (k + 1 != c->maps.size()) c->maps[k] = std::move(c->maps.back());
            c->maps.pop_back();
            break;
        }
}

} // namespace

fluid_edge_shapes fluid_gfx_collect_edge_shapes(const archive_index_entry* files, u64 count) {
    fluid_edge_shapes out;
    u32 layer_bytes = 0;
    for (u32 t = 0; t < FLUID_TYPES; ++t)
        for (u32 m = 0; m < NEIGHBOUR_PATTERNS; ++m) {
            char suffix[32];
            // Pattern bits are written high to low, then the type: pattern 5 of type 2 gives
            // "0101_2.data.img".
            std::snprintf(suffix, sizeof suffix, "%u%u%u%u_%u.data.img", (m >> 3) & 1, (m >> 2) & 1,
                          (m >> 1) & 1, m & 1, t);
            for (u64 i = 0; i < count; ++i) {
                const archive_index_entry& f = files[i];
                // The first acceptable file whose path ends with the suffix becomes that layer and
                // later matches are ignored, so layers come type by type in pattern order.
                if (f.path == nullptr || sys_strend(f.path, suffix) == nullptr) continue;
                const u8* data = (const u8*)f.data;
                // A file must be longer than its header, and its pixel byte count must fit a u32.
                if (data == nullptr || f.size <= IMAGE_HEADER_SIZE ||
                    f.size - IMAGE_HEADER_SIZE > 0xFFFFFFFFull) {
                    KM_LOG("MEDIA", "FLUID", "edge shape %s: %lu bytes, no pixels; skipped\n", f.path,
                           (u64)f.size);
                    continue;
                }
                const u32 width = read_u32(data + 4), height = read_u32(data + 8);
                const u32 bytes = (u32)(f.size - IMAGE_HEADER_SIZE);
                const bool first = out.pixels.empty();
                // Every later layer must have the first accepted file's width, height and byte
                // count; any other file is logged and skipped.
                if (width == 0 || height == 0 ||
                    (!first && (width != out.width || height != out.height || bytes != layer_bytes))) {
                    KM_LOG("MEDIA", "FLUID", "edge shape %s: %u x %u, %u bytes, unlike the first; skipped\n",
                           f.path, width, height, bytes);
                    continue;
                }
                if (first) {
                    out.width = width;
                    out.height = height;
                    layer_bytes = bytes;
                }
                out.pixels.push_back(data + IMAGE_HEADER_SIZE);
                out.formats.push_back(read_u32(data + 48));
                out.sizes.push_back(bytes);
                break;
            }
        }
    return out;
}

void fluid_gfx_component_system_create(entity_component_system* out, const world_system_config* config,
                                       const u8*) {
    // The handlers are installed before the null check, so a record whose context could not be
    // created still has them, and each returns on a null context.
    fluid_gfx_context* c = component_system_record_create<fluid_gfx_context>(out, SYSTEM_NAME);
    out->get_component_types = fluid_get_component_types;
    out->create_components = fluid_create_components;
    out->destroy_components = fluid_destroy_components;
    if (c == nullptr) return;
    // set_up runs through component_system_try_fill, which is also handed the destroy function.
    component_system_try_fill(
        SYSTEM_NAME, [c, config] { set_up(c, config); }, fluid_gfx_component_system_destroy, out);
}

void fluid_gfx_component_system_destroy(const entity_component_system* record) {
    fluid_gfx_context* c = context_of(record);
    if (c == nullptr) return;
    destroy_buffer(c, c->table_buffer);
    destroy_buffer(c, c->placeholder_buffer);
    destroy_texture(c, c->fluid_texture);
    destroy_texture(c, c->edge_shapes);
    for (const fluid_map_entry& m : c->maps)
        destroy_buffer(c, m.buffer);
    // The context is destroyed explicitly, then its memory is released with its size.
    c->~fluid_gfx_context();
    core_release(c, sizeof(fluid_gfx_context));
}

void fluid_gfx_component_system_update_cells(fluid_gfx_component_system* system, const u32* blocks, u32 count,
                                             u8 fluid_step) {
    fluid_gfx_context* c = context_of(system);
    // With no map or more than one there is no single previous state to keep.
    if (c == nullptr || c->maps.size() != 1) return;
    fluid_map_entry& m = c->maps[0];
    if (!snapshot_matches(m)) return;
    // The first call for a map fills the whole copy block by block, uploads it and ignores this
    // call's blocks.
    if (m.initialise_pending) {
        m.previous.assign((u64)m.width * m.height, 0);
        for (u32 b = 0; b < m.block_count; ++b)
            copy_block(&m, b);
        write_buffer(c, m.buffer, m.previous.data(), m.previous.size());
        m.initialise_pending = 0;
        return;
    }
    // On a fluid step the buffer gets the copy as it stood before this call's blocks, which are
    // copied in afterwards and reach the GPU at a later step.
    if (fluid_step) write_buffer(c, m.buffer, m.previous.data(), m.previous.size());
    if (blocks == nullptr) return;
    for (u32 i = 0; i < count; ++i)
        if (blocks[i] < m.block_count) copy_block(&m, blocks[i]);
}

void fluid_gfx_component_system_update_textures(fluid_gfx_component_system* system, u32 scaled_width,
                                                u32 scaled_height) {
    fluid_gfx_context* c = context_of(system);
    if (c != nullptr) resize_fluid_texture(c, scaled_width, scaled_height);
}

void fluid_gfx_component_system_dispatch(fluid_gfx_component_system* system) {
    fluid_gfx_context* c = context_of(system);
    // Compute work without its pipeline would run nothing the shaders know.
    if (c == nullptr || c->pipeline == nullptr || g_render_api.render_render_thread_set_pipeline == nullptr ||
        g_render_api.render_render_thread_dispatch == nullptr)
        return;
    g_render_api.render_render_thread_set_pipeline(c->thread, c->pipeline, 0);
    // Work groups cover the target in 8 x 8 tiles, rounded up: a 961 x 540 target gives 121 x 68
    // groups.
    g_render_api.render_render_thread_dispatch(c->thread, (u32)(((u64)c->texture_width + 7) / 8),
                                               (u32)(((u64)c->texture_height + 7) / 8), 1);
}

void fluid_gfx_component_system_request_required_resources(const entity_component_system* system,
                                                           render_resource_requests* requests) {
    fluid_gfx_context* c = context_of(system);
    if (c == nullptr) return;
    const u64 maps = c->maps.size();
    u64 previous = 0;
    // The placeholder is bound on the first request, when the maps have gone from some to none, or
    // when textures changed with no map; an unchanged count with no texture change sends nothing;
    // otherwise the last map's buffer is bound.
    if (c->last_requested == NEVER_REQUESTED || (maps == 0 && c->last_requested != 0) ||
        (c->textures_changed && maps == 0)) {
        previous = c->placeholder_buffer;
    } else if (maps == c->last_requested && !c->textures_changed) {
        return;
    } else {
        previous = c->maps.back().buffer;
    }
    render_resource_requests_add_buffer(requests, "fluid_gfx_ssbo", c->table_buffer);
    render_resource_requests_add_buffer(requests, "fluid_map_prev_ssbo", previous);
    // The target is bound under two names.
    render_resource_requests_add_image(requests, "fluid_texture", c->fluid_texture, 0);
    render_resource_requests_add_image(requests, "fluid_image", c->fluid_texture, 0);
    render_resource_requests_add_image(requests, "fluid_sdf_textures", c->edge_shapes, 0);
    // Remembering the count and clearing textures_changed makes later calls send nothing until
    // either changes.
    c->last_requested = maps;
    c->textures_changed = 0;
}
