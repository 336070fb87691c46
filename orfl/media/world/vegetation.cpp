/*
 * Places plants on the 16 x 16-cell blocks of map entities and draws them as instanced models.
 * Item files become weighted models with a footprint, anchor and material list, and the game
 * database's material hashes give each material a 5-bit index. For each map, update visits at most
 * one block per call, starting from the last block. On its first visit, place_block fills a block
 * from a seeded shuffle; a later visit keeps only the stored words that still fit the changed
 * cells. Each block's words are grouped into runs per model, written to a range of the map's
 * instance buffer and to a CPU copy, and render issues one indexed instanced draw per run.
 */
#include "orfl/media/world/vegetation.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "api/outside_api.h"
#include "core/array.h"
#include "km_sys/hash.h"
#include "km_sys/no_throw.h"
#include "km_sys/print.h"
#include "km_sys/text.h"
#include "api/hashed_name.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/entity_render/model.h"
#include "orfl/media/entity_render/render_buffer.h"
#include "orfl/media/entity_render/transform_keys.h"
#include "orfl/media/entity_render/visibility.h"

namespace {

constexpr u64 PCG_MULTIPLIER = 6364136223846793005ull;
constexpr u64 PCG_INCREMENT = 247;
constexpr u64 PCG_SEED_OFFSET = 0x371297B4E43DB562ull;
// Marks an instance word whose plant got a light on its block's first build. Later checks count
// these words in order to name lights by index.
constexpr u32 LIT_BIT = 1u << 21;

// Function table set by vegetation_set_light_calls; while it is zeroed, no lights are added or
// removed.
vegetation_light_calls g_light_calls{};

// PCG32, XSH RR output, one stream per block.
struct pcg32 {
    u64 state;
    // The block index alone picks the start state, so a block's first build repeats exactly for
    // the same models and cells.
    explicit pcg32(u64 block) : state(block * PCG_MULTIPLIER + PCG_SEED_OFFSET) {}
    u32 next() {
        const u64 old = state;
        state = old * PCG_MULTIPLIER + PCG_INCREMENT;
        const u32 shifted = (u32)(((old >> 18) ^ old) >> 27);
        const u32 rotation = (u32)(old >> 59);
        // Masking the left shift by 31 keeps it below 32 when rotation is 0; a shift by 32 would
        // be undefined for u32.
        return (shifted >> rotation) | (shifted << ((0u - rotation) & 31));
    }
    // Uniform below n (n > 0): draws below the threshold would favour small results.
    u32 below(u32 n) {
        // threshold is 2^32 mod n. For n = 3 it is 1, so only a draw of 0 is rejected, and the
        // remaining 4294967295 values split evenly into three residues.
        const u32 threshold = (0u - n) % n;
        for (;;) {
            const u32 r = next();
            if (r >= threshold) return r % n;
        }
    }
};

// A null record gives a null context, and every callback returns early on that.
vegetation_context* context_of(const entity_component_system* record) {
    return record ? (vegetation_context*)record->context : nullptr;
}

// Bits are packed eight cells to a byte, lowest bit first, in the row-major order that
// set_footprint writes.
bool footprint_bit(const vegetation_model& m, u32 i) {
    i %= 256;
    return (m.footprint[i / 8] >> (i & 7)) & 1;
}

// Reads m.width and m.height, so apply_kind sets those fields before it writes any bit. Cells
// outside them are ignored.
void set_footprint(vegetation_model& m, u32 column, u32 row, bool solid) {
    if (column >= m.width || row >= m.height) return;
    const u32 i = row * m.width + column;
    if (solid)
        m.footprint[i / 8] |= (u8)(1u << (i & 7));
    else
        m.footprint[i / 8] &= (u8) ~(1u << (i & 7));
}

// Applies the kind's size, anchor, flags and solid cells. False when the footprint cannot lie in a
// block's 17 x 17 area.
bool apply_kind(vegetation_model& m, u32 w, u32 h, u8 item_categories) {
    // fw and fh are the footprint size, which may gain rows or columns of solid cells; ax and ay
    // are the anchor cell inside that footprint.
    u32 fw = w, fh = h, ax = 0, ay = 0;
    u8 placement = 0, ext_column = 0, ext_row = 0, odd_w = 0, odd_h = 0, categories = item_categories;
    int solid_rows[2] = {-1, -1}, solid_columns[2] = {-1, -1};
    int open_x = -1, open_y = -1;
    bool all_solid = false;
    switch (m.kind) {
    // Example for kind 0 with w = 3 and h = 2: the footprint is 3 x 3, its bottom row (row 2) is
    // solid, the anchor is (1, 2), and odd_w is 1.
    case 0:
        fh = h + 1;
        solid_rows[0] = (int)h;
        ax = w / 2;
        ay = h;
        placement = 1;
        ext_row = 1;
        odd_w = w & 1;
        break;
    case 1:
        fh = h + 1;
        solid_rows[0] = 0;
        ax = w / 2;
        ay = 1;
        placement = 1;
        ext_row = 1;
        odd_w = w & 1;
        break;
    case 2:
        fw = w + 1;
        solid_columns[0] = (int)w;
        ax = w;
        ay = h / 2;
        placement = 2;
        ext_column = 1;
        odd_h = h & 1;
        break;
    case 3:
        fw = w + 1;
        solid_columns[0] = 0;
        ax = 1;
        ay = h / 2;
        placement = 2;
        ext_column = 1;
        odd_h = h & 1;
        break;
    case 4:
        all_solid = true;
        ax = w / 2;
        ay = h / 2;
        placement = 3;
        odd_w = w & 1;
        odd_h = h & 1;
        categories = 0x20;
        break;
    case 5:
        ax = w / 2;
        ay = h / 2;
        placement = 0;
        odd_w = w & 1;
        odd_h = h & 1;
        categories = 0x01;
        break;
    case 6:
        fh = h + 2;
        solid_rows[0] = 0;
        solid_rows[1] = (int)h + 1;
        ax = w / 2;
        ay = 1;
        placement = 1;
        odd_w = w & 1;
        break;
    case 7:
        fw = w + 2;
        solid_columns[0] = 0;
        solid_columns[1] = (int)w + 1;
        ax = 1;
        ay = h / 2;
        placement = 2;
        odd_h = h & 1;
        break;
    // Kinds 8 to 11 keep the w x h size, make one edge column solid and leave one corner cell of
    // that column open.
    case 8:
        solid_columns[0] = (int)w - 1;
        open_x = (int)w - 1;
        open_y = (int)h - 1;
        ax = w - 1;
        ay = h - 1;
        placement = 1;
        ext_column = 1;
        break;
    case 9:
        solid_columns[0] = 0;
        open_x = 0;
        open_y = (int)h - 1;
        ax = 1;
        ay = h - 1;
        placement = 1;
        ext_column = 1;
        break;
    case 10:
        solid_columns[0] = (int)w - 1;
        open_x = (int)w - 1;
        open_y = 0;
        ax = w - 1;
        ay = 1;
        placement = 1;
        ext_column = 1;
        break;
    case 11:
        solid_columns[0] = 0;
        open_x = 0;
        open_y = 0;
        ax = 1;
        ay = 1;
        placement = 1;
        ext_column = 1;
        break;
    // Kinds 12 to 15 add a row and a column, both solid, which form an L at one corner.
    case 12:
        fw = w + 1;
        fh = h + 1;
        solid_rows[0] = 0;
        solid_columns[0] = 0;
        ax = 1;
        ay = 1;
        placement = 1;
        break;
    case 13:
        fw = w + 1;
        fh = h + 1;
        solid_rows[0] = 0;
        solid_columns[0] = (int)w;
        ax = w;
        ay = 1;
        placement = 1;
        break;
    case 14:
        fw = w + 1;
        fh = h + 1;
        solid_rows[0] = (int)h;
        solid_columns[0] = 0;
        ax = 1;
        ay = h;
        placement = 1;
        break;
    case 15:
        fw = w + 1;
        fh = h + 1;
        solid_rows[0] = (int)h;
        solid_columns[0] = (int)w;
        ax = w;
        ay = h;
        placement = 1;
        break;
    // An unknown kind keeps the item's size, has no solid cells, uses placement 0 and keeps the
    // item's categories.
    default:
        break;
    }
    // The 17th column or row exists only as the neighbour's first column or row in block_area. For
    // example, kind 0 with h = 16 gives fh = 17 and passes, while kind 6 with h = 15 also gives fh
    // = 17 but fails.
    if (fw > (ext_column ? 17u : 16u) || fh > (ext_row ? 17u : 16u)) return false;
    m.width = (u8)fw;
    m.height = (u8)fh;
    m.anchor_x = (u8)ax;
    m.anchor_y = (u8)ay;
    m.placement = placement;
    m.extend_column = ext_column;
    m.extend_row = ext_row;
    m.odd_width = odd_w;
    m.odd_height = odd_h;
    m.categories = categories;
    // The byte count is rounded up, so a 3 x 3 footprint takes 2 bytes. The all-solid fill also
    // sets the padding bits.
    m.footprint.assign((fw * fh + 7) / 8, all_solid ? 0xFF : 0x00);
    for (int r : solid_rows)
        if (r >= 0)
            for (u32 c = 0; c < fw; ++c)
                set_footprint(m, c, (u32)r, true);
    for (int c : solid_columns)
        if (c >= 0)
            for (u32 r = 0; r < fh; ++r)
                set_footprint(m, (u32)c, r, true);
    // The open cell is cleared after the solid columns are written, so it overrides them.
    if (open_x >= 0 && open_y >= 0) set_footprint(m, (u32)open_x, (u32)open_y, false);
    return true;
}

// Names, materials, pipelines and systems all use this one hash, so their hashes compare equal.
u64 hash_text(const char* text) {
    return km_hash(text, std::strlen(text));
}

// The block's cells and free categories, with column and row 16 from the neighbours.
struct block_area {
    // Both tables are indexed by row first, then column.
    u32 cells[17][17];
    u8 free[17][17];
};

// Returns the mask of categories a cell can still host. A cell gives 0 when its material is 0, is
// the bricks material, lies past the database's materials, or when any of bits 5-9 is set.
// Otherwise it gives 0xFF, or 0xF9 (without 0x02 and 0x04) under the bit 17-20 tests below.
u8 free_categories(const vegetation_context* c, u32 v) {
    const u32 material = v & 31;
    if (material == 0 || material == c->bricks || material >= c->material_count || ((v >> 5) & 31) != 0)
        return 0;
    // "Open" qualifies only the bits 19-20 test: bits 17-18 of 2 or more take 0x02 and 0x04 from a
    // solid cell as well. Read as written, the "or" starts a test of its own; the other reading
    // would let a solid cell's bits 17-18 go unheeded.
    if ((!((v >> 21) & 1) && ((v >> 19) & 3) >= 2) || ((v >> 17) & 3) >= 2) return 0xF9;
    return 0xFF;
}

// With `lazy`, the free categories come from the cells as they are read: a check tests few cells
// and never changes them.
template <bool lazy>
bool model_fits(const vegetation_context* ctx, const vegetation_model& m, int x, int y,
                const block_area& area, u8* out_categories) {
    // x and y are the footprint's top-left cell. They go negative when a stored anchor position
    // lies closer to the edge than the model's anchor offset.
    if (x < 0 || y < 0) return false;
    if ((u32)x + m.width > (m.extend_column ? 17u : 16u)) return false;
    if ((u32)y + m.height > (m.extend_row ? 17u : 16u)) return false;
    // Starts from the model's categories and narrows them cell by cell; the fit fails as soon as
    // no category is left.
    u8 c = m.categories;
    const bool test_material = m.materials[0] != VEGETATION_NO_MATERIAL;
    for (u32 row = 0; row < m.height; ++row) {
        for (u32 column = 0; column < m.width; ++column) {
            const u32 cx = (u32)x + column, cy = (u32)y + row;
            const u32 v = area.cells[cy][cx];
            c &= lazy ? free_categories(ctx, v) : area.free[cy][cx];
            if (c == 0) return false;
            const bool solid = footprint_bit(m, row * m.width + column);
            // Bit 21 of each cell must match the footprint: solid cells need it set, and open
            // cells need it clear.
            if (((v >> 21) & 1) != (u32)solid) return false;
            // Materials are tested on solid cells, or on every cell for kind 5. The list ends at
            // its first zero entry or after 32 entries.
            if ((solid || m.kind == 5) && test_material) {
                const u8 material = v & 31;
                bool found = false;
                for (u32 j = 0; j < 32 && m.materials[j] != 0; ++j) {
                    if (m.materials[j] == material) {
                        found = true;
                        break;
                    }
                }
                if (!found) return false;
            }
        }
    }
    *out_categories = c;
    return true;
}

// Turns a single chosen category bit into the 4-bit variant of bits 13-16. Any other value,
// including 0x01, gives 0.
u8 variant_of(u8 category) {
    switch (category) {
    case 0x02:
        return 4;
    case 0x04:
        return 9;
    case 0x08:
        return 12;
    case 0x10:
        return 14;
    case 0x20:
        return 15;
    default:
        return 0;
    }
}

void model_entities(vegetation_context* c, vegetation_model& m);

// Packs one instance word. Bits 0-8 hold the anchor cell p = row * 17 + column in the 17 x 17
// area, bit 12 the odd size along the placement axis, bits 13-16 the variant, bits 17-18 the
// placement, bits 19-20 optional random flags and bits 22-31 ten random bits. Bit 21 is left for
// LIT_BIT.
u32 make_instance(vegetation_context* c, vegetation_model& m, pcg32& rng, u8 category, u32 x, u32 y) {
    // Entities are created lazily, the first time a model is placed.
    if (m.entity == 0 && m.second_entity == 0) model_entities(c, m);
    // This draw comes before the optional flag draws. Reordering them would shift every later draw
    // of the block's generator and change the block's layout.
    const u32 r = rng.next();
    // Example: with x = 3, y = 4 and anchor (1, 2), p = 6 * 17 + 4 = 106. The largest p is 16 * 17
    // + 16 = 288, which fits 9 bits.
    const u32 p = (y + m.anchor_y) * 17 + (x + m.anchor_x);
    const u32 bit12 = m.placement == 2 ? m.odd_height : m.odd_width;
    u32 variant = 0;
    if (m.placement == 0 || m.placement == 3)
        variant = m.odd_height ? 8 : 0;
    else
        variant = variant_of(category);
    u32 word = (p & 0x1FF) | bit12 << 12 | variant << 13 | (u32)(m.placement & 3) << 17 | (r & 0x3FF) << 22;
    if (m.random19 && (rng.next() & 1)) word |= 1u << 19;
    if (m.random20 && (rng.next() & 1)) word |= 1u << 20;
    return word;
}

// For the primary and the second name, creates and enables an entity carrying a model component
// keyed by the name's hash, unless the hash is 0 or an entity already exists. It then asks the
// model system for the entity's five draw words and its layout. The first layout reported fixes
// the context's buffers.
void model_entities(vegetation_context* c, vegetation_model& m) {
    u64* hashes[2] = {&m.name_hash, &m.second_hash};
    u16* entities[2] = {&m.entity, &m.second_entity};
    vegetation_draw_record* draws[2] = {&m.draw, &m.second_draw};
    u8 layout = VEGETATION_NO_LAYOUT;
    for (int k = 0; k < 2; ++k) {
        if (*hashes[k] != 0 && *entities[k] == 0 && c->manager &&
            g_entity_api.entity_entity_manager_create_entity) {
            component_entry entry{MODEL_KEY, 8, 0, hashes[k]};
            entity_create_record record{};
            record.entries = &entry;
            record.entry_count = 1;
            const u16 id = g_entity_api.entity_entity_manager_create_entity(c->manager, &record, 1, 0);
            const u8 off = 0;
            if (id != 0 && g_entity_api.entity_entity_manager_enable_entities)
                g_entity_api.entity_entity_manager_enable_entities(c->manager, &id, 1, 0, &off);
            *entities[k] = id;
        }
        if (*entities[k] != 0 && c->models_system.context) {
            u32 words[5] = {};
            u8 reported = VEGETATION_NO_LAYOUT;
            model_component_system_get_entity_model((model_component_system*)&c->models_system, *entities[k],
                                                    words, &reported);
            std::memcpy(draws[k], words, sizeof(words));
            layout = reported;
        }
    }
    // The model system knows only the layouts it has: never ask it for "none".
    if (c->layout == VEGETATION_NO_LAYOUT && layout != VEGETATION_NO_LAYOUT) {
        c->layout = layout;
        u64 index = 0, vertex = 0, count = 0;
        const u64* offsets = nullptr;
        model_component_system_get_model_buffers((model_component_system*)&c->models_system, layout, &index,
                                                 &vertex, &offsets, &count);
        c->index_buffer = index;
        c->vertex_buffer = vertex;
        // A null offsets pointer copies nothing. The trailing zero is passed, with the rest,
        // beside the buffer array in draw_map_record.
        c->stream_offsets.assign(offsets, offsets + (offsets ? count : 0));
        c->stream_offsets.push_back(0);
    }
}

// One bit per block, lowest bit first; b must lie below eight times the vector's size.
bool block_bit(const std::vector<u8>& bits, u64 b) {
    return (bits[b / 8] >> (b & 7)) & 1;
}

// Checks that the map still has a cells pointer and matches the tables made at creation. The block
// count must equal the blocks table, whole blocks must cover the width and height, and the cells
// must hold 256 words for every block.
bool map_usable(const vegetation_map_record& r) {
    const map_record* map = r.map;
    return map && map->cells && map->block_count == r.blocks.size() &&
           (u64)map->blocks_per_row * 16 == map->width && (u64)map->block_rows * 16 == map->height &&
           (u64)map->block_count * 256 <= map->cell_count;
}

// Block (bx, by) is not on the map's border, so its right, lower and lower-right neighbours exist.
void fill_area(const vegetation_context* c, const map_record* map, u32 bx, u32 by, block_area* area) {
    // Cells are stored block by block, 256 row-major words each, with blocks in row-major order.
    // For 4 blocks per row, block (1, 1) starts at 1280, its right neighbour at 1536, the one
    // below at 2304 and the corner at 2560.
    const u64 per_row = map->blocks_per_row;
    const u32* block = map->cells + ((u64)by * per_row + bx) * 256;
    const u32* right = block + 256;
    const u32* below = block + per_row * 256;
    const u32* corner = below + 256;
    for (u32 y = 0; y < 16; ++y) {
        for (u32 x = 0; x < 16; ++x)
            area->cells[y][x] = block[y * 16 + x];
        // Column 16 is the right neighbour's column 0 of the same row.
        area->cells[y][16] = right[y * 16];
    }
    for (u32 x = 0; x < 16; ++x)
        area->cells[16][x] = below[x];
    area->cells[16][16] = corner[0];
    for (u32 y = 0; y < 17; ++y)
        for (u32 x = 0; x < 17; ++x)
            area->free[y][x] = free_categories(c, area->cells[y][x]);
}

void first_build(vegetation_context* c, u32 b, const block_area& input) {
    // Works on a copy because placing plants clears free categories.
    block_area area = input;
    u8 order[256];
    for (u32 i = 0; i < 256; ++i)
        order[i] = (u8)i;
    pcg32 rng(b);
    // Swaps each slot with one strictly below it, giving a fixed order of cell visits for each
    // block index.
    for (u32 i = 255; i >= 1; --i)
        std::swap(order[i], order[rng.below(i)]);
    struct candidate {
        u32 model;
        u8 categories;
        u32 weight;
    };
    std::vector<candidate> candidates;
    std::vector<u8> tried(c->models.size(), 0);
    std::vector<u32> tried_list;
    for (u32 slot = 0; slot < 256; ++slot) {
        // The low 4 bits give the column and the high 4 bits the row; 0x5A is column 10, row 5.
        const u32 x = order[slot] & 15, y = order[slot] >> 4;
        // Clears only the flags set at the previous cell, which is cheaper than clearing the whole
        // vector.
        for (u32 m : tried_list)
            tried[m] = 0;
        tried_list.clear();
        // Placement repeats at one cell while it has free categories. Each pick marks its model as
        // tried, so the loop ends once no untried model fits.
        while (area.free[y][x] != 0) {
            candidates.clear();
            u64 total = 0;
            for (u32 m = 0; m < c->models.size(); ++m) {
                u8 categories = 0;
                if (tried[m] || !model_fits<false>(c, c->models[m], (int)x, (int)y, area, &categories))
                    continue;
                candidates.push_back({m, categories, c->models[m].weight});
                total += c->models[m].weight;
            }
            if (total == 0) break;
            // Picks the first candidate whose running sum exceeds q. With weights 5, 3 and 2,
            // total is 10; q = 6 gives sums 5 and 8, so the second model is picked.
            const u32 q = rng.below((u32)total); // the item reader keeps the sum of all weights in 32 bits
            u64 sum = 0;
            const candidate* pick = &candidates.back();
            for (const candidate& k : candidates) {
                sum += k.weight;
                if (sum > q) {
                    pick = &k;
                    break;
                }
            }
            tried[pick->model] = 1;
            tried_list.push_back(pick->model);
            u8 categories = pick->categories;
            // Picks one set bit uniformly by dropping the lowest bit skip times. With 0x16 and
            // skip = 1, 0x16 becomes 0x14 and then 0x04 is chosen.
            const u32 skip = rng.below((u32)std::popcount(categories));
            for (u32 k = 0; k < skip; ++k)
                categories &= (u8)(categories - 1);
            const u8 chosen = categories & (u8)(0u - categories);
            // One draw in four stores nothing but clears every category under the footprint,
            // keeping that spot bare. Otherwise only the chosen category is cleared, so plants of
            // other categories may share the cells.
            const bool empty = (rng.next() & 3) == 0;
            const u8 clear = empty ? 0xFF : chosen;
            vegetation_model& m = c->models[pick->model];
            for (u32 row = 0; row < m.height; ++row)
                for (u32 column = 0; column < m.width; ++column)
                    area.free[y + row][x + column] &= (u8)~clear;
            // A block holds at most 2048 words; sizes of at least one cell keep a first build below that.
            if (!empty && c->build.size() < VEGETATION_BLOCK_WORDS)
                c->build.push_back({pick->model, make_instance(c, m, rng, chosen, x, y)});
        }
    }
}

void place_block(vegetation_context* c, vegetation_map_record& r, u32 b) {
    const map_record* map = r.map;
    if (!map_usable(r) || b >= r.blocks.size()) return;
    const u32 per_row = map->blocks_per_row;
    const u32 bx = b % per_row, by = b / per_row;
    // The not-built bit is read and then cleared before the border test. Border blocks are
    // therefore marked built once and never filled, because fill_area needs their right and lower
    // neighbours.
    const bool first = block_bit(r.not_built, b);
    r.not_built[b / 8] &= (u8) ~(1u << (b & 7));
    if (bx == 0 || by == 0 || bx + 1 >= per_row || by + 1 >= map->block_rows) return;
    // c->build is scratch shared by all blocks, so it is emptied for each block.
    c->build.clear();
    block_area area;
    fill_area(c, map, bx, by, &area);
    vegetation_block_state& state = r.blocks[b];
    std::vector<u32> removed_lights;
    if (first) {
        first_build(c, b, area);
    } else {
        // Walks the stored runs in their stored order, beginning at the block's word index. It
        // re-tests each word at its anchor position: p = 106 gives column 4 and row 6, and anchor
        // (1, 2) gives back x = 3, y = 4.
        u64 at = state.offset / 4;
        u32 lit = 0;
        for (u32 k = 0; k < VEGETATION_BLOCK_MODELS && state.counts[k] != 0; ++k) {
            const u32 model = state.models[k];
            for (u32 n = 0; n < state.counts[k] && at < r.copy.size(); ++n, ++at) {
                const u32 word = r.copy[at];
                bool stays = false;
                if (model < c->models.size()) {
                    const vegetation_model& m = c->models[model];
                    const u32 p = word & 0x1FF;
                    u8 unused = 0;
                    stays = model_fits<true>(c, m, (int)(p % 17) - m.anchor_x, (int)(p / 17) - m.anchor_y,
                                             area, &unused);
                }
                if (stays) c->build.push_back({model, word});
                // lit counts lit words in stored order, which is the order the lights were added
                // at first build. Dropped words give the indices to remove.
                if (word & LIT_BIT) {
                    if (!stays) removed_lights.push_back(lit);
                    ++lit;
                }
            }
        }
    }
    // A check keeps the stored order, which is already sorted.
    if (first) std::sort(c->build.begin(), c->build.end());

    // Runs are rebuilt from nothing, whether this is a first build or a check.
    std::memset(state.models, 0, sizeof(state.models));
    std::memset(state.counts, 0, sizeof(state.counts));
    // thread_local scratch keeps its capacity between calls without sharing it across threads.
    static thread_local std::vector<u32> words;
    static thread_local std::vector<vegetation_light_item> lights;
    words.clear();
    lights.clear();
    int entry = -1;
    for (auto [model, word] : c->build) {
        // A new model, or a full count (8 bits), opens the next entry; past 48 entries the rest is dropped.
        if (entry < 0 || state.models[entry] != model || state.counts[entry] == 255) {
            if (entry + 1 >= (int)VEGETATION_BLOCK_MODELS) break;
            ++entry;
            state.models[entry] = (u16)model;
        }
        // Lights are added only on a first build, up to the block's limit. Their position is in
        // map cells: bx = 2 and p = 106 give x = 32 + 4 = 36 and y = by * 16 + 6.
        if (first && c->models[model].light != 0 && lights.size() < VEGETATION_BLOCK_LIGHTS) {
            word |= LIT_BIT;
            const u32 p = word & 0x1FF;
            lights.push_back({c->models[model].light, (u16)(bx * 16 + p % 17), (u16)(by * 16 + p / 17)});
        }
        ++state.counts[entry];
        words.push_back(word);
    }

    const u64 bytes = 4 * (u64)words.size();
    if (bytes == 0) {
        if (state.size) gpu_range_allocator_free(&r.ranges, state.offset, state.size);
        state.offset = state.size = 0;
    } else {
        // A range is reallocated only when the block needs more bytes; a smaller block keeps its
        // old range. Sizes are rounded up to 8 bytes, so 12 bytes take 16.
        if (state.size < bytes) {
            if (state.size) gpu_range_allocator_free(&r.ranges, state.offset, state.size);
            state.offset = state.size = 0;
            const u64 size = (bytes + 7) / 8 * 8;
            // The map's buffer and its copy are the limit: a block without room draws nothing.
            const u64 offset = gpu_range_allocator_alloc(&r.ranges, size, r.buffer_size);
            if (offset == GPU_RANGE_NONE || offset + size > r.buffer_size) {
                sys_printf("vegetation: block %u has no room in its map's instance buffer\n", b);
                // With no counts, render skips this block; its offset and size are already zero.
                std::memset(state.counts, 0, sizeof(state.counts));
                return;
            }
            state.offset = (u32)offset;
            state.size = (u32)size;
        }
        if (g_render_api.render_render_thread_write_buffer)
            g_render_api.render_render_thread_write_buffer(c->thread, r.buffer, words.data(), bytes,
                                                           state.offset);
        // The CPU copy mirrors the GPU buffer, so a later check reads the words back at the same
        // offset.
        std::memcpy(r.copy.data() + state.offset / 4, words.data(), bytes);
    }
    // A light_id of 0 means the block registered no lights.
    if (first && !lights.empty()) {
        state.light_id = g_light_calls.add_lights
                             ? g_light_calls.add_lights(&c->lights, lights.data(), lights.size(), b)
                             : 0;
    } else if (!first && !removed_lights.empty() && state.light_id != 0 && g_light_calls.remove_light_items) {
        g_light_calls.remove_light_items(&c->lights, state.light_id, removed_lights.data(),
                                         removed_lights.size());
    }
}

void destroy_map_record(vegetation_context* c, vegetation_map_record& r) {
    if (r.buffer && g_render_api.render_render_thread_destroy_buffer)
        g_render_api.render_render_thread_destroy_buffer(c->thread, r.buffer);
    r.buffer = 0;
    gpu_range_allocator_destroy(&r.ranges);
}

// The system reports no component types.
const u16* get_component_types(const entity_component_system*, u64* out_count) {
    *out_count = 0;
    return nullptr;
}

void update(const entity_component_system* record, f64) {
    vegetation_context* c = context_of(record);
    if (!c) return;
    for (vegetation_map_record& r : c->maps) {
        // ~0 marks a map whose walk is done. Decrementing from 0 wraps to that value.
        if (r.cursor == ~0ull) continue;
        const u64 i = r.cursor;
        r.cursor = i - 1;
        // Blocks already built through update_cells are skipped.
        if (i < r.blocks.size() && block_bit(r.not_built, i)) place_block(c, r, (u32)i);
    }
}

void create_components(const entity_component_system* record, const component_create_record* records,
                       u64 count) {
    vegetation_context* c = context_of(record);
    if (!c || !records) return;
    for (u64 i = 0; i < count; ++i) {
        for (u16 e = 0; e < records[i].entry_count; ++e) {
            const component_entry& entry = records[i].entries[e];
            // The first 8 bytes of the entry's data hold a pointer to the map record.
            if (entry.component_key != MAP_KEY || entry.size < 8 || !entry.data) continue;
            const map_record* map = nullptr;
            std::memcpy(&map, entry.data, sizeof(map));
            const u64 size = map ? (u64)map->width * map->height : 0;
            if (!map || !map->cells || map->width == 0 || map->height == 0 || map->width % 16 ||
                map->height % 16 || size > 0xFFFFFFFFull || map->blocks_per_row != map->width / 16 ||
                map->block_rows != map->height / 16 ||
                map->block_count != (u64)map->blocks_per_row * map->block_rows) {
                sys_printf("vegetation: map of entity %u has an unusable size; no plants\n",
                           records[i].entity_id);
                continue;
            }
            vegetation_map_record r{};
            r.map = map;
            r.context = c;
            r.entity = records[i].entity_id;
            r.enabled = 1;
            // Example: a 512 x 256 map gives 131072 buffer bytes, a copy of 32768 words and 512
            // blocks.
            r.buffer_size = (u32)size;
            r.buffer = render_buffer_create(c->thread, 2, 2, size, 0);
            r.cursor = (u64)map->block_count - 1;
            // The tables grow with the map: a map too large for the memory gets no plants.
            const bool kept = sys_call_or("vegetation: a map's record", false, [&] {
                r.copy.assign(size / 4, 0);
                r.blocks.assign(map->block_count, vegetation_block_state{});
                r.not_built.assign((map->block_count + 7) / 8, 0xFF);
                c->maps.push_back(std::move(r));
                return true;
            });
            // Releases the buffer and ranges of a record that was not stored.
            if (!kept) destroy_map_record(c, r);
        }
    }
}

vegetation_map_record* first_record_of(vegetation_context* c, u16 id) {
    for (vegetation_map_record& r : c->maps)
        if (r.entity == id) return &r;
    return nullptr;
}

void destroy_components(const entity_component_system* record, const u16* ids, u64 count) {
    vegetation_context* c = context_of(record);
    if (!c || !ids) return;
    for (u64 i = 0; i < count; ++i) {
        // Only the first record with this entity is removed.
        vegetation_map_record* r = first_record_of(c, ids[i]);
        if (!r) continue;
        destroy_map_record(c, *r);
        // Moves the last record into the freed slot, so the order of maps changes.
        if (r != &c->maps.back()) *r = std::move(c->maps.back());
        c->maps.pop_back();
    }
}

// The single flag value applies to every id listed.
void set_enabled(const entity_component_system* record, const u16* ids, u64 count, u64, const u8* flag) {
    vegetation_context* c = context_of(record);
    if (!c || !ids || !flag) return;
    for (u64 i = 0; i < count; ++i)
        if (vegetation_map_record* r = first_record_of(c, ids[i])) r->enabled = *flag != 0 ? 1 : 0;
}

void draw_map_record(vegetation_context* c, vegetation_map_record& r, render_pipeline* pipeline, int pass,
                     u32 kind, const tile_rectangle* view, u8 wireframe, u32 layer) {
    auto& api = g_render_api;
    if (api.render_render_thread_set_pipeline)
        api.render_render_thread_set_pipeline(c->thread, pipeline, wireframe);
    // The shadow pass writes the layer at constant offset 0, before the block and entity constants
    // at offsets 4 and 8.
    if (kind == 4 && api.render_render_thread_write_constants)
        api.render_render_thread_write_constants(c->thread, pipeline, 1, &layer, 4, 0);
    if (!view || !map_usable(r)) return;
    const map_record* map = r.map;
    bool bound = false;
    for (u64 row = view->first_block_row; row < (u64)view->first_block_row + view->height_blocks; ++row) {
        if (row >= map->block_rows) break;
        for (u64 column = view->first_block_column;
             column < (u64)view->first_block_column + view->width_blocks; ++column) {
            if (column >= map->blocks_per_row) break;
            const vegetation_block_state& state = r.blocks[row * map->blocks_per_row + column];
            if (state.counts[0] == 0) continue;
            // Packs the block's first cell: x in the low 16 bits and y in the high 16; column 3,
            // row 2 gives 48 | 32 << 16.
            const u32 origin = (u32)(column * 16) | (u32)(row * 16) << 16;
            if (api.render_render_thread_write_constants)
                api.render_render_thread_write_constants(c->thread, pipeline, 1, &origin, 4, 4);
            // instance advances by each run's count, including skipped runs, so each draw's first
            // instance points at its own run's words.
            u32 instance = state.offset / 4;
            for (u32 k = 0; k < VEGETATION_BLOCK_MODELS && state.counts[k] != 0; ++k) {
                const u32 count = state.counts[k];
                if (state.models[k] >= c->models.size()) break;
                const vegetation_model& m = c->models[state.models[k]];
                u32 entity;
                const vegetation_draw_record* draw;
                if (m.layer == pass) {
                    entity = m.entity;
                    draw = &m.draw;
                } else if (pass == 0) {
                    break; // later entries have other layers
                } else if (m.second_entity == 0) {
                    instance += count;
                    continue;
                } else {
                    entity = m.second_entity;
                    draw = &m.second_draw;
                }
                if (api.render_render_thread_write_constants)
                    api.render_render_thread_write_constants(c->thread, pipeline, 1, &entity, 4, 8);
                // Binds once per map record: the vertex buffer in every slot, with this map's
                // instance buffer in slot 3.
                if (!bound && api.render_render_thread_set_buffer) {
                    std::vector<u64> buffers(std::max<size_t>(4, c->stream_offsets.size()), c->vertex_buffer);
                    buffers[3] = r.buffer;
                    api.render_render_thread_set_buffer(c->thread, buffers.data(), 0,
                                                        c->stream_offsets.data(), c->stream_offsets.size());
                    bound = true;
                }
                if (api.render_render_thread_draw_indexed)
                    api.render_render_thread_draw_indexed(c->thread, draw->index_count, count,
                                                          draw->first_index, draw->vertex_offset, instance);
                instance += count;
            }
        }
    }
}

} // namespace

void vegetation_set_light_calls(const vegetation_light_calls* calls) {
    // A null table resets every call to none.
    g_light_calls = calls ? *calls : vegetation_light_calls{};
}

void vegetation_database_materials(const void* database, std::vector<u64>* hashes) {
    hashes->clear();
    if (!database) return;
    // The row pointer and count sit at fixed offsets in the database, and each fixed-size row
    // starts with a hashed_name.
    const u8* db = (const u8*)database;
    const u8* rows = nullptr;
    u64 count = 0;
    std::memcpy(&rows, db + 144, sizeof(rows));
    std::memcpy(&count, db + 200, sizeof(count));
    if (!rows) return;
    // Cell words hold 5-bit material indices and 255 means "none": more rows than that are not told apart.
    count = std::min<u64>(count, VEGETATION_NO_MATERIAL);
    for (u64 i = 0; i < count; ++i) {
        hashed_name name;
        std::memcpy(&name, rows + i * 680, sizeof(name));
        hashes->push_back(name.hash);
    }
}

void vegetation_read_items(const archive_index_entry* entries, u64 entry_count, const u64* materials,
                           u32 material_count, std::vector<vegetation_model>* out) {
    out->clear();
    u64 weight_sum = 0;
    for (u64 e = 0; entries && e < entry_count; ++e) {
        const u8* data = (const u8*)entries[e].data;
        const u64 size = entries[e].size;
        if (!data || size < VEGETATION_ITEMS_HEADER) {
            sys_printf("vegetation: item list %lu is too short; skipped\n", (u64)e);
            continue;
        }
        u64 count = 0;
        std::memcpy(&count, data, 8);
        // Dividing the remaining size, instead of multiplying the count, means a huge count cannot
        // overflow the test.
        if (count > (size - VEGETATION_ITEMS_HEADER) / VEGETATION_ITEM_SIZE) {
            sys_printf("vegetation: item list %lu claims more items than it holds; skipped\n", (u64)e);
            continue;
        }
        for (u64 i = 0; i < count; ++i) {
            const u8* item = data + VEGETATION_ITEMS_HEADER + i * VEGETATION_ITEM_SIZE;
            const char* name = (const char*)item;
            const char* second = (const char*)item + 256;
            if (!std::memchr(name, 0, 256) || !std::memchr(second, 0, 256)) {
                sys_printf("vegetation: item %lu has an unterminated name; skipped\n", (u64)i);
                continue;
            }
            vegetation_model m{};
            m.name_hash = hash_text(name);
            m.second_hash = second[0] ? hash_text(second) : 0;
            u32 u = 0;
            std::memcpy(&m.weight, item + 768, 4);
            std::memcpy(&m.kind, item + 772, 4);
            std::memcpy(&m.light, item + 776, 4);
            const u8 w = item[780], h = item[781];
            m.random19 = item[782];
            m.random20 = item[783];
            m.layer = (i8)item[784];
            (void)u;
            bool known = true;
            // A first material of VEGETATION_NO_MATERIAL turns the material test off. Zero
            // initialisation ends a shorter list with 0, the terminator that model_fits reads.
            m.materials[0] = VEGETATION_NO_MATERIAL;
            // The loop stops at the first hash the database lacks, and the whole item is then
            // skipped.
            for (u32 j = 0; j < 32 && known; ++j) {
                u64 hash = 0;
                std::memcpy(&hash, item + 512 + 8 * j, 8);
                if (hash == 0) break;
                known = false;
                for (u32 k = 0; k < material_count; ++k) {
                    if (materials[k] == hash) {
                        m.materials[j] = (u8)k;
                        known = true;
                        break;
                    }
                }
            }
            if (!known) {
                sys_printf("vegetation: item %s names a material the game lacks; skipped\n", name);
                continue;
            }
            if (w == 0 || h == 0 || !apply_kind(m, w, h, item[785])) {
                sys_printf("vegetation: item %s has a size that fits no block; skipped\n", name);
                continue;
            }
            // Keeps the sum of weights within 32 bits, which first_build's draw depends on.
            if (weight_sum + m.weight > 0xFFFFFFFFull) {
                sys_printf("vegetation: item %s overflows the sum of weights; skipped\n", name);
                continue;
            }
            weight_sum += m.weight;
            out->push_back(std::move(m));
        }
    }
    // Sorting by layer puts each layer's runs together; equal keys keep their file order. Block
    // states store indices into this sorted list.
    std::stable_sort(out->begin(), out->end(), [](const vegetation_model& a, const vegetation_model& b) {
        if (a.layer != b.layer) return a.layer < b.layer;
        return a.name_hash < b.name_hash;
    });
}

namespace {

// The materials of the game database and the plants of the archive's item files.
void load_models(vegetation_context* c, const world_system_config* config) {
    std::vector<u64> materials;
    vegetation_database_materials(config->game_database, &materials);
    c->material_count = (u32)materials.size();
    if (c->archive && g_ozk_api.ozk_archive_index_directory) {
        ozk_archive* archive = (ozk_archive*)c->archive;
        // The first call with no buffer gives the count, which is capped at 2^20 entries; the
        // second call fills the entries.
        const u64 n = g_ozk_api.ozk_archive_index_directory(archive, "map/vegetation/", 2, nullptr, 0);
        std::vector<archive_index_entry> entries(std::min<u64>(n, 1u << 20));
        const u64 got = entries.empty() ? 0
                                        : g_ozk_api.ozk_archive_index_directory(
                                              archive, "map/vegetation/", 2, entries.data(), entries.size());
        vegetation_read_items(entries.data(), std::min<u64>(got, entries.size()), materials.data(),
                              (u32)materials.size(), &c->models);
    }
    // When no bricks material exists, the value stays VEGETATION_NO_MATERIAL, which no 5-bit
    // material can equal.
    c->bricks = VEGETATION_NO_MATERIAL;
    const u64 bricks = hash_text("bricks");
    for (u32 k = 0; k < materials.size(); ++k) {
        if (materials[k] == bricks) {
            c->bricks = (u8)k;
            break;
        }
    }
}

} // namespace

void vegetation_component_system_create(entity_component_system* out, const world_system_config* config,
                                        const u8*) {
    // The three pipelines and the model and light systems are looked up once here; later calls use
    // the stored handles.
    vegetation_context* c = component_system_record_create<vegetation_context>(out, "VEGETATION_SYSTEM");
    if (c) {
        c->thread = config->thread;
        c->manager = config->manager;
        c->archive = config->archive;
        c->layout = VEGETATION_NO_LAYOUT;
        auto& render = g_render_api;
        if (c->thread && render.render_render_thread_get_pipeline) {
            c->opaque =
                render.render_render_thread_get_pipeline(c->thread, hash_text("model_static_vegetation"));
            c->alphablend = render.render_render_thread_get_pipeline(
                c->thread, hash_text("model_static_vegetation_alphablend"));
            c->shadow = render.render_render_thread_get_pipeline(c->thread,
                                                                 hash_text("model_static_vegetation_shadow"));
        }
        if (c->manager && g_entity_api.entity_entity_manager_get_system) {
            hashed_name name{};
            sys_strncpy(name.name, "MODEL_SYSTEM", sizeof(name.name));
            name.hash = hash_text(name.name);
            g_entity_api.entity_entity_manager_get_system(c->manager, &name, &c->models_system);
            hashed_name light{};
            sys_strncpy(light.name, "GLOBAL_LIGHT_SYSTEM", sizeof(light.name));
            light.hash = hash_text(light.name);
            g_entity_api.entity_entity_manager_get_system(c->manager, &light, &c->lights);
        }
        // Models are loaded through component_system_try_fill, which is given the destroy
        // function.
        component_system_try_fill(
            "VEGETATION_SYSTEM", [c, config] { load_models(c, config); }, vegetation_component_system_destroy,
            out);
    }
    // The callbacks are installed whether or not a context was made; each one starts by checking
    // context_of.
    out->get_component_types = get_component_types;
    out->update = update;
    out->create_components = create_components;
    out->destroy_components = destroy_components;
    out->set_enabled = set_enabled;
}

void vegetation_component_system_destroy(const entity_component_system* record) {
    vegetation_context* c = context_of(record);
    if (!c) return;
    // Entity ids are zeroed, so a later model_entities call would create them again.
    for (vegetation_model& m : c->models) {
        for (u16* id : {&m.entity, &m.second_entity}) {
            if (*id && c->manager && g_entity_api.entity_entity_manager_destroy_entities)
                g_entity_api.entity_entity_manager_destroy_entities(c->manager, id, 1);
            *id = 0;
        }
    }
    for (vegetation_map_record& r : c->maps)
        destroy_map_record(c, r);
    // The context was constructed in place, so its destructor runs before its memory is released.
    c->~vegetation_context();
    core_release(c, sizeof(vegetation_context));
}

// Rebuilds or re-checks each listed block of this entity's maps; a block not built yet gets its
// first build here. Indices past the map are ignored.
void vegetation_component_system_update_cells(vegetation_component_system* system, u16 map_entity,
                                              const u32* blocks, u32 count) {
    vegetation_context* c = context_of((const entity_component_system*)system);
    if (!c || !blocks) return;
    for (vegetation_map_record& r : c->maps) {
        if (r.entity != map_entity) continue;
        for (u32 i = 0; i < count; ++i)
            if (blocks[i] < r.blocks.size()) place_block(c, r, blocks[i]);
    }
}

void vegetation_component_system_render(vegetation_component_system* system, u32 kind, const void* view,
                                        u8 wireframe, u32 layer) {
    vegetation_context* c = context_of((const entity_component_system*)system);
    // With no layout reported yet, no model buffers are known, so nothing is drawn.
    if (!c || c->layout == VEGETATION_NO_LAYOUT) return;
    auto& api = g_render_api;
    if (api.render_render_thread_set_buffer)
        api.render_render_thread_set_buffer(c->thread, &c->index_buffer, 0, nullptr, 1);
    const tile_rectangle* rect = (const tile_rectangle*)view;
    for (vegetation_map_record& r : c->maps) {
        if (!r.enabled) continue;
        if (kind == 4) {
            // Shadows come from the opaque layer's first models only.
            draw_map_record(c, r, c->shadow, 0, kind, rect, wireframe, layer);
        } else {
            draw_map_record(c, r, c->opaque, 0, kind, rect, wireframe, layer);
            draw_map_record(c, r, c->alphablend, 1, kind, rect, wireframe, layer);
        }
    }
}

// Resetting the layout lets model_entities fetch the buffers again. Models that already have
// entities only refresh their draw records.
void vegetation_component_system_rebuild_entities(vegetation_component_system* system) {
    vegetation_context* c = context_of((const entity_component_system*)system);
    if (!c) return;
    c->layout = VEGETATION_NO_LAYOUT;
    for (vegetation_model& m : c->models)
        model_entities(c, m);
}
