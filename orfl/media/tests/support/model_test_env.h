// Test doubles for the model system: an in-memory archive of model files, a render module that
// records buffers and draw calls, a texture component system that records texture hashes, and
// pipelines with names. Bound into the outside tables for the life of a model_test_env.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orfl/media/tests/support/buffer_desc_bytes.h"
#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/entity_render/model.h"

// The render_pipeline pointers handed to the system point at these records, which is how
// pipeline_hash and pipeline_name cast them back.
struct model_test_pipeline {
    std::string name;
    u64 hash;
};

// A buffer made through create_buffer; destroy only sets the flag, so the record stays and every
// handle keeps meaning index plus one.
struct model_test_buffer {
    std::string name;
    std::vector<u8> bytes;
    bool destroyed = false;
    std::vector<u32> chunk_flags{}; // one per chunk of the first contents, as handed over
    // Parallel to chunk_flags; both stay empty when the descriptor had no pieces.
    std::vector<u32> chunk_sizes{};
};

// A copy of the bound pipeline, flag, stream offsets and index buffer taken at the moment of each
// indirect draw.
struct model_test_draw {
    u64 buffer;
    u64 offset;
    u32 count;
    const model_test_pipeline* pipeline;
    u8 flag;
    std::vector<u64> stream_offsets;
    u64 index_buffer;
};

struct model_test_file {
    std::string path;
    std::vector<u8> bytes;
    // XORed into the content hash by index_directory, so a test can change a file's content hash
    // without changing its bytes.
    u64 version = 0;
};

struct model_test_textures {
    u16 entity;
    std::vector<u64> hashes;
};

struct model_test_env;
// The live env, reached by the static callbacks below; only one can be current, and destroying any
// env sets it back to null.
inline model_test_env*& model_test_current() {
    static model_test_env* current = nullptr;
    return current;
}

struct model_test_env {
    // Archive.
    std::vector<model_test_file> files;
    u32 index_calls = 0;
    // Render.
    std::vector<model_test_buffer> buffers;
    std::vector<std::string> calls; // every render call in order
    std::vector<model_test_draw> draws;
    u64 bound_index = 0;
    std::vector<u64> bound_offsets;
    const model_test_pipeline* bound_pipeline = nullptr;
    u8 bound_flag = 0;
    std::vector<std::unique_ptr<model_test_pipeline>> pipelines;
    std::vector<render_pipeline*> pipeline_list;
    gfx_context gfx{};
    // Textures.
    std::vector<model_test_textures> texture_sets;
    std::vector<u16> texture_resets;

    // Member initializers run before the constructor body, so these copies hold the tables as they
    // were before this env patched them; the destructor puts back the whole tables.
    render_api saved_render = g_render_api;
    ozk_api saved_ozk = g_ozk_api;
    entity_api saved_entity = g_entity_api;

    model_test_env() {
        model_test_current() = this;
        render_api& r = g_render_api;
        r.render_render_thread_create_buffer = create_buffer;
        r.render_render_thread_write_buffer = write_buffer;
        r.render_render_thread_destroy_buffer = destroy_buffer;
        r.render_render_thread_set_buffer = set_buffer;
        r.render_render_thread_set_pipeline = set_pipeline;
        r.render_render_thread_draw_indexed_indirect = draw_indexed_indirect;
        r.render_pipeline_get_name_hash = pipeline_hash;
        r.render_pipeline_get_name = pipeline_name;
        g_ozk_api.ozk_archive_index_directory_with_dupes = index_directory;
        g_entity_api.texture_component_system_set_texture_hashes = set_texture_hashes;
        g_entity_api.texture_component_system_reset_textures = reset_textures;
        // A non-null marker; every fake here ignores its render_thread argument.
        gfx.thread = (render_thread*)0x7e57;
    }
    ~model_test_env() {
        g_render_api = saved_render;
        g_ozk_api = saved_ozk;
        g_entity_api = saved_entity;
        model_test_current() = nullptr;
    }
    model_test_env(const model_test_env&) = delete;
    model_test_env& operator=(const model_test_env&) = delete;

    // The archive handle is this object cast; index_directory ignores the archive argument and
    // reads env() instead.
    ozk_archive* archive() { return (ozk_archive*)this; }

    // Pipelines are held by unique_ptr so their addresses stay put as the vector grows;
    // pipeline_list may reallocate, so gfx.pipelines and the count are refreshed on each add.
    void add_pipeline(const std::string& name) {
        pipelines.push_back(std::make_unique<model_test_pipeline>(model_test_pipeline{name, hash(name)}));
        pipeline_list.push_back((render_pipeline*)pipelines.back().get());
        gfx.pipelines = pipeline_list.data();
        gfx.pipeline_count = pipeline_list.size();
    }
    static u64 hash(const std::string& text) { return km_hash(text.data(), text.size()); }

    // The live buffer created under `name`, or null.
    const model_test_buffer* buffer(const std::string& name) const {
        // Searched newest first, so a name recreated after a destroy yields its latest live
        // buffer.
        for (auto it = buffers.rbegin(); it != buffers.rend(); ++it)
            if (it->name == name && !it->destroyed) return &*it;
        return nullptr;
    }
    // Handle is index plus one, as create_buffer returns: the third buffer made has handle 3, and
    // 0 means none is live.
    u64 buffer_handle(const std::string& name) const {
        for (size_t i = buffers.size(); i-- > 0;)
            if (buffers[i].name == name && !buffers[i].destroyed) return i + 1;
        return 0;
    }

    static model_test_env& env() { return *model_test_current(); }

    // Named by the kind the model and animation systems give each of their buffers.
    static const char* buffer_name(u32 kind) {
        switch (kind) {
        case 7:
            return "model_indirect_buffer";
        case 2:
            return "model_vertex_buffer";
        case 0:
            return "model_index_buffer";
        case 5:
            return "bones_ssbo"; // the animation system's two
        case 6:
            return "bone_offset_ssbo";
        default:
            return "";
        }
    }
    // Returns the new count, so handles start at 1; piece flags and sizes are copied only when the
    // descriptor has pieces.
    static u64 create_buffer(render_thread*, const render_buffer_desc* desc) {
        const char* name = buffer_name(desc->kind);
        model_test_buffer b{name, buffer_desc_bytes(desc, 0xCD)};
        if (desc->pieces != nullptr) {
            b.chunk_flags.assign(desc->piece_flags, desc->piece_flags + desc->piece_count);
            b.chunk_sizes.assign(desc->piece_sizes, desc->piece_sizes + desc->piece_count);
        }
        env().buffers.push_back(std::move(b));
        env().calls.push_back(std::string("create_buffer ") + name);
        return env().buffers.size();
    }
    // The call is logged before any check, so dropped writes still show in calls; a bad handle is
    // dropped silently.
    static void write_buffer(render_thread*, u64 handle, const void* data, u64 size, u64 offset) {
        env().calls.push_back("write_buffer");
        if (handle == 0 || handle > env().buffers.size()) return;
        std::vector<u8>& bytes = env().buffers[handle - 1].bytes;
        // offset is checked first so bytes.size() - offset cannot wrap: with 16 bytes, offset 12
        // and size 8, 8 > 4 and the write is refused.
        if (offset > bytes.size() || size > bytes.size() - offset) {
            env().calls.push_back("write_buffer past the end");
            return;
        }
        std::memcpy(bytes.data() + offset, data, size);
    }
    // Only marks the record; an out-of-range handle is ignored.
    static void destroy_buffer(render_thread*, u64 handle) {
        env().calls.push_back("destroy_buffer");
        if (handle != 0 && handle <= env().buffers.size()) env().buffers[handle - 1].destroyed = true;
    }
    // With null offsets the call is taken as an index-buffer bind and only the first handle is
    // kept (0 when count is 0); otherwise the offsets are kept as stream offsets and the handles
    // are not recorded.
    static void set_buffer(render_thread*, const u64* handles, u32, const u64* offsets, u64 count) {
        env().calls.push_back("set_buffer");
        if (offsets == nullptr) {
            env().bound_index = count != 0 ? handles[0] : 0;
        } else {
            env().bound_offsets.assign(offsets, offsets + count);
        }
    }
    static void set_pipeline(render_thread*, render_pipeline* pipeline, u32 flag) {
        env().calls.push_back("set_pipeline");
        env().bound_pipeline = (const model_test_pipeline*)pipeline;
        env().bound_flag = flag;
    }
    static void draw_indexed_indirect(render_thread*, u64 buffer, u64 offset, u32 count) {
        model_test_env& e = env();
        e.calls.push_back("draw_indexed_indirect");
        e.draws.push_back(
            {buffer, offset, count, e.bound_pipeline, e.bound_flag, e.bound_offsets, e.bound_index});
    }
    static u64 pipeline_hash(render_pipeline* p) { return ((const model_test_pipeline*)p)->hash; }
    static const char* pipeline_name(render_pipeline* p) {
        return ((const model_test_pipeline*)p)->name.c_str();
    }

    // Answers only kind 9; a null out is a size query returning the file count, otherwise at most
    // capacity entries are filled and their number returned. Entries point into files' strings and
    // bytes, so they stay valid only while files is unchanged.
    static u64 index_directory(ozk_archive*, const char*, u32 kind, archive_index_entry* out, u64 capacity) {
        model_test_env& e = env();
        e.index_calls++;
        if (kind != 9) return 0;
        if (out == nullptr) return e.files.size();
        u64 n = 0;
        for (; n < e.files.size() && n < capacity; ++n) {
            const model_test_file& f = e.files[n];
            archive_index_entry& entry = out[n];
            // Zeroed first so every field not set below reads as zero.
            std::memset((void*)&entry, 0, sizeof(entry));
            entry.path = f.path.c_str();
            entry.path_hash = hash(f.path);
            entry.file_type = 9;
            entry.content_hash = km_hash(f.bytes.data(), f.bytes.size()) ^ f.version;
            entry.size = f.bytes.size();
            // An empty file gives a null data pointer with size 0.
            entry.data = f.bytes.empty() ? nullptr : f.bytes.data();
        }
        return n;
    }
    static void set_texture_hashes(const entity_component_system*, const u64* hashes, u16 count, u32,
                                   u16 entity) {
        env().texture_sets.push_back({entity, std::vector<u64>(hashes, hashes + count)});
    }
    static void reset_textures(const entity_component_system*, u16 entity) {
        env().texture_resets.push_back(entity);
    }
};

// A model system over the env's archive and pipelines, destroyed with it.
struct model_test_system {
    // texture_record is given to the model system as its texture system; it stays zeroed, and the
    // texture fakes ignore the system argument.
    entity_component_system record{};
    entity_component_system texture_record{};

    // The hash arrays are rebuilt into members because config points into them; an empty view
    // pipeline name becomes hash 0 rather than the hash of "".
    void create(model_test_env& env, u64 views, const std::vector<std::string>& bases,
                const std::vector<std::string>& view_pipelines, u16 capacity = 1024,
                debug_menu_context* menu = nullptr) {
        base_hashes.clear();
        for (const std::string& b : bases)
            base_hashes.push_back(model_test_env::hash(b));
        view_hashes.clear();
        for (const std::string& v : view_pipelines)
            view_hashes.push_back(v.empty() ? 0 : model_test_env::hash(v));
        model_system_config config{};
        config.texture_system = &texture_record;
        config.gfx = &env.gfx;
        config.archive = env.archive();
        config.capacity = capacity;
        config.view_count = views;
        config.base_pipelines = base_hashes.data();
        config.base_pipeline_count = base_hashes.size();
        config.view_pipelines = view_hashes.data();
        config.view_pipeline_count = view_hashes.size();
        config.debug_menu = menu;
        model_component_system_create(&config, &record);
    }
    ~model_test_system() { model_component_system_destroy(&record); }

    model_system_context* context() const { return (model_system_context*)record.context; }
    model_component_system* system() { return (model_component_system*)&record; }
    void set_model(const std::string& name, u16 entity) {
        const u64 h = model_test_env::hash(name);
        model_component_system_set_model(system(), &h, entity);
    }
    // One update with a zero time step.
    void update() { model_component_system_update(&record, 0.0); }

    // Members so the arrays config points into live as long as this object.
    std::vector<u64> base_hashes, view_hashes;
};
