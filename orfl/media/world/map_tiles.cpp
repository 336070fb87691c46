/*
 * Places tile models on the edges and corners of solid map cells and draws them. create_components
 * registers each map component's map_record with per-block state, a GPU instance buffer of one
 * byte per map cell and a range allocator. update builds pending blocks a few at a time, and
 * map_tiles_component_system_update_cells rebuilds changed blocks and their neighbours.
 * build_block_into tests each cell against twelve neighbour patterns and picks a model by weight
 * from the choice tables that map_tiles_set_items derives from the archive's tile items. It then
 * writes the block's cell indices, grouped by model, into the map's buffer. Rendering needs
 * rebuild_entities to have created the model entities and fetched the shared index and vertex
 * buffers.
 */
#include "orfl/media/world/map_tiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "api/outside_api.h"
#include "core/array.h"
#include "km_sys/hash.h"
#include "km_sys/no_throw.h"
#include "api/hashed_name.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/entity_render/model.h"
#include "orfl/media/entity_render/render_buffer.h"
#include "orfl/media/entity_render/transform_keys.h"
#include "orfl/media/entity_render/visibility.h"

namespace {

// The 64-bit linear congruential step of PCG32; build_block_into combines it with the XSH RR
// output permutation.
constexpr u64 PCG_MULTIPLIER = 6364136223846793005ull;
constexpr u64 PCG_INCREMENT = 247;

// Material rows of the game database: pointer at byte 144, count at byte 200, 680-byte rows that
// begin with the material's hashed name.
constexpr u64 DB_MATERIAL_ROWS = 144;
// load_items reads each material's u64 hash at byte 56 of its row, not at the row's start.
constexpr u64 DB_MATERIAL_COUNT = 200;
constexpr u64 DB_MATERIAL_ROW_SIZE = 680;

// A null record gives a null context, so every entry point can stop on either with one check.
map_tiles_context* context_of(const void* record) {
    return record != nullptr ? (map_tiles_context*)((const entity_component_system*)record)->context
                             : nullptr;
}

// Copies through memcpy so that fields at any alignment in archive or database bytes can be read.
template <class T> T read_at(const u8* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Each rule holds up to two offsets per kind; empty_count and solid_count say how many of each are
// used.
struct slot_rule {
    i8 empty[2][2];
    i8 solid[2][2];
    u8 empty_count, solid_count;
};

// Neighbours (dx, dy) that must be empty and solid for each slot; dy = -1 is the row above.
constexpr slot_rule k_slots[MAP_TILE_SLOTS] = {
    {{{0, -1}, {0, 0}}, {}, 1, 0},        {{{0, 1}, {0, 0}}, {}, 1, 0},
    {{{-1, 0}, {0, 0}}, {}, 1, 0},        {{{1, 0}, {0, 0}}, {}, 1, 0},
    {{{-1, 0}, {0, 1}}, {}, 2, 0},        {{{1, 0}, {0, 1}}, {}, 2, 0},
    {{{-1, 0}, {0, -1}}, {}, 2, 0},       {{{1, 0}, {0, -1}}, {}, 2, 0},
    {{{1, -1}}, {{1, 0}, {0, -1}}, 1, 2}, {{{-1, -1}}, {{-1, 0}, {0, -1}}, 1, 2},
    {{{1, 1}}, {{1, 0}, {0, 1}}, 1, 2},   {{{-1, 1}}, {{-1, 0}, {0, 1}}, 1, 2},
};

// Each call site keeps its own static flag, so each distinct problem is reported to stderr only
// once per process.
void log_once(bool* said, const char* what) {
    if (*said) return;
    *said = true;
    std::fprintf(stderr, "map tiles: %s\n", what);
}

// The 3 x 3 blocks around one block, with the map's border blocks standing in for missing ones.
struct neighbourhood {
    const u32* blocks[3][3]; // [row][column], row 0 above
    // Materials at or above this count never count as solid, which also keeps choice table lookups
    // in range.
    u32 material_count;

    // x and y are relative to the centre block and range over -1..16. The sign picks the neighbour
    // block and the & 15 wraps the coordinate, e.g. x = -1, y = 3 reads column 15, row 3 of the
    // left block. A cell is solid when bit 21 is set and its low five bits name a known material
    // other than 0.
    bool solid(i32 x, i32 y) const {
        const i32 by = y < 0 ? 0 : (y > 15 ? 2 : 1);
        const i32 bx = x < 0 ? 0 : (x > 15 ? 2 : 1);
        const u32 word = blocks[by][bx][((y + 16) & 15) * 16 + ((x + 16) & 15)];
        const u32 material = word & 31;
        return (word & (1u << 21)) != 0 && material != 0 && material < material_count;
    }
};

// Leaves the blocks vector alone; the record's own destruction releases it when it is popped from
// maps.
void free_map_record(map_tiles_context* c, map_tiles_map_record* m) {
    if (m->buffer != 0 && g_render_api.render_render_thread_destroy_buffer != nullptr)
        g_render_api.render_render_thread_destroy_buffer(c->thread, m->buffer);
    m->buffer = 0;
    gpu_range_allocator_destroy(&m->ranges);
}

// One instance byte per map cell, so width * height bytes cover any placement. A size over 32 bits
// gives no buffer at all.
void map_record_init(map_tiles_context* c, map_tiles_map_record* m, const map_record* map) {
    m->map = map;
    m->blocks.assign(map->block_count, tile_block_state{});
    const u64 bytes = (u64)map->width * map->height;
    m->buffer_size = bytes <= 0xFFFFFFFFull ? (u32)bytes : 0;
    // Without a render thread there is no buffer: every range request fails and nothing is drawn.
    m->buffer = m->buffer_size != 0 && c->thread != nullptr
                    ? render_buffer_create(c->thread, 2, 2, m->buffer_size, 0)
                    : 0;
    // A zero size makes every range request fail, so no block of this map gets instance data.
    if (m->buffer == 0) m->buffer_size = 0;
    // One bit per block, all set; e.g. 20 blocks need 3 bytes, and bits past the block count are
    // never visited.
    m->not_built.assign((map->block_count + 7) / 8, 0xFF);
    m->pending = map->block_count;
}

void build_block_into(map_tiles_context* c, map_tiles_map_record* m, u32 b);

// The record was made for this map's shape: its block grid still matches the block count.
bool shape_holds(const map_tiles_map_record* m) {
    // Guards against a map_record whose shape changed after map_record_init; it also keeps
    // blocks_per_row nonzero before building divides by it.
    const map_record* map = m->map;
    return map->blocks_per_row != 0 && (u64)map->blocks_per_row * map->block_rows == map->block_count &&
           m->blocks.size() == map->block_count;
}

// Linear scan returning the first record for the entity; if an entity was added twice, the second
// record is never found here.
map_tiles_map_record* find_map(map_tiles_context* c, u16 entity) {
    for (map_tiles_map_record& m : c->maps)
        if (m.entity == entity) return &m;
    return nullptr;
}

// Reports no component types; maps are picked out by key in create_components instead.
const u16* get_types(const entity_component_system*, u64* count) {
    *count = 0;
    return nullptr;
}

// Each call builds at most 64 pending blocks per enabled map, from the end toward block 0. E.g.
// with 150 blocks, calls build 86..149, then 22..85, then 0..21. Blocks whose bit was already
// cleared by a rebuild are skipped. Disabled maps keep their pending count.
void update(const entity_component_system* record, f64) {
    map_tiles_context* c = context_of(record);
    if (c == nullptr) return;
    for (map_tiles_map_record& m : c->maps) {
        if (m.enabled == 0 || m.pending == 0) continue;
        const u64 k = m.pending < 64 ? m.pending : 64;
        m.pending -= k;
        for (u64 i = m.pending; i < m.pending + k; ++i)
            if (m.not_built[i / 8] & (1u << (i & 7))) build_block_into(c, &m, (u32)i);
    }
}

// Each MAP_KEY entry carries a map_record pointer in its first 8 bytes; entries without one or
// with null cells are passed over.
void create_components(const entity_component_system* record, const component_create_record* records,
                       u64 count) {
    map_tiles_context* c = context_of(record);
    if (c == nullptr) return;
    for (u64 r = 0; r < count; ++r)
        for (u16 k = 0; k < records[r].entry_count; ++k) {
            const component_entry& e = records[r].entries[k];
            if (e.component_key != MAP_KEY || e.size < 8 || e.data == nullptr) continue;
            const map_record* map = read_at<const map_record*>((const u8*)e.data);
            if (map == nullptr || map->cells == nullptr) continue;
            // The tables grow with the map: a map too large for the memory gets no tiles.
            bool placed = false;
            const bool kept = sys_call_or("map tiles: a map's record", false, [&] {
                c->maps.emplace_back();
                placed = true;
                map_tiles_map_record& m = c->maps.back();
                m.entity = records[r].entity_id;
                m.enabled = 1;
                map_record_init(c, &m, map);
                return true;
            });
            // If initialisation fails after the record was appended, its buffer and ranges are
            // released and it is removed, so maps holds only finished records.
            if (!kept && placed) {
                free_map_record(c, &c->maps.back());
                c->maps.pop_back();
            }
        }
}

void destroy_components(const entity_component_system* record, const u16* ids, u64 count) {
    map_tiles_context* c = context_of(record);
    if (c == nullptr) return;
    for (u64 i = 0; i < count; ++i) {
        map_tiles_map_record* m = find_map(c, ids[i]);
        if (m == nullptr) continue;
        free_map_record(c, m);
        // Swap-and-pop: the last record moves into the freed place, so map order changes and
        // earlier record pointers become stale.
        if (m != &c->maps.back()) *m = std::move(c->maps.back());
        c->maps.pop_back();
    }
}

// Only the first flag byte is read, and it applies to every id. Disabled maps are skipped by
// update and render.
void set_enabled(const entity_component_system* record, const u16* ids, u64 count, u64, const u8* flag) {
    map_tiles_context* c = context_of(record);
    if (c == nullptr) return;
    for (u64 i = 0; i < count; ++i) {
        map_tiles_map_record* m = find_map(c, ids[i]);
        if (m != nullptr) m->enabled = *flag != 0;
    }
}

// A range that is still large enough is reused. One that is too small, or unused when n is 0, is
// returned to the allocator first.
void upload(map_tiles_context* c, map_tiles_map_record* m, tile_block_state* s, u64 n) {
    if (n == 0 || s->size < n) {
        if (s->size != 0) gpu_range_allocator_free(&m->ranges, s->offset, s->size);
        s->offset = 0;
        s->size = 0;
    }
    if (n == 0) return;
    if (s->size == 0) {
        // Ranges are rounded up to 8 bytes, e.g. 13 instances take 16.
        const u64 size = (n + 7) / 8 * 8;
        // The ranges must stay inside the buffer: a block without room draws nothing.
        const u64 offset = gpu_range_allocator_alloc(&m->ranges, size, m->buffer_size);
        if (offset == GPU_RANGE_NONE) {
            static bool said = false;
            log_once(&said, "instance buffer full; a block is left without tiles");
            // Zero counts make render skip the block, since it stops at counts[0] == 0.
            std::memset(s->counts, 0, sizeof(s->counts));
            return;
        }
        s->offset = (u32)offset;
        s->size = (u32)size;
    }
    if (g_render_api.render_render_thread_write_buffer != nullptr)
        g_render_api.render_render_thread_write_buffer(c->thread, m->buffer, c->instance_data.data(), n,
                                                       s->offset);
}

void build_block_into(map_tiles_context* c, map_tiles_map_record* m, u32 b) {
    const map_record* map = m->map;
    const u32 per_row = map->blocks_per_row;
    const u32 rows = map->block_rows;
    if (b >= m->blocks.size() || !shape_holds(m)) return;
    // The bit is cleared before building, so update will not build this block again.
    m->not_built[b / 8] &= (u8) ~(1u << (b & 7));
    c->build_list.clear();

    const i32 bx = (i32)(b % per_row), by = (i32)(b / per_row);
    neighbourhood n;
    n.material_count = c->material_count;
    // Neighbours outside the map are clamped to the nearest block inside, so edge cells read cells
    // of the block itself or of its row or column neighbour.
    for (i32 dy = -1; dy <= 1; ++dy)
        for (i32 dx = -1; dx <= 1; ++dx) {
            const i32 y = std::clamp(by + dy, 0, (i32)rows - 1);
            const i32 x = std::clamp(bx + dx, 0, (i32)per_row - 1);
            n.blocks[dy + 1][dx + 1] = map->cells + ((u64)y * per_row + x) * 256;
        }

    // Seeded from the block index only: rebuilding a block with the same cells gives the same
    // picks.
    u64 state = (u64)b * PCG_MULTIPLIER + 0x371297B4E43DB562ull;
    // Slots are the outer loop, so a cell matching several slots gets one tile per slot.
    for (u32 s = 0; s < MAP_TILE_SLOTS; ++s) {
        const slot_rule& rule = k_slots[s];
        u32 previous = ~0u;
        for (i32 y = 0; y < 16; ++y)
            for (i32 x = 0; x < 16; ++x) {
                // The generator advances on every cell, matching or not, so each cell's random
                // value depends only on its block, slot and position.
                const u64 old = state;
                state = old * PCG_MULTIPLIER + PCG_INCREMENT;
                const u32 shifted = (u32)(((old >> 18u) ^ old) >> 27u);
                const u32 rot = (u32)(old >> 59u);
                const u32 r = (shifted >> rot) | (shifted << ((-rot) & 31));

                // For slot 0 this means: the cell is solid and the cell above it is not.
                bool match = n.solid(x, y);
                for (u32 i = 0; match && i < rule.empty_count; ++i)
                    match = !n.solid(x + rule.empty[i][0], y + rule.empty[i][1]);
                for (u32 i = 0; match && i < rule.solid_count; ++i)
                    match = n.solid(x + rule.solid[i][0], y + rule.solid[i][1]);
                if (!match) {
                    // previous tracks the last pick in a run of matching cells in scan order; a
                    // gap resets it so a run may start with any model.
                    previous = ~0u;
                    continue;
                }
                // The centre cell is solid here, so its material is below material_count and the
                // table index is in range.
                const u32 material = n.blocks[1][1][y * 16 + x] & 31;
                const tile_choice_table& t = c->choices[material * MAP_TILE_SLOTS + s];
                if (t.total == 0) {
                    previous = ~0u;
                    continue;
                }
                // A single entry is always taken, even when it repeats the previous pick.
                u32 pick = t.entries[0].model;
                if (t.entries.size() > 1) {
                    // The previous model's weight is left out so neighbours differ. With A
                    // weighing 3 and B 1 and previous A, w = 1, q = 0, and B is picked. With
                    // previous B, w = 3 and A is picked.
                    u64 w = t.total;
                    for (const tile_choice_entry& e : t.entries)
                        if (e.model == previous) w -= e.weight;
                    // Nothing left besides the previous pick: it stays.
                    if (w == 0) {
                        pick = previous;
                    } else {
                        const u64 q = r % w;
                        u64 sum = 0;
                        for (const tile_choice_entry& e : t.entries) {
                            if (e.model == previous) continue;
                            sum += e.weight;
                            if (sum > q) {
                                pick = e.model;
                                break;
                            }
                        }
                    }
                }
                // Model in the high 16 bits and cell index 0..255 in the low, so sorting groups
                // tiles by model, then by cell.
                c->build_list.push_back(pick << 16 | (u32)(y * 16 + x));
                previous = pick;
            }
    }
    std::sort(c->build_list.begin(), c->build_list.end());

    tile_block_state* s = &m->blocks[b];
    std::memset(s->models, 0, sizeof(s->models));
    std::memset(s->counts, 0, sizeof(s->counts));
    c->instance_data.clear();
    i32 entry = -1;
    for (u32 item : c->build_list) {
        const u16 model = (u16)(item >> 16);
        // A model with more than 255 tiles in one block continues in a further entry.
        if (entry < 0 || s->models[entry] != model || s->counts[entry] == 255) {
            // Once all MAP_TILE_BLOCK_MODELS entries are used, the block's remaining tiles are not
            // placed.
            if (entry + 1 == (i32)MAP_TILE_BLOCK_MODELS) break;
            ++entry;
            s->models[entry] = model;
        }
        s->counts[entry] += 1;
        // The instance byte is the cell's index in its block; bytes follow the entry order, which
        // render relies on when it advances its first instance.
        c->instance_data.push_back((u8)item);
    }
    upload(c, m, s, c->instance_data.size());
}

} // namespace

// Each entry is a header starting with a u64 item count, then items of MAP_TILE_ITEM_SIZE bytes.
// An item holds a 256-byte NUL-ended name, up to 32 material hashes at 256 (0 ends them), its
// weight at 512, flags at 516 and 517, and its slot at 520. Returns how many items were dropped.
u64 map_tiles_read_items(const archive_index_entry* entries, u64 entry_count, const u64* material_hashes,
                         u64 material_count, std::vector<map_tile_item_view>* out) {
    static bool said_count = false, said_item = false;
    u64 dropped = 0;
    for (u64 e = 0; e < entry_count; ++e) {
        const u8* data = (const u8*)entries[e].data;
        const u64 size = entries[e].size;
        // A null entry with size 0 is passed over silently; anything else too short is reported.
        if (data == nullptr || size < MAP_TILE_ITEM_HEADER) {
            if (data != nullptr || size != 0)
                log_once(&said_count, "tile index entry shorter than its header");
            continue;
        }
        u64 count = read_at<u64>(data);
        const u64 fits = (size - MAP_TILE_ITEM_HEADER) / MAP_TILE_ITEM_SIZE;
        // E.g. a claimed count of 5 where only 2 items fit keeps 2 and adds 3 to dropped.
        if (count > fits) {
            log_once(&said_count, "tile item count beyond the entry's size; the rest is dropped");
            dropped += count - fits;
            count = fits;
        }
        for (u64 i = 0; i < count; ++i) {
            const u8* item = data + MAP_TILE_ITEM_HEADER + i * MAP_TILE_ITEM_SIZE;
            map_tile_item_view v{};
            // The view points into the entry's data; map_tiles_set_items reads through it, so that
            // data must still be valid then.
            v.bytes = item;
            const void* end = std::memchr(item, 0, 256);
            v.slot = read_at<u32>(item + 520);
            v.weight = read_at<u32>(item + 512);
            bool ok = end != nullptr && v.slot < MAP_TILE_SLOTS;
            for (u32 h = 0; ok && h < 32; ++h) {
                const u64 hash = read_at<u64>(item + 256 + h * 8);
                if (hash == 0) break;
                u64 m = 0;
                while (m < material_count && material_hashes[m] != hash)
                    ++m;
                ok = m < material_count && m < MAP_TILE_MAX_MATERIALS;
                if (ok) v.materials[v.material_count++] = (u8)m;
            }
            if (!ok) {
                log_once(&said_item, "tile item with an unended name, a slot of 12 or more or an unknown "
                                     "material dropped");
                ++dropped;
                continue;
            }
            // The hash covers the name up to its NUL, and map_tiles_set_items matches items by it.
            v.name_hash = km_hash(item, (const u8*)end - item);
            out->push_back(v);
        }
    }
    return dropped;
}

// Builds the model list, deduplicated by name hash and capped at 0xFFFF so indices fit the 16-bit
// model field of a build item. Then it builds one choice table per material and slot.
void map_tiles_set_items(map_tiles_context* c, const std::vector<map_tile_item_view>& items,
                         u32 material_count) {
    c->material_count = material_count;
    c->models.clear();
    for (const map_tile_item_view& v : items) {
        bool known = false;
        for (const map_tile_model& t : c->models)
            known = known || t.name_hash == v.name_hash;
        // The first item with a given name supplies the model's name and flags.
        if (known || c->models.size() >= 0xFFFF) continue;
        map_tile_model t{};
        std::memcpy(t.name, v.bytes, 256);
        t.name_hash = v.name_hash;
        t.flag15 = v.bytes[516] != 0;
        t.flag14 = v.bytes[517] != 0;
        c->models.push_back(t);
    }
    c->choices.assign((u64)material_count * MAP_TILE_SLOTS, tile_choice_table{});
    for (const map_tile_item_view& v : items) {
        u32 model = 0;
        while (model < c->models.size() && c->models[model].name_hash != v.name_hash)
            ++model;
        if (model == c->models.size()) continue;
        for (u32 k = 0; k < v.material_count; ++k) {
            // An item listing several materials adds its weight to the table of each of them for
            // its slot.
            tile_choice_table& t = c->choices[(u64)v.materials[k] * MAP_TILE_SLOTS + v.slot];
            // Totals stay within 32 bits: weights that would pass it are cut.
            const u32 weight = v.weight <= 0xFFFFFFFFu - t.total ? v.weight : 0xFFFFFFFFu - t.total;
            auto it = std::find_if(t.entries.begin(), t.entries.end(),
                                   [&](const tile_choice_entry& e) { return e.model == model; });
            // Repeated items for the same model, material and slot sum their weights into one
            // entry.
            if (it != t.entries.end())
                it->weight += weight;
            else
                t.entries.push_back({weight, model});
            t.total += weight;
        }
    }
}

void map_tiles_build_block(map_tiles_context* context, map_tiles_map_record* record, u32 block) {
    build_block_into(context, record, block);
}

namespace {

// Materials of the game database, matched by the hash of their hashed name, and the tile items of
// the archive's item files.
void load_items(map_tiles_context* c, const world_system_config* config) {
    std::vector<u64> hashes;
    const u8* db = (const u8*)config->game_database;
    if (db != nullptr) {
        // A null row pointer means no materials; the count is capped at MAP_TILE_MAX_MATERIALS,
        // and a material's index in hashes is its number in the cells.
        const u8* rows = read_at<const u8*>(db + DB_MATERIAL_ROWS);
        u64 count = read_at<u64>(db + DB_MATERIAL_COUNT);
        if (rows == nullptr) count = 0;
        if (count > MAP_TILE_MAX_MATERIALS) count = MAP_TILE_MAX_MATERIALS;
        for (u64 i = 0; i < count; ++i)
            hashes.push_back(read_at<u64>(rows + i * DB_MATERIAL_ROW_SIZE + 56));
    }
    std::vector<archive_index_entry> entries;
    if (c->archive != nullptr && g_ozk_api.ozk_archive_index_directory != nullptr) {
        ozk_archive* archive = (ozk_archive*)c->archive;
        // The first call with no buffer returns the entry count and the second fills them; the
        // result is cut to the smaller of the two counts.
        const u64 n = g_ozk_api.ozk_archive_index_directory(archive, "map/map_tiles/", 2, nullptr, 0);
        entries.resize(n);
        const u64 got =
            n != 0 ? g_ozk_api.ozk_archive_index_directory(archive, "map/map_tiles/", 2, entries.data(), n)
                   : 0;
        entries.resize(got < n ? got : n);
    }
    std::vector<map_tile_item_view> items;
    map_tiles_read_items(entries.data(), entries.size(), hashes.data(), hashes.size(), &items);
    // The material count is the number of hashes read, even when no items were found.
    map_tiles_set_items(c, items, (u32)hashes.size());
}

} // namespace

void map_tiles_component_system_create(entity_component_system* out, const world_system_config* config,
                                       const u8*) {
    // A failed allocation leaves a null context, but the callbacks are still filled in; each
    // callback stops on the null context.
    map_tiles_context* c = component_system_record_create<map_tiles_context>(out, "MAP_TILES_SYSTEM");
    if (c != nullptr) {
        c->thread = config->thread;
        c->manager = config->manager;
        c->archive = config->archive;
        // The pipeline order matches render's slots: kind 1 uses 0, kind 2 uses 1, kind 4 uses 2.
        static const char* const pipelines[3] = {"model_static_maptiles", "model_static_maptiles_alphablend",
                                                 "model_static_maptiles_shadow"};
        if (g_render_api.render_render_thread_get_pipeline != nullptr)
            for (u32 i = 0; i < 3; ++i)
                c->pipelines[i] = g_render_api.render_render_thread_get_pipeline(
                    c->thread, km_hash(pipelines[i], std::strlen(pipelines[i])));
        hashed_name name{};
        std::strncpy(name.name, "MODEL_SYSTEM", sizeof(name.name) - 1);
        name.hash = km_hash(name.name, std::strlen(name.name));
        // If the model system is not found, its record is zeroed.
        if (c->manager != nullptr && g_entity_api.entity_entity_manager_get_system != nullptr &&
            !g_entity_api.entity_entity_manager_get_system(c->manager, &name, &c->model_system))
            std::memset(&c->model_system, 0, sizeof(c->model_system));

        component_system_try_fill(
            "MAP_TILES_SYSTEM", [c, config] { load_items(c, config); }, map_tiles_component_system_destroy,
            out);
    }
    out->get_component_types = get_types;
    out->update = update;
    out->create_components = create_components;
    out->destroy_components = destroy_components;
    out->set_enabled = set_enabled;
}

// Destroys the model entities made by rebuild_entities and each map's buffer, then runs the
// context destructor before releasing its memory.
void map_tiles_component_system_destroy(const entity_component_system* record) {
    map_tiles_context* c = context_of(record);
    if (c == nullptr) return;
    for (map_tile_model& t : c->models) {
        if (t.entity != 0 && c->manager != nullptr &&
            g_entity_api.entity_entity_manager_destroy_entities != nullptr)
            g_entity_api.entity_entity_manager_destroy_entities(c->manager, &t.entity, 1);
        t.entity = 0;
    }
    for (map_tiles_map_record& m : c->maps)
        free_map_record(c, &m);
    c->~map_tiles_context();
    core_release(c, sizeof(map_tiles_context));
}

// Each changed block is rebuilt with its eight in-map neighbours, since a cell's tiles depend on
// cells across block edges. With a map 10 blocks wide, blocks 5 and 6 collect 4, 5, 6, 14, 15, 16,
// 7 and 17, each once.
void map_tiles_component_system_update_cells(map_tiles_component_system* system, u16 map_entity,
                                             const u32* blocks, u32 count) {
    map_tiles_context* c = context_of(system);
    if (c == nullptr) return;
    for (map_tiles_map_record& m : c->maps) {
        if (m.entity != map_entity || !shape_holds(&m)) continue;
        const i64 per_row = m.map->blocks_per_row, rows = m.map->block_rows;
        // Blocks in collection order; a mark per block keeps each to one build.
        std::vector<u32>& collected = c->collected;
        collected.clear();
        // The marks are sized for the largest map seen and cleared after collection, so they are
        // all zero at the start of each call.
        if (c->collected_marks.size() < m.blocks.size()) c->collected_marks.resize(m.blocks.size(), 0);
        for (u32 i = 0; i < count; ++i) {
            if (blocks[i] >= m.blocks.size()) continue;
            const i64 x = blocks[i] % per_row, y = blocks[i] / per_row;
            for (i64 dy = -1; dy <= 1; ++dy)
                for (i64 dx = -1; dx <= 1; ++dx) {
                    if (x + dx < 0 || y + dy < 0 || x + dx >= per_row || y + dy >= rows) continue;
                    const u32 b = (u32)((y + dy) * per_row + x + dx);
                    if (c->collected_marks[b] != 0) continue;
                    c->collected_marks[b] = 1;
                    collected.push_back(b);
                }
        }
        for (u32 b : collected)
            c->collected_marks[b] = 0;
        for (u32 b : collected)
            build_block_into(c, &m, b);
    }
}

// view is a tile_rectangle in block units, clipped to each map. Kinds other than 1, 2 and 4 draw
// nothing.
void map_tiles_component_system_render(map_tiles_component_system* system, i32 kind, const void* view,
                                       u8 wireframe, u32 layer) {
    map_tiles_context* c = context_of(system);
    if (c == nullptr || c->maps.empty() || view == nullptr) return;
    const i32 slot = kind == 1 ? 0 : kind == 2 ? 1 : kind == 4 ? 2 : -1;
    if (slot < 0 || g_render_api.render_render_thread_set_pipeline == nullptr ||
        g_render_api.render_render_thread_write_constants == nullptr ||
        g_render_api.render_render_thread_set_buffer == nullptr ||
        g_render_api.render_render_thread_draw_indexed == nullptr)
        return;
    render_thread* thread = c->thread;
    render_pipeline* pipeline = c->pipelines[slot];
    if (pipeline == nullptr) return;
    g_render_api.render_render_thread_set_pipeline(thread, pipeline, wireframe);
    // Only the shadow pass gets the layer, at constant offset 0.
    if (kind == 4) g_render_api.render_render_thread_write_constants(thread, pipeline, 1, &layer, 4, 0);
    g_render_api.render_render_thread_set_buffer(thread, &c->index_buffer, 0, nullptr, 1);
    const tile_rectangle* r = (const tile_rectangle*)view;
    for (map_tiles_map_record& m : c->maps) {
        if (m.enabled == 0 || !shape_holds(&m)) continue;
        bool bound = false;
        const u32 per_row = m.map->blocks_per_row, rows = m.map->block_rows;
        for (u32 y = r->first_block_row; y < (u64)r->first_block_row + r->height_blocks && y < rows; ++y)
            for (u32 x = r->first_block_column;
                 x < (u64)r->first_block_column + r->width_blocks && x < per_row; ++x) {
                const tile_block_state& s = m.blocks[(u64)y * per_row + x];
                if (s.counts[0] == 0) continue;
                // Packs the block's first cell column in the low 16 bits and its first row in the
                // high; e.g. block (3, 2) gives 0x00200030.
                const u32 origin = (x * 16 & 0xFFFF) | (y * 16) << 16;
                g_render_api.render_render_thread_write_constants(thread, pipeline, 1, &origin, 4, 4);
                // The range offset serves as the first instance, and each run advances it by its
                // count, matching one instance byte per tile.
                u32 first = s.offset;
                for (u32 k = 0; k < MAP_TILE_BLOCK_MODELS && s.counts[k] != 0; ++k) {
                    const map_tile_model& t = c->models[s.models[k]];
                    // The model's entity id, with its two item flags in bits 15 and 14, goes to
                    // constant offset 8.
                    const u32 word = t.entity | (t.flag15 ? 0x8000u : 0) | (t.flag14 ? 0x4000u : 0);
                    g_render_api.render_render_thread_write_constants(thread, pipeline, 1, &word, 4, 8);
                    if (!bound) {
                        // Bound once per map, at its first drawn run: three streams from the
                        // shared vertex buffer and a fourth from this map's instance buffer.
                        const u64 buffers[4] = {c->vertex_buffer, c->vertex_buffer, c->vertex_buffer,
                                                m.buffer};
                        const u64 streams = c->stream_offsets.size() < 4 ? c->stream_offsets.size() : 4;
                        g_render_api.render_render_thread_set_buffer(thread, buffers, 0,
                                                                     c->stream_offsets.data(), streams);
                        bound = true;
                    }
                    i32 vertex_offset;
                    // Word 3 of the model's draw values is taken as a signed vertex offset.
                    std::memcpy(&vertex_offset, &t.draw[3], 4);
                    g_render_api.render_render_thread_draw_indexed(thread, t.draw[0], s.counts[k], t.draw[2],
                                                                   vertex_offset, first);
                    first += s.counts[k];
                }
            }
    }
}

// Copies at most max ids but returns the full model count; e.g. 5 models with max 3 writes 3 and
// returns 5.
u64 map_tiles_component_system_get_entities(map_tiles_component_system* system, u16* out, u64 max) {
    map_tiles_context* c = context_of(system);
    if (c == nullptr) return 0;
    const u64 n = c->models.size() < max ? c->models.size() : max;
    for (u64 i = 0; i < n; ++i)
        out[i] = c->models[i].entity;
    return c->models.size();
}

void map_tiles_component_system_rebuild_entities(map_tiles_component_system* system) {
    map_tiles_context* c = context_of(system);
    if (c == nullptr) return;
    u8 layout = MAP_TILE_NO_LAYOUT;
    model_component_system* models = (model_component_system*)&c->model_system;
    // Models without an entity get one with a MODEL_KEY component whose 8 data bytes are the name
    // hash; each new entity is passed to enable_entities with a zero flag.
    for (map_tile_model& t : c->models) {
        if (t.entity == 0 && c->manager != nullptr &&
            g_entity_api.entity_entity_manager_create_entity != nullptr) {
            component_entry entry{MODEL_KEY, 8, 0, &t.name_hash};
            entity_create_record part{};
            part.entries = &entry;
            part.entry_count = 1;
            t.entity = g_entity_api.entity_entity_manager_create_entity(c->manager, &part, 1, 0);
            const u8 off = 0;
            if (t.entity != 0 && g_entity_api.entity_entity_manager_enable_entities != nullptr)
                g_entity_api.entity_entity_manager_enable_entities(c->manager, &t.entity, 1, 0, &off);
        }
        u8 reported = MAP_TILE_NO_LAYOUT;
        model_component_system_get_entity_model(models, t.entity, t.draw, &reported);
        // The first layout any model reports is used to fetch the shared buffers for all of them.
        if (layout == MAP_TILE_NO_LAYOUT) layout = reported;
    }
    c->index_buffer = 0;
    c->vertex_buffer = 0;
    c->stream_offsets.clear();
    // Without a layout there is nothing to bind: the model system is not asked.
    if (layout != MAP_TILE_NO_LAYOUT) {
        const u64* offsets = nullptr;
        u64 count = 0;
        model_component_system_get_model_buffers(models, layout, &c->index_buffer, &c->vertex_buffer,
                                                 &offsets, &count);
        if (offsets != nullptr) c->stream_offsets.assign(offsets, offsets + count);
    }
    // The trailing 0 is the offset for the instance stream; e.g. with three model offsets, render
    // binds four streams and the map's buffer starts at 0.
    c->stream_offsets.push_back(0);
}
