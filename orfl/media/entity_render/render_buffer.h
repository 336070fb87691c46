// Buffer creation through the render module from a description, with its first contents as chunks.
#pragma once

#include "api/outside_api.h"
#include "api/outside_types.h"

// The render module lays the chunks one after the other; each carries its own flags. Returns 0 when
// the render module is not bound or the size does not fit the description.
inline u64 render_buffer_create_chunks(render_thread* thread, u32 kind, u32 memory, u64 size, u32 usage,
                                       const void* const* data, const u32* flags, const u32* sizes,
                                       u64 count) {
    if (g_render_api.render_render_thread_create_buffer == nullptr || size > 0xFFFFFFFFull) return 0;
    render_buffer_desc desc{kind, memory, (u32)size, usage, nullptr, nullptr, nullptr, 0};
    if (count != 0) {
        desc.pieces = data;
        desc.piece_flags = flags;
        desc.piece_sizes = sizes;
        desc.piece_count = count;
    }
    return g_render_api.render_render_thread_create_buffer(thread, &desc);
}

// At most one piece of initial data, with flags 0.
inline u64 render_buffer_create(render_thread* thread, u32 kind, u32 memory, u64 size, u32 usage,
                                const void* data = nullptr, u64 data_size = 0) {
    const void* const pieces[1] = {data};
    const u32 flags[1] = {0};
    const u32 sizes[1] = {(u32)(data_size < size ? data_size : size)};
    const u64 count = data != nullptr && data_size != 0 ? 1 : 0;
    return render_buffer_create_chunks(thread, kind, memory, size, usage, pieces, flags, sizes, count);
}
