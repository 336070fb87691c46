// The game stand-in's archive and localization manager, made through the loaded ozk and
// localization modules as a game would, and the files it mounts.
#include "standin/game/game_archive.h"

#include <array>
#include <cctype>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/module.h"
#include "core/reactor.h"
#include "standin/common/audio_database.h"
#include "km_sys/compress.h"
#include "km_sys/hash.h"
#include "standin/common/flicker_file.h"
#include "standin/common/map_rows.h"
#include "standin/common/map_tile_items.h"
#include "standin/common/model_file.h"
#include "standin/common/pipeline_file.h"
#include "standin/common/profession_records.h"
#include "standin/common/sprite_animation_file.h"
#include "standin/common/vegetation_items.h"

namespace {

// Guards the four globals below: standin_game_archive, standin_game_localization and
// game_archive_release all take it, so creation on first use happens at most once even when
// several threads ask together.
std::mutex g_mutex;
ozk_archive* g_archive;
// Set before creation is tried, so a failed module lookup is not retried and later calls return
// the cached null until game_archive_release clears the flag.
bool g_archive_tried;
localization_manager* g_localization;
bool g_localization_tried;

// A function of a loaded module, or null (no core context, module not loaded).
void* module_function(const char* library, const char* name) {
    // With no core context there are no libraries to search, so every lookup through here yields
    // null.
    if (g_core == nullptr) return nullptr;
    return library_find_function(&g_core->libraries, library, name);
}

std::vector<u8> audio_database() {
    // One record per name in STANDIN_GAME_AUDIO_EVENTS, in the same order, so adding a name to
    // that list adds a record with no change here.
    std::vector<audio_record> records(std::size(STANDIN_GAME_AUDIO_EVENTS));
    for (u64 i = 0; i < records.size(); ++i) {
        const char* name = STANDIN_GAME_AUDIO_EVENTS[i];
        audio_db_record_init(&records[i], name);
        std::string path = "event:/standin/";
        // The event path is the name lowered character by character, e.g. "STANDIN_STEP" becomes
        // "event:/standin/standin_step"; the cast to unsigned char keeps std::tolower defined for
        // any byte.
        for (const char* c = name; *c != '\0'; ++c)
            path += (char)std::tolower((unsigned char)*c);
        audio_db_set_event(&records[i].default_block, path.c_str());
    }
    return audio_db_file(records.data(), records.size());
}

std::vector<u8> professions() {
    // The miner's item list closes with a {nullptr, 0} entry, which is all the cook's list holds;
    // the cook also has a null second stat.
    const std::vector<profession_fields> records = {
        {"PROF_MINER",
         1,
         1,
         "STAT_ATTRIBUTE_FERVOR",
         "STAT_ATTRIBUTE_STRENGTH",
         {{"ITEM_PICKAXE_QUALITY", 0x8000}, {nullptr, 0}}},
        {"PROF_COOK", 0, 1, "STAT_ATTRIBUTE_WIT", nullptr, {{nullptr, 0}}},
    };
    return profession_file(records);
}

std::vector<u8> pipelines() {
    // Sized from the pipeline name list so every name gets an entry; entries 0 and 1 get their own
    // bindings, the loop gives the rest a shared pair, and entry 7 is replaced afterwards.
    std::vector<pipeline_file_entry> entries(std::size(STANDIN_GAME_PIPELINES));
    // The world's set also binds the entity buffers, so the render module knows them by name.
    entries[0].name = STANDIN_GAME_PIPELINES[0];
    entries[0].bindings = {
        {"per_frame_ubo", 0, 0, 0, 0, 0, 1},      {"per_frame_writable_ssbo", 1, 0, 0, 0, 0, 1},
        {"color_buffer_world", 2, 0, 1, 0, 0, 1}, {"transform_ssbo", 3, 0, 0, 0, 0, 1},
        {"bones_ssbo", 4, 0, 0, 0, 0, 1},         {"light_ssbo", 5, 0, 0, 0, 0, 1},
        {"map_ssbo", 6, 0, 0, 0, 0, 1},           {"global_light_ssbo", 7, 0, 0, 0, 0, 1}};
    entries[1].name = STANDIN_GAME_PIPELINES[1];
    entries[1].bindings = {{"per_frame_ubo", 0, 0, 0, 0, 0, 1},
                           {"color_buffer_postfx", 1, 0, 1, 0, 0, 1},
                           {"swapchain_image", 2, 0, 0, 0, 1, 2}};
    // Starts at 2 because the first two entries are set above; it also writes entry 7, so the
    // fluid block must stay after this loop or its bindings would be overwritten.
    for (u32 i = 2; i < entries.size(); ++i) {
        entries[i].name = STANDIN_GAME_PIPELINES[i];
        entries[i].bindings = {{"per_frame_ubo", 0, 0, 0, 0, 0, 1}, {"transform_ssbo", 1, 0, 0, 0, 0, 1}};
    }
    // Ties the fixed index 7 to its name, so reordering STANDIN_GAME_PIPELINES fails to compile
    // instead of giving the wrong pipeline the fluid bindings.
    static_assert(std::string_view(STANDIN_GAME_PIPELINES[7]) == "fluid_sdf");
    // The fluids' compute pipeline: the previous step's fluid map and the edge shapes in, the
    // fluid image out.
    entries[7].name = STANDIN_GAME_PIPELINES[7];
    entries[7].bindings = {{"fluid_map_prev_ssbo", 0, 0, 0, 0, 0, 1},
                           {"fluid_sdf_textures", 1, 0, 1, 0, 0, 1},
                           {"fluid_image", 2, 0, 0, 0, 1, 1}};
    return pipeline_file(entries);
}

// The walker: a chain of three bones, each 2 units above its parent, and the walk clip moving the
// root 0.25 along x per frame.
model_file_model walker() {
    model_file_model m;
    m.name = STANDIN_GAME_SKINNED_MODEL;
    m.pipeline = "model_skinned";
    m.index_count = 3;
    std::vector<f32> translation, scale, rotation;
    std::vector<u8> parents;
    std::vector<std::array<f32, 16>> inverse;
    constexpr u32 BONES = 3;
    for (u32 b = 0; b < BONES; ++b) {
        m.bones.push_back(std::string(STANDIN_GAME_SKINNED_MODEL) + ".bone" + std::to_string(b));
        // Three floats per bone: the root sits at the origin, each later bone 2 above its parent,
        // so bone 2 ends up at height 2 + 2 = 4.
        translation.insert(translation.end(), {0.0f, b == 0 ? 0.0f : 2.0f, 0.0f});
        scale.insert(scale.end(), {1, 1, 1});
        rotation.insert(rotation.end(), {0, 0, 0, 1});
        // The root is stored as its own parent (index 0); every other bone names the bone before
        // it.
        parents.push_back((u8)(b == 0 ? 0 : b - 1));
        // The -2·b entry matches each bone's height from the chain above: bone 1 gets -2 and bone
        // 2 gets -4.
        inverse.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -2.0f * b, 0, 1});
    }
    // Every per-bone attribute holds its values in bone order: 3 floats for translation and scale,
    // 4 for rotation, and one byte per parent.
    m.attributes.push_back(model_file_floats(10, 3, translation));
    m.attributes.push_back(model_file_floats(11, 3, scale));
    m.attributes.push_back(model_file_floats(12, 4, rotation));
    m.attributes.push_back(model_file_bytes(16, parents));
    model_file_attribute inv = model_file_matrices(inverse);
    // The kind that model_file_matrices gives is overwritten here before the attribute is added.
    inv.kind = 14;
    m.attributes.push_back(inv);
    // Centre (0, 2, 0) with half extents (1, 3, 1) spans y from -1 to 5, which encloses the bones
    // at heights 0, 2 and 4.
    m.attributes.push_back(model_file_box({0, 2, 0}, {1, 3, 1}));

    model_file_clip clip;
    clip.name = STANDIN_GAME_WALK_CLIP;
    clip.frames = 8;
    clip.duration = 1.0f;
    clip.flags = 1;
    model_file_track track;
    track.kind = 10;
    track.bone = 0;
    // One x, y, z triple per frame for the root: frame 0 is at x 0 and frame 7 at x 1.75.
    for (u16 f = 0; f < clip.frames; ++f)
        track.values.insert(track.values.end(), {0.25f * f, 0.0f, 0.0f});
    clip.tracks.push_back(track);
    m.clips.push_back(clip);
    // The event's name is the last entry of STANDIN_GAME_AUDIO_EVENTS, which is what gives it an
    // audio record; it is attached to the middle bone and spans frames 3 to 6.
    m.events.push_back({STANDIN_GAME_WALK_CLIP, STANDIN_GAME_STEP_EVENT,
                        std::string(STANDIN_GAME_SKINNED_MODEL) + ".bone1", 3, 6});
    return m;
}

std::vector<u8> models() {
    // Four vertices and the indices 0, 1, 2 and 0, 2, 3: two triangles sharing the 0-2 edge.
    model_file_geometry g =
        model_file_simple_geometry(STANDIN_GAME_STATIC_MODEL, "model_static", 4, {0, 1, 2, 0, 2, 3});
    g.models[0].attributes.push_back(
        model_file_box(STANDIN_GAME_ROCK_BOX_CENTRE, STANDIN_GAME_ROCK_BOX_HALF));
    // Tiles and plants share the rock's quad.
    const model_file_model quad = g.models[0];
    for (const char* name : STANDIN_GAME_TILE_MODELS) {
        g.models.push_back(quad);
        g.models.back().name = name;
    }
    for (const char* name : STANDIN_GAME_PLANT_MODELS) {
        g.models.push_back(quad);
        g.models.back().name = name;
    }
    // The walker is added last, and model_file receives a single geometry holding every model.
    g.models.push_back(walker());
    return model_file({g});
}

std::vector<u8> flicker() {
    flicker_curve_fields curve{};
    curve.name = STANDIN_GAME_FLICKER_CURVE;
    // Fourteen values cycling through 1 to 4 times 0x10000: i = 0 gives 0x10000, i = 3 gives
    // 0x40000, and i = 4 starts the cycle again.
    for (u32 i = 0; i < 14; ++i)
        curve.values[i] = 0x10000u * (i % 4 + 1);
    return flicker_file({curve});
}

u64 material_hash(u32 index) {
    // The index must lie within STANDIN_GAME_MATERIALS; the hash covers the name without its
    // terminator.
    const char* name = STANDIN_GAME_MATERIALS[index];
    return km_hash(name, std::strlen(name));
}

// Ledges top the granite (slot 0: the cell above is empty), two models to choose from; walls face
// left and right (slots 2 and 3).
std::vector<u8> tile_items() {
    const std::vector<u64> granite = {material_hash(STANDIN_GAME_GRANITE)};
    return map_tile_items_write({{STANDIN_GAME_TILE_MODELS[0], granite, 3, 0, 0, 0},
                                 {STANDIN_GAME_TILE_MODELS[1], granite, 1, 0, 0, 0},
                                 {STANDIN_GAME_TILE_MODELS[2], granite, 1, 0, 0, 2},
                                 {STANDIN_GAME_TILE_MODELS[2], granite, 1, 0, 0, 3}});
}

// Kind 5 stands free in one open cell of its material; kind 0 stands on the solid cell below.
std::vector<u8> vegetation_items() {
    vegetation_item_fields moss;
    moss.model = STANDIN_GAME_PLANT_MODELS[0];
    moss.materials = {STANDIN_GAME_MATERIALS[STANDIN_GAME_SOIL]};
    moss.kind = 5;
    moss.weight = 20;
    // Copied from moss, so glowcap keeps the soil material and kind 5; only its model, weight and
    // light change, and weights 20 and 1 make it the rare one.
    vegetation_item_fields glowcap = moss;
    glowcap.model = STANDIN_GAME_PLANT_MODELS[1];
    glowcap.weight = 1;
    glowcap.light = 0x00FFC080;
    // Built fresh rather than copied, so every field not set below keeps its default.
    vegetation_item_fields fern;
    fern.model = STANDIN_GAME_PLANT_MODELS[2];
    fern.materials = {STANDIN_GAME_MATERIALS[STANDIN_GAME_GRANITE]};
    fern.kind = 0;
    fern.height = 2;
    fern.weight = 10;
    return vegetation_items_file({moss, glowcap, fern});
}

// A 4 x 4 x 4 colour lookup per biome, packed.
std::vector<u8> color_grading(u8 tint) {
    // 4 x 4 x 4 entries of 4 bytes each is 256 bytes.
    std::vector<u8> pixels(4 * 4 * 4 * 4);
    // The u8 cast wraps: with tint 2, i = 1 gives 6, i = 63 gives 254, and i = 64 wraps back to 2.
    for (u64 i = 0; i < pixels.size(); ++i)
        pixels[i] = (u8)(i * 4 + tint);
    return color_grading_file(4, 4, 4, pixels, COMPRESS_METHOD_LZ4);
}

} // namespace

KM_EXPORT u64 standin_game_mount_files(ozk_archive* archive, standin_game_mount_fn* mount) {
    // With no archive or no mount function nothing is built and the count is 0.
    if (archive == nullptr || mount == nullptr) return 0;
    u64 mounted = 0;
    // Sums the mount function's result for each file, so the total counts the mounts it reports as
    // done.
    auto add = [&](const char* path, u32 kind, const std::vector<u8>& bytes) {
        mounted += mount(archive, path, kind, bytes.data(), bytes.size());
    };
    add(STANDIN_GAME_AUDIO_DB_PATH, STANDIN_GAME_AUDIO_DB_KIND, audio_database());
    add(STANDIN_GAME_PROFESSION_PATH, 2, professions());
    // The render module takes shader bytes as they are; these only need to be there.
    add(STANDIN_GAME_SHADER_PATH, STANDIN_GAME_SHADER_KIND,
        {0x03, 0x02, 0x23, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    add(STANDIN_GAME_PIPELINE_PATH, STANDIN_GAME_PIPELINE_KIND, pipelines());
    add(STANDIN_GAME_MODEL_PATH, STANDIN_GAME_MODEL_KIND, models());
    add(STANDIN_GAME_FLICKER_PATH, STANDIN_GAME_FLICKER_KIND, flicker());
    // The puff's settings; the looping sheet below copies them and changes only end_mode.
    sprite_animation_file_desc puff;
    puff.frames_per_second = 10.0f;
    puff.columns = 2;
    puff.rows = 2;
    puff.frame_count = 4;
    puff.end_mode = 2;
    add(STANDIN_GAME_PUFF_ANIMATION, STANDIN_GAME_SPRITE_ANIMATION_KIND, sprite_animation_file(puff));
    sprite_animation_file_desc loop = puff;
    loop.end_mode = 0;
    add(STANDIN_GAME_LOOP_ANIMATION, STANDIN_GAME_SPRITE_ANIMATION_KIND, sprite_animation_file(loop));
    add(STANDIN_GAME_TILE_ITEMS_PATH, STANDIN_GAME_ITEMS_KIND, tile_items());
    add(STANDIN_GAME_VEGETATION_ITEMS_PATH, STANDIN_GAME_ITEMS_KIND, vegetation_items());
    // One file per biome: "grass" gets map/misc/color_grading_grass.3d.img with tint 0, and "rock"
    // gets tint 2.
    for (u32 i = 0; i < std::size(STANDIN_GAME_BIOMES); ++i) {
        const std::string path = std::string("map/misc/color_grading_") + STANDIN_GAME_BIOMES[i] + ".3d.img";
        add(path.c_str(), STANDIN_GAME_IMAGE_KIND, color_grading((u8)(i * 2)));
    }
    // An 8 x 8 distance image per fluid and neighbour pattern, one byte a texel.
    for (u32 type = 1; type < std::size(STANDIN_GAME_FLUIDS); ++type)
        for (u32 pattern = 0; pattern < 16; ++pattern) {
            // The fluid loop starts at type 1 to skip record 0 ("none"), so water and lava each
            // get 16 files; a texel's value is column × 32 + pattern, e.g. column 7 with pattern
            // 15 gives 239.
            std::vector<u8> pixels(64);
            for (u32 t = 0; t < 64; ++t)
                pixels[t] = (u8)((t % 8) * 32 + pattern);
            add(edge_shape_path("standin", type, pattern).c_str(), STANDIN_GAME_EDGE_SHAPE_KIND,
                edge_shape_file(8, 8, 1, pixels));
        }
    return mounted;
}

KM_EXPORT ozk_archive* standin_game_archive() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_archive_tried) return g_archive;
    g_archive_tried = true;
    auto create =
        (ozk_archive * (*)(const ozk_archive_create_info*)) module_function("ozk", "ozk_archive_create");
    auto mount = (standin_game_mount_fn*)module_function("ozk", "standin_ozk_mount");
    // The tried flag is already set, so a missing ozk function leaves the archive null until
    // game_archive_release.
    if (create == nullptr || mount == nullptr) return nullptr;
    const ozk_archive_create_info nothing{};
    g_archive = create(&nothing);
    // The mounted count is not checked; the archive is returned even if some files failed to
    // mount.
    standin_game_mount_files(g_archive, mount);
    return g_archive;
}

KM_EXPORT localization_manager* standin_game_localization() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_localization_tried) return g_localization;
    g_localization_tried = true;
    auto create = (localization_manager * (*)(const void*))
        module_function("localization", "localization_localization_manager_create");
    // It is created with a null config; if the function is missing, the result stays null and
    // later calls return that null.
    if (create != nullptr) g_localization = create(nullptr);
    return g_localization;
}

void game_archive_release() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_archive != nullptr) {
        // The destroyer is looked up at release time; if it is absent, the archive is not
        // destroyed, but the pointer is still cleared below.
        auto destroy = (void (*)(ozk_archive*))module_function("ozk", "ozk_archive_destroy");
        if (destroy != nullptr) destroy(g_archive);
    }
    if (g_localization != nullptr) {
        auto destroy = (void (*)(localization_manager*))module_function(
            "localization", "localization_localization_manager_destroy");
        if (destroy != nullptr) destroy(g_localization);
    }
    g_archive = nullptr;
    g_localization = nullptr;
    // Clearing both flags lets the next call create a new archive and a new manager.
    g_archive_tried = g_localization_tried = false;
}
