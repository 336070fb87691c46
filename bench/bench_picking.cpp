// Picking over a created presentation world (the entity stand-in's tags, family rows and culling
// blocks, playfront's bounding boxes): 1,000 and 5,000 candidates in the 3 x 3 blocks around the
// cursor, each block entity the root of a family chain 4 deep. The anchor is the same pick written
// plainly: std::vector lists, a std::unordered_set seen-check and std::sort, making the same calls
// into the same world. Both run in alternating batches; "ratio" is plain time / our time (above 1:
// ours is faster; the goal is at least 1 at both sizes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "km_sys/shared.h"
#include "media/camera.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/entity_render/bounding.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/gamegfx/gsync.h"
#include "orfl/media/entity_render/model.h"
#include "orfl/media/ui/picking.h"
#include "standin/common/sync_writer.h"

namespace {

using clock_type = std::chrono::steady_clock;
// Side of the square test map in cells; the world's cell vector holds MAP * MAP = 4096 words.
constexpr u32 MAP = 64;
// Entities per family chain: the world makes candidates / DEPTH roots, so 1000 candidates give 250
// chains of 4 entities.
constexpr u32 DEPTH = 4;

// Tags are hashed the same way when tagging and when building the filter and priority hashes, so
// both sides match.
u64 hash_of(const char* text) {
    return km_hash(text, std::strlen(text));
}

// The same pick, written plainly.
u64 plain_pick(media_state* state, u16* out, u64 max, u64 filter_tag, u64 priority_tag) {
    if (!state->game_state_complete) return 0;
    const map_record& map = state->map;
    const i32 pixel[2] = {state->input.pointer_x, state->input.pointer_y};
    f32 a[3] = {0, 0, 0}, b[3] = {0, 0, 0}, c[3] = {0, 0, 0};
    // a is used as the ray origin, c - a as the direction, and b's x and y as the map cell.
    if (!camera_screen_ray_hit_plane(&state->camera, pixel, a, b, c)) return 0;
    f32 d[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const f32 length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (f32& v : d)
        v /= length;
    // Written negated so a NaN in b also returns 0, as every comparison with NaN is false.
    if (!(b[0] >= 0 && b[0] < (f32)map.width && b[1] >= 0 && b[1] < (f32)map.height)) return 0;
    const u32 cx = (u32)b[0], cy = (u32)b[1];
    const u32 word = map.cells[map_cell_index(&map, cx, cy)];
    const u8* settings = (const u8*)g_main_api.main_main_get_debuginator_shared_settings(nullptr);
    // With a settings block whose first byte is nonzero, only cells with bit 22 set are pickable;
    // a null block or a zero byte skips the check.
    if (settings != nullptr && settings[0] != 0 && (word & (1u << 22)) == 0) return 0;
    // Window of up to three blocks around block: block 0 gives first 0, count 2; the last block
    // gives first block - 1, count 2; block 2 of 4 gives first 1, count 3.
    auto range = [](u32 block, u32 blocks, u32* first, u32* count) {
        *first = block == 0 ? 0 : block - 1;
        *count = block == 0 || block + 1 == blocks ? 2 : 3;
    };
    u32 fx, nx, fy, ny;
    range(cx / 16, map.blocks_per_row, &fx, &nx);
    range(cy / 16, map.block_rows, &fy, &ny);
    // Slots the query leaves unset keep a null list and length 0, so the loop below does nothing
    // for them.
    u16* lists[3] = {};
    u64 lengths[3] = {};
    g_entity_api.block_cull_component_system_query_blocks(state->block_cull, fx, fy, nx, ny, lists, lengths);

    std::vector<pick_candidate> candidates;
    std::unordered_set<u16> seen;
    std::vector<u8> flags;
    for (u32 l = 0; l < 3; ++l) {
        // assign both resizes and zeroes, so marks from the previous list cannot leak into this
        // one.
        flags.assign(lengths[l], 0);
        g_entity_api.tag_component_system_has_tags_multi(state->tags, &filter_tag, 1, lists[l], lengths[l],
                                                         flags.data());
        for (u64 i = 0; i < lengths[l]; ++i)
            if (flags[i]) {
                // Priority and distance are placeholders; the list is rebuilt from the ray hits
                // further down.
                candidates.push_back({lists[l][i], 0, -1.0f});
                seen.insert(lists[l][i]);
            }
    }
    const u8* enabled = g_entity_api.entity_entity_manager_get_enabled_entities(state->gfx_manager);
    const family_info* rows = g_entity_api.family_component_system_get_family_info(state->family, 0, 0);
    std::vector<u16> stack;
    // candidates grows inside this loop, so indexing with size() re-read each pass also visits
    // appended children, and stays valid after the vector reallocates.
    for (size_t i = 0; i < candidates.size(); ++i) {
        const u16 root = candidates[i].entity;
        if (!enabled[root]) continue;
        stack.clear();
        // Depth-first walk of the family rows, where 0 means no entity.
        if (rows[root].first_child != 0) stack.push_back(rows[root].first_child);
        while (!stack.empty()) {
            const u16 e = stack.back();
            stack.pop_back();
            // break ends this root's whole walk, leaving any entries still on the stack unvisited.
            if (!enabled[e]) break;
            if (seen.insert(e).second) candidates.push_back({e, 0, -1.0f});
            const family_info& r = rows[e];
            // Siblings are followed through next until one equals the parent's first child.
            if (r.parent != 0 && r.next != rows[r.parent].first_child) stack.push_back(r.next);
            if (r.first_child != 0) stack.push_back(r.first_child);
        }
    }
    // Membership in this set becomes priority 1, absence priority 0.
    std::unordered_set<u16> priority;
    const u16* tagged = nullptr;
    const u32 tagged_count =
        g_entity_api.tag_component_system_query_tagged_entities_hash(state->tags, priority_tag, &tagged);
    priority.insert(tagged, tagged + tagged_count);
    std::vector<u16> ids(candidates.size()), hit_ids(candidates.size());
    std::vector<f32> hit_t(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i)
        ids[i] = candidates[i].entity;
    const ray query{{a[0], a[1], a[2]}, {d[0], d[1], d[2]}};
    // Clamped so a larger returned count cannot index past hit_ids and hit_t.
    const u64 hits = std::min<u64>(bounding_component_system_ray_intersections(
                                       &state->gfx_world.bounding, &query, ids.data(), ids.size(),
                                       hit_ids.data(), hit_t.data(), nullptr, ids.size()),
                                   ids.size());
    // The depth limit is the squared distance from a to b when the cell word's low five bits are
    // nonzero, else to c; it is compared with t squared, which relies on d having been normalized.
    const f32* p = (word & 0x1F) != 0 ? b : c;
    const f32 limit =
        (p[0] - a[0]) * (p[0] - a[0]) + (p[1] - a[1]) * (p[1] - a[1]) + (p[2] - a[2]) * (p[2] - a[2]);
    // A hit carrying the filter tag keeps its id; any other is replaced by its nearest tagged
    // ancestor, or 0 if none.
    flags.assign(hits, 0);
    g_entity_api.tag_component_system_has_tags_multi(state->tags, &filter_tag, 1, hit_ids.data(), hits,
                                                     flags.data());
    for (u64 i = 0; i < hits; ++i) {
        if (flags[i]) continue;
        u16 found = 0;
        for (u16 q = rows[hit_ids[i]].parent; q != 0; q = rows[q].parent)
            if (g_entity_api.tag_component_system_has_tag_hashes(state->tags, &filter_tag, 1, q)) {
                found = q;
                break;
            }
        hit_ids[i] = found;
    }
    candidates.clear();
    seen.clear();
    for (u64 i = 0; i < hits; ++i) {
        // Drops hits with no tagged owner, hits past the limit and later hits on an owner already
        // kept.
        if (hit_ids[i] == 0 || hit_t[i] * hit_t[i] > limit || !seen.insert(hit_ids[i]).second) continue;
        candidates.push_back({hit_ids[i], (u8)priority.count(hit_ids[i]), hit_t[i]});
    }
    // Score is t plus the x and y offsets of the hit point from the entity's translation; t 10
    // with offsets 0.3 and 0.2 gives 10.5.
    const world_matrix* world = attach_component_system_get_world_matrices(state->attach);
    for (pick_candidate& k : candidates) {
        const f32 t = k.distance;
        const world_matrix& m = world[k.entity];
        k.distance = t + std::fabs(a[0] + t * d[0] - m.m[12]) + std::fabs(a[1] + t * d[1] - m.m[13]);
    }
    // Higher priority first, then lower score; std::sort is not stable, so exact ties may come out
    // in either order.
    std::sort(candidates.begin(), candidates.end(), [](const pick_candidate& x, const pick_candidate& y) {
        return x.priority != y.priority ? x.priority > y.priority : x.distance < y.distance;
    });
    // out must hold at least max entries.
    const u64 n = std::min<u64>(candidates.size(), max);
    for (u64 i = 0; i < n; ++i)
        out[i] = candidates[i].entity;
    return n;
}

// Returned by settings_of in place of the main settings call.
u8 g_settings[8] = {0};
void* settings_of(game_main*) {
    return g_settings;
}

// A box at the model origin with half sizes 0.5.
struct box_model {
    // Zero except the fields written below: 340 + 24 = 364 bytes.
    std::vector<u8> bytes;
    box_model() {
        const u32 table = 320, count = 1, data = 340, elements = 1;
        const f32 box[6] = {0, 0, 0, 0.5f, 0.5f, 0.5f};
        bytes.assign(data + sizeof(box), 0);
        std::memcpy(&bytes[data], box, sizeof(box));
        std::memcpy(&bytes[304], &table, 4);
        std::memcpy(&bytes[308], &count, 4);
        std::memcpy(&bytes[table], &data, 4);
        std::memcpy(&bytes[table + 4], &elements, 4);
        bytes[table + 8] = 17;
        bytes[table + 9] = 1;
        bytes[table + 10] = 24;
    }
};

// Loads the libraries, builds a media state with a synced 64 x 64 map, aims the cursor at one cell
// and creates the entity chains; the destructor clears the model slots before freeing the state.
struct world {
    gfx_context gfx{};
    media_state* state = nullptr;
    box_model box;
    model_object model{};
    std::vector<u16> boxed;
    selection_state* selection = nullptr;

    explicit world(u32 candidates) {
        for (const char* name : {"entity", "ui", "render", "texture"}) {
            shared_shared* library = shared_shared_create(name, true, nullptr);
            // Aborts, since every later call goes through the pointers these libraries fill.
            if (library == nullptr) std::abort();
            if (std::strcmp(name, "entity") == 0) initialize_pointers_entity(library);
            if (std::strcmp(name, "ui") == 0) initialize_pointers_ui(library);
            if (std::strcmp(name, "render") == 0) initialize_pointers_render(library);
            if (std::strcmp(name, "texture") == 0) initialize_pointers_texture(library);
        }
        g_main_api.main_main_get_debuginator_shared_settings = settings_of;
        // Allocated with calloc, so the destructor must release it with std::free.
        state = (media_state*)std::calloc(1, sizeof(media_state));
        media_state_construct(state, &gfx);
        media_world_create(state, 65535, nullptr, nullptr, nullptr);
        gsync_state_init(state);
        // Every cell has bit 22 and low bits 3, so it passes the settings check and makes the
        // depth limit use b.
        std::vector<u32> cells(MAP * MAP, (1u << 22) | 3), blocks(16, 0);
        std::vector<u8> biomes((u64)SYNC_BIOME_ENTRY_COUNT * SYNC_BIOME_ENTRY_SIZE, 0);
        sync_frame_writer w;
        w.map_new(MAP, MAP, cells.data(), blocks.data(), 0, biomes.data());
        state->sync_bank = 0.1;
        const sync_frame* frame = w.frame();
        // Applying the frame fills state->map before any pick reads it.
        gsync_apply_frames(state, 0, &frame, 1);
        state->game_state_complete = 1;
        state->main_handle = &gfx;
        state->selection.media = state;
        selection = &state->selection;
        camera_state& camera = state->camera;
        camera.eye[0] = camera.target[0] = 32.0f;
        camera.eye[1] = camera.target[1] = 32.0f;
        camera.eye[2] = 30.0f;
        camera_set_viewport(&camera, 1280, 720);
        const f32 aim[3] = {32.5f, 32.5f, 0.0f};
        f32 pixel[2];
        // The cursor pixel is the projection of (32.5, 32.5, 0), the center of cell (32, 32), in
        // block 2 of 4, giving blocks 1 to 3 in x and y.
        camera_project_point(&camera, aim, pixel);
        state->input.pointer_x = (i32)std::lround(pixel[0]);
        state->input.pointer_y = (i32)std::lround(pixel[1]);

        model.blob = model.model = box.bytes.data();
        model.name_hash = 1;
        // Roots spread over the 48 x 48 cells around the cursor, a chain of 3 descendants each; a few
        // stacks lie under the cursor.
        const u32 roots = candidates / DEPTH;
        std::vector<u16> root_ids, characters;
        for (u32 r = 0; r < roots; ++r) {
            // Every 97th root is a stack under the cursor: 250 roots give 3 stacks, 1250 roots
            // give 13.
            const bool under = r % 97 == 0;
            // Other roots sit at cell centers 16.5 to 63.5 at heights 0.5, 1.5 or 2.5; r 1 gives
            // (53.5, 21.5, 1.5).
            f32 x = 16.0f + (f32)((r * 37) % 48) + 0.5f, y = 16.0f + (f32)((r * 53) % 48) + 0.5f;
            f32 z = 0.5f + (f32)(r % 3);
            if (under) {
                // Each stack at its own height: no two picks tie.
                z = 0.4f + (f32)(r / 97) * 0.23f;
                f32 p[3] = {0, 0, 0};
                const i32 px[2] = {state->input.pointer_x, state->input.pointer_y};
                // Puts the stack where the cursor's ray crosses height z.
                camera_screen_point_at_z(&camera, p, px, z);
                x = p[0];
                y = p[1];
            }
            u16 parent = 0;
            // Each level is a child of the previous one, shifted 0.1 in x and 0.2 down in z.
            for (u32 level = 0; level < DEPTH; ++level) {
                entity_create_record record{};
                const u16 id =
                    g_entity_api.entity_entity_manager_create_entity(state->gfx_manager, &record, 1, 0);
                if (parent != 0)
                    g_entity_api.family_component_system_set_relation(state->family, id, parent, 0);
                world_matrix& m = attach_component_system_get_world_matrices(state->attach)[id];
                std::memset(&m, 0, sizeof(m));
                m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
                m.m[12] = x + (f32)level * 0.1f;
                m.m[13] = y;
                m.m[14] = z - (f32)level * 0.2f;
                ((model_system_context*)state->gfx_world.model.context)->slots[id] = {&model, 1};
                boxed.push_back(id);
                if (level == 0) {
                    root_ids.push_back(id);
                    // Only roots enter the block cull, so descendants are found only through the
                    // family walk.
                    g_entity_api.block_cull_component_system_update_entities(state->block_cull, &id, 1);
                    // Every fifth root, r 0, 5, 10 and so on, gets priority.
                    if (r % 5 == 0) characters.push_back(id);
                }
                parent = id;
            }
        }
        // Only roots are SELECTABLE, so hits on descendants are credited to their root.
        g_entity_api.tag_component_system_tag_entities_hash(state->tags, hash_of("SELECTABLE"),
                                                            root_ids.data(), root_ids.size());
        g_entity_api.tag_component_system_tag_entities_hash(state->tags, hash_of("PLAYER_CHARACTER"),
                                                            characters.data(), characters.size());
    }
    // Slots are cleared first because they point at this world's model member.
    ~world() {
        for (u16 id : boxed)
            ((model_system_context*)state->gfx_world.model.context)->slots[id] = {nullptr, 0};
        gsync_state_free(state);
        media_state_destroy(state);
        std::free(state);
    }
};

void BM_Pick(benchmark::State& bench) {
    world w((u32)bench.range(0));
    const u64 filter = hash_of("SELECTABLE"), priority = hash_of("PLAYER_CHARACTER");
    u16 ours[16], plain[16];
    // Both picks run once untimed; the run fails unless they return the same nonzero count and the
    // same ids in order, n * 2 bytes of u16.
    const u64 n = selection_pick_entities(w.selection, ours, 16, filter, priority);
    const u64 m = plain_pick(w.state, plain, 16, filter, priority);
    if (n == 0 || n != m || std::memcmp(ours, plain, n * 2) != 0) {
        bench.SkipWithError("the two picks disagree");
        return;
    }
    constexpr u32 BATCH = 20;
    f64 ours_s = 0, plain_s = 0;
    // Each iteration times BATCH picks of each kind back to back; the sums give per-pick
    // microseconds.
    for (auto _ : bench) {
        auto t0 = clock_type::now();
        for (u32 i = 0; i < BATCH; ++i)
            benchmark::DoNotOptimize(selection_pick_entities(w.selection, ours, 16, filter, priority));
        auto t1 = clock_type::now();
        for (u32 i = 0; i < BATCH; ++i)
            benchmark::DoNotOptimize(plain_pick(w.state, plain, 16, filter, priority));
        auto t2 = clock_type::now();
        ours_s += std::chrono::duration<f64>(t1 - t0).count();
        plain_s += std::chrono::duration<f64>(t2 - t1).count();
    }
    const f64 picks = (f64)bench.iterations() * BATCH;
    bench.counters["ours_us"] = ours_s / picks * 1e6;
    bench.counters["plain_us"] = plain_s / picks * 1e6;
    // Above 1, ours is faster.
    bench.counters["ratio"] = plain_s / ours_s;
    bench.counters["hits"] = (f64)n;
}
BENCHMARK(BM_Pick)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
