// Visible region and the light and model visibility collectors.
#include "orfl/media/entity_render/visibility.h"

#include <cstring>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/entity_render/media_entity_render_part.h"
#include "orfl/media/entity_render/entity_render.h"

// ---- tile rectangle ----

static u32 clamp_cell(f32 value, u32 size) {
    // Truncation toward zero, then into 0 .. size - 1 (values beyond any map clamp too).
    if (!(value > 0.0f)) return 0;
    if (value >= (f32)size) return size - 1;
    // Fractions truncate: 3.7 with size 64 gives 3, while 64.0 or more gave 63 above.
    const u32 cell = (u32)value;
    return cell < size ? cell : size - 1;
}

// Example: x from 3.7 to 20.2, margin 1, map width 64 gives columns 2 to 21, width 20, block
// columns 0 to 1 (the shifts by 4 make 16-tile blocks) and width_blocks 2.
void tile_rect_from_box(tile_rectangle* out, const f32 minimum[3], const f32 maximum[3], u32 map_width,
                        u32 map_height, f32 margin, const tile_rectangle* limit) {
    std::memset(out, 0, sizeof(*out));
    // A map with no width or height leaves the whole rectangle zeroed.
    if (map_width == 0 || map_height == 0) return;
    out->first_column = clamp_cell(minimum[0] - margin, map_width);
    out->last_column = clamp_cell(maximum[0] + margin, map_width);
    out->first_row = clamp_cell(minimum[1] - margin, map_height);
    out->last_row = clamp_cell(maximum[1] + margin, map_height);
    // z is taken from the box without clamping to the map; only limit narrows it.
    out->lowest_z = minimum[2];
    out->highest_z = maximum[2];
    if (limit != nullptr) {
        if (limit->first_column > out->first_column) out->first_column = limit->first_column;
        if (limit->first_row > out->first_row) out->first_row = limit->first_row;
        if (limit->last_column < out->last_column) out->last_column = limit->last_column;
        if (limit->last_row < out->last_row) out->last_row = limit->last_row;
        if (limit->lowest_z > out->lowest_z) out->lowest_z = limit->lowest_z;
        if (limit->highest_z < out->highest_z) out->highest_z = limit->highest_z;
    }
    out->first_column_f = (f32)out->first_column;
    out->last_column_f = (f32)out->last_column;
    out->first_row_f = (f32)out->first_row;
    out->last_row_f = (f32)out->last_row;
    // A limit that leaves no overlap gives an empty direction rather than a wrapped width.
    out->width = out->last_column >= out->first_column ? out->last_column - out->first_column + 1 : 0;
    out->height = out->last_row >= out->first_row ? out->last_row - out->first_row + 1 : 0;
    out->first_block_column = out->first_column >> 4;
    out->last_block_column = out->last_column >> 4;
    out->first_block_row = out->first_row >> 4;
    out->last_block_row = out->last_row >> 4;
    out->width_blocks = out->width ? out->last_block_column - out->first_block_column + 1 : 0;
    out->height_blocks = out->height ? out->last_block_row - out->first_block_row + 1 : 0;
    out->map_width = map_width;
    out->map_height = map_height;
    // Clamping would turn a box wholly beside the map into a strip on its border.
    if (out->width == 1 &&
        !(minimum[0] >= 0.0f && maximum[0] < (f32)map_width && (limit == nullptr || limit->width != 0))) {
        out->width = 0;
        out->width_blocks = 0;
    }
    if (out->height == 1 &&
        !(minimum[1] >= 0.0f && maximum[1] < (f32)map_height && (limit == nullptr || limit->height != 0))) {
        out->height = 0;
        out->height_blocks = 0;
    }
}

// ---- lights ----

void light_collector_state_free(light_collector_state* state) {
    array_free(&state->shadow_casters);
    array_free(&state->shadow_layer_counts);
    array_free(&state->shadow_views);
}

// Picks the point lights seen from the state's view and, among them, the shadow casters. It then
// stores the casters, their layer counts and, in caves, one view rectangle per caster in the state
// for model_visibility_collector.
void light_visibility_collector(light_visibility_query* query) {
    light_collector_state* state = query->state;
    *query->visible_count = 0;
    *query->caster_count = 0;
    const tile_rectangle* view = state->view;
    // An empty view returns with both counts zero and leaves the state's caster arrays as they
    // were.
    if (view == nullptr || view->width == 0 || view->height == 0) return;
    media_entity_render_part* media = state->media;
    // x1 and y1 are the far edges of the last column and row, one past their first coordinate.
    const f32 x0 = (f32)view->first_column, x1 = (f32)(view->first_column + view->width);
    const f32 y0 = (f32)view->first_row, y1 = (f32)(view->first_row + view->height);
    const f32 cx = (x0 + x1) * 0.5f, cy = (y0 + y1) * 0.5f;
    const bool overworld = media->watching_overworld != 0;
    // One bit per entity id: bit id & 7 of byte id >> 3.
    const u8* tagged = g_entity_api.tag_component_system_get_tag_bitset_hash(
        media->tags, km_hash("CURRENTLY_IN_OVERWORLD", 22));

    // distance holds 256 entries and caster_capacity is capped at 256, so every caster index stays
    // inside it.
    f32 distance[256]; // the d of each kept caster, parallel to the caster outputs
    u32 weight_total = 0;
    u32 visible = 0, casters = 0;
    const u64 caster_capacity = query->caster_capacity < 256 ? query->caster_capacity : 256;
    for (u64 i = 0; i < query->point_light_count; ++i) {
        const point_light_record& light = query->point_lights[i];
        // Disabled lights and lights whose intensity is not positive (NaN included) are skipped.
        if (!(light.intensity > 0.0f) || light.enabled == 0) continue;
        const u16 entity = (u16)(light.id_word & 0xFFFF);
        const bool in_overworld = tagged != nullptr && ((tagged[entity >> 3] >> (entity & 7)) & 1);
        // A light is kept only if its overworld tag matches what the camera watches.
        if (in_overworld != overworld) continue;
        // In caves a light counts when the nearest point of the view rectangle lies strictly
        // inside its radius; in the overworld every light with the tag counts.
        if (!overworld) {
            const f32 nx = light.x < x0 ? x0 : (light.x > x1 ? x1 : light.x);
            const f32 ny = light.y < y0 ? y0 : (light.y > y1 ? y1 : light.y);
            const f32 dx = light.x - nx, dy = light.y - ny;
            if (dx * dx + dy * dy >= light.radius * light.radius) continue;
        }
        // Once the visible output is full the loop ends, so no later light can become a caster
        // either.
        if (visible >= query->visible_capacity) break;
        query->visible[visible++] = (u16)i;
        // Bits 26 and 27 of id_word give the shadow kind: 0 none, 1 one layer, 2 two layers, 3 a
        // caster with zero layers.
        const u32 kind = (light.id_word >> 26) & 3;
        if (kind == 0) continue;
        const u32 weight = kind == 1 ? 1 : (kind == 2 ? 2 : 0);
        if (overworld) {
            // Overworld casters skip the budget; only the caster capacity limits them.
            if (casters >= caster_capacity) continue;
            query->casters[casters] = (u16)i;
            query->caster_layers[casters] = (u8)weight;
            ++casters;
            continue;
        }
        const f32 dx = light.x - cx, dy = light.y - cy;
        const f32 d = dx * dx + dy * dy;
        // The new light may enter a full budget only if casters farther from the view centre hold
        // at least its weight. With a full budget of two weight-2 casters at d 10 and 50, a
        // weight-2 light at d 20 evicts the one at 50.
        if (weight_total + weight > LIGHT_SHADOW_BUDGET) {
            u32 farther = 0;
            for (u32 k = 0; k < casters; ++k) {
                if (distance[k] > d) farther += query->caster_layers[k];
            }
            if (farther < weight) continue;
            // Evicts the farthest caster by moving the last one into its slot, so caster order is
            // not arrival order.
            while (weight_total + weight > LIGHT_SHADOW_BUDGET && casters > 0) {
                u32 far = 0;
                for (u32 k = 1; k < casters; ++k) {
                    if (distance[k] > distance[far]) far = k;
                }
                weight_total -= query->caster_layers[far];
                --casters;
                query->casters[far] = query->casters[casters];
                query->caster_layers[far] = query->caster_layers[casters];
                distance[far] = distance[casters];
            }
        }
        // If the eviction made room but the output is full, this light is still not added.
        if (casters >= caster_capacity) continue;
        query->casters[casters] = (u16)i;
        query->caster_layers[casters] = (u8)weight;
        distance[casters] = d;
        weight_total += weight;
        ++casters;
    }
    *query->visible_count = visible;
    *query->caster_count = casters;
    // Copies the casters into the state, where model_visibility_collector reads them after this
    // call.
    core_array_resize(&state->shadow_casters, casters);
    core_array_resize(&state->shadow_layer_counts, casters);
    if (casters != 0) {
        std::memcpy(state->shadow_casters.data, query->casters, casters * sizeof(u16));
        std::memcpy(state->shadow_layer_counts.data, query->caster_layers, casters);
    }
    if (overworld) {
        core_array_resize(&state->shadow_views, 0);
        return;
    }
    // Each caster gets the tile rectangle its radius spans around it, with no margin, clipped to
    // the main view; entry k belongs to shadow_casters entry k.
    core_array_resize(&state->shadow_views, casters);
    for (u32 k = 0; k < casters; ++k) {
        const point_light_record& light = query->point_lights[query->casters[k]];
        const f32 r = light.radius;
        const f32 lo[3] = {light.x - r, light.y - r, light.z - r};
        const f32 hi[3] = {light.x + r, light.y + r, light.z + r};
        tile_rect_from_box(&state->shadow_views.data[k], lo, hi, view->map_width, view->map_height, 0.0f,
                           view);
    }
}

// ---- models ----

void model_collector_state_init(model_collector_state* state, light_collector_state* light) {
    // Resizes both arrays to MODEL_DRAW_LIST_COUNT and zeroes them, so every draw list and work
    // record starts empty.
    state->light = light;
    core_array_resize(&state->draw_lists, MODEL_DRAW_LIST_COUNT);
    core_array_resize(&state->work, MODEL_DRAW_LIST_COUNT);
    std::memset((void*)state->draw_lists.data, 0, sizeof(model_draw_list) * MODEL_DRAW_LIST_COUNT);
    std::memset((void*)state->work.data, 0, sizeof(model_collector_work) * MODEL_DRAW_LIST_COUNT);
}

void model_collector_state_free(model_collector_state* state) {
    for (u32 i = 0; i < state->work.count; ++i) {
        array_free(&state->work.data[i].lists);
        array_free(&state->work.data[i].lengths);
        array_free(&state->work.data[i].ids);
    }
    array_free(&state->work);
    array_free(&state->draw_lists);
}

namespace {

// A list is kept as an offset into the work record's own ids (marked by a null pointer) or as an
// outside pointer, and turned into pointers once the work record is complete.
struct pending_list {
    const u16* outside;
    // A position stays valid when ids grows and its storage moves; a pointer taken earlier may
    // not.
    u64 offset;
    u64 length;
};

struct draw_list_builder {
    model_collector_work* work;
    core_array<pending_list> pending;
};

// The ids are not copied: the list points at the caller's memory, which must stay valid while the
// draw list is used.
void add_outside(draw_list_builder* b, const u16* ids, u64 length) {
    pending_list p{ids, 0, length};
    core_array_push(&b->pending, &p);
}

// Collects the descendants of `roots` that are enabled and carry a model, level by level, into the
// work record's ids; adds them as one list when there are any.
void add_descendants(media_entity_render_part* media, draw_list_builder* b, const u16* roots,
                     u64 root_count) {
    // Indexed by entity id: first_child starts a ring of siblings linked through next.
    const family_info* family = g_entity_api.family_component_system_get_family_info(media->family, 0, 0);
    const u8* enabled = g_entity_api.entity_entity_manager_get_enabled_entities(media->gfx_manager);
    if (family == nullptr || enabled == nullptr) return;
    core_array<u16>* ids = &b->work->ids;
    // Only ids appended after start belong to this call's list.
    const u64 start = ids->count;
    small_vector<u16, 512> collected;
    small_vector_init(&collected);
    // The first level walks the roots; later levels walk what the previous one appended.
    u64 level_begin = 0, level_end = root_count;
    bool from_roots = true;
    for (;;) {
        for (u64 i = level_begin; i < level_end; ++i) {
            const u16 e = from_roots ? roots[i] : ids->data[i];
            const u16 first = family[e].first_child;
            u16 c = first;
            // A sibling walk ends at id 0, on returning to the first child, or after 65535 steps
            // if the ring never closes.
            for (u32 steps = 0; c != 0 && steps < 65535; ++steps) {
                // Only enabled children with a model are collected, and only collected children
                // are walked in the next level, so nothing below a child without a model is
                // reached.
                if (enabled[c] &&
                    model_component_system_get_model_object(media->model, c, nullptr) != nullptr) {
                    small_vector_push(&collected, c);
                }
                c = family[c].next;
                if (c == first) break;
            }
        }
        const u32 n = small_vector_size(&collected);
        if (n == 0) break;
        const u16* data = small_vector_data(&collected);
        level_begin = ids->count;
        // The level is appended to ids; the next pass reads it from there, so roots are read only
        // in the first pass.
        core_array_push_range(ids, data, data + n);
        level_end = ids->count;
        from_roots = false;
        small_vector_resize(&collected, 0);
    }
    // The vector's heap block is freed only when it outgrew its 512 inline slots.
    if (small_vector_is_heap(&collected)) core_free(collected.heap.data);
    // All levels form one list, behind the roots' list that add_with_descendants added first.
    if (ids->count > start) {
        pending_list p{nullptr, start, ids->count - start};
        core_array_push(&b->pending, &p);
    }
}

void add_with_descendants(media_entity_render_part* media, draw_list_builder* b, const u16* roots,
                          u64 count) {
    add_outside(b, roots, count);
    add_descendants(media, b, roots, count);
}

// Turns each pending entry into a pointer and a length in the work record and points out at them.
// These stay valid until that work record is rebuilt. With no entries, out gets null pointers and
// count zero.
void finish(draw_list_builder* b, model_draw_list* out) {
    model_collector_work* w = b->work;
    const u32 n = b->pending.count;
    core_array_resize(&w->lists, n);
    core_array_resize(&w->lengths, n);
    for (u32 i = 0; i < n; ++i) {
        const pending_list& p = b->pending.data[i];
        w->lists.data[i] = p.outside ? (u16*)p.outside : w->ids.data + p.offset;
        w->lengths.data[i] = p.length;
    }
    out->lists = n ? w->lists.data : nullptr;
    out->lengths = n ? w->lengths.data : nullptr;
    out->list_count = n;
    array_free(&b->pending);
}

// Asks block culling for the block rectangle's ids, one list per block row, and adds each row as
// an outside list that points into block culling's storage.
void fill_from_blocks(media_entity_render_part* media, draw_list_builder* b, const tile_rectangle* r) {
    const u32 rows = r->height_blocks;
    core_array<u16*> lists{};
    core_array<u64> lengths{};
    core_array_resize(&lists, rows);
    core_array_resize(&lengths, rows);
    g_entity_api.block_cull_component_system_query_blocks(media->block_cull, r->first_block_column,
                                                          r->first_block_row, r->width_blocks, rows,
                                                          lists.data, lengths.data);
    for (u32 i = 0; i < rows; ++i)
        add_outside(b, lists.data[i], lengths.data[i]);
    array_free(&lists);
    array_free(&lengths);
}

} // namespace

// Fills the draw lists for one frame. In caves they come from the culling blocks of the shadow
// views and the main view. In the overworld they come from the overworld-tagged entities with
// their descendants, plus a selectable list.
void model_visibility_collector(model_visibility_query* query) {
    model_collector_state* state = query->state;
    // A state left short of lists is set up again, keeping its light link.
    if (state->draw_lists.count < MODEL_DRAW_LIST_COUNT || state->work.count < MODEL_DRAW_LIST_COUNT) {
        model_collector_state_init(state, state->light);
    }
    model_draw_list* lists = state->draw_lists.data;
    // Every list is cleared first, so a list not filled below reads as empty.
    std::memset((void*)lists, 0, sizeof(model_draw_list) * MODEL_DRAW_LIST_COUNT);
    // Only the counts are reset, so the ids storage is reused.
    for (u32 i = 0; i < MODEL_DRAW_LIST_COUNT; ++i)
        state->work.data[i].ids.count = 0;
    *query->out_lists = lists;
    *query->out_count = MODEL_DRAW_LIST_COUNT;
    light_collector_state* light = state->light;
    media_entity_render_part* media = light ? light->media : nullptr;
    // Without media or map cells every list stays empty, though out_lists and out_count are
    // already set.
    if (media == nullptr || light->map_cells == nullptr || *light->map_cells == nullptr) return;

    auto builder = [&](u32 index) { return draw_list_builder{&state->work.data[index], {}}; };

    if (media->watching_overworld == 0) {
        // Cave shadow lists are built only while the camera eye's z is below 300; otherwise only
        // the main list is filled.
        if (media->camera.eye[2] < 300.0f) {
            // k counts layers over all casters: a two-layer caster gets two consecutive lists
            // filled from the same view. A caster without a usable view still uses up its lists,
            // leaving them empty.
            u32 k = 0;
            for (u32 c = 0; c < light->shadow_casters.count && c < light->shadow_layer_counts.count; ++c) {
                for (u32 l = 0; l < light->shadow_layer_counts.data[c]; ++l) {
                    // Cave shadow layers own lists 0 to 15; a further layer has no list to go to.
                    if (k >= DRAW_LIST_OVERWORLD_SHADOW) break;
                    const tile_rectangle* view =
                        c < light->shadow_views.count ? &light->shadow_views.data[c] : nullptr;
                    if (view != nullptr && view->width_blocks != 0 && view->height_blocks != 0) {
                        draw_list_builder b = builder(k);
                        fill_from_blocks(media, &b, view);
                        finish(&b, &lists[k]);
                    }
                    ++k;
                }
            }
        }
        const tile_rectangle* r = &media->tile_rect;
        if (r->width_blocks != 0 && r->height_blocks != 0) {
            draw_list_builder b = builder(DRAW_LIST_MAIN);
            fill_from_blocks(media, &b, r);
            const core_array<u16>* outside = light->frame_entities;
            // The frame entities are appended as one more list after the block rows.
            if (outside != nullptr && outside->count != 0) add_outside(&b, outside->data, outside->count);
            finish(&b, &lists[DRAW_LIST_MAIN]);
        }
        return;
    }

    const u16* overworld = nullptr;
    const u32 n = g_entity_api.tag_component_system_query_tagged_entities(
        media->tags, "CURRENTLY_IN_OVERWORLD", &overworld);
    if (n == 0 || overworld == nullptr) return;
    // Overworld layers take lists from 16 on; they stop before the main view's list so that no
    // layer runs past the twenty lists or into the lists filled below.
    u32 k = DRAW_LIST_OVERWORLD_SHADOW;
    // Each layer of each caster gets its own list of every overworld-tagged entity and its
    // descendants, built again for each layer.
    for (u32 c = 0; c < light->shadow_layer_counts.count; ++c) {
        for (u32 l = 0; l < light->shadow_layer_counts.data[c]; ++l) {
            if (k >= DRAW_LIST_MAIN) break;
            draw_list_builder b = builder(k);
            add_with_descendants(media, &b, overworld, n);
            finish(&b, &lists[k]);
            ++k;
        }
    }
    {
        draw_list_builder b = builder(DRAW_LIST_MAIN);
        add_with_descendants(media, &b, overworld, n);
        finish(&b, &lists[DRAW_LIST_MAIN]);
    }
    const char* const tags[2] = {"CURRENTLY_IN_OVERWORLD", "SELECTABLE"};
    model_collector_work* w = &state->work.data[DRAW_LIST_SELECTABLE];
    // The selectable roots live in the work record's own ids (their first n entries).
    core_array_resize(&w->ids, n);
    const u32 s =
        g_entity_api.tag_component_system_query_tagged_entities_multi(media->tags, tags, 2, w->ids.data, n);
    // The count is clamped to n, since at most n ids fit in the buffer.
    const u32 selectable = s < n ? s : n;
    core_array_resize(&w->ids, selectable);
    if (selectable == 0) return;
    draw_list_builder b = builder(DRAW_LIST_SELECTABLE);
    // The roots form the first list, at offset 0 of ids; their descendants follow them.
    pending_list roots{nullptr, 0, selectable};
    core_array_push(&b.pending, &roots);
    // Roots are copied out because add_descendants appends to the same ids array it would
    // otherwise read them from.
    core_array<u16> root_copy{};
    core_array_push_range(&root_copy, w->ids.data, w->ids.data + selectable);
    add_descendants(media, &b, root_copy.data, selectable);
    array_free(&root_copy);
    finish(&b, &lists[DRAW_LIST_SELECTABLE]);
}
