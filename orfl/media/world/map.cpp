/*
 * Uploads each map's cells and per-block biome values into GPU buffers, and draws the map passes.
 * A map's snapshot stores its cells block by block, 256 words per 16 x 16 block; add_map
 * rearranges them row by row into the cell buffer. Later block changes are written at once and
 * also queued in a batch numbered for the next map_update, which writes them again from the
 * snapshot and then advances the counter. Set-up builds the shared data once: the texture lookup
 * table of material and content rows, the combined colour-grading texture, the overworld flag
 * table and the room-order buffer. Resource requests bind the shared buffers first, then switch
 * the map buffers whenever the number of maps changes.
 */
#include "orfl/media/world/map.h"

#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <new>
#include <vector>

#include "api/outside_api.h"
#include "core/array.h"
#include "km_sys/compress.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "media/render_resources.h"
#include "api/hashed_name.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/entity_render/render_buffer.h"
#include "orfl/media/world/game_database.h"

namespace {

// Bytes of an image header before its packed data; the code reads the layer count at offset 12,
// the packing method at 48 and the unpacked size at 64, and writes a pixel address at 56.
constexpr u64 IMAGE_HEADER_SIZE = 72;
// Number of u32 values in the room-order buffer, which is sized for a 64 x 64 grid.
constexpr u32 ROOM_ORDER_VALUES = 4096;
// Value of last_requested before the first request; no map count can equal it.
constexpr u64 NEVER_REQUESTED = ~0ull;

// Indexes both pipelines[] and k_pipeline_names[], so the enum and the name list must keep the
// same order.
enum map_pipeline : u32 { P_MAP, P_PRE_Z, P_FAR, P_SHADOW, P_GRID, P_MINERALS, P_COUNT };
const char* const k_pipeline_names[P_COUNT] = {"map",        "map_pre_z", "map_far",
                                               "map_shadow", "map_grid",  "map_mode_minerals"};

// Blocks to write again in the map_update whose update_counter equals number; an emptied batch is
// reused by batch_for.
struct upload_batch {
    u32 number;
    std::vector<u32> blocks; // block indices, each once
};

struct map_entry {
    u8 enabled;
    const map_record* snapshot;
    u16 entity;
    u64 cell_buffer;
    u64 biome_buffer;
    // The map's size as checked at creation; a snapshot that no longer matches is not read.
    u32 width, height, blocks_per_row, block_count;
    std::vector<upload_batch> batches;
    // Keeps a block from entering the same batch twice: queue_block skips it while this value
    // equals the batch's number.
    std::vector<u32> queued_for; // per block: the batch number it was last queued for
};

struct map_context {
    render_thread* thread;
    entity_manager* manager;
    void* archive;
    void* database;
    render_pipeline* pipelines[P_COUNT];
    u64 lookup_buffer, placeholder_buffer, room_order_buffer, overworld_buffer;
    u32 color_grading_texture;
    std::vector<map_entry> maps;
    u32 material_units;
    u32 grid_texture;
    // Number of maps when resources were last requested, which decides whether the map buffers
    // must be bound again.
    u64 last_requested;
    // Number of the batches the next map_update writes; new work is queued under this value plus
    // one.
    u32 update_counter;
    // 32 x 32 flags, one byte per hex, at (row + 16) x 32 + (column + 16); uploaded whole.
    u8 overworld[1024];
    // Set by set_flag_table and cleared when map_update uploads the table, so an unchanged table
    // is not written again.
    u8 overworld_changed;
    // Cell fields at or above these counts name no row of the database: uploaded as empty.
    u32 material_count, content_count;
};

// A null record gives a null context; callers other than destroy and the resource request do not
// check it.
map_context* context_of(const void* record) {
    return record == nullptr ? nullptr : (map_context*)((const entity_component_system*)record)->context;
}

// Hashes the text's bytes without the terminating zero.
u64 hash_text(const char* text) {
    return km_hash(text, std::strlen(text));
}

// Copies the field out, so header fields are read at any alignment.
u32 read_u32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// A cell word as the shaders may read it: a material or content index that names no row of the
// database would index past the texture table, so such a cell loses that field.
inline u32 clean_cell(u32 word, u32 materials, u32 contents) {
    // Without branches: cell fields are as good as random, so branches would mispredict.
    const u32 bad_material = (0u - (u32)((word & 31u) >= materials)) & 31u;
    // The comparison gives 1 or 0, and 0 minus it is all ones or zero; the mask keeps just the
    // field's five bits.
    const u32 bad_content = (0u - (u32)(((word >> 5) & 31u) >= contents)) & (31u << 5);
    // Example with 5 materials and 3 contents: word 0x47 holds material 7 and content 2; material
    // 7 is at or above 5, so its bits go and 0x40 remains, keeping content 2.
    return word & ~(bad_material | bad_content);
}

// The snapshot is read long after creation; it is used only while it still has cells and the size
// this entry was made for.
bool snapshot_matches(const map_entry& m) {
    const map_record* s = m.snapshot;
    return s->cells != nullptr && s->width == m.width && s->height == m.height;
}

// clean_cell for the 16 words of a block row, four at a time where the machine allows; returns
// the row to upload: `row` itself when no word changed, else `out`.
inline const u32* clean_row(u32* out, const u32* row, u32 materials, u32 contents) {
#if defined(__SSE2__)
    // Both field limits are signed lanes holding count - 1; a count of 0 gives -1, so every field
    // counts as bad, as in clean_cell.
    const __m128i field = _mm_set1_epi32(31);
    const __m128i last_material = _mm_set1_epi32((i32)materials - 1);
    const __m128i last_content = _mm_set1_epi32((i32)contents - 1);
    __m128i any = _mm_setzero_si128();
    for (u32 i = 0; i < 16; i += 4) {
        const __m128i w = _mm_loadu_si128((const __m128i*)(row + i));
        const __m128i material = _mm_and_si128(w, field);
        const __m128i content = _mm_and_si128(_mm_srli_epi32(w, 5), field);
        // The compare sets a whole lane where the field is past the last valid row; the mask trims
        // it to the material bits.
        const __m128i bad_material = _mm_and_si128(_mm_cmpgt_epi32(material, last_material), field);
        const __m128i bad_content =
            _mm_slli_epi32(_mm_and_si128(_mm_cmpgt_epi32(content, last_content), field), 5);
        const __m128i bad = _mm_or_si128(bad_material, bad_content);
        // Gathers every bad bit of the row, so the caller can tell whether any word changed.
        any = _mm_or_si128(any, bad);
        _mm_storeu_si128((__m128i*)(out + i), _mm_andnot_si128(bad, w));
    }
    // (The masks have no byte's top bit set: compare them with zero rather than take their signs.)
    return _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF ? row : out;
#else
    // Without SSE2 the cleaned copy is always returned, even when nothing changed.
    for (u32 i = 0; i < 16; ++i)
        out[i] = clean_cell(row[i], materials, contents);
    return out;
#endif
}

// Copies one block, row by row, from the snapshot's block order into the row-major cell buffer.
void write_block(map_context* c, const map_entry& m, u32 block) {
    const u32 bx = block % m.blocks_per_row, by = block / m.blocks_per_row;
    const u32* cells = m.snapshot->cells + (u64)block * 256;
    const u32 materials = c->material_count, contents = c->content_count;
    // Both fields are five bits wide and the counts are capped at 32, so with 32 of each every
    // value names a row and no cleaning is needed.
    const bool clean = materials < 32 || contents < 32;
    for (u32 r = 0; r < 16; ++r) {
        const u32* row = cells + r * 16;
        u32 copy[16];
        if (clean) row = clean_row(copy, row, materials, contents);
        // Byte offset of the row in the buffer. Example: width 64 (4 blocks per row), block 5 is
        // bx 1, by 1; row 2 starts at ((16 + 2) x 64 + 16) x 4 = 4672.
        const u64 offset = (((u64)by * 16 + r) * m.width + (u64)bx * 16) * 4;
        // 64 bytes are the 16 words of one block row.
        g_render_api.render_render_thread_write_buffer(c->thread, m.cell_buffer, row, 64, offset);
    }
}

// Returns the batch already holding this number, else an emptied one renumbered, else a new one;
// the pointer is used before the vector changes again.
upload_batch* batch_for(map_entry* m, u32 number) {
    for (upload_batch& b : m->batches)
        if (b.number == number) return &b;
    for (upload_batch& b : m->batches)
        if (b.blocks.empty()) {
            b.number = number;
            return &b;
        }
    m->batches.push_back(upload_batch{number, {}});
    return &m->batches.back();
}

void queue_block(map_entry* m, upload_batch* batch, u32 block) {
    if (m->queued_for[block] == batch->number) return;
    m->queued_for[block] = batch->number;
    batch->blocks.push_back(block);
}

// Does nothing when the render API has no buffer destroy call; a buffer handle of 0 is skipped.
void destroy_entry(map_context* c, map_entry* m) {
    if (g_render_api.render_render_thread_destroy_buffer == nullptr) return;
    if (m->cell_buffer != 0) g_render_api.render_render_thread_destroy_buffer(c->thread, m->cell_buffer);
    if (m->biome_buffer != 0) g_render_api.render_render_thread_destroy_buffer(c->thread, m->biome_buffer);
}

// A map's record: refused when its size is not whole blocks, its buffers would not fit the u32
// size of a buffer description, or the snapshot holds fewer cells or blocks than its size needs.
void add_map(map_context* c, u16 entity, const map_record* s) {
    if (s == nullptr || s->cells == nullptr || s->blocks == nullptr) return;
    const u64 w = s->width, h = s->height;
    // w x h x 4 is the cell buffer's byte size, which must fit 32 bits; the cell and block counts
    // must cover the whole map.
    if (w == 0 || h == 0 || w % 16 != 0 || h % 16 != 0 || w * h * 4 > 0xFFFFFFFFull ||
        s->cell_count < w * h || s->block_count < (w / 16) * (h / 16)) {
        KM_LOG("MEDIA", "MAP", "map of %lu x %lu cells refused\n", (u64)w, (u64)h);
        return;
    }
    map_entry m{};
    m.enabled = 1;
    m.snapshot = s;
    m.entity = entity;
    m.width = (u32)w;
    m.height = (u32)h;
    m.blocks_per_row = (u32)(w / 16);
    m.block_count = (u32)((w / 16) * (h / 16));
    // Every block starts with number 0, so the first batch takes each block once.
    m.queued_for.assign(m.block_count, 0);
    // The blocks are written again from the snapshot at the next map_update, after the buffer has
    // been created with the data below.
    upload_batch* batch = batch_for(&m, c->update_counter + 1);

    // The same rearrangement as write_block for the whole map at once: cell i of row r in block
    // (bx, by) goes to row by x 16 + r, column bx x 16 + i.
    std::vector<u32> layout(w * h);
    for (u32 b = 0; b < m.block_count; ++b) {
        const u32 bx = b % m.blocks_per_row, by = b / m.blocks_per_row;
        for (u32 r = 0; r < 16; ++r)
            for (u32 i = 0; i < 16; ++i)
                layout[((u64)by * 16 + r) * w + (u64)bx * 16 + i] =
                    clean_cell(s->cells[(u64)b * 256 + r * 16 + i], c->material_count, c->content_count);
        queue_block(&m, batch, b);
    }
    m.cell_buffer = render_buffer_create(c->thread, 6, 4, w * h * 4, 0x33, layout.data(), w * h * 4);
    // One 4-byte biome value per block, copied as the snapshot holds them.
    m.biome_buffer = render_buffer_create(c->thread, 6, 1, (u64)m.block_count * 4, 0x33, s->blocks,
                                          (u64)m.block_count * 4);
    c->maps.push_back(std::move(m));
}

// Texture handles of one group of rows (materials or contents): for each suffix, one load of
// every row's file into the slot of that suffix; slots but the emissive one borrow the first
// loaded handle of the same slot.
void load_row_textures(map_context* c, texture_manager* textures, std::vector<u16>* table, u64 first_slot,
                       u64 rows, u32 slots_per_row, const char* const* suffixes, const char* prefix,
                       const char* (*name_of)(const void*, u64, u64*)) {
    // Nothing is loaded without rows or without the stride loader, and the table then keeps its
    // zeros.
    if (rows == 0 || g_texture_api.texture_texture_manager_load_textures_with_stride == nullptr) return;
    std::vector<u64> hashes(rows);
    // The table gives each row slots_per_row u16 handles; each suffix fills one slot of every row
    // in a single call, with a stride of slots_per_row x 2 bytes.
    for (u32 slot = 0; slot < slots_per_row; ++slot) {
        const char* suffix = suffixes[slot];
        if (suffix == nullptr) continue;
        for (u64 i = 0; i < rows; ++i) {
            u64 length = 0;
            const char* name = name_of(c->database, i, &length);
            char path[4096];
            // The path is prefix, row name and suffix; a row without a name gives prefix and
            // suffix alone.
            std::snprintf(path, sizeof path, "%s%.*s%s", prefix, (int)length, name != nullptr ? name : "",
                          suffix);
            hashes[i] = hash_text(path);
        }
        // Row i's handle for this slot is at out[i x slots_per_row].
        u16* out = table->data() + first_slot + slot;
        g_texture_api.texture_texture_manager_load_textures_with_stride(textures, hashes.data(), out, rows,
                                                                        (u64)slots_per_row * 2, 1);
        // Emissive slots keep 0 where nothing loaded.
        if (std::strstr(suffix, "emissive") != nullptr) continue;
        // The first row that loaded a handle lends it to every row that got 0; when no row loaded,
        // all stay 0.
        u16 fallback = 0;
        for (u64 i = 0; i < rows && fallback == 0; ++i)
            fallback = out[i * slots_per_row];
        for (u64 i = 0; i < rows; ++i)
            if (out[i * slots_per_row] == 0) out[i * slots_per_row] = fallback;
    }
}

// One biome's colour-grading file, checked against the layout of the first good one (`first`,
// null while there is none).
bool grading_header_ok(const archive_index_entry& file, const u8* first) {
    // The file must hold a whole header, a known packing method and nonzero layers and unpacked
    // size.
    if (file.data == nullptr || file.size < IMAGE_HEADER_SIZE) return false;
    const u8* h = (const u8*)file.data;
    const u32 method = read_u32(h + 48);
    if (method != COMPRESS_METHOD_COPY && method != COMPRESS_METHOD_LZ4 && method != COMPRESS_METHOD_LZ4HC)
        return false;
    if (read_u32(h + 12) == 0 || read_u32(h + 64) == 0) return false;
    if (first == nullptr) return true;
    // Later files must agree with the first in their first 48 bytes and unpacked size, because
    // their pixels are laid end to end as layers of one image.
    return std::memcmp(h, first, 48) == 0 && read_u32(h + 64) == read_u32(first + 64);
}

// The colour-grading file of every biome row, found by the row's name in lower case; a missing
// row or file is left empty.
u32 load_color_grading(map_context* c, texture_manager* textures) {
    // Returns 0, meaning no texture, when the biome type, the archive lookup or the raw texture
    // loader is missing.
    const u8* type = (const u8*)db_find_biome_record_type(c->database);
    if (type == nullptr || g_ozk_api.ozk_archive_access_file_by_hash == nullptr ||
        g_texture_api.texture_texture_manager_load_texture_raw_from_data == nullptr)
        return 0;
    void* const* records;
    u32 count;
    std::memcpy(&records, type + 80, 8);
    std::memcpy(&count, type + 88, 4);
    if (records == nullptr || count == 0) return 0;

    std::vector<archive_index_entry> files(count);
    for (u32 i = 0; i < count; ++i) {
        const char* record = (const char*)records[i];
        if (record == nullptr) continue;
        // At most 56 bytes of the record's name are used, with ASCII capitals lowered.
        char name[57] = {};
        const u64 length = strnlen(record, 56);
        for (u64 k = 0; k < length; ++k)
            name[k] = (record[k] >= 'A' && record[k] <= 'Z') ? (char)(record[k] - 'A' + 'a') : record[k];
        char path[128];
        std::snprintf(path, sizeof path, "map/misc/color_grading_%s.3d.img", name);
        archive_index_entry entry{};
        // A missing file leaves its entry empty; combining copies a good biome's pixels into that
        // slot.
        if (g_ozk_api.ozk_archive_access_file_by_hash((ozk_archive*)c->archive, hash_text(path), &entry))
            files[i] = entry;
        else
            KM_LOG("MEDIA", "MAP", "colour grading of biome %s missing\n", name);
    }
    map_color_grading grading;
    if (!map_color_grading_combine(files.data(), count, &grading)) return 0;
    return g_texture_api.texture_texture_manager_load_texture_raw_from_data(textures, grading.header,
                                                                            "biome_color_grading");
}

void set_up(map_context* c, const world_system_config* config) {
    c->thread = config->thread;
    c->manager = config->manager;
    c->archive = config->archive;
    c->database = config->game_database;
    // Makes the first resource request bind every shared buffer.
    c->last_requested = NEVER_REQUESTED;

    // The table's byte size must fit a buffer description; a database that does not is taken as
    // one without rows.
    u64 materials = db_material_count(c->database), contents = db_content_count(c->database);
    // The row limits also refuse counts so large that the byte product would wrap past the 32-bit
    // check.
    if ((materials * 16 + contents * 8) * 2 > 0xFFFFFFFFull || materials > (1ull << 28) ||
        contents > (1ull << 28)) {
        KM_LOG("MEDIA", "MAP", "database rows too many (%lu materials, %lu contents): none used\n",
               (u64)materials, (u64)contents);
        materials = contents = 0;
    }
    // The textures load for every row, but cell fields are five bits, so at most 32 rows of each
    // can be named.
    c->material_count = (u32)(materials < 32 ? materials : 32);
    c->content_count = (u32)(contents < 32 ? contents : 32);

    // Sixteen slots per material: background and foreground each have five files, and three empty
    // slots that stay 0.
    static const char* const material_suffixes[16] = {
        "_bg.dif.img",      "_bg.normal.img", "_bg.mar.img", "_bg.height.img",
        "_bg.emissive.img", nullptr,          nullptr,       nullptr,
        "_fg.dif.img",      "_fg.normal.img", "_fg.mar.img", "_fg.height.img",
        "_fg.emissive.img", nullptr,          nullptr,       nullptr};
    static const char* const content_suffixes[8] = {".dif.img",      ".normal.img", ".mar.img", ".height.img",
                                                    ".emissive.img", nullptr,       nullptr,    nullptr};
    // Material rows come first at 16 handles each; content rows follow from slot materials x 16 at
    // 8 handles each.
    std::vector<u16> table(materials * 16 + contents * 8, 0);
    load_row_textures(c, config->textures, &table, 0, materials, 16, material_suffixes,
                      "map/material/material_", db_material_name);
    // Four per material, since each has 16 slots; 10 materials report 40.
    c->material_units = (u32)(materials * 16 / 4);
    load_row_textures(c, config->textures, &table, materials * 16, contents, 8, content_suffixes,
                      "map/content/content_", db_content_name);
    if (g_texture_api.texture_texture_manager_load_texture_raw != nullptr)
        c->grid_texture = g_texture_api.texture_texture_manager_load_texture_raw(
            config->textures, hash_text("map/misc/grid.dif.img"));
    c->lookup_buffer =
        render_buffer_create(c->thread, 6, 1, table.size() * 2, 0x30, table.data(), table.size() * 2);

    c->color_grading_texture = load_color_grading(c, config->textures);

    // 64 zero bytes stand bound to map_ssbo and biome_ssbo whenever no map is present.
    const u8 zeros[64] = {};
    c->placeholder_buffer = render_buffer_create(c->thread, 6, 1, 64, 3, zeros, 64);
    // Without the pipeline lookup no pipeline is fetched; render skips any pass whose pipeline is
    // null.
    if (g_render_api.render_render_thread_get_pipeline != nullptr)
        for (u32 p = 0; p < P_COUNT; ++p)
            c->pipelines[p] =
                g_render_api.render_render_thread_get_pipeline(c->thread, hash_text(k_pipeline_names[p]));
    // Created without data; the highlight writes fill it.
    c->room_order_buffer = render_buffer_create(c->thread, 6, 4, ROOM_ORDER_VALUES * 4, 0x33);
    c->overworld_buffer =
        render_buffer_create(c->thread, 6, 2, sizeof c->overworld, 3, c->overworld, sizeof c->overworld);
}

const u16 k_map_types[] = {MAP_COMPONENT_KEY};
const u16* map_get_component_types(const entity_component_system*, u64* out_count) {
    *out_count = 1;
    return k_map_types;
}

// Writes each batch numbered with the current counter, then advances the counter, so blocks queued
// with counter + 1 are written by the following call.
void map_update(const entity_component_system* record, f64) {
    map_context* c = context_of(record);
    for (map_entry& m : c->maps) {
        const bool readable = snapshot_matches(m);
        for (upload_batch& b : m.batches) {
            if (b.number != c->update_counter) continue;
            if (readable)
                for (u32 block : b.blocks)
                    write_block(c, m, block);
            // A batch is emptied even when its snapshot no longer matches, so its blocks are
            // dropped, not kept for later.
            b.blocks.clear();
        }
    }
    c->update_counter++;
    if (c->overworld_changed) {
        c->overworld_changed = 0;
        g_render_api.render_render_thread_write_buffer(c->thread, c->overworld_buffer, c->overworld,
                                                       sizeof c->overworld, 0);
    }
}

void map_create_components(const entity_component_system* record, const component_create_record* records,
                           u64 count) {
    map_context* c = context_of(record);
    map_components_each(records, count,
                        [c](u16 entity, const map_record* snapshot) { add_map(c, entity, snapshot); });
}

// Removes the first entry with each id by swapping in the last entry, which changes which map is
// last and so which one the resource request binds.
void map_destroy_components(const entity_component_system* record, const u16* ids, u64 count) {
    map_context* c = context_of(record);
    for (u64 i = 0; i < count; ++i)
        for (u64 k = 0; k < c->maps.size(); ++k) {
            if (c->maps[k].entity != ids[i]) continue;
            destroy_entry(c, &c->maps[k]);
            if (k + 1 != c->maps.size()) std::swap(c->maps[k], c->maps.back());
            c->maps.pop_back();
            break;
        }
}

// One flag value is applied to every listed id, and to each entry with that id.
void map_set_enabled(const entity_component_system* record, const u16* ids, u64 count, u64, const u8* flag) {
    map_context* c = context_of(record);
    for (u64 i = 0; i < count; ++i)
        for (map_entry& m : c->maps)
            if (m.entity == ids[i]) m.enabled = *flag != 0 ? 1 : 0;
}

} // namespace

// 256 MiB cap on all biomes' unpacked pixels together.
constexpr u64 MAP_COLOR_GRADING_MAX_BYTES = 256ull << 20;

// Lays every usable biome's unpacked pixels end to end and makes one header describing them all;
// false when no file both passes the header check and unpacks to its size.
bool map_color_grading_combine(const archive_index_entry* files, u32 count, map_color_grading* out) {
    out->pixels.clear();
    const u8* first = nullptr;
    std::vector<u8> usable(count, 0);
    for (u32 i = 0; i < count; ++i) {
        if (files[i].data == nullptr) continue;
        if (!grading_header_ok(files[i], first)) {
            KM_LOG("MEDIA", "MAP", "colour grading file %u has a bad header\n", i);
            continue;
        }
        usable[i] = 1;
        if (first == nullptr) first = (const u8*)files[i].data;
    }
    if (first == nullptr) return false;

    // Every usable file has the first's layer count and unpacked size, so one value covers all
    // slots.
    const u64 layers = read_u32(first + 12), unpacked = read_u32(first + 64);
    // A grading table is a few hundred KiB per biome; a larger claim is a damaged header, never a
    // reason to reserve gigabytes.
    if (layers * count > 0xFFFFFFFFull || unpacked * count > MAP_COLOR_GRADING_MAX_BYTES) {
        KM_LOG("MEDIA", "MAP", "colour grading of %u biomes too large\n", count);
        return false;
    }
    out->pixels.assign(unpacked * count, 0);
    // Index of the first file that unpacked fully; its pixels and header stand in for the others.
    i64 good = -1;
    for (u32 i = 0; i < count; ++i) {
        if (!usable[i]) continue;
        const u8* data = (const u8*)files[i].data;
        const u64 got = decompress(out->pixels.data() + unpacked * i, unpacked, data + IMAGE_HEADER_SIZE,
                                   files[i].size - IMAGE_HEADER_SIZE, read_u32(data + 48));
        if (got != unpacked) {
            KM_LOG("MEDIA", "MAP", "colour grading file %u does not unpack to its size\n", i);
            usable[i] = 0;
            continue;
        }
        if (good < 0) good = i;
    }
    if (good < 0) {
        out->pixels.clear();
        return false;
    }
    // Slots without a good file, missing ones included, take a copy of the good biome's pixels, so
    // every biome keeps a valid layer range.
    for (u32 i = 0; i < count; ++i)
        if (!usable[i])
            std::memcpy(out->pixels.data() + unpacked * i, out->pixels.data() + unpacked * good, unpacked);

    std::memcpy(out->header, files[good].data, IMAGE_HEADER_SIZE);
    // Example: 3 biomes of 32 layers and 262144 bytes give 96 layers and 786432 bytes; the
    // layers-times-count check keeps both within u32.
    const u32 total_layers = (u32)(layers * count), total_size = (u32)(unpacked * count), method = 0;
    // The header points at out->pixels, so the texture must be loaded from it while out lives and
    // its pixels are not resized.
    const u64 address = (u64)(uintptr_t)out->pixels.data();
    std::memcpy(out->header + 12, &total_layers, 4);
    std::memcpy(out->header + 48, &method, 4);
    std::memcpy(out->header + 56, &address, 8);
    std::memcpy(out->header + 64, &total_size, 4);
    return true;
}

// The callbacks are set even when the context could not be made; set_up runs under try_fill with
// the destroy function passed along.
void map_component_system_create(entity_component_system* out, const world_system_config* config, const u8*) {
    map_context* c = component_system_record_create<map_context>(out, "MAP_SYSTEM");
    out->get_component_types = map_get_component_types;
    out->update = map_update;
    out->create_components = map_create_components;
    out->destroy_components = map_destroy_components;
    out->set_enabled = map_set_enabled;
    if (c == nullptr) return;
    component_system_try_fill(
        "MAP_SYSTEM", [c, config] { set_up(c, config); }, map_component_system_destroy, out);
}

// Frees the shared buffers, then each map's buffers, then runs the context's destructor before
// releasing its memory.
void map_component_system_destroy(const entity_component_system* record) {
    map_context* c = context_of(record);
    if (c == nullptr) return;
    if (g_render_api.render_render_thread_destroy_buffer != nullptr) {
        for (u64 buffer :
             {c->lookup_buffer, c->placeholder_buffer, c->room_order_buffer, c->overworld_buffer})
            if (buffer != 0) g_render_api.render_render_thread_destroy_buffer(c->thread, buffer);
    }
    for (map_entry& m : c->maps)
        destroy_entry(c, &m);
    c->~map_context();
    core_free(c);
}

// Writes each block inside the map at once and queues it for the next update, which writes it
// again from the snapshot; blocks past the map are skipped.
void map_component_system_update_cells(map_component_system* system, u16 map_entity, const u32* blocks,
                                       u32 count) {
    map_context* c = context_of(system);
    map_entry* m = nullptr;
    // With two entries for one entity the last one found is used.
    for (map_entry& e : c->maps)
        if (e.entity == map_entity) m = &e;
    if (m == nullptr || blocks == nullptr || count == 0 || !snapshot_matches(*m)) return;
    upload_batch* batch = batch_for(m, c->update_counter + 1);
    for (u32 i = 0; i < count; ++i) {
        const u32 block = blocks[i];
        if (block >= m->block_count) continue;
        queue_block(m, batch, block);
        write_block(c, *m, block);
    }
}

bool map_flag_table_holds(i32 column, i32 row) {
    // The table covers -16..15 on both axes; a hex outside it has no entry.
    return column >= -16 && column <= 15 && row >= -16 && row <= 15;
}

void map_component_system_set_flag_table(map_component_system* system, const u8* values, const u8* columns,
                                         const u8* rows, u64 count) {
    map_context* c = context_of(system);
    if (count == 0) return;
    for (u64 i = 0; i < count; ++i) {
        // Columns and rows arrive as bytes read as signed, so 0xF0 is -16.
        const i32 x = (i8)columns[i], y = (i8)rows[i];
        if (!map_flag_table_holds(x, y)) continue;
        // Example: column -16, row 15 is byte (15 + 16) x 32 + 0 = 992.
        c->overworld[(y + 16) * 32 + (x + 16)] = values[i] != 0 ? 1 : 0;
    }
    c->overworld_changed = 1;
}

void map_component_system_render(map_component_system* system, u32 kind, const void*, u8 wireframe,
                                 u8 show_foreground, u32 layer) {
    map_context* c = context_of(system);
    // Kind 2 and kinds above 6 draw nothing.
    static const i32 k_pipeline_of_kind[7] = {P_PRE_Z, P_MAP, -1, P_FAR, P_SHADOW, P_GRID, P_MINERALS};
    if (kind > 6 || k_pipeline_of_kind[kind] < 0) return;
    render_pipeline* pipeline = c->pipelines[k_pipeline_of_kind[kind]];
    // A pass whose pipeline the archive lacks draws nothing: a draw without one is a device fault.
    if (pipeline == nullptr) return;
    for (const map_entry& m : c->maps) {
        if (!m.enabled) continue;
        // The pipeline is set again for each enabled map before its draw.
        g_render_api.render_render_thread_set_pipeline(c->thread, pipeline, wireframe);
        // The shadow kind takes the layer as a constant, the grid kind the grid texture handle.
        if (kind == 4)
            g_render_api.render_render_thread_write_constants(c->thread, pipeline, 1, &layer, 4, 0);
        if (kind == 5)
            g_render_api.render_render_thread_write_constants(c->thread, pipeline, 2, &c->grid_texture, 4, 0);
        // The two cases pass different draw arguments to the render thread.
        if (show_foreground)
            g_render_api.render_render_thread_draw(c->thread, 12, 1, 0, 0);
        else
            g_render_api.render_render_thread_draw(c->thread, 6, 1, 6, 0);
    }
}

void map_component_system_request_required_resources(const entity_component_system* system,
                                                     render_resource_requests* requests) {
    map_context* c = context_of(system);
    if (c == nullptr) return;
    const u64 maps = c->maps.size();
    // Binds every shared buffer, with the placeholder as map and biome buffers, on the first call
    // and when the last map is gone after a map was bound. Example: no maps binds all and stores
    // 0; one map then binds its buffers and stores 1; removing it rebinds the placeholders and
    // stores 0.
    if (c->last_requested == NEVER_REQUESTED || (maps == 0 && c->last_requested != 0)) {
        render_resource_requests_add_buffer(requests, "map_texture_lookup_ssbo", c->lookup_buffer);
        render_resource_requests_add_buffer(requests, "map_ssbo", c->placeholder_buffer);
        render_resource_requests_add_buffer(requests, "biome_ssbo", c->placeholder_buffer);
        render_resource_requests_add_buffer(requests, "room_order_texture_ssbo", c->room_order_buffer);
        render_resource_requests_add_buffer(requests, "overworld_hex_ssbo", c->overworld_buffer);
        c->last_requested = 0;
    } else if (maps != c->last_requested) {
        // Only the last map's buffers are bound, whatever the number of maps.
        render_resource_requests_add_buffer(requests, "map_ssbo", c->maps.back().cell_buffer);
        render_resource_requests_add_buffer(requests, "biome_ssbo", c->maps.back().biome_buffer);
        c->last_requested = maps;
    }
}

void map_component_system_get_material_count(map_component_system* system, u32* out_count) {
    *out_count = context_of(system)->material_units;
}

u64 map_component_system_get_color_grading_texture(map_component_system* system) {
    return context_of(system)->color_grading_texture;
}

// Writes from the buffer's start; null or empty input writes nothing.
void map_component_system_write_highlight(map_component_system* system, const u32* values, u64 count) {
    map_context* c = context_of(system);
    if (values == nullptr || count == 0) return;
    // The buffer holds the 64 x 64 grid; more values would write past its end.
    if (count > ROOM_ORDER_VALUES) count = ROOM_ORDER_VALUES;
    g_render_api.render_render_thread_write_buffer(c->thread, c->room_order_buffer, values, count * 4, 0);
}
