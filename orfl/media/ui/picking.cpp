// Picking: candidates from the block-cull blocks around the cursor's map cell and their enabled
// family subtrees, tested against their model boxes along the cursor's ray, mapped back to the
// nearest ancestor with the filter tag, and ordered by the priority tag and a distance key. Every
// working list keeps its first entries on the stack, so an ordinary pick allocates nothing.
#include "orfl/media/ui/picking.h"

#include <cmath>
#include <cstring>

#include "api/outside_api.h"
#include "core/array.h"
#include "orfl/media/ui/media_ui_part.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/entity_render/bounding.h"
#include "orfl/media/ui/selection.h"

namespace {

constexpr u32 INLINE_IDS = 1024;
constexpr u32 INLINE_WALK = 256;
constexpr u32 MATERIAL_MASK = 0x1F;
constexpr u32 EXPLORED_BIT = 1u << 22;
constexpr u32 BLOCK_CELLS = 16;
// Entity ids are u16: no walk over well-formed family rows takes more steps than this.
constexpr u32 MAX_WALK_STEPS = 65536;

// One bit per entity id, on the stack.
struct id_set {
    u64 words[65536 / 64];
    void clear() { std::memset(words, 0, sizeof(words)); }
    bool test(u16 id) const { return (words[id >> 6] >> (id & 63)) & 1; }
    void set(u16 id) { words[id >> 6] |= 1ull << (id & 63); }
};

typedef small_vector<pick_candidate, INLINE_IDS> candidate_list;

// A map coordinate from a world coordinate truncated toward zero; false when it falls outside
// [0, size) (NaN included).
bool cell_coordinate(f32 value, u32 size, u32* out) {
    if (!(value > -1.0f) || !(value < (f32)size)) return false;
    const i64 truncated = (i64)value;
    if (truncated < 0 || (u64)truncated >= size) return false;
    *out = (u32)truncated;
    return true;
}

bool cell_of(const map_record& map, const f32 point[3], u32* x, u32* y) {
    return cell_coordinate(point[0], map.width, x) && cell_coordinate(point[1], map.height, y);
}

u32 cell_word(const map_record& map, u32 x, u32 y) {
    return map.cells[map_cell_index(&map, x, y)];
}

// First block and block count of the query in one direction.
void block_range(u32 block, u32 blocks, u32* first, u32* count) {
    if (block == 0) {
        *first = 0;
        *count = 2;
        return;
    }
    *first = block - 1;
    *count = block + 1 == blocks ? 2 : 3;
}

// Flags of the ids that bear the tag, one byte each, into flags (sized to count).
void filter_flags(tag_component_system* tags, u64 tag, const u16* ids, u32 count,
                  small_vector<u8, INLINE_IDS>* flags) {
    small_vector_resize(flags, count);
    u8* out = small_vector_data(flags);
    std::memset(out, 0, count);
    if (count != 0 && g_entity_api.tag_component_system_has_tags_multi != nullptr)
        g_entity_api.tag_component_system_has_tags_multi(tags, &tag, 1, ids, count, out);
}

bool bears(tag_component_system* tags, u64 tag, u16 entity) {
    return g_entity_api.tag_component_system_has_tag_hashes != nullptr &&
           g_entity_api.tag_component_system_has_tag_hashes(tags, &tag, 1, entity);
}

struct expansion {
    const u8* enabled; // null: every entity counts as enabled
    candidate_list* candidates;
    id_set* listed;
};

bool expand_visit(void* user, u16 entity) {
    expansion* e = (expansion*)user;
    if (e->enabled != nullptr && e->enabled[entity] == 0) return false;
    if (!e->listed->test(entity)) {
        e->listed->set(entity);
        small_vector_push(e->candidates, pick_candidate{entity, 0, -1.0f});
    }
    return true;
}

bool better(const pick_candidate& a, const pick_candidate& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.distance < b.distance;
}

} // namespace

bool family_visit_subtree(const family_info* rows, u16 root, family_visitor_fn visitor, void* user) {
    if (!visitor(user, root)) return true;
    const u16 first = rows[root].first_child;
    if (first == 0) return false;
    small_vector<u16, INLINE_WALK> stack;
    small_vector_init(&stack);
    small_vector_push(&stack, first);
    bool stopped = false;
    // The step bound keeps a broken sibling ring from walking forever.
    for (u32 steps = 0; small_vector_size(&stack) != 0 && steps < MAX_WALK_STEPS; ++steps) {
        const u32 n = small_vector_size(&stack);
        const u16 entity = small_vector_data(&stack)[n - 1];
        small_vector_resize(&stack, n - 1);
        if (!visitor(user, entity)) {
            stopped = true;
            break;
        }
        const family_info& row = rows[entity];
        if (row.parent != 0 && row.next != 0 && row.next != rows[row.parent].first_child)
            small_vector_push(&stack, row.next);
        if (row.first_child != 0) small_vector_push(&stack, row.first_child);
    }
    small_vector_destroy(&stack);
    return stopped;
}

// Quicksort with the middle element as pivot; the smaller part is sorted by recursion and the
// larger one in the loop, so the depth stays logarithmic.
void pick_sort_candidates(pick_candidate* candidates, u64 count) {
    while (count > 1) {
        // Hoare's partition around the middle element: [0, j] and [j + 1, count), both non-empty.
        const pick_candidate pivot = candidates[(count - 1) / 2];
        i64 i = -1, j = (i64)count;
        for (;;) {
            do
                ++i;
            while (better(candidates[i], pivot));
            do
                --j;
            while (better(pivot, candidates[j]));
            if (i >= j) break;
            const pick_candidate t = candidates[i];
            candidates[i] = candidates[j];
            candidates[j] = t;
        }
        const u64 left = (u64)j + 1;
        const u64 right = count - left;
        if (left < right) {
            pick_sort_candidates(candidates, left);
            candidates += left;
            count = right;
        } else {
            pick_sort_candidates(candidates + left, right);
            count = left;
        }
    }
}

u64 selection_pick_entities(selection_state* selection, u16* out, u64 max, u64 filter_tag, u64 priority_tag) {
    media_ui_part* state = selection != nullptr ? selection->media : nullptr;
    if (state == nullptr || out == nullptr || max == 0 || !state->game_state_complete) return 0;
    tag_component_system* tags = state->tags;

    if (state->watching_overworld) {
        const u16 entity = state->overworld_pick;
        if (entity == 0 || tags == nullptr || !bears(tags, filter_tag, entity)) return 0;
        out[0] = entity;
        return 1;
    }

    const map_record& map = state->map;
    if (map.cells == nullptr || map.width == 0 || map.height == 0 || tags == nullptr ||
        state->block_cull == nullptr)
        return 0;
    // The cursor is unknown until the first mouse message.
    if (state->input.pointer_x == INPUT_POINTER_UNKNOWN || state->input.pointer_y == INPUT_POINTER_UNKNOWN)
        return 0;
    const i32 pixel[2] = {state->input.pointer_x, state->input.pointer_y};
    f32 a[3] = {0, 0, 0}, b[3] = {0, 0, 0}, c[3] = {0, 0, 0};
    if (!camera_screen_ray_hit_plane(&state->camera, pixel, a, b, c)) return 0;
    f32 direction[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const f32 length =
        std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    if (!(length > 0.0f)) return 0;
    for (f32& d : direction)
        d /= length;

    u32 cell_x = 0, cell_y = 0;
    const bool b_on_map = cell_of(map, b, &cell_x, &cell_y);
    if (!b_on_map && !cell_of(map, a, &cell_x, &cell_y)) return 0;

    const u8* settings =
        state->main_handle != nullptr && g_main_api.main_main_get_debuginator_shared_settings != nullptr
            ? (const u8*)g_main_api.main_main_get_debuginator_shared_settings((game_main*)state->main_handle)
            : nullptr;
    const u32 cursor_word = cell_word(map, cell_x, cell_y);
    if (settings != nullptr && settings[0] != 0 && (cursor_word & EXPLORED_BIT) == 0) return 0;

    u32 first_x, count_x, first_y, count_y;
    block_range(cell_x / BLOCK_CELLS, map.blocks_per_row, &first_x, &count_x);
    block_range(cell_y / BLOCK_CELLS, map.block_rows, &first_y, &count_y);
    u16* lists[3] = {nullptr, nullptr, nullptr};
    u64 lengths[3] = {0, 0, 0};
    g_entity_api.block_cull_component_system_query_blocks(state->block_cull, first_x, first_y, count_x,
                                                          count_y, lists, lengths);

    candidate_list candidates;
    small_vector<u8, INLINE_IDS> flags;
    small_vector<u16, INLINE_IDS> ray_ids;
    small_vector<u16, INLINE_IDS> hit_ids;
    small_vector<f32, INLINE_IDS> hit_t;
    small_vector_init(&candidates);
    small_vector_init(&flags);
    small_vector_init(&ray_ids);
    small_vector_init(&hit_ids);
    small_vector_init(&hit_t);
    id_set listed;
    listed.clear();

    for (u32 l = 0; l < 3; ++l) {
        const u16* ids = lists[l];
        const u32 n = ids != nullptr && lengths[l] <= 0xFFFFFFFFull ? (u32)lengths[l] : 0;
        if (n == 0) continue;
        if (filter_tag != 0) filter_flags(tags, filter_tag, ids, n, &flags);
        const u8* flagged = small_vector_data(&flags);
        for (u32 i = 0; i < n; ++i) {
            if (filter_tag != 0 && flagged[i] == 0) continue;
            small_vector_push(&candidates, pick_candidate{ids[i], 0, -1.0f});
            listed.set(ids[i]);
        }
    }

    const family_info* rows = state->family != nullptr && g_entity_api.family_component_system_get_family_info
                                  ? g_entity_api.family_component_system_get_family_info(state->family, 0, 0)
                                  : nullptr;
    if (rows != nullptr) {
        expansion e{state->gfx_manager != nullptr && g_entity_api.entity_entity_manager_get_enabled_entities
                        ? g_entity_api.entity_entity_manager_get_enabled_entities(state->gfx_manager)
                        : nullptr,
                    &candidates, &listed};
        // Candidates appended by the walks are walked too.
        for (u32 i = 0; i < small_vector_size(&candidates); ++i)
            family_visit_subtree(rows, small_vector_data(&candidates)[i].entity, expand_visit, &e);
    }

    id_set priority;
    priority.clear();
    if (priority_tag != 0 && g_entity_api.tag_component_system_query_tagged_entities_hash != nullptr) {
        const u16* tagged = nullptr;
        const u32 n =
            g_entity_api.tag_component_system_query_tagged_entities_hash(tags, priority_tag, &tagged);
        for (u32 i = 0; tagged != nullptr && i < n; ++i)
            priority.set(tagged[i]);
    }

    const u32 candidate_count = small_vector_size(&candidates);
    small_vector_resize(&ray_ids, candidate_count);
    small_vector_resize(&hit_ids, candidate_count);
    small_vector_resize(&hit_t, candidate_count);
    for (u32 i = 0; i < candidate_count; ++i)
        small_vector_data(&ray_ids)[i] = small_vector_data(&candidates)[i].entity;
    const ray query{{a[0], a[1], a[2]}, {direction[0], direction[1], direction[2]}};
    u64 hits = candidate_count == 0
                   ? 0
                   : bounding_component_system_ray_intersections(
                         &state->gfx_world.bounding, &query, small_vector_data(&ray_ids), candidate_count,
                         small_vector_data(&hit_ids), small_vector_data(&hit_t), nullptr, candidate_count);
    if (hits > candidate_count) hits = candidate_count;

    // The ray ends at the map plane over a solid cell and at z = -50 over an open one. When only
    // the near point lies over the map, nothing below stops the ray: it ends at z = -50 too.
    const f32* limit_point = b_on_map && (cell_word(map, cell_x, cell_y) & MATERIAL_MASK) != 0 ? b : c;
    const f32 lx = limit_point[0] - a[0], ly = limit_point[1] - a[1], lz = limit_point[2] - a[2];
    const f32 limit_squared = lx * lx + ly * ly + lz * lz;

    u16* hit = small_vector_data(&hit_ids);
    const f32* distance = small_vector_data(&hit_t);
    if (filter_tag != 0 && hits != 0) {
        filter_flags(tags, filter_tag, hit, (u32)hits, &flags);
        const u8* flagged = small_vector_data(&flags);
        for (u64 i = 0; i < hits; ++i) {
            if (flagged[i] != 0 || hit[i] == 0) continue;
            // A part stands for its nearest ancestor with the tag; a part without one is dropped.
            u16 found = 0;
            u16 p = rows != nullptr ? rows[hit[i]].parent : 0;
            for (u32 steps = 0; p != 0 && steps < MAX_WALK_STEPS; ++steps) {
                if (bears(tags, filter_tag, p)) {
                    found = p;
                    break;
                }
                p = rows[p].parent;
            }
            hit[i] = found;
        }
    }

    // The first hit of an entity (or of any of its parts) in candidate order keeps its distance.
    small_vector_resize(&candidates, 0);
    id_set& taken = listed;
    taken.clear();
    for (u64 i = 0; i < hits; ++i) {
        const u16 id = hit[i];
        const f32 t = distance[i];
        if (id == 0 || t * t > limit_squared || taken.test(id)) continue;
        taken.set(id);
        small_vector_push(&candidates, pick_candidate{id, (u8)(priority.test(id) ? 1 : 0), t});
    }

    const world_matrix* world =
        state->attach != nullptr ? attach_component_system_get_world_matrices(state->attach) : nullptr;
    pick_candidate* list = small_vector_data(&candidates);
    const u32 count = small_vector_size(&candidates);
    for (u32 i = 0; i < count; ++i) {
        if (world == nullptr) continue;
        const f32 t = list[i].distance;
        const f32 hx = a[0] + t * direction[0];
        const f32 hy = a[1] + t * direction[1];
        const world_matrix& m = world[list[i].entity];
        list[i].distance = t + 1.0f * (std::fabs(hx - m.m[12]) + std::fabs(hy - m.m[13]));
    }
    pick_sort_candidates(list, count);
    const u64 written = count < max ? count : max;
    for (u64 i = 0; i < written; ++i)
        out[i] = list[i].entity;

    small_vector_destroy(&candidates);
    small_vector_destroy(&flags);
    small_vector_destroy(&ray_ids);
    small_vector_destroy(&hit_ids);
    small_vector_destroy(&hit_t);
    return written;
}
