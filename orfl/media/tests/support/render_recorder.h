// A recording render module for unit tests: binds its own functions into g_render_api for the
// life of the object (restoring the old table after), keeps buffers as host memory and logs the
// calls that draw, in order.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "orfl/media/tests/support/buffer_desc_bytes.h"
#include "km_sys/hash.h"

// Pipelines handed out by add_pipeline point at these, so set_pipeline and name_hash read the hash
// back through a cast.
struct recorded_pipeline {
    u64 name_hash;
};

class render_recorder {
  public:
    // The whole table is saved before patching; current_ is a single static, so only one recorder
    // can be live at a time.
    render_recorder() {
        saved_ = g_render_api;
        current_ = this;
        g_render_api.render_render_thread_create_buffer = create_buffer;
        g_render_api.render_render_thread_write_buffer = write_buffer;
        g_render_api.render_render_thread_destroy_buffer = destroy_buffer;
        g_render_api.render_render_thread_set_pipeline = set_pipeline;
        g_render_api.render_render_thread_set_buffer = set_buffer;
        g_render_api.render_render_thread_draw = draw;
        g_render_api.render_pipeline_get_name_hash = name_hash;
        g_render_api.render_render_device_get_pipeline = device_pipeline;
    }
    // Restores the saved table, clears current_ and frees the pipelines made by add_pipeline.
    ~render_recorder() {
        g_render_api = saved_;
        current_ = nullptr;
        for (recorded_pipeline* p : pipelines_)
            delete p;
    }
    render_recorder(const render_recorder&) = delete;
    render_recorder& operator=(const render_recorder&) = delete;

    // A pipeline the device knows by the hash of its name.
    render_pipeline* add_pipeline(const char* name) {
        // Owned as raw pointers and deleted in the destructor; device_pipeline returns the first
        // whose hash matches.
        pipelines_.push_back(new recorded_pipeline{km_hash(name, std::strlen(name))});
        return (render_pipeline*)pipelines_.back();
    }

    // The names the buffers get, in the order the system under test creates them.
    std::vector<std::string> buffer_names;

    struct buffer {
        std::string name;
        render_buffer_desc desc;
        std::vector<u8> bytes;
        bool destroyed = false;
        u32 writes = 0;
    };
    std::vector<buffer> buffers;
    std::vector<std::string> log; // draw-side calls only

    // First match in creation order, destroyed buffers included.
    buffer* find(const char* name) {
        for (buffer& b : buffers)
            if (b.name == name) return &b;
        return nullptr;
    }
    // Returns count zero-initialised values when the buffer is missing or shorter than count *
    // sizeof(T); otherwise copies its first bytes, e.g. 4 floats need 16 bytes.
    template <class T> std::vector<T> contents(const char* name, u64 count) {
        buffer* b = find(name);
        std::vector<T> out(count);
        if (b != nullptr && count * sizeof(T) <= b->bytes.size())
            std::memcpy(out.data(), b->bytes.data(), count * sizeof(T));
        return out;
    }
    // Counts writes with a bad handle, to a destroyed buffer, or past the end.
    u32 refused_writes = 0;

  private:
    // The nth buffer takes buffer_names[n] or "#" and n + 1, so a third buffer with no name given
    // is "#3"; the returned handle is the new count.
    static u64 create_buffer(render_thread*, const render_buffer_desc* desc) {
        const u64 n = current_->buffers.size();
        std::string name =
            n < current_->buffer_names.size() ? current_->buffer_names[n] : "#" + std::to_string(n + 1);
        current_->buffers.push_back(buffer{name, *desc, buffer_desc_bytes(desc, 0xEE)});
        return current_->buffers.size();
    }
    static void write_buffer(render_thread*, u64 handle, const void* data, u64 size, u64 offset) {
        if (handle == 0 || handle > current_->buffers.size()) {
            current_->refused_writes++;
            return;
        }
        buffer& b = current_->buffers[handle - 1];
        // offset is checked before the subtraction so it cannot wrap; a zero-size write still
        // counts in writes.
        if (b.destroyed || offset > b.bytes.size() || size > b.bytes.size() - offset) {
            current_->refused_writes++;
            return;
        }
        if (size != 0) std::memcpy(b.bytes.data() + offset, data, size);
        b.writes++;
    }
    static void destroy_buffer(render_thread*, u64 handle) {
        if (handle != 0 && handle <= current_->buffers.size()) current_->buffers[handle - 1].destroyed = true;
    }
    // A null pipeline is logged with hash 0.
    static void set_pipeline(render_thread*, render_pipeline* p, u32 argument) {
        current_->log.push_back("set_pipeline " + std::to_string(p ? ((recorded_pipeline*)p)->name_hash : 0) +
                                " " + std::to_string(argument));
    }
    // Logs each handle's buffer name, "?" for a handle out of range; offsets are not recorded.
    static void set_buffer(render_thread*, const u64* handles, u32, const u64*, u64 count) {
        std::string entry = "set_buffer";
        for (u64 i = 0; i < count; ++i)
            entry += " " + (handles[i] != 0 && handles[i] <= current_->buffers.size()
                                ? current_->buffers[handles[i] - 1].name
                                : std::string("?"));
        current_->log.push_back(entry);
    }
    static void draw(render_thread*, u32 vertices, u32 instances, u32 first_vertex, u32 first_instance) {
        current_->log.push_back("draw " + std::to_string(vertices) + " " + std::to_string(instances) + " " +
                                std::to_string(first_vertex) + " " + std::to_string(first_instance));
    }
    static u64 name_hash(render_pipeline* p) { return p ? ((recorded_pipeline*)p)->name_hash : 0; }
    // Linear search by name hash; null when no added pipeline matches.
    static render_pipeline* device_pipeline(render_device*, u64 hash) {
        for (recorded_pipeline* p : current_->pipelines_)
            if (p->name_hash == hash) return (render_pipeline*)p;
        return nullptr;
    }

    render_api saved_{};
    std::vector<recorded_pipeline*> pipelines_;
    static inline render_recorder* current_ = nullptr;
};
