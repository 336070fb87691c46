/*
 * Implements the camera's and the UI canvas's outside calls against the one global g_media_fake:
 * each call appends what it was asked to a list there and answers from fields a test set
 * beforehand. media_fake_reset has to run before each test, because it clears every list and
 * answer and hands the pan and zoom recorders to the canvas as its starters. The bounds calls
 * index their per-entity tables directly, so they serve only entity ids 0 to 7.
 */
#include "media/tests/media_fakes.h"

#include <cstring>

#include "media/media_outside.h"

media_fake_state g_media_fake;

namespace {

void fake_pan(const canvas_pan_context* context, const f32 delta[2], u8 additive, const f32* factor) {
    // The context is copied by value, so later changes to the caller's context do not show in the
    // log; the factor pointer is kept as given.
    g_media_fake.pans.push_back({*context, {delta[0], delta[1]}, additive, factor});
}

f32 fake_zoom(const canvas_zoom_context* context, f32 delta, u8 additive) {
    g_media_fake.zooms.push_back({*context, delta, additive});
    // Each call gets the same preset result, which reset sets back to zero.
    return g_media_fake.zoom_result;
}

const ui_canvas_starters FAKE_STARTERS = {fake_pan, fake_zoom};

} // namespace

void media_fake_reset() {
    // Assigning a value-initialised state empties every log and zeroes the key table, the parent
    // and all the per-entity vectors.
    g_media_fake = media_fake_state{};
    ui_canvas_set_starters(&FAKE_STARTERS);
}

u8 media_window_is_virtual_key_down(u32 key) {
    g_media_fake.keys_asked.push_back(key);
    // Every key is logged, even one outside the 256-entry table; such a key always reads as not
    // down.
    return key < 256 ? g_media_fake.keys_down[key] : 0;
}

u64 media_transitions_get_active(transition_component_system*, u16, transition_record** list, u64 capacity) {
    const u64 n = g_media_fake.active.size();
    // Returns the full count even when capacity is smaller, and a null list makes the call a pure
    // count query.
    if (list != nullptr)
        for (u64 i = 0; i < n && i < capacity; ++i)
            list[i] = g_media_fake.active[i];
    return n;
}

void media_transitions_add(transition_component_system*, u16 entity, const transition_desc* desc) {
    g_media_fake.added.emplace_back(entity, *desc);
}

u16 media_family_parent(family_component_system*, u16) {
    return g_media_fake.parent;
}

void media_bounds_position(bounds_component_system*, u16 e, f32 out[2]) {
    // e must be below 8, the size of each table; 8 bytes are two f32.
    std::memcpy(out, g_media_fake.position[e], 8);
}
void media_bounds_scale(bounds_component_system*, u16 e, f32 out[2]) {
    std::memcpy(out, g_media_fake.scale[e], 8);
}
void media_bounds_extent(bounds_component_system*, u16 e, f32 out[2]) {
    std::memcpy(out, g_media_fake.extent[e], 8);
}
void media_bounds_rect(bounds_component_system*, u16 e, f32 out[4]) {
    // Sixteen bytes are the four f32 of the rectangle row.
    std::memcpy(out, g_media_fake.rect[e], 16);
}
void media_bounds_global_to_local(bounds_component_system*, family_component_system*, u16 e, f32* x, f32* y) {
    *x -= g_media_fake.origin[e][0];
    *y -= g_media_fake.origin[e][1];
}
