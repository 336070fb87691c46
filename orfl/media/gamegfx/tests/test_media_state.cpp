// The media state's construction, teardown, archive refresh and input handler list, and the
// presentation world's creation, against the entity, render, ui and texture stand-ins with the
// calls that matter recorded on their way there.
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/command_option.h"
#include "core/tests/support/testkit.h"
#include "km_sys/hash.h"
#include "km_sys/thread.h"
#include "media/audio_system.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/gamegfx/world_names.h"
#include "orfl/media/world/world_rebuild.h"
#include "orfl/media/entity_render/anim2d.h"
#include "orfl/media/entity_render/attach.h"
#include "orfl/media/entity_render/bounding.h"
#include "orfl/media/entity_render/debugobject.h"
#include "orfl/media/entity_render/light.h"
#include "orfl/media/entity_render/model.h"
#include "orfl/media/entity_render/sprite_animation.h"
#include "orfl/media/gamegfx/tests/frame_test_env.h"
#include "orfl/media/property/ui_property.h"
#include "orfl/media/world/global_light.h"
#include "orfl/media/world/map_tiles.h"
#include "orfl/media/world/vegetation.h"
#include "orfl/media/gamegfx/world_setup.h"
#include "standin/texture/texture_hooks.h"

using frame_test::FrameTest;
using frame_test::option_override;

namespace {

using testkit::hash_of;

// ---- recording the calls on their way to the stand-ins ----

struct recorded_entity {
    // One of "gfx", "data", "ui" or "?", as manager_name resolves the manager pointer at the time
    // of the call.
    std::string manager;
    // One template hash per record of the call, in the order the records were passed, so index 1
    // is the second record of a two-record creation.
    std::vector<u64> templates;
    // The flag of each record, parallel to templates.
    std::vector<u8> flags;
    // Per record, each component's key with a copy of its bytes; an entry with a null data pointer
    // or a zero size is kept with an empty byte vector, so the component count still matches
    // entry_count.
    std::vector<std::vector<std::pair<u16, std::vector<u8>>>> components; // per record: key, data
};

// Everything the wrapped API slots saw during one test; WorldCreateTest resets it to a fresh value
// in SetUp and again in TearDown, so no test reads another's calls.
struct recorder {
    // The state the pointer comparisons in manager_name and record_name are made against; while it
    // is null both name lookups answer "?".
    media_state* state = nullptr;
    // Calls in the order they happened; calls_starting filters by prefix, so the order of gfx,
    // data and ui entries relative to each other is kept here only.
    std::vector<std::string> calls; // "register gfx FAMILY", "unregister ui ID", "destroy TAG", ...
    // Each event registration as (world, name), in call order, which the event test reads as gfx
    // and ui entries alternating.
    std::vector<std::pair<std::string, std::string>> events; // (world, name)
    std::vector<recorded_entity> entities;
    // Copies of each sampler description in creation order, checked against the five expected
    // samplers.
    std::vector<render_sampler_desc> samplers;
    // A buffer creation as seen on its way in: the description, the flags and size of each piece,
    // a copy of each piece's bytes taken before the call is forwarded, and the handle the saved
    // function returned.
    struct buffer {
        struct piece {
            u32 flags;
            u32 size;
        };
        render_buffer_desc desc;
        std::vector<piece> pieces;
        std::vector<std::vector<u8>> piece_bytes;
        u64 handle;
    };
    std::vector<buffer> buffers;
    // Handles of render textures, later turned into the "render: destroy_texture" entries the
    // teardown test expects once each.
    std::vector<u64> textures; // render textures (images) made, by handle
    // Hashes passed to single texture loads, in call order, so the first entry tells which texture
    // was loaded first.
    std::vector<u64> texture_loads;
    // Only the most recent batch load is kept: each batch call overwrites these three fields.
    std::vector<u64> texture_batch;
    u32 texture_batch_count = 0;
    u8 texture_batch_last = 0;
    // Texture indices the teardown unloads, compared whole against the indices the state kept.
    std::vector<u32> texture_unloads;
    // A copy of the configuration the texture manager was created with.
    texture_manager_config texture_config{};
    // Counted on entry to the reload, before any hold, so it already reads 1 while a held refresh
    // is still under way.
    u32 particle_reloads = 0;
};
// One recorder shared by every wrapper; the wrappers are captureless lambdas, so they can only
// reach recorded data through globals like this.
recorder g_rec;
// When set, the particle reload waits in it: a notice that is under way.
void (*g_particle_hold)() = nullptr;
// Copies of the four API tables taken by install_recorders; every wrapper forwards through these
// copies, and restore_tables writes them back.
entity_api g_entity_saved;
ui_api g_ui_saved;
render_api g_render_saved;
texture_api g_texture_saved;

// Resolves a manager by pointer equality with the state's gfx, second and UI-world managers; the
// UI one is ui_world.manager, not the ui_manager field.
std::string manager_name(const entity_manager* m) {
    const media_state* s = g_rec.state;
    if (s == nullptr) return "?";
    if (m == s->gfx_manager) return "gfx";
    if (m == s->second_manager) return "data";
    if (m == s->ui_world.manager) return "ui";
    return "?";
}

// Which record of the state an address is.
std::string record_name(const void* record) {
    // Maps a system record's address to its name by comparing it with the address of each record
    // field of the three worlds.
    const media_state* s = g_rec.state;
    if (s == nullptr) return "?";
    const media_gfx_systems& g = s->gfx_world;
    const media_data_systems& d = s->data_world;
    const media_ui_systems& u = s->ui_world.systems;
    const std::pair<const void*, const char*> names[] = {
        {&g.anim2d, "ANIM2D"},
        {&g.attach, "ATTACH"},
        {&g.audio, "AUDIO"},
        {&g.bitflag, "BITFLAG"},
        {&g.block_cull, "BLOCK_CULL"},
        {&g.bounding, "BOUNDING"},
        {&g.camera, "CAMERA"},
        {&g.color, "COLOR"},
        {&g.debug_name, "DEBUG_NAME"},
        {&g.debugline, "DEBUGLINE"},
        {&g.debugobject, "DEBUGOBJECT"},
        {&g.event, "EVENT"},
        {&g.family, "FAMILY"},
        {&g.fluid, "FLUID_GFX"},
        {&g.global_light, "GLOBAL_LIGHT"},
        {&g.id, "ID"},
        {&g.key_value, "KEY_VALUE"},
        {&g.light, "LIGHT"},
        {&g.map, "MAP"},
        {&g.map_tiles, "MAP_TILES"},
        {&g.model, "MODEL"},
        {&g.postfx, "POSTFX"},
        {&g.property, "PROPERTY"},
        {&g.rope, "ROPE"},
        {&g.spawn, "SPAWN"},
        {&g.sprite_animation, "SPRITE_ANIMATION"},
        {&g.string, "STRING"},
        {&g.tag, "TAG"},
        {&g.texture, "TEXTURE"},
        {&g.transform, "TRANSFORM"},
        {&g.paperdoll, "PAPERDOLL"},
        {&g.particle, "PARTICLE"},
        {&g.transition, "TRANSITION"},
        {&g.vegetation, "VEGETATION"},
        {&d.classification, "CLASSIFICATION"},
        {&d.modifier, "MODIFIER"},
        {&d.name, "NAME"},
        {&u.audio, "AUDIO"},
        {&u.bitflag, "BITFLAG"},
        {&u.bounds, "BOUNDS"},
        {&u.color, "COLOR"},
        {&u.debug_name, "DEBUG_NAME"},
        {&u.debugline, "DEBUGLINE"},
        {&u.edit, "EDIT"},
        {&u.event, "EVENT"},
        {&u.family, "FAMILY"},
        {&u.font, "FONT"},
        {&u.id, "ID"},
        {&u.input, "INPUT"},
        {&u.key_value, "KEY_VALUE"},
        {&u.layout, "LAYOUT"},
        {&u.property, "PROPERTY"},
        {&u.screenspace, "SCREENSPACE"},
        {&u.string, "STRING"},
        {&u.style, "STYLE"},
        {&u.spline, "SPLINE"},
        {&u.texture, "TEXTURE"},
        {&u.transition, "TRANSITION"},
        {&u.widget_render, "WIDGET_RENDER"},
    };
    // The gfx and UI worlds share names such as AUDIO and BITFLAG, so a name alone does not say
    // which world a record belongs to; register strings carry the manager word for that, destroy
    // strings only their place in the sequence.
    for (const auto& [address, name] : names)
        if (address == record) return name;
    return "?";
}

// Appends to the shared call list; the string format is the contract calls_starting and the
// expected orders rely on.
void note(const std::string& call) {
    g_rec.calls.push_back(call);
}

// Replaces one destroy slot of g_entity_api or g_ui_api (chosen by token pasting) with a
// captureless lambda that notes the record's name and then forwards to the saved table; the note
// comes before the forward, so a destroy is listed ahead of any call it makes itself.
#define RECORD_DESTROY(table, saved, slot)                                                                   \
    g_##table##_api.slot = [](entity_component_system* record) {                                             \
        note("destroy " + record_name(record));                                                              \
        saved.slot(record);                                                                                  \
    }

// Takes the whole tables first, then overwrites chosen slots; if this ran twice without
// restore_tables between, the saved copies would hold the wrappers themselves and each wrapper
// would call itself without end.
void install_recorders() {
    g_entity_saved = g_entity_api;
    g_ui_saved = g_ui_api;
    g_render_saved = g_render_api;
    g_texture_saved = g_texture_api;
    entity_api& e = g_entity_api;
    // Noted as "register <manager> <record>" and then forwarded, so the real manager still
    // receives the system.
    e.entity_entity_manager_register_system = [](entity_manager* m, const entity_component_system* r) {
        note("register " + manager_name(m) + " " + record_name(r));
        g_entity_saved.entity_entity_manager_register_system(m, r);
    };
    e.entity_entity_manager_unregister_system = [](entity_manager* m, const entity_component_system* r) {
        note("unregister " + manager_name(m) + " " + record_name(r));
        g_entity_saved.entity_entity_manager_unregister_system(m, r);
    };
    // The world is found by comparing the event system's address with the two worlds' event
    // records; anything else is recorded as "?".
    e.event_component_system_register_event = [](event_component_system* s, const char* name) {
        const media_state* st = g_rec.state;
        const std::string world = (const void*)s == &st->gfx_world.event          ? "gfx"
                                  : (const void*)s == &st->ui_world.systems.event ? "ui"
                                                                                  : "?";
        g_rec.events.emplace_back(world, name);
        g_entity_saved.event_component_system_register_event(s, name);
    };
    // All n records of one call become a single recorded_entity, so components.size() is the
    // record count; the layer tests pick out two-record creations this way.
    e.entity_entity_manager_create_entity = [](entity_manager* m, const entity_create_record* records, u32 n,
                                               i64 time) -> u16 {
        recorded_entity r;
        r.manager = manager_name(m);
        for (u32 i = 0; i < n; ++i) {
            r.templates.push_back(records[i].template_hash);
            r.flags.push_back(records[i].flag);
            std::vector<std::pair<u16, std::vector<u8>>> components;
            for (u16 k = 0; k < records[i].entry_count; ++k) {
                const component_entry& c = records[i].entries[k];
                const u8* data = (const u8*)c.data;
                // Bytes are copied now because the caller's data may be stack memory that is gone
                // by the time the test inspects it.
                components.emplace_back(c.component_key, data != nullptr && c.size != 0
                                                             ? std::vector<u8>(data, data + c.size)
                                                             : std::vector<u8>());
            }
            r.components.push_back(components);
        }
        g_rec.entities.push_back(r);
        // Recording happens before forwarding, so a creation that fails is still listed.
        return g_entity_saved.entity_entity_manager_create_entity(m, records, n, time);
    };
    // The count rises first, then the optional hold runs, and only then the saved reload; a held
    // test therefore sees the reload as entered but unfinished.
    e.particle_component_system_reload = [](particle_component_system* s) {
        g_rec.particle_reloads++;
        if (g_particle_hold != nullptr) g_particle_hold();
        g_entity_saved.particle_component_system_reload(s);
    };
    RECORD_DESTROY(entity, g_entity_saved, debug_name_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, key_value_component_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, transition_component_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, string_component_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, id_component_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, tag_component_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, camera_component_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, color_component_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, debugline_component_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, family_component_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, bitflag_component_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, event_component_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, property_component_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, spawn_component_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, texture_component_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, particle_component_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, block_cull_component_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, modifier_system_destroy);
    RECORD_DESTROY(entity, g_entity_saved, classification_component_system_destroy);
    RECORD_DESTROY(ui, g_ui_saved, style_component_system_destroy);
    RECORD_DESTROY(ui, g_ui_saved, spline_component_system_destroy);
    RECORD_DESTROY(ui, g_ui_saved, widget_render_component_system_destroy);
    RECORD_DESTROY(ui, g_ui_saved, bounds_component_system_destroy);
    RECORD_DESTROY(ui, g_ui_saved, font_component_system_destroy);
    RECORD_DESTROY(ui, g_ui_saved, input_component_system_destroy);
    RECORD_DESTROY(ui, g_ui_saved, edit_component_system_destroy);
    RECORD_DESTROY(ui, g_ui_saved, layout_component_system_destroy);
    RECORD_DESTROY(ui, g_ui_saved, screenspace_component_system_destroy);
    // Records the sampler description and then forwards to the saved table.
    g_render_api.render_render_device_create_sampler = [](render_device* d, const render_sampler_desc* desc) {
        g_rec.samplers.push_back(*desc);
        return g_render_saved.render_render_device_create_sampler(d, desc);
    };
    // Walks piece_count pieces, copying each piece's flags, size and bytes before the saved
    // function creates the buffer, then stores the returned handle with them.
    g_render_api.render_render_thread_create_buffer = [](render_thread* t, const render_buffer_desc* desc) {
        recorder::buffer b{*desc, {}, {}, 0};
        for (u64 i = 0; i < desc->piece_count; ++i) {
            b.pieces.push_back({desc->piece_flags[i], desc->piece_sizes[i]});
            const u8* data = (const u8*)desc->pieces[i];
            b.piece_bytes.emplace_back(data, data + desc->piece_sizes[i]);
        }
        b.handle = g_render_saved.render_render_thread_create_buffer(t, desc);
        g_rec.buffers.push_back(b);
        return b.handle;
    };
    // The handle is recorded after creation, since it is only known once the saved function
    // returns it.
    g_render_api.render_render_thread_create_texture = [](render_thread* t, const render_texture_desc* desc) {
        const u64 handle = g_render_saved.render_render_thread_create_texture(t, desc);
        g_rec.textures.push_back(handle);
        return handle;
    };
    // Keeps a copy of the texture manager configuration it is created with, then forwards.
    g_texture_api.texture_texture_manager_create = [](const void* config) {
        g_rec.texture_config = *(const texture_manager_config*)config;
        return g_texture_saved.texture_texture_manager_create(config);
    };
    g_texture_api.texture_texture_manager_load_texture_raw = [](texture_manager* m, u64 hash) {
        g_rec.texture_loads.push_back(hash);
        return g_texture_saved.texture_texture_manager_load_texture_raw(m, hash);
    };
    // Overwrites the batch fields on each call, so only the latest batch of hashes, its count and
    // its last flag remain.
    g_texture_api.texture_texture_manager_load_textures_raw = [](texture_manager* m, const u64* hashes,
                                                                 u32* out, u32 count, u8 last) {
        g_rec.texture_batch.assign(hashes, hashes + count);
        g_rec.texture_batch_count = count;
        g_rec.texture_batch_last = last;
        g_texture_saved.texture_texture_manager_load_textures_raw(m, hashes, out, count, last);
    };
    // Unload indices are appended in call order, which the teardown test compares to the state's
    // own order of loaded indices.
    g_texture_api.texture_texture_manager_unload_texture_raw = [](texture_manager* m, u32 index) {
        g_rec.texture_unloads.push_back(index);
        g_texture_saved.texture_texture_manager_unload_texture_raw(m, index);
    };
}

// Writes back the tables saved by install_recorders; this must happen before the next install, or
// the saved copies would be the wrappers.
void restore_tables() {
    g_entity_api = g_entity_saved;
    g_ui_api = g_ui_saved;
    g_render_api = g_render_saved;
    g_texture_api = g_texture_saved;
}

// Returns the remainder of each call that starts with the prefix, e.g. "register gfx MAP" with
// "register gfx " gives "MAP"; the match starts at position 0, so "register " never matches
// "unregister ...".
std::vector<std::string> calls_starting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : g_rec.calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c.substr(prefix.size()));
    return out;
}

// Splits on spaces and the terminator, skipping empty words, so "A  B" gives {"A", "B"} and an
// empty text gives no words.
std::vector<std::string> words(const char* text) {
    std::vector<std::string> out;
    std::string word;
    // The terminator is handled inside the loop so the last word is pushed before the break.
    for (const char* p = text;; ++p) {
        if (*p == ' ' || *p == 0) {
            if (!word.empty()) out.push_back(word);
            word.clear();
            if (*p == 0) break;
        } else {
            word += *p;
        }
    }
    return out;
}

// ---- the orders the world is built and taken down in ----

const char* const GFX_REGISTRATION =
    "FAMILY PROPERTY STRING EVENT ID BITFLAG TRANSFORM DEBUGOBJECT DEBUGLINE ANIM2D ATTACH COLOR LIGHT MODEL "
    "POSTFX MAP MAP_TILES GLOBAL_LIGHT ROPE TAG BOUNDING VEGETATION BLOCK_CULL KEY_VALUE CAMERA PARTICLE "
    "TEXTURE SPAWN SPRITE_ANIMATION AUDIO TRANSITION FLUID_GFX PAPERDOLL";
// The second manager receives these three systems, the manager_name shows as "data".
const char* const DATA_REGISTRATION = "CLASSIFICATION MODIFIER NAME";
// Twenty-one names, the count the debug-name test adds to; this order differs from the gfx
// world's.
const char* const UI_REGISTRATION = "FAMILY PROPERTY TRANSITION STRING DEBUGLINE BOUNDS COLOR EVENT BITFLAG "
                                    "WIDGET_RENDER FONT INPUT LAYOUT ID "
                                    "TEXTURE STYLE SPLINE EDIT SCREENSPACE KEY_VALUE AUDIO";

// Thirty-three names, the same set as the registration list but in a different order that is not
// simply its reverse.
const char* const GFX_UNREGISTRATION =
    "KEY_VALUE ROPE VEGETATION STRING ID BOUNDING TAG GLOBAL_LIGHT MAP_TILES MAP POSTFX LIGHT CAMERA COLOR "
    "MODEL DEBUGLINE DEBUGOBJECT ATTACH TRANSFORM ANIM2D FAMILY BITFLAG EVENT PROPERTY SPAWN AUDIO "
    "SPRITE_ANIMATION TEXTURE TRANSITION FLUID_GFX PAPERDOLL PARTICLE BLOCK_CULL";
// The data world's unregistration order is not its registration order: MODIFIER comes before
// CLASSIFICATION here.
const char* const DATA_UNREGISTRATION = "MODIFIER CLASSIFICATION NAME";
// The UI world's unregistration order; the teardown test also requires the first of these to come
// after the last data destroy.
const char* const UI_UNREGISTRATION = "TRANSITION DEBUGLINE STYLE SPLINE STRING WIDGET_RENDER COLOR BOUNDS "
                                      "FAMILY FONT INPUT BITFLAG ID TEXTURE "
                                      "PROPERTY EVENT EDIT LAYOUT SCREENSPACE KEY_VALUE AUDIO";

// The teardown's destroy orders, gfx and data first, then the UI world.
const char* const GFX_DESTROYS =
    "KEY_VALUE ROPE VEGETATION TRANSITION STRING ID BOUNDING TAG GLOBAL_LIGHT MAP_TILES MAP POSTFX LIGHT "
    "CAMERA "
    "COLOR MODEL DEBUGLINE DEBUGOBJECT ATTACH ANIM2D TRANSFORM FAMILY BITFLAG EVENT PROPERTY SPAWN "
    "SPRITE_ANIMATION AUDIO TEXTURE FLUID_GFX PAPERDOLL PARTICLE BLOCK_CULL MODIFIER CLASSIFICATION NAME";
// Differs from UI_UNREGISTRATION in places (EDIT before EVENT, AUDIO before SCREENSPACE), so the
// two orders are checked separately.
const char* const UI_DESTROYS =
    "TRANSITION DEBUGLINE STYLE SPLINE STRING WIDGET_RENDER COLOR BOUNDS FAMILY FONT "
    "INPUT BITFLAG ID TEXTURE PROPERTY EDIT EVENT LAYOUT KEY_VALUE AUDIO SCREENSPACE";

// Only the systems whose destroy function comes through the module tables are seen here.
std::vector<std::string> through_tables(const std::vector<std::string>& names) {
    // Systems whose destroy goes through no slot that install_recorders wraps, so their destroys
    // never reach the call list; this list must stay in step with the RECORD_DESTROY lines, or the
    // expected destroys would name calls that are never noted.
    static const char* const own[] = {
        "ROPE",  "VEGETATION", "BOUNDING",    "GLOBAL_LIGHT", "MAP_TILES", "MAP",       "POSTFX",
        "LIGHT", "MODEL",      "DEBUGOBJECT", "ATTACH",       "ANIM2D",    "TRANSFORM", "SPRITE_ANIMATION",
        "AUDIO", "FLUID_GFX",  "PAPERDOLL",   "NAME"};
    std::vector<std::string> out;
    for (const std::string& n : names) {
        bool skip = false;
        // A name is skipped if it equals any entry; e.g. GFX_DESTROYS loses ROPE and VEGETATION
        // but keeps KEY_VALUE and TRANSITION.
        for (const char* o : own)
            skip = skip || n == o;
        if (!skip) out.push_back(n);
    }
    return out;
}

// Wraps the fixture's state with the call recorders for the length of each test and can build the
// presentation world on it.
class WorldCreateTest : public FrameTest {
  protected:
    // The recorder is reset and pointed at the fixture state before the tables are wrapped, so the
    // very first recorded call already resolves its names.
    void SetUp() override {
        FrameTest::SetUp();
        if (HasFatalFailure()) return;
        g_rec = recorder{};
        g_rec.state = state_;
        install_recorders();
    }
    // Tests may have pointed the recorder at a state of their own, so it is pointed back before
    // the fixture state is destroyed with the wrappers still installed; only then are the tables
    // restored and the recorder cleared.
    void TearDown() override {
        g_rec.state = state_;
        if (state_ != nullptr) gamegfx_destroy(state_);
        // Nulled so the base teardown does not see the destroyed state.
        state_ = nullptr;
        restore_tables();
        g_rec = recorder{};
        FrameTest::TearDown();
    }
    // Both mapping arrays are sized to 65535 entries before the gfx_by_game storage is handed
    // over; that 65535 is the capacity the system contexts report back.
    void create_world(void* game_world = nullptr) {
        core_array_resize(&state_->gfx_by_game, 65535);
        core_array_resize(&state_->game_by_gfx, 65535);
        media_world_create(state_, 65535, state_->gfx_by_game.data, game_world, state_->debug_menu.context);
    }
    // Leaves state_ null; a test that continues must create a new state and point the recorder at
    // it, as the looping tests do.
    void destroy_state() {
        gamegfx_destroy(state_);
        state_ = nullptr;
    }
    // Looks in the texture library first and falls back to the base fixture's lookup when that
    // library has no such function.
    template <class F> F* hook(const char* name) {
        void* f = library_find_function(&context_.libraries, "texture", name);
        if (f != nullptr) return (F*)f;
        return FrameTest::hook<F>(name);
    }
    // The record names registered with one manager, in registration order.
    std::vector<std::string> registered(const char* manager) {
        return calls_starting(std::string("register ") + manager + " ");
    }
};

// ---- construction ----

TEST_F(WorldCreateTest, ConstructionLeavesTheDefaultsAndNoWorld) {
    const media_state* s = state_;
    // Both pointer coordinates start at the same sentinel value.
    EXPECT_EQ(s->input.pointer_x, 0x7FFFFFFF);
    EXPECT_EQ(s->input.pointer_y, 0x7FFFFFFF);
    EXPECT_STREQ(s->input.cursor_name, "hand");
    EXPECT_EQ(s->input.screenshot_kind, 0u);
    EXPECT_STREQ(s->preview_texture_name, "save_preview_0");
    EXPECT_EQ(s->gfx, &gfx_);
    EXPECT_NE(s->gfx_manager, nullptr);
    EXPECT_NE(s->second_manager, nullptr);
    EXPECT_NE(s->gfx_manager, s->second_manager);
    // Stays null until media_world_create runs.
    EXPECT_EQ(s->ui_manager, nullptr); // made with the world
    EXPECT_EQ(s->texture_manager_handle, nullptr);
    // Comparing against a value-initialized record shows that no gfx system record has been filled
    // yet.
    const media_gfx_systems zero{};
    EXPECT_EQ(std::memcmp(&s->gfx_world, &zero, sizeof(zero)), 0);
    // No frame handlers exist until the world setup adds them.
    EXPECT_EQ(s->frame_handlers.count, 0u);
    EXPECT_EQ(s->tooltip.enabled, 1);
}

// A state that never had a world: its teardown must unload no texture, unregister nothing and
// release no render object.
TEST_F(WorldCreateTest, AStateDestroyedWithoutAWorldReleasesOnlyItsManagers) {
    // Both logs are cleared first so only the teardown's own entries are inspected.
    hook<void()>("standin_render_clear_log")();
    fake_log_clear();
    destroy_state();
    EXPECT_TRUE(g_rec.texture_unloads.empty());
    EXPECT_TRUE(calls_starting("unregister ui ").empty());
    EXPECT_TRUE(calls_starting("register ").empty());
    // Any "render: destroy_" entry would be a render object the state released without having made
    // one.
    for (const std::string& entry : fake_log_entries())
        EXPECT_EQ(entry.find("render: destroy_"), std::string::npos) << entry;
}

// ---- registration ----

TEST_F(WorldCreateTest, EachManagerReceivesItsSystemsInTheListedOrder) {
    // Each manager's registrations must match its listed order exactly, not just as a set.
    create_world();
    EXPECT_EQ(registered("gfx"), words(GFX_REGISTRATION));
    EXPECT_EQ(registered("data"), words(DATA_REGISTRATION));
    EXPECT_EQ(registered("ui"), words(UI_REGISTRATION));
    // A "register ?" entry would mean a manager or record the recorder does not know reached
    // registration.
    EXPECT_TRUE(calls_starting("register ?").empty());
    // Neither debug-name system exists without its option.
    const entity_component_system zero{};
    EXPECT_EQ(std::memcmp(&state_->gfx_world.debug_name, &zero, sizeof(zero)), 0);
    EXPECT_EQ(std::memcmp(&state_->ui_world.systems.debug_name, &zero, sizeof(zero)), 0);
}

// Each case builds a world on the current state, checks registration and the start of the
// teardown, then makes a fresh state for the next case.
TEST_F(WorldCreateTest, DebugNameOptionsPutTheSystemFirstAndTheTeardownDestroysItAtOnce) {
    struct option_case {
        const char* gfx;
        const char* ui;
        bool gfx_made, ui_made;
    } cases[] = {
        {"true", "false", true, false}, {"false", "true", false, true}, {"true", "true", true, true}};
    for (const option_case& c : cases) {
        SCOPED_TRACE(std::string(c.gfx) + " " + c.ui);
        option_override gfx("playfront-gfx-debugnames", c.gfx);
        option_override ui("playfront-ui-debugnames", c.ui);
        ASSERT_TRUE(gfx.found() && ui.found());
        // Cleared so only this case's registrations are counted.
        g_rec.calls.clear();
        create_world();
        // The debug-name system, when made, is the first gfx or ui registration.
        EXPECT_EQ(registered("gfx").front() == "DEBUG_NAME", c.gfx_made);
        EXPECT_EQ(registered("ui").front() == "DEBUG_NAME", c.ui_made);
        // The listed count plus one when the option made the extra system, e.g. 34 gfx
        // registrations for the first case.
        EXPECT_EQ(registered("gfx").size(), 33u + (c.gfx_made ? 1 : 0));
        EXPECT_EQ(registered("ui").size(), 21u + (c.ui_made ? 1 : 0));
        // Cleared again so the teardown's calls start the list.
        g_rec.calls.clear();
        destroy_state();
        std::vector<std::string> expected;
        // With the system present the teardown opens by unregistering it and destroying it at
        // once, before KEY_VALUE, the first listed unregistration.
        if (c.gfx_made)
            expected = {"unregister gfx DEBUG_NAME", "destroy DEBUG_NAME", "unregister gfx KEY_VALUE"};
        if (!c.gfx_made) expected = {"unregister gfx KEY_VALUE"};
        // Only the first expected.size() calls are compared, i.e. three or one.
        EXPECT_EQ(std::vector<std::string>(g_rec.calls.begin(), g_rec.calls.begin() + (long)expected.size()),
                  expected);
        // The UI teardown starts either at its debug-name system or at TRANSITION, the first name
        // of UI_UNREGISTRATION.
        const auto ui_start = std::find(g_rec.calls.begin(), g_rec.calls.end(),
                                        c.ui_made ? "unregister ui DEBUG_NAME" : "unregister ui TRANSITION");
        ASSERT_NE(ui_start, g_rec.calls.end());
        if (c.ui_made) {
            // The UI debug-name destroy follows its unregistration directly.
            EXPECT_EQ(*(ui_start + 1), "destroy DEBUG_NAME");
        }
        // A fresh state for the next case.
        state_ = gamegfx_create(&gfx_);
        // The new state must be known to the recorder before the next create_world, or every name
        // would resolve to "?".
        g_rec.state = state_;
    }
}

// ---- teardown ----

TEST_F(WorldCreateTest, TeardownUnregistersAndDestroysInTheListedOrders) {
    create_world();
    g_rec.calls.clear();
    // Calls were cleared after creation, so everything recorded now comes from the teardown.
    destroy_state();
    EXPECT_EQ(calls_starting("unregister gfx "), words(GFX_UNREGISTRATION));
    EXPECT_EQ(calls_starting("unregister data "), words(DATA_UNREGISTRATION));
    EXPECT_EQ(calls_starting("unregister ui "), words(UI_UNREGISTRATION));
    // 33 gfx, 3 data and 21 UI unregistrations, so no system is unregistered twice.
    EXPECT_EQ(calls_starting("unregister gfx ").size() + calls_starting("unregister data ").size() +
                  calls_starting("unregister ui ").size(),
              33u + 3u + 21u);
    // The expected destroys are the gfx-and-data order followed by the UI order, each without the
    // systems whose destroy is not recorded.
    std::vector<std::string> destroys = through_tables(words(GFX_DESTROYS));
    const std::vector<std::string> ui = through_tables(words(UI_DESTROYS));
    destroys.insert(destroys.end(), ui.begin(), ui.end());
    EXPECT_EQ(calls_starting("destroy "), destroys);
    // Every gfx and data unregistration comes before the first destroy; the UI world's after the
    // last gfx destroy.
    const auto first_destroy = std::find(g_rec.calls.begin(), g_rec.calls.end(), "destroy KEY_VALUE");
    // NAME is the last of the data unregistrations and so the last before any destroy.
    const auto last_gfx_unregister =
        std::find(g_rec.calls.begin(), g_rec.calls.end(), "unregister data NAME");
    const auto first_ui_unregister =
        std::find(g_rec.calls.begin(), g_rec.calls.end(), "unregister ui TRANSITION");
    // With NAME filtered out, CLASSIFICATION is the last recorded gfx-or-data destroy.
    const auto last_data_destroy =
        std::find(g_rec.calls.begin(), g_rec.calls.end(), "destroy CLASSIFICATION");
    // Every gfx and data unregistration precedes the first destroy.
    EXPECT_LT(last_gfx_unregister, first_destroy);
    // The UI world is unregistered only after the gfx and data worlds are destroyed.
    EXPECT_LT(last_data_destroy, first_ui_unregister);
}

TEST_F(WorldCreateTest, TeardownUnloadsEveryTextureItLoadedAndReleasesTheRenderObjects) {
    create_world();
    // The nine fixed textures, in the order the teardown is expected to unload them.
    const std::vector<u32> fixed = {
        state_->tex_brdf_lut,   state_->tex_irradiance,    state_->tex_environment,
        state_->tex_cracks,     state_->tex_color_grading, state_->tex_clouds,
        state_->tex_global_fog, state_->tex_mouse_hover,   state_->tex_highlight};
    std::vector<u32> expected = fixed;
    // Entry 0 is skipped: its path is empty and nothing was loaded for it.
    for (u32 i = 1; i < 9; ++i)
        expected.push_back(state_->tex_color_blindness[i]);
    // The map-order textures follow, in the state's own order.
    for (u32 index : state_->tex_map_order)
        expected.push_back(index);
    // Handles are read now because the state is gone after destroy_state.
    const u64 samplers[5] = {state_->samplers[0], state_->samplers[1], state_->samplers[2],
                             state_->samplers[3], state_->samplers[4]};
    const u64 buffers[3] = {state_->per_frame_ubo, state_->per_frame_writable_ssbo,
                            state_->per_frame_gpu_only_ssbo};
    // Clearing the render log makes the teardown's releases the only ones seen.
    hook<void()>("standin_render_clear_log")();
    fake_log_clear();
    destroy_state();
    // The unloads must match exactly: nine fixed textures, eight colour-blindness ones, then the
    // map-order ones.
    EXPECT_EQ(g_rec.texture_unloads, expected);
    std::vector<std::string> released = entries("render: destroy_");
    // The systems release their own buffers and images first; the state's per-frame buffers and
    // samplers come last, in their order.
    std::vector<std::string> wanted;
    for (u64 b : buffers)
        wanted.push_back("render: destroy_buffer " + std::to_string(b));
    for (u64 s : samplers)
        wanted.push_back("render: destroy_sampler " + std::to_string(s));
    ASSERT_GE(released.size(), wanted.size());
    // The last eight releases are the three per-frame buffers followed by the five samplers, in
    // that order.
    EXPECT_EQ(std::vector<std::string>(released.end() - (long)wanted.size(), released.end()), wanted);
    // Every buffer and image the world made is released once, and nothing else is.
    std::multiset<std::string> made;
    for (const recorder::buffer& b : g_rec.buffers)
        made.insert("render: destroy_buffer " + std::to_string(b.handle));
    for (u64 t : g_rec.textures)
        made.insert("render: destroy_texture " + std::to_string(t));
    for (u64 s : samplers)
        made.insert("render: destroy_sampler " + std::to_string(s));
    // The per-frame buffers and samplers alone make eight entries; more than that means systems
    // created render objects of their own.
    EXPECT_GT(made.size(), wanted.size()); // the systems do make render objects of their own
    // Every buffer, texture and sampler made is released exactly once and nothing else is
    // released.
    EXPECT_EQ(std::multiset<std::string>(released.begin(), released.end()), made);
}

// ---- world configurations ----

// The presentation's own render systems: their world settings and the links between them.
TEST_F(WorldCreateTest, RenderSystemsGetTheirSettingsAndFindEachOther) {
    create_world();
    const media_gfx_systems& g = state_->gfx_world;
    // The systems must share the render thread of the fixture's gfx context.
    render_thread* const thread = gfx_.thread;
    ASSERT_NE(thread, nullptr);

    const attach_context* attach = (const attach_context*)g.attach.context;
    ASSERT_NE(attach, nullptr);
    EXPECT_EQ(attach->manager, state_->gfx_manager);
    EXPECT_EQ(attach->thread, thread);
    // 65535 is the entity capacity create_world passed to media_world_create.
    EXPECT_EQ(attach->capacity, 65535u);
    EXPECT_EQ(attach->kept_a, (u64)(uintptr_t)state_->gfx_by_game.data);
    EXPECT_EQ(attach->kept_b, 107654u);                // the name hash of "GAME"
    EXPECT_EQ(attach->model.context, g.model.context); // MODEL was handed over once it existed
    ASSERT_NE(state_->attach_world_matrices, nullptr);
    // The state's world matrices are ATTACH's own storage, which LIGHT and BOUNDING then read.
    EXPECT_EQ(state_->attach_world_matrices, attach->world.data());

    const model_system_context* model = (const model_system_context*)g.model.context;
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->gfx, &gfx_);
    EXPECT_EQ(model->capacity, 65535u);
    EXPECT_EQ(model->view_count, 20u);
    EXPECT_EQ(model->base_pipeline_count, 13u);
    // The base pipeline list has 13 entries; the first and last names match the table tested in
    // ModelPipelines.
    ASSERT_EQ(model->base_pipelines.size(), 13u);
    EXPECT_EQ(model->base_pipelines[0], hash_of("model_static"));
    EXPECT_EQ(model->base_pipelines[12], hash_of("model_static_alphablend"));
    // MODEL reaches the world's TEXTURE system by its context pointer.
    EXPECT_EQ(model->texture_system.context, g.texture.context);

    const light_system_context* light = (const light_system_context*)g.light.context;
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->thread, thread);
    EXPECT_EQ(light->matrices, state_->attach_world_matrices); // ATTACH came first
    EXPECT_EQ(light->point_capacity, 1024u);
    EXPECT_EQ(light->spot_capacity, 128u);
    EXPECT_EQ(light->lights_per_group, 64u);
    EXPECT_EQ(light->cluster_width, 128u);
    EXPECT_EQ(light->cluster_height, 128u);
    EXPECT_EQ(light->cluster_depth, 5u);

    const bounding_context* bounding = (const bounding_context*)g.bounding.context;
    ASSERT_NE(bounding, nullptr);
    EXPECT_EQ(bounding->capacity, 65535u);
    EXPECT_EQ(bounding->world, state_->attach_world_matrices);
    EXPECT_EQ(bounding->model.context, g.model.context);
    // BOUNDING finds DEBUGLINE by name, and that name has a non-zero hash.
    EXPECT_EQ(bounding->debug_lines.name.hash, g.debugline.name.hash);
    EXPECT_NE(bounding->debug_lines.name.hash, 0u);

    const anim2d_context* anim = (const anim2d_context*)g.anim2d.context;
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->manager, state_->gfx_manager);
    EXPECT_EQ(anim->thread, thread);
    EXPECT_EQ(anim->capacity, 65535u);
    EXPECT_EQ(anim->visible, nullptr); // no per-entity bit set of the world view: all visible
    EXPECT_STREQ(anim->bones_buffer_name.data(), "bones_ssbo");
    EXPECT_STREQ(anim->offsets_buffer_name.data(), "bone_offset_ssbo");

    const sprite_animation_context* sprite = (const sprite_animation_context*)g.sprite_animation.context;
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->thread, thread);
    EXPECT_EQ(sprite->entities, state_->gfx_manager);
    EXPECT_EQ(sprite->capacity, 65535u);

    const debugobject_context* shapes = (const debugobject_context*)g.debugobject.context;
    ASSERT_NE(shapes, nullptr);
    EXPECT_EQ(shapes->gfx, &gfx_);
    EXPECT_EQ(shapes->capacity, 65535u);

    EXPECT_NE(g.transform.context, nullptr);
    EXPECT_NE(g.postfx.context, nullptr);
}

// The map, its tiles, the global light and the vegetation are made from one configuration (the
// world's render thread, gfx manager, texture manager, archive and game database) and find the
// systems they rely on: tiles and plants the models, plants the global light, the light ATTACH.
TEST_F(WorldCreateTest, WorldSystemsShareOneConfigurationAndFindEachOther) {
    // A zeroed database on the stack; only its address is checked, as the global light's database
    // pointer.
    game_database database{};
    create_world(&database);
    const media_gfx_systems& g = state_->gfx_world;
    render_thread* const thread = gfx_.thread;
    ASSERT_NE(thread, nullptr);
    ASSERT_NE(g.model.context, nullptr);
    // The map system's record name is "MAP_SYSTEM".
    EXPECT_STREQ(g.map.name.name, "MAP_SYSTEM");
    EXPECT_NE(g.map.context, nullptr);

    const global_light_context* light = (const global_light_context*)g.global_light.context;
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->thread, thread);
    EXPECT_EQ(light->manager, state_->gfx_manager);
    EXPECT_EQ(light->game_database, &database);
    // The global light groups 32 items per block.
    EXPECT_EQ(light->items_per_block, 32u);
    ASSERT_NE(state_->attach_world_matrices, nullptr);
    // The global light reads ATTACH's world matrices.
    EXPECT_EQ((const void*)light->matrices, (const void*)state_->attach_world_matrices);

    const map_tiles_context* tiles = (const map_tiles_context*)g.map_tiles.context;
    ASSERT_NE(tiles, nullptr);
    EXPECT_EQ(tiles->thread, thread);
    EXPECT_EQ(tiles->manager, state_->gfx_manager);
    EXPECT_EQ(tiles->model_system.context, g.model.context);

    const vegetation_context* plants = (const vegetation_context*)g.vegetation.context;
    ASSERT_NE(plants, nullptr);
    EXPECT_EQ(plants->thread, thread);
    EXPECT_EQ(plants->manager, state_->gfx_manager);
    EXPECT_EQ(plants->models_system.context, g.model.context);
    // The plants find the global light by its context pointer.
    EXPECT_EQ(plants->lights.context, g.global_light.context);

    // The map loads its grid through the world's texture manager while it is made.
    ASSERT_FALSE(g_rec.texture_loads.empty());
    // The map's grid is the first texture loaded, before the state's fixed textures.
    EXPECT_EQ(g_rec.texture_loads[0], hash_of("map/misc/grid.dif.img"));
}

TEST_F(WorldCreateTest, BuffersSamplersAndTexturesHaveTheirConfigurations) {
    create_world();
    // The per-frame buffers are the first made; the systems' own buffers follow.
    ASSERT_GE(g_rec.buffers.size(), 3u);
    // Kind, memory and size of the three per-frame buffers, in creation order.
    const struct {
        u32 kind, memory;
        u64 size;
    } buffers[3] = {{4, 4, 1344}, {5, 4, 2176}, {5, 1, 16}};
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(g_rec.buffers[i].desc.kind, buffers[i].kind) << i;
        EXPECT_EQ(g_rec.buffers[i].desc.memory, buffers[i].memory) << i;
        EXPECT_EQ(g_rec.buffers[i].desc.size, buffers[i].size) << i;
        EXPECT_EQ(g_rec.buffers[i].desc.usage, 0u) << i;
    }
    // The first two buffers are created with no initial data.
    EXPECT_TRUE(g_rec.buffers[0].pieces.empty());
    EXPECT_TRUE(g_rec.buffers[1].pieces.empty());
    ASSERT_EQ(g_rec.buffers[2].pieces.size(), 1u);
    EXPECT_EQ(g_rec.buffers[2].pieces[0].flags, 0u);
    EXPECT_EQ(g_rec.buffers[2].pieces[0].size, 16u);
    // The third starts from one 16-byte piece of zeros.
    EXPECT_EQ(g_rec.buffers[2].piece_bytes[0], std::vector<u8>(16, 0));
    // The render stand-in built the third from its piece: 16 bytes of host memory.
    u8 bytes[32];
    // Prefilling with 0xEE means the zeros read back must come from the buffer itself.
    std::memset(bytes, 0xEE, sizeof(bytes));
    // Asking for 32 bytes yields 16, the buffer's full size.
    EXPECT_EQ(hook<standin_render_read_buffer_fn>("standin_render_read_buffer")(
                  state_->per_frame_gpu_only_ssbo, bytes, sizeof(bytes)),
              16u);
    EXPECT_EQ(std::vector<u8>(bytes, bytes + 16), std::vector<u8>(16, 0));

    const struct {
        const char* name;
        u32 filter, address;
        u8 flags[3];
    } samplers[5] = {{"linear_sampler", 1, 0, {1, 0, 0}},
                     {"linear_clamp_sampler", 1, 2, {1, 0, 0}},
                     {"nearest_clamp_sampler", 0, 2, {0, 0, 0}},
                     {"depth_sampler_pcf", 1, 3, {0, 1, 1}},
                     {"depth_sampler_nearest", 0, 3, {0, 0, 1}}};
    ASSERT_EQ(g_rec.samplers.size(), 5u);
    for (u32 i = 0; i < 5; ++i) {
        const render_sampler_desc& d = g_rec.samplers[i];
        SCOPED_TRACE(samplers[i].name);
        // The expected name is zero padded to 64 bytes so the comparison covers the padding as
        // well as the text.
        char name[64] = {};
        std::memcpy(name, samplers[i].name, std::strlen(samplers[i].name));
        EXPECT_EQ(std::memcmp(d.name, name, 64), 0); // zero padded
        EXPECT_EQ(d.zero, 0u);
        for (u32 k = 0; k < 3; ++k) {
            EXPECT_EQ(d.filter[k], samplers[i].filter);
            EXPECT_EQ(d.address[k], samplers[i].address);
            EXPECT_EQ(d.flags[k], samplers[i].flags[k]);
        }
        EXPECT_NE(state_->samplers[i], 0u);
    }

    // The texture manager's configuration: its buffer names and capacities.
    EXPECT_EQ(std::string(g_rec.texture_config.indirection_buffer), "texture_indirection_ssbo");
    EXPECT_EQ(std::string(g_rec.texture_config.textures), "textures");
    EXPECT_EQ(std::string(g_rec.texture_config.textures_3d), "textures_3d");
    EXPECT_EQ(g_rec.texture_config.texture_capacity, 8191u);
    EXPECT_EQ(g_rec.texture_config.texture_3d_capacity, 512u);
    // Eighteen single loads: the grid, nine fixed textures and eight colour-blindness tables.
    const char* const loads[] = {
        // the map system's grid, loaded when the map system is made
        "map/misc/grid.dif.img", "gfx_data/brdf_lut.r16g16.img", "gfx_data/irradiance.hdr.img",
        "gfx_data/environment.hdr.img", "map/misc/cracks.height.img", "gfx_data/color_grading.3d.img",
        "map/misc/clouds.dif.img", "map/misc/global_fog.dif.img", "map/misc/mouse_hover.ui.img",
        "map/misc/highlight.dif.img",
        // the first colour-blindness path is empty and not loaded
        "gfx_data/color_blindness/achromatopsia.3d.img",
        "gfx_data/color_blindness/blue_cone_monochromacy.3d.img",
        "gfx_data/color_blindness/deuteranomaly.3d.img", "gfx_data/color_blindness/deuteranopia.3d.img",
        "gfx_data/color_blindness/protanomaly.3d.img", "gfx_data/color_blindness/protanopia.3d.img",
        "gfx_data/color_blindness/tritanomaly.3d.img", "gfx_data/color_blindness/tritanopia.3d.img"};
    std::vector<u64> expected;
    for (const char* path : loads)
        expected.push_back(hash_of(path));
    EXPECT_EQ(g_rec.texture_loads, expected);
    // The empty first colour-blindness slot keeps index 0.
    EXPECT_EQ(state_->tex_color_blindness[0], 0u);
    // The map-order textures are loaded as one batch of 15 with its last flag set.
    EXPECT_EQ(g_rec.texture_batch_count, 15u);
    EXPECT_EQ(g_rec.texture_batch_last, 1);
    ASSERT_EQ(g_rec.texture_batch.size(), 15u);
    EXPECT_EQ(g_rec.texture_batch[0], hash_of("map/misc/map_order_mine_unable.dif.img"));
    EXPECT_EQ(g_rec.texture_batch[14], hash_of("map/misc/map_order_fluid_in_progress.dif.img"));
    // The state keeps the texture manager's index for each batch entry, checked here for the last
    // of them.
    auto index_of = hook<standin_texture_index_of_fn>("standin_texture_index_of");
    EXPECT_EQ(state_->tex_map_order[14], index_of(state_->texture_manager_handle,
                                                  hash_of("map/misc/map_order_fluid_in_progress.dif.img")));
}

// The factor is 100 divided by the clamped percentage: "20" clamps to 50 and gives 2, "300" clamps
// to 200 and gives 0.5, "80" gives 1.25; text that is no number falls back to 100.
TEST_F(WorldCreateTest, UiScaleFollowsTheOptionClampedTo50And200) {
    struct scale_case {
        const char* value; // null: not given
        f32 factor;
    } cases[] = {{nullptr, 1.0f},
                 {"20", 2.0f},
                 {"300", 0.5f},
                 {"100", 1.0f},
                 {"80", 1.25f},
                 // Texts that are no number: the default, 100.
                 {"abc", 1.0f},
                 {"80%", 1.0f}};
    // One 1000 x 600 window for every case, so expected sizes are 1000 and 600 times the factor.
    hook<standin_render_set_window_size_fn>("standin_render_set_window_size")(1000, 600);
    for (const scale_case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        std::unique_ptr<option_override> option;
        // The override lives until the pointer is reset or replaced, so it covers this case's
        // world only.
        if (c.value != nullptr) option = std::make_unique<option_override>("playfront-ui-scaling", c.value);
        // Cleared so the search below finds this world's first layer entity.
        g_rec.entities.clear();
        create_world();
        EXPECT_FLOAT_EQ(state_->ui_scale_factor, c.factor);
        // The first layer entity is sized to the render size times the factor.
        const u16 bounds_key = (u16)(core_name_hash("UI_BOUNDS_SIZE") & 0xFFFF);
        bool seen = false;
        for (const recorded_entity& e : g_rec.entities) {
            // Only two-record creations qualify; the break after the first one means only the
            // first layer entity is inspected.
            if (e.components.size() != 2) continue;
            for (const auto& [key, data] : e.components[0]) {
                if (key != bounds_key) continue;
                ASSERT_EQ(data.size(), 8u);
                f32 size[2];
                std::memcpy(size, data.data(), 8);
                EXPECT_FLOAT_EQ(size[0], 1000.0f * c.factor);
                EXPECT_FLOAT_EQ(size[1], 600.0f * c.factor);
                seen = true;
            }
            break;
        }
        EXPECT_TRUE(seen);
        // Each case needs a new state, since the world is made once per state.
        destroy_state();
        state_ = gamegfx_create(&gfx_);
        g_rec.state = state_;
    }
}

// Of the 17 layer entities only indices 5, 12 and 14 get the other flag value; every layer's
// second record is its logic template with flag 1.
TEST_F(WorldCreateTest, OnlyTheThreeOverlayLayersGetTheNarrowBitFlags) {
    create_world();
    // Key of the BITFLAG component, low 16 bits of its name hash.
    const u16 bitflag_key = (u16)(core_name_hash("BITFLAG") & 0xFFFF);
    const char* const layers[17] = {"ui_layer_gamestate",
                                    "ui_layer_camera",
                                    "ui_layer_media",
                                    "ui_layer_media_command",
                                    "ui_layer_overworld",
                                    "ui_layer_interface_world_passive",
                                    "ui_layer_interface_world_interactive",
                                    "ui_layer_interface",
                                    "ui_layer_interface_menus",
                                    "ui_layer_interface_popup",
                                    "ui_layer_interface_top_bar",
                                    "ui_layer_interface_pause_menu",
                                    "ui_layer_interface_tooltip",
                                    "ui_layer_interface_loading_screen",
                                    "ui_layer_debug",
                                    "ui_layer_debuginator",
                                    "ui_layer_locked_input"};
    // UI creations with two records are the layers plus the tooltip panel; the tooltip is excluded
    // by its first template.
    std::vector<const recorded_entity*> made;
    // The tooltip panel, made from two records too, is not a layer.
    for (const recorded_entity& e : g_rec.entities)
        if (e.manager == "ui" && e.components.size() == 2 &&
            e.templates[0] != hash_of("entity/ui/tooltip_bg.entity"))
            made.push_back(&e);
    // Seventeen layers, in the order of the names above.
    ASSERT_EQ(made.size(), 17u);
    for (u32 i = 0; i < 17; ++i) {
        SCOPED_TRACE(layers[i]);
        const recorded_entity& e = *made[i];
        EXPECT_EQ(e.templates[1], hash_of(("entity/ui/logic/" + std::string(layers[i]) + ".entity").c_str()));
        EXPECT_EQ(e.flags[1], 1);
        EXPECT_EQ(e.flags[0], 0);
        // Each layer's first record has five components.
        ASSERT_EQ(e.components[0].size(), 5u);
        // Indices 5, 12 and 14 are interface_world_passive, interface_tooltip and debug.
        const u64 expected = (i == 5 || i == 12 || i == 14) ? 0x3F0 : 0xFC00;
        for (const auto& [key, data] : e.components[0]) {
            if (key != bitflag_key) continue;
            ASSERT_EQ(data.size(), 16u);
            u64 flags[2];
            // The component holds two 64-bit words, both set to the same mask.
            std::memcpy(flags, data.data(), 16);
            EXPECT_EQ(flags[0], expected);
            EXPECT_EQ(flags[1], expected);
        }
        // Each layer's root entity is stored in the state.
        EXPECT_NE(state_->ui_layer_roots[i], 0);
    }
    // The master entity comes first, the edit-text entity second.
    ASSERT_GE(g_rec.entities.size(), 2u);
    // The master entity's first record has one component, the edit-text entity's three.
    EXPECT_EQ(g_rec.entities[0].components[0].size(), 1u);
    EXPECT_EQ(g_rec.entities[1].components[0].size(), 3u);
    EXPECT_EQ(state_->ui_master, state_->ui_world.master);
}

// 159 game events, each registered with the gfx world and then the UI world before the next name.
TEST_F(WorldCreateTest, EveryGameEventIsRegisteredWithBothWorldsNameByName) {
    create_world();
    ASSERT_EQ(g_rec.events.size(), 2u * 159u);
    for (u32 i = 0; i < 159; ++i) {
        EXPECT_EQ(g_rec.events[2 * i].first, "gfx") << i;
        EXPECT_EQ(g_rec.events[2 * i + 1].first, "ui") << i;
        EXPECT_EQ(g_rec.events[2 * i].second, MEDIA_GAME_EVENTS[i]) << i;
        EXPECT_EQ(g_rec.events[2 * i + 1].second, MEDIA_GAME_EVENTS[i]) << i;
    }
    // One name is passed with its trailing space as it stands, and no trimmed form is registered.
    bool blank = false, bare = false;
    for (const auto& [world, name] : g_rec.events) {
        blank = blank || name == "ORFL_EVENT_OPTIONS_KEYBIND_WARNING ";
        bare = bare || name == "ORFL_EVENT_OPTIONS_KEYBIND_WARNING";
    }
    EXPECT_TRUE(blank);
    EXPECT_FALSE(bare);
    // The first and last entries fix the ends of the event list.
    EXPECT_EQ(g_rec.events.front().second, "KM_EVENT_RELATION_NEW_STATE");
    EXPECT_EQ(g_rec.events.back().second, "idle");
}

// Nine handlers, ordered from 16 down to 0; the UI input object handles orders 16 and 7.
TEST_F(WorldCreateTest, TheWorldSetupLeavesTheHandlersFromSixteenDownToZero) {
    start_world();
    const u32 expected[] = {16, 15, 14, 7, 4, 3, 2, 1, 0};
    ASSERT_EQ(state_->frame_handlers.count, 9u);
    for (u32 i = 0; i < 9; ++i)
        EXPECT_EQ(state_->frame_handlers.data[i].order, expected[i]) << i;
    EXPECT_EQ(state_->frame_handlers.data[0].object, (void*)state_->ui_input);
    EXPECT_EQ(state_->frame_handlers.data[3].object, (void*)state_->ui_input);
}

// The counts are taken after the first world is in place, so any change would come from the second
// announcement.
TEST_F(WorldCreateTest, ASecondWorldAnnouncementIsRefusedAndLogged) {
    start_world();
    const size_t registrations = calls_starting("register ").size();
    const size_t handlers = state_->frame_handlers.count;
    testkit::print_capture capture;
    message(GAME_MSG_0001, 0);
    // The refusal is reported on the captured output.
    EXPECT_TRUE(capture.contains("second game world"));
    EXPECT_EQ(calls_starting("register ").size(), registrations);
    EXPECT_EQ(state_->frame_handlers.count, handlers);
}

// ---- the audio value functions ----

property_value g_activity{};
// Answers only entity 7 and the KV_ACTIVITY key; for any other query *out is left as the caller
// set it.
void activity_of_seven(key_value_component_system*, u16 entity, u64 key, property_value* out) {
    if (entity == 7 && key == hash_of("KV_ACTIVITY")) *out = g_activity;
}

// Only the first two translation entries of the matrix count, and the record's offset is added to
// the entity's position before subtracting the eye.
TEST_F(WorldCreateTest, DistanceIsTakenInTheMapPlaneFromTheCameraWithTheRecordsOffset) {
    create_world();
    ASSERT_NE(state_->attach_world_matrices, nullptr);
    // Entries 12 to 14 of entity 7's matrix hold its position.
    world_matrix& m = state_->attach_world_matrices[7];
    m.m[12] = 10.0f;
    m.m[13] = 20.0f;
    m.m[14] = 500.0f; // height plays no part
    state_->camera.eye[0] = 4.0f;
    state_->camera.eye[1] = 16.0f;
    state_->camera.eye[2] = 90.0f;
    audio_record* record = new audio_record();
    record->offset[0] = -3.0f;
    record->offset[1] = 0.0f;
    record->offset[2] = 100.0f;
    // dx = 10 - 4 - 3 = 3, dy = 20 - 16 + 0 = 4
    EXPECT_FLOAT_EQ(distance_xy_fn(state_, record, 7), 5.0f);
    // dx = 10 - 4 + 3 = 9, dy = 4, so the distance is sqrt(97).
    record->offset[0] = 3.0f; // dx = 9, dy = 4: sqrt(97)
    EXPECT_FLOAT_EQ(distance_xy_fn(state_, record, 7), std::sqrt(97.0f));
    delete record;
}

// An empty value gives 0, a 64-bit integer 3 gives 3.0, and a fixed-point 0x18000 gives 98304 /
// 65536 = 1.5.
TEST_F(WorldCreateTest, ActivityIsTheKeyValueAsAFloatOrZeroWithoutOne) {
    create_world();
    // Replaces the slot for this test only; TearDown's restore_tables puts the saved slot back.
    g_entity_api.key_value_component_system_get_value = activity_of_seven;
    audio_record* record = new audio_record();
    struct activity_case {
        property_value value;
        f32 expected;
    } cases[] = {
        {{0, 0, 0, 0}, 0.0f}, {{PROPERTY_U64, 1, 0, 3}, 3.0f}, {{PROPERTY_FIXED32, 1, 0, 0x18000}, 1.5f}};
    for (const activity_case& c : cases) {
        g_activity = c.value;
        EXPECT_FLOAT_EQ(kv_activity_fn(state_, record, 7), c.expected) << c.value.type;
    }
    g_activity = property_value{PROPERTY_U64, 1, 0, 9};
    // Entity 8 gets no value from the lookup, and the result is 0.
    EXPECT_FLOAT_EQ(kv_activity_fn(state_, record, 8), 0.0f); // another entity has none
    delete record;
}

// ---- archive changes ----

// Every listener on the facilitator object the archive-change states were given, in order, as a
// refresh of the archives calls them.
facilitator_gamecore* g_notified_facilitator = nullptr;
// Calls every registered change callback with its user pointer and the phase, in list order, as a
// refresh of the archives would.
void notify_listeners(u8 phase) {
    facilitator_gamecore* f = g_notified_facilitator;
    for (u32 i = 0; i < f->change_callbacks.count; ++i)
        f->change_callbacks.data[i].fn(f->change_callbacks.data[i].user, phase);
}

// Uses a second state made with a gfx context carrying the facilitator, so the state registers for
// archive changes.
class ArchiveChangeTest : public WorldCreateTest {
  protected:
    // A state of its own whose gfx context carries a facilitator object, so it registers.
    media_state* make_registered_state() {
        // A copy of the fixture's gfx context, so only this copy carries the facilitator.
        own_gfx_ = gfx_;
        own_gfx_.config = facilitator_;
        g_notified_facilitator = (facilitator_gamecore*)facilitator_;
        media_state* s = gamegfx_create(&own_gfx_);
        core_array_resize(&s->gfx_by_game, 65535);
        // The world is made with no game world and no debug menu context.
        media_world_create(s, 65535, s->gfx_by_game.data, nullptr, nullptr);
        return s;
    }
    u64 reloads(media_state* s) {
        standin_texture_counts counts{};
        hook<standin_texture_counts_get_fn>("standin_texture_counts_get")(s->texture_manager_handle, &counts);
        return counts.reloads;
    }
    // Exact match against the fake log's entries.
    static bool logged(const char* name) {
        for (const std::string& e : fake_log_entries())
            if (e == name) return true;
        return false;
    }
    // The rebuilds the state asked of the world systems, in order.
    static std::vector<std::string>& rebuilds() {
        static std::vector<std::string> asked;
        return asked;
    }
    // Wraps both rebuild hooks so each call is recorded by name and then runs the real rebuild.
    static void watch_rebuilds() {
        rebuilds().clear();
        g_media_world_rebuild.vegetation = [](vegetation_component_system* v) {
            rebuilds().push_back("vegetation_component_system_rebuild_entities");
            vegetation_component_system_rebuild_entities(v);
        };
        g_media_world_rebuild.map_tiles = [](map_tiles_component_system* t) {
            rebuilds().push_back("map_tiles_component_system_rebuild_entities");
            map_tiles_component_system_rebuild_entities(t);
        };
    }
    // Puts the real rebuild functions back.
    static void unwatch_rebuilds() {
        g_media_world_rebuild = {vegetation_component_system_rebuild_entities,
                                 map_tiles_component_system_rebuild_entities};
    }
    // What the archive lists as model files; MODEL of `s` reads its listing from here.
    static std::vector<archive_index_entry>& model_files() {
        static std::vector<archive_index_entry> files;
        return files;
    }
    // Swaps the archive listing call for one that serves model_files(): it returns the full count
    // whatever the capacity and copies only when out is non-null; MODEL is given a non-null token
    // as its archive, which the swapped call ignores.
    void list_models_to(media_state* s) {
        saved_ozk_ = g_ozk_api;
        ozk_swapped_ = true;
        g_ozk_api.ozk_archive_index_directory_with_dupes = [](ozk_archive*, const char*, u32,
                                                              archive_index_entry* out, u64 capacity) -> u64 {
            const std::vector<archive_index_entry>& files = model_files();
            for (u64 i = 0; out != nullptr && i < files.size() && i < capacity; ++i)
                out[i] = files[i];
            return files.size();
        };
        ((model_system_context*)s->gfx_world.model.context)->archive = (ozk_archive*)&archive_token_;
    }
    // The archive table is restored before the base teardown destroys anything.
    void TearDown() override {
        if (ozk_swapped_) g_ozk_api = saved_ozk_;
        model_files().clear();
        WorldCreateTest::TearDown();
    }
    gfx_context own_gfx_{};
    ozk_api saved_ozk_{};
    bool ozk_swapped_ = false;
    int archive_token_ = 0;
};

// Phase 1 does nothing; phase 0 reloads textures and particles once, and an unchanged empty
// listing asks for no rebuild.
TEST_F(ArchiveChangeTest, UnchangedModelsRefreshTexturesAndParticlesOnly) {
    media_state* s = make_registered_state();
    g_rec.state = s;
    list_models_to(s); // no model files, as when the world was made
    watch_rebuilds();
    fake_log_clear();
    notify_listeners(1); // before the change: nothing yet
    EXPECT_EQ(reloads(s), 0u);
    EXPECT_EQ(g_rec.particle_reloads, 0u);
    EXPECT_TRUE(fake_log_entries().empty());
    notify_listeners(0);
    EXPECT_EQ(reloads(s), 1u);
    EXPECT_EQ(g_rec.particle_reloads, 1u);
    EXPECT_TRUE(rebuilds().empty());
    unwatch_rebuilds();
    gamegfx_destroy(s);
}

// A changed listing rebuilds vegetation first, then tiles; repeating the same listing rebuilds
// nothing but still reloads the particles.
TEST_F(ArchiveChangeTest, ChangedModelsRebuildVegetationThenTiles) {
    media_state* s = make_registered_state();
    g_rec.state = s;
    list_models_to(s);
    // A model file appears (unreadable, so MODEL skips it; the listing has changed all the same).
    static const u8 junk[8] = {};
    archive_index_entry file{};
    file.path = "gfx/models/new.mdl";
    file.path_hash = hash_of(file.path);
    file.size = sizeof(junk);
    file.data = junk;
    model_files().push_back(file);
    watch_rebuilds();
    fake_log_clear();
    notify_listeners(0);
    const std::vector<std::string> expected = {"vegetation_component_system_rebuild_entities",
                                               "map_tiles_component_system_rebuild_entities"};
    EXPECT_EQ(rebuilds(), expected);
    EXPECT_EQ(g_rec.particle_reloads, 1u);
    // The same listing again: nothing to rebuild.
    rebuilds().clear();
    notify_listeners(0);
    EXPECT_TRUE(rebuilds().empty());
    EXPECT_EQ(g_rec.particle_reloads, 2u);
    unwatch_rebuilds();
    gamegfx_destroy(s);
}

// A destroyed state's registration must not answer a later notice, even if a new state is made
// after it.
TEST_F(ArchiveChangeTest, NoNoticeReachesAStateThatHasEnded) {
    media_state* s = make_registered_state();
    gamegfx_destroy(s);
    // A new state may well take the same memory; the old registration must not reach it.
    media_state* t = make_registered_state();
    g_rec.state = t;
    fake_log_clear();
    notify_listeners(0);
    // Exactly one reload: the second state's own registration.
    EXPECT_EQ(reloads(t), 1u); // its own registration only
    EXPECT_EQ(g_rec.particle_reloads, 1u);
    gamegfx_destroy(t);
    fake_log_clear();
    notify_listeners(0);
    // With both states gone, a notice reaches nothing.
    EXPECT_TRUE(fake_log_entries().empty());
    EXPECT_EQ(g_rec.particle_reloads, 1u);
}

// Set by the held reload once the refresh is under way.
std::atomic<bool> g_refresh_entered{false};
// Released by the test to let the held reload finish.
std::atomic<bool> g_refresh_may_end{false};

// The refresh runs on one thread and is held inside the particle reload; a destroy on a second
// thread must not finish until the refresh is released.
TEST_F(ArchiveChangeTest, DestroyDuringANoticeWaitsForTheRefreshToEnd) {
    media_state* s = make_registered_state();
    g_rec.state = s;
    g_refresh_entered = false;
    g_refresh_may_end = false;
    g_particle_hold = [] {
        g_refresh_entered = true;
        while (!g_refresh_may_end.load())
            threadlocal_sleep(1);
    };
    std::thread host([] { notify_listeners(0); });
    // The destroy is started only after the refresh has entered the hold.
    ASSERT_TRUE(testkit::wait_until([] { return g_refresh_entered.load(); }));
    std::atomic<bool> destroyed{false};
    std::thread ender([&] {
        gamegfx_destroy(s);
        destroyed = true;
    });
    // After 30 ms the destroy has not finished; this shows waiting, not an exact bound.
    threadlocal_sleep(30);
    EXPECT_FALSE(destroyed.load());
    g_refresh_may_end = true;
    // Both threads are joined before the hold is cleared, so the hold is no longer in use.
    host.join();
    ender.join();
    g_particle_hold = nullptr;
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(g_rec.particle_reloads, 1u);

    // After the teardown neither notice reaches it.
    fake_log_clear();
    // Neither phase reaches the destroyed state after the teardown.
    notify_listeners(1);
    notify_listeners(0);
    EXPECT_TRUE(fake_log_entries().empty());
    EXPECT_EQ(g_rec.particle_reloads, 1u);
}

// ---- the model pipelines ----

TEST(ModelPipelines, WorldTableHoldsThePipelineOfEveryViewAndBase) {
    // Each row names a base pipeline and its shadow, high-resolution shadow, preview and select
    // pipelines; a null name stands for an empty slot.
    struct row {
        const char *base, *shadow, *hires, *preview, *select;
    };
    const row rows[13] = {
        {"model_static", "model_static_shadow", "model_static_shadow_hires", "model_static_preview",
         "model_static_select"},
        {"model_static_nocull", "model_static_shadow", "model_static_shadow_hires",
         "model_static_nocull_preview", "model_static_nocull_select"},
        {"model_skinned", "model_skinned_shadow", "model_skinned_shadow_hires", "model_skinned_preview",
         "model_skinned_select"},
        {"model_skinned_nocull", "model_skinned_shadow", "model_skinned_shadow_hires",
         "model_skinned_nocull_preview", "model_skinned_nocull_select"},
        {"model_static_colormask", "model_static_shadow", "model_static_shadow_hires", "model_static_preview",
         "model_static_colormask_select"},
        {"model_static_colormask_nocull", "model_static_shadow", "model_static_shadow_hires",
         "model_static_nocull_preview", "model_static_colormask_nocull_select"},
        {"model_skinned_colormask", "model_skinned_shadow", "model_skinned_shadow_hires",
         "model_skinned_preview", "model_skinned_colormask_select"},
        {"model_skinned_colormask_nocull", "model_skinned_shadow", "model_skinned_shadow_hires",
         "model_skinned_nocull_preview", "model_skinned_colormask_nocull_select"},
        {"model_static_overworld_border", "model_static_shadow", "model_static_shadow_hires",
         "model_static_preview", "model_static_select"},
        {"model_skinned_vegetation", nullptr, nullptr, nullptr, nullptr},
        {"model_static_vegetation", nullptr, nullptr, nullptr, nullptr},
        {"model_skinned_alphablend", nullptr, nullptr, nullptr, nullptr},
        {"model_static_alphablend", nullptr, nullptr, nullptr, nullptr},
    };
    u64 bases[13];
    // Twenty views of 13 bases, indexed view * 13 + base.
    u64 table[260];
    // Prefilled with 0xAB so a slot the function leaves unwritten fails the comparison.
    std::memset(table, 0xAB, sizeof(table));
    model_world_pipeline_table(bases, table);
    // A null name is expected as 0.
    auto h = [](const char* name) { return name ? hash_of(name) : 0; };
    for (u32 b = 0; b < 13; ++b) {
        SCOPED_TRACE(rows[b].base);
        EXPECT_EQ(bases[b], hash_of(rows[b].base));
        // Views 0 to 15 all hold the shadow pipeline; views 16, 17, 18 and 19 hold the
        // high-resolution shadow, the base itself, the preview and the select pipeline.
        for (u32 view = 0; view < 16; ++view) {
            EXPECT_EQ(table[view * 13 + b], h(rows[b].shadow)) << view;
        }
        EXPECT_EQ(table[16 * 13 + b], h(rows[b].hires));
        EXPECT_EQ(table[17 * 13 + b], hash_of(rows[b].base));
        EXPECT_EQ(table[18 * 13 + b], h(rows[b].preview));
        EXPECT_EQ(table[19 * 13 + b], h(rows[b].select));
    }
}

// ---- the input handler list ----

u8 handler_a(void*, const u8*, const u8*, const u8*, const u8*, const media_action_list*) {
    return 0;
}

// Works on a value-initialized state, not one from gamegfx_create, so only the handler list is
// touched and freed.
class HandlerListTest : public testing::Test {
  protected:
    void TearDown() override { array_free(&state_.frame_handlers); }
    // The tests pass order + 100 as the object, so the object shows which entry moved where.
    void add(u32 order, uintptr_t object) {
        media_add_frame_handler(&state_, (void*)object, handler_a, order);
    }
    std::vector<u32> orders() const {
        std::vector<u32> out;
        for (u32 i = 0; i < state_.frame_handlers.count; ++i)
            out.push_back(state_.frame_handlers.data[i].order);
        return out;
    }
    std::vector<uintptr_t> objects() const {
        std::vector<uintptr_t> out;
        for (u32 i = 0; i < state_.frame_handlers.count; ++i)
            out.push_back((uintptr_t)state_.frame_handlers.data[i].object);
        return out;
    }
    media_state state_{};
};

// Whatever the order of adding, the list ends sorted from the highest order down.
TEST_F(HandlerListTest, AnyAddingSequenceEndsHighestOrderFirst) {
    const std::vector<std::vector<u32>> sequences = {{0, 1, 2, 3, 4, 7, 14, 15, 16},
                                                     {16, 15, 14, 7, 4, 3, 2, 1, 0},
                                                     {7, 16, 14, 0, 15, 1, 4, 2, 3},
                                                     {3, 2, 1, 0, 16, 4, 15, 7, 14},
                                                     {14, 0, 1, 16, 7, 15, 2, 3, 4}};
    for (const auto& sequence : sequences) {
        array_free(&state_.frame_handlers);
        for (u32 order : sequence)
            add(order, order + 100);
        EXPECT_EQ(orders(), (std::vector<u32>{16, 15, 14, 7, 4, 3, 2, 1, 0}));
        // Each object still sits with the order it was added with.
        for (u32 i = 0; i < state_.frame_handlers.count; ++i)
            EXPECT_EQ((uintptr_t)state_.frame_handlers.data[i].object,
                      state_.frame_handlers.data[i].order + 100);
    }
}

TEST_F(HandlerListTest, EqualOrdersAreAllKeptInTheSortsOwnSequence) {
    // Worked by hand through the middle-pivot quicksort and the reversal.
    add(5, 1);
    add(5, 2);
    add(5, 3);
    // Three equal orders added as objects 1, 2, 3 end as 3, 2, 1, not in the order added.
    EXPECT_EQ(objects(), (std::vector<uintptr_t>{3, 2, 1}));
    array_free(&state_.frame_handlers);
    add(3, 1);
    add(1, 2);
    add(3, 3);
    // The two order-3 entries end with the later-added one first.
    EXPECT_EQ(objects(), (std::vector<uintptr_t>{3, 1, 2}));
    EXPECT_EQ(orders(), (std::vector<u32>{3, 3, 1}));
}

// The destroy frees each entry's storage, heap or inline, and leaves the table with no data and
// count zero.
TEST(KeyTables, DestroyFreesHeapEntriesAndEmptiesTheTable) {
    key_binding_table table{};
    core_array_resize(&table, 3);
    for (u32 i = 0; i < 3; ++i)
        small_vector_init(&table.data[i]);
    for (u64 k = 0; k < 9; ++k) // past the inline room: on the heap
        small_vector_push(&table.data[1], k);
    small_vector_push(&table.data[2], (u64)7);
    fixed_string32_array_destroy(&table);
    EXPECT_EQ(table.data, nullptr);
    EXPECT_EQ(table.count, 0u);
    // A second destroy on the emptied table leaves it empty.
    fixed_string32_array_destroy(&table); // an empty table stays empty
    EXPECT_EQ(table.count, 0u);
}

} // namespace

namespace {

// A created entity with a paperdoll component reaches the world's callback once its batch is
// committed: its spawn commands run under it (here "spawn", a child whose parent is the entity).
TEST_F(WorldCreateTest, APaperdollEntityRunsItsSpawnCommandsWhenItsBatchIsCommitted) {
    // The paperdoll component's commands run only when the batch is committed, and only once per
    // entity.
    create_world();
    // An 8-byte command count of 1 followed by the command text "spawn" with its terminator.
    u8 paperdoll[8 + 6] = {};
    const u64 commands = 1;
    std::memcpy(paperdoll, &commands, 8);
    std::memcpy(paperdoll + 8, "spawn", 6);
    const component_entry entry{10255, (u16)sizeof(paperdoll), 0, paperdoll};
    entity_create_record record{};
    record.entries = &entry;
    record.entry_count = 1;
    // Key of the component naming a child's parent, low 16 bits of its name hash.
    const u16 family_key = (u16)(core_name_hash("FAMILY_SET_PARENT") & 0xFFFF);
    // The gfx children made since `from`, by the parent each names.
    auto children_of = [&](u16 parent, u64 from) {
        u32 n = 0;
        for (u64 i = from; i < g_rec.entities.size(); ++i)
            for (const auto& components : g_rec.entities[i].components)
                for (const auto& [key, data] : components)
                    if (g_rec.entities[i].manager == "gfx" && key == family_key && data.size() == 2 &&
                        (data[0] | data[1] << 8) == parent)
                        ++n;
        return n;
    };
    // Two rounds show that a second paperdoll entity is delivered as well, not just the first.
    for (u32 round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const u64 from = g_rec.entities.size();
        const u16 doll = g_entity_api.entity_entity_manager_create_entity(state_->gfx_manager, &record, 1, 0);
        ASSERT_NE(doll, 0u);
        // Creation alone makes no child.
        EXPECT_EQ(children_of(doll, from), 0u) << "not before the batch ends";
        g_entity_api.entity_entity_manager_commit_pending(state_->gfx_manager, 0);
        EXPECT_EQ(children_of(doll, from), 1u);
        // A second commit with nothing pending makes no further child.
        g_entity_api.entity_entity_manager_commit_pending(state_->gfx_manager, 0);
        EXPECT_EQ(children_of(doll, from), 1u) << "delivered once";
    }
}

} // namespace
