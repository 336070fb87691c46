// The frame slot of the plug-in: one call runs the whole presentation frame in a fixed order.
#include <cmath>
#include <cstring>

#include "api/outside_api.h"
#include "km_sys/format.h"
#include "km_sys/hash.h"
#include "km_sys/thread.h"
#include "media/audio.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/gamegfx/draw_passes.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/gamegfx/frame_constants.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/gamegfx/gsync.h"
#include "orfl/media/gamegfx/interpolation.h"
#include "orfl/media/gamegfx/options.h"
#include "orfl/media/base/gamegfx_support.h"
#include "orfl/media/gamegfx/plugin.h"
#include "orfl/media/gamegfx/post_sync.h"
#include "orfl/media/entity_render/transform_keys.h"
#include "orfl/media/property/ui_property.h"
#include "orfl/media/world/world_render.h"

namespace {

// One full turn in radians; advance_phases wraps both phases at this value.
constexpr f64 TWO_PI = 6.283185307179586;

// Module-wide: the focus-lost master volume and the last-applied global-light overrides.
f32 g_focus_volume = 1.0f;
// The three debug global-light override values, in the order building, content, global, as
// apply_global_light_overrides compares them.
struct light_overrides {
    f32 values[3];
};

// Hashes the text's bytes up to the terminating zero, which is not included, so the same name
// always gives the same key for tag queries and key-value lookups.
u64 name_hash(const char* text) {
    return km_hash(text, std::strlen(text));
}

// Builds one CAMERA component payload and creates a single entity from it in the graphics manager.
// The id is stored in camera_entity, and ensure_camera_and_lights tests that id against zero, so
// the entity is created only once.
void create_camera_entity(media_state* state) {
    const u32 zero = 0;
    const f32 values[19] = {1.0f,  100.0f, 0.7853982f,  1.0f,        10.0f, 0.0f,  1.0f,
                            0.0f,  0.0f,   0.0f,        0.0f,        0.0f,  10.0f, 10.0f,
                            10.0f, 40.0f,  -1.3962634f, -0.6981317f, 20.0f};
    // The payload is a 4-byte zero followed by the 19 f32 values: 4 + 19 * 4 = 80 bytes. This
    // matches the size given in the component entry.
    u8 data[80];
    std::memcpy(data, &zero, 4);
    std::memcpy(data + 4, values, sizeof(values));
    component_entry entry{component_key_of("CAMERA"), 80, 0, data};
    entity_create_record record{};
    record.entries = &entry;
    record.entry_count = 1;
    state->camera_entity =
        g_entity_api.entity_entity_manager_create_entity(state->gfx_manager, &record, 1, 0);
}

// Creates two point-light entities. Each has position, colour, point-light and TAG components, and
// each TAG carries the CURRENTLY_IN_OVERWORLD hash as its data. The ids go into
// overworld_light_entities.
void create_overworld_lights(media_state* state) {
    struct light {
        f32 position[3];
        u8 colour[4];
        f32 radius, intensity;
        u32 flags;
    };
    const light lights[2] = {{{-18.7409f, 14.0556f, 18.7409f}, {255, 255, 255, 255}, 0.0f, 5.0f, 13},
                             {{9.70143f, 2.42536f, 0.0f}, {201, 226, 255, 255}, 100.0f, 3.0f, 12}};
    const u64 tag = name_hash("CURRENTLY_IN_OVERWORLD");
    for (u32 i = 0; i < 2; ++i) {
        f32 position[3];
        std::memcpy(position, lights[i].position, 12);
        // The COLOR payload is 5 bytes: the four channel bytes followed by a zero byte, matching
        // the size of 5 in the entry below.
        u8 colour[5] = {lights[i].colour[0], lights[i].colour[1], lights[i].colour[2], lights[i].colour[3],
                        0};
        // The POINT_LIGHT payload has radius at byte 0, intensity at byte 4 and flags at byte 16.
        // Bytes 8 to 15 and 20 to 23 stay zero.
        u8 point[24] = {};
        std::memcpy(point, &lights[i].radius, 4);
        std::memcpy(point + 4, &lights[i].intensity, 4);
        std::memcpy(point + 16, &lights[i].flags, 4);
        // The entries hold pointers into these per-iteration locals. They stay alive through the
        // create call at the end of the same iteration.
        u64 tag_data = tag;
        component_entry entries[4] = {{TRANSFORM_POSITION_KEY, 12, 0, position},
                                      {component_key_of("COLOR"), 5, 0, colour},
                                      {component_key_of("POINT_LIGHT"), 24, 0, point},
                                      {component_key_of("TAG"), 8, 0, &tag_data}};
        entity_create_record record{};
        record.entries = entries;
        record.entry_count = 4;
        // ensure_camera_and_lights tests only index 0 to decide whether the lights still need
        // creating.
        state->overworld_light_entities[i] =
            g_entity_api.entity_entity_manager_create_entity(state->gfx_manager, &record, 1, 0);
    }
}

// Writes the bus path as text at the start of the payload, limited to 95 bytes including the
// terminator. The volume goes as a raw f32 at byte 96, and then the message is posted.
void post_bus_volume(f32 volume) {
    bus_message message{};
    message.message_id = FACILITATOR_MSG_AUDIO_BUS_VOLUME;
    sys_snprintf((char*)message.payload, 95, "%s", "bus:/");
    std::memcpy(message.payload + 96, &volume, 4);
    gamegfx_post(&message);
}

// Orientation of the upper 3 x 3 of a row-major matrix (m[r * 4 + c]) as x, y, z, w.
quaternion matrix_orientation(const f32* m) {
    // The matrix is read as row-major, so m01 is row 0, column 1. Only the upper 3 x 3 is used;
    // the translation part is ignored.
    const f32 m00 = m[0], m01 = m[1], m02 = m[2];
    const f32 m10 = m[4], m11 = m[5], m12 = m[6];
    const f32 m20 = m[8], m21 = m[9], m22 = m[10];
    // These are the trace and the three diagonal differences. Building from the largest one keeps
    // 1 + candidate as large as possible, so s and the division in k stay well away from zero. For
    // example, the identity matrix gives {3, -1, -1, -1}, so case 0 is chosen, s = 1, k = 0.25 and
    // q = {0, 0, 0, 1}.
    const f32 candidates[4] = {m00 + m11 + m22, m00 - m11 - m22, m11 - m00 - m22, m22 - m00 - m11};
    u32 largest = 0;
    for (u32 i = 1; i < 4; ++i) {
        if (candidates[i] > candidates[largest]) largest = i;
    }
    const f32 s = 0.5f * std::sqrt(1.0f + candidates[largest]);
    const f32 k = 0.25f / s;
    quaternion q{};
    switch (largest) {
    case 0:
        q = {(m12 - m21) * k, (m20 - m02) * k, (m01 - m10) * k, s};
        break;
    case 1:
        q = {s, (m01 + m10) * k, (m20 + m02) * k, (m12 - m21) * k};
        break;
    case 2:
        q = {(m01 + m10) * k, s, (m12 + m21) * k, (m20 - m02) * k};
        break;
    default:
        q = {(m20 + m02) * k, (m12 + m21) * k, s, (m01 - m10) * k};
        break;
    }
    return q;
}

// Visits every entity tagged PLAYER_CHARACTER or OVERWORLD_UNIT. Those whose bit is set in the
// CURRENTLY_IN_OVERWORLD bitset get the orientation of m4 and quarter scale. All others get
// identity rotation and unit scale, so an entity that leaves the overworld is reset on the next
// frame.
void overworld_billboards(media_state* state, const f32* m4) {
    const quaternion facing = matrix_orientation(m4);
    const u8* in_overworld = g_entity_api.tag_component_system_get_tag_bitset_hash(
        state->tags, name_hash("CURRENTLY_IN_OVERWORLD"));
    const char* const groups[2] = {"PLAYER_CHARACTER", "OVERWORLD_UNIT"};
    for (const char* group : groups) {
        const u16* ids = nullptr;
        const u32 count =
            g_entity_api.tag_component_system_query_tagged_entities_hash(state->tags, name_hash(group), &ids);
        for (u32 i = 0; i < count && ids != nullptr; ++i) {
            const u16 id = ids[i];
            // The bit for an id is bit id & 7 of byte id >> 3. For example, id 13 reads bit 5 of
            // byte 1. A null bitset counts every entity as untagged.
            const bool tagged = in_overworld != nullptr && (in_overworld[id >> 3] >> (id & 7)) & 1;
            const quaternion rotation = tagged ? facing : quaternion{0.0f, 0.0f, 0.0f, 1.0f};
            const vector3 scale = tagged ? vector3{0.25f, 0.25f, 0.25f} : vector3{1.0f, 1.0f, 1.0f};
            transform_component_system_set_rotations(state->transform, &id, 1, &rotation);
            transform_component_system_set_scales(state->transform, &id, 1, &scale);
        }
    }
}

} // namespace

// These are the last override values applied. They are shared across frames and re-seeded after
// gamegfx_frame_reset_module_values clears the flag.
static light_overrides g_last_overrides;
static bool g_last_overrides_set = false;

// Restores full focus volume and makes the next apply_global_light_overrides take the current
// debug values as its baseline, so that call prepares nothing.
void gamegfx_frame_reset_module_values() {
    g_focus_volume = 1.0f;
    g_last_overrides_set = false;
}

f32 gamegfx_focus_volume() {
    return g_focus_volume;
}

// The window size the device reports for this frame.
static void read_window_size(render_device* device, u32* w, u32* h) {
    render_statistics statistics{};
    g_render_api.render_render_device_get_statistics(device, &statistics);
    *w = statistics.window_width;
    *h = statistics.window_height;
}

// Debug menu: a magenta clear shows what no pass drew.
static const f32* pick_clear_colour(const media_state* state) {
    static const f32 magenta[4] = {1.0f, 0.0f, 1.0f, 1.0f};
    static const f32 clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    return state->debug.debug_clearcolor ? magenta : clear;
}

// False (after a short sleep) while there is no game or world to draw.
static bool wait_for_world(const media_state* state) {
    // The 10 ms sleep keeps the caller's loop from spinning while there is nothing to draw. The
    // debug option adds 100 ms to every drawn frame.
    if (state->main_handle == nullptr || state->world_ready == 0) {
        threadlocal_sleep(10);
        return false;
    }
    if (state->debug.bad_graphics_framerate) threadlocal_sleep(100);
    return true;
}

// The world pass's scale changes only between device frames.
static void apply_resolution_scaling(media_state* state, render_device* device) {
    // The option is read every frame, with the default used when it is unset.
    const u64 scaling =
        gamegfx_option_uint(&playfront_option_resolution_scaling, PLAYFRONT_DEFAULT_RESOLUTION_SCALING);
    // The change is taken only while no device frame is open (device_prepared == 0). Otherwise
    // resolution_scale keeps its old value, and the comparison is tried again on a later frame.
    if (scaling != state->resolution_scale && state->device_prepared == 0) {
        state->resolution_scale = scaling;
        renderpass_descriptor world{};
        g_render_api.render_render_device_get_renderpass(device, "world", &world);
        // A percent of 0 is used at exactly 100; any other value passes through. For example, 75
        // gives percent 75.
        world.percent = scaling == 100 ? 0 : (u32)scaling;
        g_render_api.render_render_device_update_renderpass(device, &world, 1);
    }
}

// Zeroes the block, then fills the noise and sizes. sizes[2] and sizes[3] are the scaled sizes,
// and the post-processing and fluid textures are resized to them. The unscaled window size is kept
// for screenshots.
static void begin_frame_constants(media_state* state, per_frame_constants* block, u32 w, u32 h) {
    std::memset(block, 0, sizeof(*block));
    frame_constants_begin(state, block, w, h);
    // Bit 0 is bloom from the options and bit 1 is lightstreaks from the debug menu. For example,
    // both on gives 3.
    const u32 postfx_flags =
        (gamegfx_option_bool(&playfront_option_bloom, PLAYFRONT_DEFAULT_BLOOM) ? 1u : 0u) |
        (state->debug.lightstreaks ? 2u : 0u);
    postfx_component_system_set_flags(state->postfx, postfx_flags);
    postfx_component_system_resize(state->postfx, w, h, block->sizes[2], block->sizes[3]);
    fluid_gfx_component_system_update_textures(state->fluid, block->sizes[2], block->sizes[3]);
    state->screenshot_width = w;
    state->screenshot_height = h;
}

// The first frame after enabling skips the read: the camera and lights come first.
static void read_sync_data(media_state* state, f64 dt, i64 time) {
    // gamegfx_post_sync_update runs on every frame, including frames where the read is skipped.
    if (state->sync_enabled == 1) {
        gsync_read_user user{state, time};
        g_main_api.main_main_read_sync_data((game_main*)state->main_handle, dt, &user, gsync_read_callback);
    }
    gamegfx_post_sync_update(state);
}

static void ensure_camera_and_lights(media_state* state, u32 w, u32 h) {
    if (state->camera_entity == 0) create_camera_entity(state);
    if (state->overworld_light_entities[0] == 0) create_overworld_lights(state);
    // A minimized or zero-sized window would report 0, so each side is raised to at least 1 before
    // it reaches the camera.
    g_entity_api.camera_component_system_set_width_height(state->camera_system, state->camera_entity,
                                                          w > 0 ? w : 1, h > 0 ? h : 1);
    state->sync_enabled = 1;
}

// Clocks; the sync bank fills with real time while the game is paused. Returns the game time step.
static f64 advance_clocks(media_state* state, f64 dt) {
    state->time_real += dt;
    // game_speed is read as a signed 16.16 fixed-point factor, where 65536 is speed 1.0. For
    // example, 32768 with dt 0.016 gives g = 0.008. While the speed is 0, the sync bank and
    // tick_blend advance by real dt instead. tick_blend gains 10 per second of s and is clamped to
    // [0, 1.25]. From 0, it reaches 1.0 after 0.1 s.
    const f64 g = (f64)(i32)state->game_speed / 65536.0 * dt;
    state->time_game += g;
    const f64 s = state->game_speed != 0 ? g : dt;
    state->sync_bank += s;
    f64 blend = state->tick_blend + 10.0 * s;
    if (blend < 0.0) blend = 0.0;
    if (blend > 1.25) blend = 1.25;
    state->tick_blend = blend;
    return g;
}

// Returns whether a tooltip shows (the camera does not edge-scroll under one).
static u8 update_camera(media_state* state, f64 dt, u32 w, u32 h) {
    // The ATTACH system is set up when its descriptor (the record the state points at) has a name.
    const entity_component_system* attach = (const entity_component_system*)state->attach;
    // When the ATTACH system is not set up, camera_update receives null world matrices.
    const world_matrix* world_matrices = attach != nullptr && attach->name.hash != 0
                                             ? attach_component_system_get_world_matrices(state->attach)
                                             : nullptr;
    u8 tooltip_showing = 0;
    // The tooltip flag goes to camera_update. It is also returned, so that frame_constants_cursor
    // can skip hover picking while a tooltip shows.
    g_ui_api.input_component_system_get_current_tooltip(state->ui_input, 0, &tooltip_showing, 0);
    camera_set_viewport(&state->camera, w, h);
    camera_update(&state->camera, dt, world_matrices, tooltip_showing);
    return tooltip_showing;
}

// The debug menu is laid out with the window size before it is rendered. Each tool gets the same
// dt and time.
static void update_dev_tools(media_state* state, f64 dt, i64 time, u32 w, u32 h) {
    preview_entity_update(&state->preview, dt, time);
    debug_overlays_update(&state->debug_overlays, dt, time);
    debug_text_panel_layout(&state->debug_panel, dt, time);
    debuginator_ui_update(&state->debug_menu, w, h);
    debuginator_ui_render(&state->debug_menu, dt, time);
    command_ui_update(&state->command_ui, dt, time);
    selection_debug_update(&state->selection, dt, time);
}

// The listener sits at the eye's x and y, at a height of half the eye's z, but never below 10. For
// example, eye z 50 gives 25, and eye z 12 gives 6, which is raised to 10. The same value is
// posted as the DistanceToCave parameter.
static void update_audio_listener(media_state* state) {
    void* config = gamegfx_get_config(state);
    const f32* at = state->camera.eye;
    f32 distance = 0.5f * at[2];
    if (distance < 10.0f) distance = 10.0f;
    const f32 listener[3] = {at[0], at[1], distance};
    media_post_audio_listener(config, listener);
    media_post_audio_global_parameter(config, "DistanceToCave", distance, 0);
}

// Fades the master bus towards silence while the window has no focus, and back.
static void apply_focus_mute(media_state* state) {
    // Each frame moves the volume 5% of the remaining gap toward the target. For example, from 1.0
    // toward 0 it goes 0.95, then 0.9025, and so on. It snaps to the target once within 0.01, so
    // the fade time depends on the frame rate. With the option off, nothing is posted and
    // g_focus_volume keeps its last value.
    if (gamegfx_option_bool(&playfront_option_mute_when_focus_lost, PLAYFRONT_DEFAULT_MUTE_WHEN_FOCUS_LOST)) {
        f32 target = 0.0f;
        if (state->window_focused) {
            property_value master{};
            g_entity_api.key_value_component_system_get_value(state->ui_key_values, state->ui_master,
                                                              name_hash("OPTION_AUDIO_MASTER"), &master);
            // The master option is a percentage; for example, 80 becomes a target of 0.8.
            target = property_value_to_f32(&master) * 0.01f;
        }
        g_focus_volume = g_focus_volume + (target - g_focus_volume) * 0.05f;
        if (std::fabs(target - g_focus_volume) < 0.01f) g_focus_volume = target;
        post_bus_volume(g_focus_volume);
    }
}

// The debug menu's global-light overrides: a changed value prepares the light again.
static void apply_global_light_overrides(media_state* state) {
    // Each value that differs from its last-applied one is stored and triggers a prepare call. Two
    // changes in one frame prepare twice.
    const f32 current[3] = {state->debug.building_global_light, state->debug.content_global_light,
                            state->debug.global_global_light};
    // The last-applied values start as the items' values at the first frame: it changes nothing.
    if (!g_last_overrides_set) {
        std::memcpy(g_last_overrides.values, current, sizeof(current));
        g_last_overrides_set = true;
    }
    light_overrides& last = g_last_overrides;
    for (u32 i = 0; i < 3; ++i) {
        if (current[i] != last.values[i]) {
            last.values[i] = current[i];
            global_light_component_system_prepare_frame(state->global_light);
        }
    }
}

// The cursor light set up before this used the phases of the previous frame.
static void advance_phases(media_state* state, f64 dt) {
    // The pulse phase makes one full turn per second, and the slow phase one turn per 60 seconds.
    // Each phase wraps by a single subtraction.
    state->pulse_phase += TWO_PI * dt;
    if (state->pulse_phase >= TWO_PI) state->pulse_phase -= TWO_PI;
    state->slow_phase += TWO_PI * dt / 60.0;
    if (state->slow_phase >= TWO_PI) state->slow_phase -= TWO_PI;
}

// Order matters here. frame_constants_finish consumes the screenshot request, transforms are
// interpolated next, and then the screen-space UI view is set from matrices already in the block.
// anim2d gets the unclamped tick_blend (up to 1.25), while the block holds it clamped to 1.
static void finish_frame_constants(media_state* state, per_frame_constants* block, f64 dt, f64 g, u32 w,
                                   u32 h) {
    frame_constants_finish(state, block, dt, g);
    gamegfx_interpolate_transforms(state);
    frame_constants_screen_view(state, block, w, h);
    anim2d_component_system_set_tick_fraction(state->anim2d, (f32)state->tick_blend);
}

// The culling refresh runs only when the per-frame pass left dirty entities.
static void run_per_frame_pass(media_state* state, f64 dt, f64 g, i64 time) {
    media_per_frame_pass(state, dt, g, time);
    if (state->cull_dirty_entities.count != 0) gamegfx_culling_refresh(state);
}

// Ends the transfer pass with the frame's constants written and binds the frame's descriptors.
static void upload_frame_buffers(media_state* state, render_device* device, render_thread* thread,
                                 const per_frame_constants* block) {
    // The uniform buffer gets the whole block. The writable storage buffer is overwritten with
    // 2176 zero bytes every frame. Both writes come before the transfer pass ends, and descriptor
    // sets 4 and 2 are bound after it.
    g_render_api.render_render_thread_write_buffer(thread, state->per_frame_ubo, block, sizeof(*block), 0);
    static const u8 writable[2176] = {};
    g_render_api.render_render_thread_write_buffer(thread, state->per_frame_writable_ssbo, writable,
                                                   sizeof(writable), 0);
    g_render_api.render_render_device_end_renderpass(device, PASS_TRANSFER);
    g_render_api.render_render_thread_set_descriptors(thread, 4, 0, &state->descriptor_set_4, 1);
    g_render_api.render_render_thread_set_descriptors(thread, 2, 0, &state->descriptor_set_2, 1);
}

// Global light is dispatched over the block rectangle of the tile rectangle that
// frame_constants_view computed this frame. Light clusters, particles and fluids follow inside the
// same compute pass.
static void dispatch_compute(media_state* state, render_device* device, const f32* clear_colour) {
    g_render_api.render_render_device_begin_renderpass(device, clear_colour, PASS_COMPUTE);
    const tile_rectangle& rect = state->tile_rect;
    global_light_component_system_dispatch(state->global_light, rect.first_block_column, rect.width_blocks,
                                           rect.first_block_row, rect.height_blocks);
    light_component_system_dispatch_clusters(state->light);
    g_entity_api.particle_component_system_compute(state->particles);
    fluid_gfx_component_system_dispatch(state->fluid);
    g_render_api.render_render_device_end_renderpass(device, PASS_COMPUTE);
}

// False (the frame presented empty) when there is no surface to draw to; sleeps a little while the
// window has no focus when the options ask to save energy.
static bool check_present_surface(media_state* state, render_device* device) {
    // Presenting still ends the device frame. Resetting device_prepared makes the next frame call
    // gamegfx_open_device_frame again.
    if (!g_render_api.render_render_device_has_valid_present_surface(device)) {
        g_render_api.render_render_device_present(device);
        state->device_prepared = 0;
        threadlocal_sleep(10);
        return false;
    }
    if (state->window_focused == 0 && gamegfx_option_bool(&playfront_option_save_energy_when_focus_lost,
                                                          PLAYFRONT_DEFAULT_SAVE_ENERGY_WHEN_FOCUS_LOST)) {
        threadlocal_sleep(10);
    }
    return true;
}

// The screenshot is taken after present, using the request that gamegfx_frame captured before
// frame_constants_finish cleared it.
static void draw_and_present(media_state* state, render_device* device, const f32* clear_colour,
                             u32 screenshot) {
    gamegfx_draw_passes(state, clear_colour);
    g_render_api.render_render_device_present(device);
    state->device_prepared = 0;
    if (screenshot != 0) gamegfx_take_screenshot(state);
}

// The entity under the cursor in the overworld, from the post-processing's read-back buffer.
static void read_overworld_pick(media_state* state, render_thread* thread) {
    // The pick is the first two bytes of the read-back buffer, read as a u16. A null or shorter
    // buffer gives 0, and so does any frame that is not watching the overworld.
    if (state->watching_overworld) {
        const u64 buffer = postfx_component_system_get_readback_buffer(state->postfx);
        u64 size = 0;
        const u8* bytes = (const u8*)g_render_api.render_render_thread_access_buffer(thread, buffer, &size);
        u16 pick = 0;
        if (bytes != nullptr && size >= 2) std::memcpy(&pick, bytes, 2);
        state->overworld_pick = pick;
    } else {
        state->overworld_pick = 0;
    }
}

// Runs one presentation frame. The world check comes first; then the device frame is opened, sync
// data is read, the clocks, camera, tools and audio are updated, and the cursor and view constants
// are built from the updated camera. Next come the light overrides and phases, the constants are
// finished, and the billboards use the finished view matrix. Finally the buffers are uploaded,
// compute runs, and the frame is drawn and presented before the pick is read.
void gamegfx_frame(media_state* state, f64 dt, i64 time) {
    render_device* device = state->gfx ? state->gfx->device : nullptr;
    render_thread* thread = state->gfx ? state->gfx->thread : nullptr;

    u32 w = 0;
    u32 h = 0;
    read_window_size(device, &w, &h);
    // The camera speed is taken from the debug value before any early return, so it follows the
    // menu even while no world is ready.
    state->camera.speed = state->debug.camera_speed;
    const f32* clear_colour = pick_clear_colour(state);
    if (!wait_for_world(state)) return;
    apply_resolution_scaling(state, device);

    // The block is left uninitialized here because begin_frame_constants zeroes all of it first.
    per_frame_constants block;
    begin_frame_constants(state, &block, w, h);
    // Both present paths reset device_prepared to 0, so a device frame is opened here once per
    // drawn frame.
    if (state->device_prepared == 0) gamegfx_open_device_frame(state);
    read_sync_data(state, dt, time);
    ensure_camera_and_lights(state, w, h);
    const f64 g = advance_clocks(state, dt);
    const u8 tooltip_showing = update_camera(state, dt, w, h);
    update_dev_tools(state, dt, time, w, h);
    update_audio_listener(state);
    apply_focus_mute(state);
    frame_constants_cursor(state, &block, tooltip_showing);
    frame_constants_view(state, &block, w, h);
    apply_global_light_overrides(state);
    advance_phases(state, dt);
    // Read before the constants are finished: finishing clears the request.
    const u32 screenshot = state->input.screenshot_kind;
    finish_frame_constants(state, &block, dt, g, w, h);
    // The billboards use block.m4, which frame_constants_view filled from the camera entity's
    // matrices.
    if (state->camera_entity != 0) overworld_billboards(state, block.m4);
    run_per_frame_pass(state, dt, g, time);

    upload_frame_buffers(state, device, thread, &block);
    dispatch_compute(state, device, clear_colour);
    // Returning here skips drawing and the overworld pick, so overworld_pick keeps its previous
    // value.
    if (!check_present_surface(state, device)) return;
    draw_and_present(state, device, clear_colour, screenshot);
    read_overworld_pick(state, thread);
}
