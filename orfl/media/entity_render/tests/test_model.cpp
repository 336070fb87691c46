// MODEL_SYSTEM: set-model, the draw commands of every view, the render calls, the visibility filter,
// enable bytes and debug items, and the getters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "km_sys/print.h"
#include "orfl/media/entity_render/model_files.h"
#include "orfl/media/tests/support/model_test_env.h"
#include "orfl/media/entity_render/visibility.h"
#include "standin/common/model_file.h"
#include "standin/debug_menu/debug_menu.h"

namespace {

using words = std::vector<u32>;

// Identity matrix, the rest pose that get_bone_matrix is expected to return whenever it has no
// matrix to give for an entity and bone.
const std::array<f32, 16> k_rest{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Uniform scale by 2 with translation 5, 6, 7 in the last row; it is the man's second bone matrix,
// so it should come back for bone 1 ("arm").
const std::array<f32, 16> k_arm{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1};

// One geometry: "box" (static), "man" (skinned, with bones and their matrices), "pane" (glass) and
// "odd", whose pipeline is none of the base pipelines.
std::vector<u8> models_file() {
    // The box geometry has 4 vertices and 12 indices, but the models below each draw only a slice
    // of those indices.
    model_file_geometry g =
        model_file_simple_geometry("box", "static", 4, {0, 1, 2, 0, 2, 3, 3, 2, 1, 1, 0, 3});
    // Only the first triangle is drawn for the box, which is why box() expects index count 3 at
    // first index 0.
    g.models[0].index_count = 3;
    // Texture hashes that set_model hands to the texture system for the entity, checked in
    // SetModelRefusesUnknownModelsAndModelsWithoutABasePipeline.
    g.models[0].textures = {11, 22, 33};
    model_file_model man;
    man.name = "man";
    man.pipeline = "skinned";
    man.index_count = 6;
    // Indices 3 to 8 with vertex offset 1, matching man(), which expects command(6, 3, 1, e).
    man.first_index = 3;
    man.vertex_offset = 1;
    // Bone order fixes the indices that find_bone reports: "root" is 0 and "arm" is 1.
    man.bones = {"root", "arm"};
    // The second matrix pairs with the second bone, so k_arm is bone 1's matrix.
    man.attributes = {model_file_box({0, 0, 1}, {1, 1, 1}), model_file_matrices({k_rest, k_arm})};
    model_file_model pane;
    pane.name = "pane";
    pane.pipeline = "glass";
    pane.index_count = 3;
    pane.first_index = 9;
    // odd copies pane's draw range and differs only in its pipeline name, which no base pipeline
    // names, so set_model refuses it.
    model_file_model odd = pane;
    odd.name = "odd";
    odd.pipeline = "unknown";
    g.models.push_back(man);
    g.models.push_back(pane);
    g.models.push_back(odd);
    return model_file({g});
}

// Five u32 words per command: index count, instance count 1, first index, the signed vertex offset
// reinterpreted as u32, and the entity id in the fifth word.
words command(u32 index_count, u32 first_index, i32 vertex_offset, u32 entity) {
    return {index_count, 1, first_index, (u32)vertex_offset, entity};
}
words box(u32 e) {
    return command(3, 0, 0, e);
}
words man(u32 e) {
    return command(6, 3, 1, e);
}
words pane(u32 e) {
    return command(3, 9, 0, e);
}

// Collects everything printed while it is alive; the destructor removes the callback so the sink
// never runs on a destroyed object.
struct log_capture {
    std::string text;
    // Appends exactly length bytes rather than relying on a terminator; the bool argument is
    // ignored.
    static void sink(void* user, const char* text, u64 length, bool) {
        ((log_capture*)user)->text.append(text, length);
    }
    log_capture() { sys_printf_add_callback(sink, this); }
    ~log_capture() { sys_printf_remove_callback(sink); }
};

// Three views (shadow, world, select) over three base pipelines.
struct ModelSystem : ::testing::Test {
    // Fake environment that supplies pipelines, model files and buffers, and records every call
    // and draw the system makes.
    model_test_env env;
    model_test_system models;
    debug_menu_context* menu = nullptr;

    // Registers the six pipelines that create() names; any other name refers to no pipeline.
    void SetUp() override {
        for (const char* name :
             {"pipelineshadow", "static", "skinned", "glass", "static_select", "glass_select"})
            env.add_pipeline(name);
        env.files = {{"models.model", models_file()}};
    }
    void TearDown() override {
        if (menu != nullptr) debug_menu_destroy(menu);
    }
    // The nine pipeline names form a view-major table, one row of three per view. An empty name
    // means the base pipeline is not drawn in that view: glass has no shadow pipeline in view 0,
    // and skinned has no select pipeline in view 2. The capacity bounds the entity ids that can
    // hold a model.
    void create(u16 capacity = 1024) {
        models.create(env, 3, {"static", "skinned", "glass"},
                      {"pipelineshadow", "pipelineshadow", "", "static", "skinned", "glass", "static_select",
                       "", "glass_select"},
                      capacity, menu);
    }
    model_system_context* c() { return models.context(); }
    // Entries use the same view-major order as the names passed to create(), so entry (view, base)
    // sits at view * 3 + base.
    const model_pipeline_entry& entry(u32 view, u32 base) { return c()->entries[view * 3 + base]; }

    // The commands written to the indirect buffer by the last update, five words each.
    std::vector<words> uploaded(u32 count) {
        // Reads the first count commands back from the buffer, 20 bytes (five u32 words) each, in
        // upload order.
        const model_test_buffer* b = env.buffer("model_indirect_buffer");
        std::vector<words> out;
        for (u32 i = 0; i < count; ++i) {
            words w(5);
            std::memcpy(w.data(), b->bytes.data() + i * 20, 20);
            out.push_back(w);
        }
        return out;
    }
    u32 commands(u32 view, u32 base) { return entry(view, base).command_count; }
};

// The world table has 13 base pipelines and 20 views, with view v's pipeline for base b at v * 13
// + b; a zero hash marks a base that is not drawn in that view.
TEST(ModelWorldTable, BasePipelinesAndTheirPipelineInEachView) {
    u64 bases[13], views[260];
    model_world_pipeline_table(bases, views);
    auto h = [](const char* name) { return model_test_env::hash(name); };
    EXPECT_EQ(bases[0], h("model_static"));
    EXPECT_EQ(bases[8], h("model_static_overworld_border"));
    EXPECT_EQ(bases[12], h("model_static_alphablend"));
    struct cell {
        u32 view, base;
        const char* pipeline; // null: not drawn
    } cells[] = {
        {0, 0, "model_static_shadow"},
        {15, 3, "model_skinned_shadow"},
        {16, 4, "model_static_shadow_hires"},
        {17, 6, "model_skinned_colormask"},
        {17, 10, "model_static_vegetation"},
        {18, 5, "model_static_nocull_preview"},
        {18, 8, "model_static_preview"},
        {19, 7, "model_skinned_colormask_nocull_select"},
        {19, 8, "model_static_select"},
        {3, 9, nullptr},
        {16, 11, nullptr},
        {18, 12, nullptr},
        {19, 9, nullptr},
    };
    // A null pipeline in a cell expects hash 0, so only the listed cells are checked, against
    // either a named hash or an empty one.
    for (const cell& c : cells)
        EXPECT_EQ(views[c.view * 13 + c.base], c.pipeline ? h(c.pipeline) : 0) << c.view << " " << c.base;
}

// The name hash covers all 12 characters of "MODEL_SYSTEM"; the system reports one component type,
// 16268, and no post_create hook.
TEST_F(ModelSystem, RecordNamesTheSystemAndItsComponent) {
    create();
    EXPECT_STREQ(models.record.name.name, "MODEL_SYSTEM");
    EXPECT_EQ(models.record.name.hash, km_hash("MODEL_SYSTEM", 12));
    EXPECT_NE(models.record.update, nullptr);
    EXPECT_NE(models.record.create_components, nullptr);
    EXPECT_NE(models.record.destroy_components, nullptr);
    EXPECT_NE(models.record.set_enabled, nullptr);
    EXPECT_EQ(models.record.post_create, nullptr);
    u64 count = 0;
    const u16* keys = models.record.get_component_types(&models.record, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(keys[0], 16268);
    // The indirect buffer holds 65535 commands of 20 bytes.
    EXPECT_EQ(env.buffer("model_indirect_buffer")->bytes.size(), 1310700u);
}

// View 0 draws box and man (glass has no shadow pipeline), view 1 draws all three, and view 2
// draws box and pane (skinned has no select pipeline), which makes 2 + 3 + 2 = 7 commands uploaded
// by a single write_buffer.
TEST_F(ModelSystem, WithoutAFilterEveryModelIsDrawnInEveryViewThatHasItsPipeline) {
    create();
    models.set_model("box", 7);
    models.set_model("man", 9);
    models.set_model("pane", 3);
    env.calls.clear();
    models.update();

    // View by view, base pipeline by base pipeline; entity ids ascending within an entry.
    const std::vector<words> want = {box(7), man(9), box(7), man(9), pane(3), box(7), pane(3)};
    EXPECT_EQ(uploaded(7), want);
    EXPECT_EQ(env.calls, (std::vector<std::string>{"write_buffer"}));
    // Offsets run in 20-byte steps through the commands in upload order; an empty entry gets the
    // offset of the next command, so (0, 2) and (1, 0) both sit at 40.
    struct expect {
        u32 view, base, count;
        u64 offset;
    } table[] = {{0, 0, 1, 0},  {0, 1, 1, 20},  {0, 2, 0, 40},  {1, 0, 1, 40}, {1, 1, 1, 60},
                 {1, 2, 1, 80}, {2, 0, 1, 100}, {2, 1, 0, 120}, {2, 2, 1, 120}};
    for (const expect& e : table) {
        EXPECT_EQ(commands(e.view, e.base), e.count) << e.view << " " << e.base;
        EXPECT_EQ(entry(e.view, e.base).first_command_offset, e.offset) << e.view << " " << e.base;
    }
}

// 50 boxes and 20 men: view 0 uploads 70 commands, so view 1's statics start at command 70 and its
// skinned models at 70 + 50 = 120.
TEST_F(ModelSystem, RenderMakesOneIndirectDrawPerBasePipeline) {
    create();
    for (u16 e = 0; e < 50; ++e)
        models.set_model("box", e);
    for (u16 e = 100; e < 120; ++e)
        models.set_model("man", e);
    models.update();
    env.calls.clear();
    // Renders view 1 with flag 5; each draw should carry that flag, and the empty glass entry
    // should add no calls.
    model_component_system_render(models.system(), 1, 5);

    EXPECT_EQ(env.calls,
              (std::vector<std::string>{"set_buffer", "set_buffer", "set_pipeline", "draw_indexed_indirect",
                                        "set_buffer", "set_pipeline", "draw_indexed_indirect"}));
    ASSERT_EQ(env.draws.size(), 2u);
    const u64 indirect = env.buffer_handle("model_indirect_buffer");
    // View 0 took 50 + 20 commands before view 1's.
    EXPECT_EQ(env.draws[0].offset, 70u * 20);
    EXPECT_EQ(env.draws[0].count, 50u);
    EXPECT_EQ(env.draws[0].pipeline->name, "static");
    EXPECT_EQ(env.draws[1].offset, 120u * 20);
    EXPECT_EQ(env.draws[1].count, 20u);
    EXPECT_EQ(env.draws[1].pipeline->name, "skinned");
    for (const model_test_draw& d : env.draws) {
        EXPECT_EQ(d.buffer, indirect);
        EXPECT_EQ(d.flag, 5);
        EXPECT_EQ(d.index_buffer, env.buffer_handle("model_index_buffer"));
        EXPECT_EQ(d.stream_offsets, std::vector<u64>{0});
    }
    // The select view draws statics only: skinned models have no pipeline there.
    env.draws.clear();
    // In view 2 only the 50 boxes are drawn, with static_select; the men have no pipeline in that
    // view.
    model_component_system_render(models.system(), 2, 0);
    ASSERT_EQ(env.draws.size(), 1u);
    EXPECT_EQ(env.draws[0].pipeline->name, "static_select");
    // A view past the configured ones draws nothing.
    env.calls.clear();
    // Views are numbered 0 to 2, so view 3 issues no calls at all.
    model_component_system_render(models.system(), 3, 0);
    EXPECT_TRUE(env.calls.empty());
}

// The filter's view records: one list of ids per entry of `views`.
struct filter_lists {
    std::vector<std::vector<std::vector<u16>>> views;
    std::vector<std::vector<u16*>> pointers;
    std::vector<std::vector<u64>> lengths;
    std::vector<model_draw_list> records;
    void* seen_user = nullptr;

    // Rebuilt on every call, so edits to views between updates take effect. Each record takes the
    // data pointers of its view's arrays only after they are filled, so later growth cannot move
    // them.
    static void filter(model_visibility_query* query) {
        filter_lists* self = (filter_lists*)query->state;
        self->seen_user = query->state;
        self->pointers.assign(self->views.size(), {});
        self->lengths.assign(self->views.size(), {});
        self->records.assign(self->views.size(), {});
        for (size_t v = 0; v < self->views.size(); ++v) {
            for (std::vector<u16>& list : self->views[v]) {
                self->pointers[v].push_back(list.data());
                self->lengths[v].push_back(list.size());
            }
            // A record holds the list pointers, their lengths and the number of lists.
            self->records[v] = {self->pointers[v].data(), self->lengths[v].data(), self->pointers[v].size()};
        }
        *query->out_lists = self->records.data();
        *query->out_count = self->records.size();
    }
};

// Traced: view 0 lists box 7 twice and man 9 once; in view 1 only pane 3 counts, since 60000 is
// past the capacity of 1024 and 8 has no model; view 2's man has no select pipeline. That gives
// box(7), box(7), man(9), pane(3).
TEST_F(ModelSystem, TheFilterChoosesWhatEachViewDraws) {
    create();
    models.set_model("box", 7);
    models.set_model("man", 9);
    models.set_model("pane", 3);
    filter_lists f;
    // Entity 7 twice in view 0; ids without a model or past the capacity are passed over; the select
    // view lists the skinned man, which has no pipeline there.
    f.views = {{{7, 7}, {9}}, {{3, 60000, 8}}, {{9}}};
    model_component_system_set_visibility_filter(models.system(), &f, filter_lists::filter);
    models.update();
    EXPECT_EQ(f.seen_user, &f);
    EXPECT_EQ(uploaded(4), (std::vector<words>{box(7), box(7), man(9), pane(3)}));
    EXPECT_EQ(commands(0, 0), 2u);
    EXPECT_EQ(commands(0, 1), 1u);
    EXPECT_EQ(commands(1, 0), 0u);
    EXPECT_EQ(commands(1, 2), 1u);
    EXPECT_EQ(commands(2, 1), 0u);

    // Fewer records than views: the others draw nothing.
    f.views = {{{9}}};
    models.update();
    EXPECT_EQ(commands(0, 1), 1u);
    EXPECT_EQ(commands(1, 2), 0u);
    for (u32 base = 0; base < 3; ++base)
        EXPECT_EQ(commands(2, base), 0u);
}

// Traced with 65535 as the limit: view 0 uses 40000 + 1000 = 41000 commands, leaving 65535 - 41000
// = 24535 for view 1's statics, so its skinned entry starts at the end of the buffer with no
// commands.
TEST_F(ModelSystem, CommandsStopAt65535AFrame) {
    create(65535);
    for (u32 e = 0; e < 40000; ++e)
        models.set_model("box", (u16)e);
    for (u32 e = 40000; e < 41000; ++e)
        models.set_model("man", (u16)e);
    env.calls.clear();
    models.update();
    // View 0 takes 40000 statics and 1000 skinned; view 1 has room for 24535 of its statics and
    // none of its skinned; view 2 gets nothing.
    EXPECT_EQ(commands(0, 0), 40000u);
    EXPECT_EQ(commands(0, 1), 1000u);
    EXPECT_EQ(commands(1, 0), 24535u);
    EXPECT_EQ(entry(1, 0).first_command_offset, 41000u * 20);
    EXPECT_EQ(commands(1, 1), 0u);
    EXPECT_EQ(entry(1, 1).first_command_offset, 65535u * 20);
    for (u32 base = 0; base < 3; ++base)
        EXPECT_EQ(commands(2, base), 0u);
    const model_test_buffer* b = env.buffer("model_indirect_buffer");
    auto at = [&](u32 index) {
        words w(5);
        std::memcpy(w.data(), b->bytes.data() + index * 20, 20);
        return w;
    };
    EXPECT_EQ(at(39999), box(39999));
    EXPECT_EQ(at(40000), man(40000));
    // Command 41000 is view 1's first static, box(0), and the last slot, 65534, holds box(24534),
    // the last one that fits.
    EXPECT_EQ(at(41000), box(0));
    EXPECT_EQ(at(65534), box(24534));
    EXPECT_EQ(env.calls, (std::vector<std::string>{"write_buffer"}));
    // The buffer keeps its size of 65535 commands; the extra commands are dropped rather than
    // added to a larger buffer.
    EXPECT_EQ(b->bytes.size(), 65535u * 20);
}

// The menu is created before create() so that the system registers its pipeline items in it.
TEST_F(ModelSystem, EnableBytesOfSlotsAndBasePipelines) {
    menu = debug_menu_create();
    create();
    models.set_model("box", 7);
    models.set_model("man", 9);
    const u16 seven = 7, twelve = 12;
    const u8 off = 0, on = 1;
    // Disables entity 7 only; entity 12 has no model, so the second call leaves its enabled byte
    // at 0.
    models.record.set_enabled(&models.record, &seven, 1, 0, &off);
    models.record.set_enabled(&models.record, &twelve, 1, 0, &on); // no model: left alone
    models.update();
    EXPECT_EQ(commands(1, 0), 0u);
    EXPECT_EQ(commands(1, 1), 1u);
    // A disabled entity keeps its model: it only stops being drawn.
    EXPECT_NE(model_component_system_get_model_object(models.system(), 7, nullptr), nullptr);
    EXPECT_EQ(c()->slots[12].enabled, 0);
    models.record.set_enabled(&models.record, &seven, 1, 0, &on);
    models.update();
    EXPECT_EQ(commands(1, 0), 1u);

    // Items are named after the view-0 pipelines, less "pipeline": static and skinned share one
    // name, each registering its own byte (the menu keeps the later one for the path); glass has no
    // view-0 pipeline and no item.
    ASSERT_EQ(standin_debug_menu_item_count(menu), 1u);
    debug_menu_item_view item;
    ASSERT_TRUE(standin_debug_menu_item(menu, 0, &item));
    EXPECT_STREQ(item.path, "Media/Model Component System/Pipelines/shadow");
    EXPECT_EQ(item.kind, DEBUG_MENU_BOOL);
    EXPECT_EQ(item.variable, &c()->enabled_pipelines[1]);
    // Switching the skinned pipeline off hides the man in every view.
    ASSERT_TRUE(standin_debug_menu_choose(menu, "Media/Model Component System/Pipelines/shadow", 0));
    models.update();
    for (u32 view = 0; view < 3; ++view)
        EXPECT_EQ(commands(view, 1), 0u) << view;
    EXPECT_EQ(commands(1, 0), 1u);
}

// "nothing" is not in the file and "odd" has no base pipeline; both leave their slot empty, add to
// the refusal counter and log a reason.
TEST_F(ModelSystem, SetModelRefusesUnknownModelsAndModelsWithoutABasePipeline) {
    create();
    log_capture log;
    models.set_model("nothing", 4);
    models.set_model("odd", 5);
    EXPECT_EQ(c()->slots[4].model, nullptr);
    EXPECT_EQ(c()->slots[5].model, nullptr);
    EXPECT_EQ(c()->refused_set_models, 2u);
    EXPECT_NE(log.text.find("entity 4 gets no model"), std::string::npos) << log.text;
    EXPECT_NE(log.text.find("entity 5 gets no model: no base pipeline"), std::string::npos) << log.text;
    EXPECT_TRUE(env.texture_sets.empty());
    models.update();
    // With no models the update writes nothing, so the last call is still the buffer creation from
    // create().
    EXPECT_EQ(env.calls.back(), "create_buffer model_indirect_buffer"); // nothing to upload

    // A model's textures go to the texture system; a replaced model loses its reference.
    models.set_model("box", 4);
    ASSERT_EQ(env.texture_sets.size(), 1u);
    EXPECT_EQ(env.texture_sets[0].entity, 4);
    EXPECT_EQ(env.texture_sets[0].hashes, (std::vector<u64>{11, 22, 33}));
    // Replacing entity 4's box with the man, then giving the box to entity 6, should leave each
    // model with exactly one reference.
    models.set_model("man", 4);
    models.set_model("box", 6);
    for (const model_object& m : c()->models) {
        if (m.name_hash == model_test_env::hash("box") || m.name_hash == model_test_env::hash("man")) {
            EXPECT_EQ(m.reference_count, 1u);
        }
    }
}

// Entities 4 and 5 share the box, so its reference count is 2 before the destroy.
TEST_F(ModelSystem, DestroyingComponentsClearsSlotsAndTextures) {
    create();
    models.set_model("box", 4);
    models.set_model("box", 5);
    const u16 ids[] = {4, 8};
    // Entity 8 has no model, so only entity 4's textures are reset; the box drops to one
    // reference, held by entity 5.
    models.record.destroy_components(&models.record, ids, 2);
    EXPECT_EQ(env.texture_resets, std::vector<u16>{4}); // 8 had no model
    EXPECT_EQ(c()->slots[4].model, nullptr);
    EXPECT_EQ(c()->slots[4].enabled, 0);
    EXPECT_EQ(c()->slots[5].model->reference_count, 1u);
}

TEST_F(ModelSystem, CreateComponentsSetsTheNamedModel) {
    create();
    const u64 box_hash = model_test_env::hash("box");
    const u32 short_value = 1;
    // Only the first entry sets a model: the second has another component type, and the third's
    // 4-byte value is too short to hold the 8-byte name hash.
    component_entry entries[] = {
        {16268, 8, 0, (void*)&box_hash},
        {16269, 8, 0, (void*)&box_hash},    // another component
        {16268, 4, 0, (void*)&short_value}, // shorter than a hash
    };
    component_create_record records[3]{};
    for (u16 i = 0; i < 3; ++i) {
        records[i].entity_id = (u16)(20 + i);
        records[i].entries = &entries[i];
        records[i].entry_count = 1;
    }
    models.record.create_components(&models.record, records, 3);
    EXPECT_NE(c()->slots[20].model, nullptr);
    EXPECT_EQ(c()->slots[21].model, nullptr);
    EXPECT_EQ(c()->slots[22].model, nullptr);
}

TEST_F(ModelSystem, GettersOfEntitiesWithAndWithoutModels) {
    create();
    models.set_model("man", 2);
    models.set_model("box", 3);
    u32 w[5] = {9, 9, 9, 9, 9};
    u8 group = 9;
    // For an entity without a model, every output word and the group byte are zeroed, overwriting
    // the 9s.
    model_component_system_get_entity_model(models.system(), 1, w, &group);
    EXPECT_EQ(words(w, w + 5), words(5, 0));
    EXPECT_EQ(group, 0);
    model_component_system_get_entity_model(models.system(), 2, w, &group);
    // The man's command, with 0 rather than the entity id in the fifth word.
    EXPECT_EQ(words(w, w + 5), (words{6, 1, 3, 1, 0}));

    // For an entity without a model, the blob output is set to 0 and the result is null.
    u64 blob = 1;
    EXPECT_EQ(model_component_system_get_model_object(models.system(), 1, &blob), nullptr);
    EXPECT_EQ(blob, 0u);
    // The returned record lies inside the loaded file, whose base address comes back through blob;
    // the model's name hash is read at byte 128 of the record.
    const u8* record = (const u8*)model_component_system_get_model_object(models.system(), 2, &blob);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(blob, (u64)env.files[0].bytes.data());
    EXPECT_EQ(modelblob_read<u64>(record, 128), model_test_env::hash("man"));
    u64 object_blob = 0;
    // Asking through the slot's model object gives the same record and blob as asking by entity.
    EXPECT_EQ(model_object_get_blob_model(models.system(), c()->slots[2].model, &object_blob), record);
    EXPECT_EQ(object_blob, blob);

    // Bone lookup by name hash returns the bone's index, or ~0 when the bone is unknown or the
    // entity has no model.
    EXPECT_EQ(model_component_system_find_bone(models.system(), 2, model_test_env::hash("arm")), 1u);
    EXPECT_EQ(model_component_system_find_bone(models.system(), 2, model_test_env::hash("leg")), ~0ull);
    EXPECT_EQ(model_component_system_find_bone(models.system(), 1, model_test_env::hash("arm")), ~0ull);

    // Bone 1 of the man gives k_arm; the box has no bones, bone 2 is past the man's two bones, and
    // entity 1 has no model, so those three all give the rest matrix.
    f32 m[16];
    model_component_system_get_bone_matrix(models.system(), 2, 1, m);
    EXPECT_EQ(std::vector<f32>(m, m + 16), std::vector<f32>(k_arm.begin(), k_arm.end()));
    for (const auto& [entity, bone] : {std::pair<u16, u64>{3, 0}, {2, 2}, {1, 0}}) {
        model_component_system_get_bone_matrix(models.system(), entity, bone, m);
        EXPECT_EQ(std::vector<f32>(m, m + 16), std::vector<f32>(k_rest.begin(), k_rest.end()))
            << entity << " " << bone;
    }

    u64 index = 0, vertex = 0, count = 9;
    const u64* offsets = nullptr;
    // With 0 the shared index and vertex buffers come back with one stream offset of 0; with 1 the
    // count is 0 and the offsets are null.
    model_component_system_get_model_buffers(models.system(), 0, &index, &vertex, &offsets, &count);
    EXPECT_EQ(index, env.buffer_handle("model_index_buffer"));
    EXPECT_EQ(vertex, env.buffer_handle("model_vertex_buffer"));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(offsets[0], 0u);
    model_component_system_get_model_buffers(models.system(), 1, &index, &vertex, &offsets, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(offsets, nullptr);
}

// Without model files set_model has nothing to assign, so updating and rendering every view leave
// the buffer creation as the only call.
TEST_F(ModelSystem, NoModelFilesDrawNothing) {
    env.files.clear();
    create();
    models.set_model("box", 1);
    models.update();
    for (u32 view = 0; view < 3; ++view)
        model_component_system_render(models.system(), view, 0);
    EXPECT_TRUE(env.draws.empty());
    EXPECT_EQ(env.calls, (std::vector<std::string>{"create_buffer model_indirect_buffer"}));
}

TEST_F(ModelSystem, DestroyReleasesItsBuffers) {
    create();
    // Destroying clears the context and marks every buffer destroyed; the second call, with no
    // context left, has nothing to release.
    model_component_system_destroy(&models.record);
    EXPECT_EQ(models.record.context, nullptr);
    for (const model_test_buffer& b : env.buffers)
        EXPECT_TRUE(b.destroyed) << b.name;
    model_component_system_destroy(&models.record); // a second time: nothing left to do
}

} // namespace

// Readers that keep copies of entities' models (the bounding boxes) learn from the change list
// which entities got, replaced or lost a model; refused models change nothing, and each update
// closes what changed since the last.
TEST_F(ModelSystem, TheChangeListNamesEntitiesWhoseModelChanged) {
    create();
    // The log keeps a generation and the range of changed entity ids since a given generation.
    const id_change_log* changes =
        model_component_system_get_changes((model_component_system*)&models.record);
    ASSERT_NE(changes, nullptr);
    const u64 start = changes->generation;
    auto changed = [&](u64 since) {
        // Starting from low 0xFFFF and high 0 means an unchanged range reads back as {0xFFFF, 0},
        // the empty range.
        u16 low = 0xFFFF, high = 0;
        EXPECT_TRUE(changes->changed_since(since, &low, &high));
        return std::vector<u16>{low, high};
    };
    // A refused set_model is not logged.
    models.set_model("nothing", 3);
    EXPECT_EQ(changed(start), (std::vector<u16>{0xFFFF, 0}));
    models.set_model("box", 9);
    models.set_model("man", 4);
    // Entities 9 and 4 changed, so the range since start spans 4 to 9.
    EXPECT_EQ(changed(start), (std::vector<u16>{4, 9}));
    models.update();
    // Each update advances the generation by one and starts an empty range for the changes that
    // follow.
    EXPECT_EQ(changes->generation, start + 1);
    EXPECT_EQ(changed(start + 1), (std::vector<u16>{0xFFFF, 0}));
    const u16 ids[] = {12, 9};
    // Entity 12 has no model, so only 9 is logged; the range since start still covers every change
    // from both generations, 4 to 9.
    models.record.destroy_components(&models.record, ids, 2); // 12 had no model
    EXPECT_EQ(changed(start + 1), (std::vector<u16>{9, 9}));
    EXPECT_EQ(changed(start), (std::vector<u16>{4, 9}));
}
