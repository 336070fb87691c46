// DEBUGOBJECT_SYSTEM: the shapes live in one static vertex buffer; each frame the ids of the
// entities to draw go to an instance buffer grouped by shape. Runs on the render thread, no lock.
#include "orfl/media/entity_render/debugobject.h"
#include "orfl/media/entity_render/render_buffer.h"

#include <cmath>
#include <cstring>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/text.h"
#include "media/media_runtime.h"
#include "orfl/media/base/entity_ids.h"
#include "api/hashed_name.h"
#include "api/outside_api.h"

namespace {

const char k_name[] = "DEBUGOBJECT_SYSTEM";
const u16 k_component_types[] = {DEBUGOBJECT_COMPONENT_KEY};
// Every builder below scales its shape to this half-extent, so each shape fits inside a unit cube
// centred on the origin.
constexpr f32 R = 0.5f; // every shape has an extent of 1

debugobject_context* context_of(const void* record) {
    return (debugobject_context*)((const entity_component_system*)record)->context;
}

// ---- shape builders: each appends its vertices and returns their count ----

struct vertex_writer {
    // The shapes are drawn as line lists. Each line() appends two vertices, so count is the number
    // of vertices written, twice the number of segments.
    vector3* out;
    u32 count;
    void line(vector3 a, vector3 b) {
        out[count++] = a;
        out[count++] = b;
    }
};

// Returns point i of 16 evenly spaced points on a circle of radius R in the XY plane, 22.5 degrees
// apart. For example, i = 4 gives an angle of pi/2, which is (0, 0.5, 0).
vector3 circle_point(u32 i) {
    const f64 angle = (f64)i * M_PI / 8.0;
    return {(f32)(R * std::cos(angle)), (f32)(R * std::sin(angle)), 0.0f};
}

// Returns the direction (x, y, z) rescaled to length R. The sphere uses it to push both its raw
// corners and the midpoints of two corners out onto the sphere's surface.
vector3 scaled_to_radius(f64 x, f64 y, f64 z) {
    const f64 length = std::sqrt(x * x + y * y + z * z);
    return {(f32)(x * R / length), (f32)(y * R / length), (f32)(z * R / length)};
}

// Draws three axis lines and four body diagonals, 7 segments and 14 vertices. d = 0.5 / sqrt(3)
// makes each diagonal end lie at distance sqrt(3 * d * d) = 0.5 = R from the origin.
u32 build_star(vector3* out) {
    vertex_writer w{out, 0};
    w.line({R, 0, 0}, {-R, 0, 0});
    w.line({0, R, 0}, {0, -R, 0});
    w.line({0, 0, R}, {0, 0, -R});
    const f32 d = (f32)(0.5 / std::sqrt(3.0));
    w.line({d, d, d}, {-d, -d, -d});
    w.line({-d, d, d}, {d, -d, -d});
    w.line({d, d, -d}, {-d, -d, d});
    w.line({-d, d, -d}, {d, -d, d});
    return w.count;
}

// A single segment along X, giving 2 vertices.
u32 build_line(vector3* out) {
    vertex_writer w{out, 0};
    w.line({R, 0, 0}, {-R, 0, 0});
    return w.count;
}

// The corners lie on the radius-R circle at 0, 120 and 240 degrees. For example, cos 120 * 0.5 =
// -0.25 and sin 120 * 0.5 = 0.4330127. The result is 6 vertices.
u32 build_triangle(vector3* out) {
    vertex_writer w{out, 0};
    const vector3 a = {R, 0, 0};
    const vector3 b = {-0.25f, 0.4330127f, 0};
    const vector3 c = {-0.25f, -0.4330127f, 0};
    w.line(a, b);
    w.line(b, c);
    w.line(c, a);
    return w.count;
}

// Draws 16 rim segments, 32 vertices. The (i + 1) % 16 wraps point 15 back to point 0, which
// closes the loop.
u32 build_circle(vector3* out) {
    vertex_writer w{out, 0};
    for (u32 i = 0; i < 16; ++i)
        w.line(circle_point(i), circle_point((i + 1) % 16));
    return w.count;
}

// Draws one spoke from the centre and one rim segment per step, 32 segments and 64 vertices.
u32 build_wheel(vector3* out) {
    vertex_writer w{out, 0};
    for (u32 i = 0; i < 16; ++i) {
        w.line({0, 0, 0}, circle_point(i));
        w.line(circle_point(i), circle_point((i + 1) % 16));
    }
    return w.count;
}

// Draws four edges, 8 vertices.
u32 build_square(vector3* out) {
    vertex_writer w{out, 0};
    w.line({R, R, 0}, {-R, R, 0});
    w.line({-R, R, 0}, {-R, -R, 0});
    w.line({-R, -R, 0}, {R, -R, 0});
    w.line({R, -R, 0}, {R, R, 0});
    return w.count;
}

// The once-subdivided icosahedron: 20 faces, each giving the segments of its corner that no
// earlier face drew.
u32 build_sphere(vector3* out) {
    // v holds a top pole (index 0), an upper ring (1 to 5), a lower ring turned by 36 degrees (6
    // to 10) and a bottom pole (11). The rings are not unit length. corner() and middle()
    // normalise them to radius R.
    f64 v[12][3];
    v[0][0] = 0, v[0][1] = 1, v[0][2] = 0;
    for (int i = 0; i < 5; ++i) {
        const f64 upper = (72.0 * i) * M_PI / 180.0;
        const f64 lower = (36.0 + 72.0 * i) * M_PI / 180.0;
        v[1 + i][0] = std::cos(upper), v[1 + i][1] = 0.5, v[1 + i][2] = std::sin(upper);
        v[6 + i][0] = std::cos(lower), v[6 + i][1] = -0.5, v[6 + i][2] = std::sin(lower);
    }
    v[11][0] = 0, v[11][1] = -1, v[11][2] = 0;
    static const u8 faces[20][3] = {
        {0, 1, 2},  {0, 2, 3},  {0, 3, 4},  {0, 4, 5},  {0, 5, 1},   {1, 2, 6},   {2, 3, 7},
        {3, 4, 8},  {4, 5, 9},  {5, 1, 10}, {6, 7, 2},  {7, 8, 3},   {8, 9, 4},   {9, 10, 5},
        {10, 6, 1}, {11, 6, 7}, {11, 7, 8}, {11, 8, 9}, {11, 9, 10}, {11, 10, 6},
    };
    auto corner = [&](int i) { return scaled_to_radius(v[i][0], v[i][1], v[i][2]); };
    auto middle = [&](int i, int j) {
        return scaled_to_radius(v[i][0] + v[j][0], v[i][1] + v[j][1], v[i][2] + v[j][2]);
    };
    vertex_writer w{out, 0};
    for (int f = 0; f < 20; ++f) {
        const int a = faces[f][0], b = faces[f][1], c = faces[f][2];
        const vector3 m_ab = middle(a, b), m_bc = middle(b, c), m_ca = middle(c, a);
        // Faces 5 to 14 are the band between the two rings and draw 5 segments each. The 10 cap
        // faces draw 7 each. That totals 120 segments, 240 vertices.
        const bool band = f >= 5 && f <= 14;
        if (!band) w.line(corner(a), m_ca);
        w.line(corner(b), m_bc);
        w.line(corner(c), m_bc);
        if (!band) w.line(corner(c), m_ca);
        w.line(m_ab, m_bc);
        w.line(m_bc, m_ca);
        w.line(m_ca, m_ab);
    }
    return w.count;
}

// Draws the 12 edges of the cube, four parallel to each axis, 24 vertices.
u32 build_box(vector3* out) {
    vertex_writer w{out, 0};
    const f32 corners[4][2] = {{R, R}, {R, -R}, {-R, R}, {-R, -R}};
    for (const auto& c : corners)
        w.line({c[0], c[1], R}, {c[0], c[1], -R});
    for (const auto& c : corners)
        w.line({c[0], R, c[1]}, {c[0], -R, c[1]});
    for (const auto& c : corners)
        w.line({R, c[0], c[1]}, {-R, c[0], c[1]});
    return w.count;
}

// Tests the entity's bit, with byte id >> 3 and bit id & 7. For example, id 10 reads byte 1, bit
// 2. Ids at or past capacity report false rather than read outside the bit array.
bool has_object(const debugobject_context* c, u16 id) {
    return id < c->capacity && (c->has_object.data[id >> 3] & (1u << (id & 7))) != 0;
}

// Moves every occurrence of id from one list to the end of the other.
void move_all(core_array<u16>* from, core_array<u16>* to, u16 id) {
    // Counts first because entity_list_remove_all drops every copy at once. The same number of
    // copies is then pushed, so an id listed twice stays listed twice.
    u32 moved = 0;
    for (u32 i = 0; i < from->count; ++i)
        if (from->data[i] == id) ++moved;
    if (moved == 0) return;
    entity_list_remove_all(from, id);
    for (u32 i = 0; i < moved; ++i)
        core_array_push(to, id);
}

} // namespace

// Lays the shapes back to back: firsts[k] is a running sum of the earlier counts. For example,
// star is first 0 with count 14, line is first 14 with count 2, and triangle is first 16. The
// builder order fixes what each shape index in component data means. vertices must hold all
// counts, 390 in total.
void debugobject_build_shapes(vector3* vertices, u32 counts[DEBUGOBJECT_SHAPE_COUNT],
                              u32 firsts[DEBUGOBJECT_SHAPE_COUNT]) {
    u32 (*const builders[DEBUGOBJECT_SHAPE_COUNT])(vector3*) = {
        build_star,  build_line,   build_triangle, build_circle,
        build_wheel, build_square, build_sphere,   build_box,
    };
    u32 at = 0;
    for (u32 k = 0; k < DEBUGOBJECT_SHAPE_COUNT; ++k) {
        firsts[k] = at;
        counts[k] = builders[k](vertices + at);
        at += counts[k];
    }
}

void debugobject_init(debugobject_context* c, gfx_context* gfx, u16 capacity) {
    // Zeroing leaves every shape list empty, every has_object bit clear and pipeline null until a
    // match is found below.
    std::memset((void*)c, 0, sizeof(*c));
    c->gfx = gfx;
    c->capacity = capacity;
    bit_array_resize(&c->has_object, capacity, 0);

    vector3* vertices = (vector3*)core_alloc(DEBUGOBJECT_VERTEX_COUNT * sizeof(vector3));
    debugobject_build_shapes(vertices, c->vertex_count, c->first_vertex);
    render_thread* thread = gfx != nullptr ? gfx->thread : nullptr;
    const u64 vertex_bytes = DEBUGOBJECT_VERTEX_COUNT * sizeof(vector3);
    c->vertex_buffer = render_buffer_create(thread, 2, 1, vertex_bytes, 0, vertices, vertex_bytes);
    // Holds one u16 entity id per instance, capacity * 2 bytes, the most that update writes.
    c->instance_buffer = render_buffer_create(thread, 2, 4, (u64)capacity * 2, 0);
    sys_free(vertices);

    // Looks up the pipeline whose name hash matches "debugobject". Without gfx, its pipeline list
    // or the name hash function, pipeline stays null and render draws nothing.
    const u64 wanted = km_hash("debugobject", 11);
    if (gfx != nullptr && gfx->pipelines != nullptr &&
        g_render_api.render_pipeline_get_name_hash != nullptr) {
        for (u64 i = 0; i < gfx->pipeline_count; ++i) {
            render_pipeline* p = gfx->pipelines[i];
            if (p != nullptr && g_render_api.render_pipeline_get_name_hash(p) == wanted) {
                c->pipeline = p;
                break;
            }
        }
    }
    if (c->pipeline == nullptr)
        KM_LOG("MEDIA", "MEDIA", "no pipeline \"debugobject\": debug objects are not drawn\n");
}

void debugobject_component_system_create(gfx_context* gfx, u16 capacity, entity_component_system* out) {
    // The record owns this context. debugobject_component_system_destroy releases it.
    debugobject_context* c = (debugobject_context*)core_alloc(sizeof(debugobject_context));
    debugobject_init(c, gfx, capacity);
    component_system_record_init(out, k_name);
    out->context = c;
    out->get_component_types = debugobject_component_system_get_component_types;
    out->update = debugobject_component_system_update;
    out->create_components = debugobject_component_system_create_components;
    out->destroy_components = debugobject_component_system_destroy_components;
    out->set_enabled = debugobject_component_system_set_enabled;
}

void debugobject_component_system_destroy(const entity_component_system* record) {
    debugobject_context* c = context_of(record);
    if (c == nullptr) return;
    render_thread* thread = c->gfx != nullptr ? c->gfx->thread : nullptr;
    // Buffer handles of 0 were never created and are skipped. Without the destroy function,
    // neither buffer is destroyed.
    if (g_render_api.render_render_thread_destroy_buffer != nullptr) {
        if (c->vertex_buffer != 0) g_render_api.render_render_thread_destroy_buffer(thread, c->vertex_buffer);
        if (c->instance_buffer != 0)
            g_render_api.render_render_thread_destroy_buffer(thread, c->instance_buffer);
    }
    for (u32 k = 0; k < DEBUGOBJECT_SHAPE_COUNT; ++k) {
        array_free(&c->active[k]);
        array_free(&c->disabled[k]);
    }
    array_free(&c->has_object);
    core_release(c, sizeof(*c));
}

// The record is unused; the system always reports the single DEBUGOBJECT_COMPONENT_KEY type.
const u16* debugobject_component_system_get_component_types(const entity_component_system*, u64* out_count) {
    *out_count = 1;
    return k_component_types;
}

void debugobject_component_system_create_components(const entity_component_system* record,
                                                    const component_create_record* records, u64 count) {
    debugobject_context* c = context_of(record);
    for (u64 r = 0; r < count; ++r) {
        const u16 id = records[r].entity_id;
        // Ids at or past capacity have no bit in has_object and are skipped.
        if (id >= c->capacity) continue;
        for (u16 k = 0; k < records[r].entry_count; ++k) {
            const component_entry* e = &records[r].entries[k];
            if (e->component_key != DEBUGOBJECT_COMPONENT_KEY) continue;
            if (e->data == nullptr || e->size < 4) continue;
            u32 shape;
            // The first 4 bytes of the entry are the shape index, read as a u32. memcpy avoids an
            // unaligned read.
            std::memcpy(&shape, e->data, 4);
            // Indices past the last shape name no list.
            if (shape >= DEBUGOBJECT_SHAPE_COUNT) {
                KM_LOG("MEDIA", "MEDIA", "debug object of entity %u: shape %u ignored\n", (u32)id, shape);
                continue;
            }
            c->has_object.data[id >> 3] |= (u8)(1u << (id & 7));
            // An id given more entries, or created twice, is pushed again. It can then sit in
            // several shape lists or repeat in one and be drawn once per copy. The bit is only
            // set.
            core_array_push(&c->active[shape], id);
        }
    }
}

void debugobject_component_system_destroy_components(const entity_component_system* record, const u16* ids,
                                                     u64 count) {
    debugobject_context* c = context_of(record);
    for (u64 i = 0; i < count; ++i) {
        const u16 id = ids[i];
        if (!has_object(c, id)) continue;
        // Clearing the bit first makes later destroys and set_enabled calls for this id no-ops.
        c->has_object.data[id >> 3] &= (u8) ~(1u << (id & 7));
        for (u32 k = 0; k < DEBUGOBJECT_SHAPE_COUNT; ++k) {
            // The id is purged from both the active and the disabled list of every shape, since
            // the entity's shape is not recorded elsewhere.
            entity_list_remove_all(&c->active[k], id);
            entity_list_remove_all(&c->disabled[k], id);
        }
    }
}

void debugobject_component_system_set_enabled(const entity_component_system* record, const u16* ids,
                                              u64 count, u64, const u8* flag) {
    debugobject_context* c = context_of(record);
    // Only the first flag byte is read, and it applies to every id. Zero moves the ids to the
    // disabled lists; any other value moves them back to active.
    if (flag == nullptr) return;
    for (u64 i = 0; i < count; ++i) {
        const u16 id = ids[i];
        if (!has_object(c, id)) continue;
        for (u32 k = 0; k < DEBUGOBJECT_SHAPE_COUNT; ++k) {
            if (*flag == 0)
                move_all(&c->active[k], &c->disabled[k], id);
            else
                move_all(&c->disabled[k], &c->active[k], id);
        }
    }
}

// Packs the active lists into the instance buffer back to back in shape order. Offsets and sizes
// are in bytes, 2 per id.
void debugobject_component_system_update(const entity_component_system* record, f64) {
    debugobject_context* c = context_of(record);
    if (c->instance_buffer == 0 || g_render_api.render_render_thread_write_buffer == nullptr) return;
    render_thread* thread = c->gfx != nullptr ? c->gfx->thread : nullptr;
    u64 o = 0;
    for (u32 k = 0; k < DEBUGOBJECT_SHAPE_COUNT; ++k) {
        const u64 n = c->active[k].count;
        if (n == 0 || o + n > c->capacity) continue;
        g_render_api.render_render_thread_write_buffer(thread, c->instance_buffer, c->active[k].data, n * 2,
                                                       o * 2);
        o += n;
    }
}

// Draws nothing when no pipeline was found or every active list is empty.
void debugobject_component_system_render(debugobject_component_system* system) {
    debugobject_context* c = context_of(system);
    if (c == nullptr || c->pipeline == nullptr) return;
    bool any = false;
    for (u32 k = 0; k < DEBUGOBJECT_SHAPE_COUNT; ++k)
        any = any || c->active[k].count != 0;
    if (!any) return;
    const render_api& r = g_render_api;
    if (r.render_render_thread_set_pipeline == nullptr || r.render_render_thread_set_buffer == nullptr ||
        r.render_render_thread_draw == nullptr)
        return;
    render_thread* thread = c->gfx != nullptr ? c->gfx->thread : nullptr;
    r.render_render_thread_set_pipeline(thread, c->pipeline, 0);
    const u64 buffers[2] = {c->vertex_buffer, c->instance_buffer};
    // Binds the shape vertices and the per-instance ids together, in the same order as the buffers
    // array.
    r.render_render_thread_set_buffer(thread, buffers, 0, nullptr, 2);
    u64 o = 0;
    for (u32 k = 0; k < DEBUGOBJECT_SHAPE_COUNT; ++k) {
        const u64 n = c->active[k].count;
        // Repeats update's skip rule exactly, so that o, passed as the first instance, points
        // where update wrote that shape's ids. A different rule would draw other entities' ids
        // with the wrong shape.
        if (n == 0 || o + n > c->capacity) continue;
        r.render_render_thread_draw(thread, c->vertex_count[k], (u32)n, c->first_vertex[k], (u32)o);
        o += n;
    }
}
