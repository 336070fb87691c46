// Recording render and entity doubles for the global light's tests and benchmark: buffers,
// textures and writes are kept, dispatch-side calls are logged in order, and ATTACH's matrix
// array is the test's own.
#pragma once

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "api/outside_api.h"
#include "api/render_records.h"
#include "km_sys/hash.h"
#include "media/render_resources.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/world/global_light.h"

// A created buffer's descriptor, plus a copy of its initial bytes when the descriptor has a single
// piece with data.
struct light_env_buffer {
    render_buffer_desc desc;
    std::vector<u8> initial;
};
// One recorded write_buffer call, holding its own copy of the bytes.
struct light_env_write {
    u64 buffer;
    std::vector<u8> bytes;
    u64 offset;
};

// Installs static hooks into the global render and entity API tables for its lifetime and restores
// the saved tables on destruction. The hooks reach the live instance through current_, so only one
// may exist at a time.
class light_env {
  public:
    std::vector<light_env_buffer> buffers;     // handle 100 + index
    std::vector<render_texture_desc> textures; // handle 200 + index
    std::vector<std::vector<u8>> texture_data;
    std::vector<light_env_write> writes;
    std::vector<u64> destroyed_buffers, destroyed_textures;
    std::vector<u64> pipeline_lookups;
    std::vector<std::string> calls;
    std::vector<u32> dispatched; // block index of each dispatch's constants
    // One matrix per possible u16 entity id, so any entity can be placed.
    std::vector<world_matrix> matrices = std::vector<world_matrix>(65536, world_matrix{});
    // When cleared, try_get_system reports no ATTACH system.
    bool with_attach = true;
    // When cleared, get_pipeline returns null.
    bool with_pipeline = true;
    // Only its address is used, as the pipeline handed out by get_pipeline and recognised by
    // set_pipeline.
    int pipeline = 0;

    light_env() {
        saved_render_ = g_render_api;
        saved_entity_ = g_entity_api;
        // This must be set before any hook runs, since every hook writes through current_.
        current_ = this;
        g_render_api.render_render_thread_create_buffer = create_buffer;
        g_render_api.render_render_thread_create_texture = create_texture;
        g_render_api.render_render_thread_write_buffer = write_buffer;
        g_render_api.render_render_thread_destroy_buffer = destroy_buffer;
        g_render_api.render_render_thread_destroy_texture = destroy_texture;
        g_render_api.render_render_thread_get_pipeline = get_pipeline;
        g_render_api.render_render_thread_set_pipeline = set_pipeline;
        g_render_api.render_render_thread_write_constants = write_constants;
        g_render_api.render_render_thread_dispatch = dispatch;
        g_entity_api.entity_entity_manager_try_get_system = try_get_system;
    }
    ~light_env() {
        // Restores the API tables saved in the constructor, undoing every hook installed there.
        g_render_api = saved_render_;
        g_entity_api = saved_entity_;
        current_ = nullptr;
    }
    // Copying is deleted because a second destructor would restore the tables and clear current_
    // again.
    light_env(const light_env&) = delete;
    light_env& operator=(const light_env&) = delete;

    // Writes only the x and y translation (elements 12 and 13), leaving z and the rest as they
    // were.
    void place(u16 entity, f32 x, f32 y) {
        matrices[entity].m[12] = x;
        matrices[entity].m[13] = y;
    }
    // The writes made to one buffer, in order.
    std::vector<light_env_write> writes_to(u64 buffer) const {
        // Keeps the recorded order, since writes is appended call by call.
        std::vector<light_env_write> out;
        for (const light_env_write& w : writes)
            if (w.buffer == buffer) out.push_back(w);
        return out;
    }

  private:
    static inline light_env* current_ = nullptr;
    std::remove_reference_t<decltype(g_render_api)> saved_render_;
    std::remove_reference_t<decltype(g_entity_api)> saved_entity_;

    static u64 create_buffer(render_thread*, const render_buffer_desc* d) {
        light_env_buffer b{*d, {}};
        // Descriptors with several pieces or no data keep an empty initial copy.
        if (d->piece_count == 1 && d->pieces[0] != nullptr) {
            const u8* bytes = (const u8*)d->pieces[0];
            b.initial.assign(bytes, bytes + d->piece_sizes[0]);
        }
        current_->buffers.push_back(b);
        // Handles count from 100 in creation order, so the first buffer gets 100 and the third
        // gets 102.
        return 100 + current_->buffers.size() - 1;
    }
    static u64 create_texture(render_thread*, const render_texture_desc* d) {
        current_->textures.push_back(*d);
        std::vector<u8> data;
        if (d->piece_count == 1 && d->pieces[0] != nullptr) {
            const u8* bytes = (const u8*)d->pieces[0];
            data.assign(bytes, bytes + d->piece_sizes[0]);
        }
        // texture_data stays index-aligned with textures: one entry per texture, empty when no
        // single data piece was given.
        current_->texture_data.push_back(data);
        return 200 + current_->textures.size() - 1;
    }
    static void write_buffer(render_thread*, u64 buffer, const void* data, u64 size, u64 offset) {
        const u8* bytes = (const u8*)data;
        current_->writes.push_back({buffer, std::vector<u8>(bytes, bytes + size), offset});
    }
    static void destroy_buffer(render_thread*, u64 handle) { current_->destroyed_buffers.push_back(handle); }
    static void destroy_texture(render_thread*, u64 handle) {
        current_->destroyed_textures.push_back(handle);
    }
    static render_pipeline* get_pipeline(render_thread*, u64 hash) {
        current_->pipeline_lookups.push_back(hash);
        // Every lookup hash is logged, even when with_pipeline is false.
        return current_->with_pipeline ? (render_pipeline*)&current_->pipeline : nullptr;
    }
    static void set_pipeline(render_thread*, render_pipeline* p, u32 zero) {
        // Any other pipeline, or a nonzero last argument, logs "set_pipeline ?", so a comparison
        // of the call log catches either case.
        current_->calls.push_back(p == (render_pipeline*)&current_->pipeline && zero == 0 ? "set_pipeline"
                                                                                          : "set_pipeline ?");
    }
    static void write_constants(render_thread*, render_pipeline*, u32 stage, const void* data, u32 size,
                                u32 offset) {
        u32 words[4] = {};
        // Reads at most 16 bytes as four words, and words past size stay zero. For example, stage
        // 0 with one word 3, size 4 and offset 0 logs "constants 0 3 0 0 0 4 0".
        std::memcpy(words, data, size < 16 ? size : 16);
        current_->dispatched.push_back(words[0]);
        current_->calls.push_back("constants " + std::to_string(stage) + " " + std::to_string(words[0]) +
                                  " " + std::to_string(words[1]) + " " + std::to_string(words[2]) + " " +
                                  std::to_string(words[3]) + " " + std::to_string(size) + " " +
                                  std::to_string(offset));
    }
    static void dispatch(render_thread*, u32 x, u32 y, u32 z) {
        // The digits are joined without separators, so dispatch(4, 4, 1) logs "dispatch 441".
        current_->calls.push_back("dispatch " + std::to_string(x) + std::to_string(y) + std::to_string(z));
    }
    static bool try_get_system(entity_manager*, const hashed_name* name, entity_component_system* out) {
        // Any other system name, or a cleared with_attach, reports the system as missing.
        if (!current_->with_attach || std::strcmp(name->name, "ATTACH_SYSTEM") != 0) return false;
        std::memset((void*)out, 0, sizeof(*out));
        // The context is the matrix array itself, which attach_component_system_get_world_matrices
        // reads back as world matrices.
        out->context = current_->matrices.data();
        return true;
    }
};

// A map record as the sync pass fills it, without cells.
inline map_record light_env_map(u32 width, u32 height) {
    map_record m;
    std::memset((void*)&m, 0, sizeof(m));
    m.width = width;
    m.height = height;
    // Blocks are 16 by 16 cells, and integer division drops partial blocks, so width 40 gives 2
    // blocks per row.
    m.blocks_per_row = width / 16;
    m.block_rows = height / 16;
    m.block_count = m.blocks_per_row * m.block_rows;
    // cells stays null from the memset, while cell_count still reports width times height.
    m.cell_count = width * height;
    return m;
}
