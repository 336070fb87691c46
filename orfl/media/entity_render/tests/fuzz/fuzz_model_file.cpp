// Fuzz target: one model file as the archive would hand it over. A refused file gives no models;
// an accepted one is indexed, its models are given to entities, drawn in every view and asked for
// bones, all without reading past the file (its bytes live in a block of exactly their size).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "orfl/media/entity_render/model_files.h"
#include "orfl/media/tests/support/model_test_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    model_test_env env;
    // The indirect buffer's 1.3 MB would dominate each run: it is kept empty here.
    g_render_api.render_render_thread_create_buffer = [](render_thread* thread,
                                                         const render_buffer_desc* desc) {
        render_buffer_desc kept = *desc;
        if (kept.kind == 7) kept.size = 0;
        return model_test_env::create_buffer(thread, &kept);
    };
    env.add_pipeline("base");
    env.add_pipeline("shadow");
    env.files.push_back({"fuzz.model", std::vector<u8>(data, data + size)});
    const bool accepted = model_file_check(env.files[0].bytes.data(), size);

    model_test_system models;
    models.create(env, 2, {"base", "other"}, {"shadow", "", "base", "base"}, 64);
    model_system_context* c = models.context();
    if (!accepted && !c->models.empty()) __builtin_trap();

    u16 entity = 0;
    for (const model_object& m : c->models) {
        if (entity >= 64) break;
        model_component_system_set_model(models.system(), &m.name_hash, entity++);
    }
    models.update();
    for (u32 view = 0; view < 3; ++view)
        model_component_system_render(models.system(), view, 0);
    for (u16 e = 0; e < entity; ++e) {
        f32 matrix[16];
        model_component_system_find_bone(models.system(), e, 0);
        model_component_system_get_bone_matrix(models.system(), e, 0, matrix);
        model_component_system_get_bone_matrix(models.system(), e, 3, matrix);
    }
    // The draws stay inside the index buffer the file filled.
    const model_test_buffer* indices = env.buffer("model_index_buffer");
    for (const model_object& m : c->models) {
        if (m.model == nullptr || m.index_count == 0) continue;
        if (indices == nullptr) __builtin_trap();
        if (((u64)m.first_index + m.index_count) * 1 > indices->bytes.size()) __builtin_trap();
    }
    return 0;
}
