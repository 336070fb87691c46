// Buffer creation through the render module from a description; at most one piece of initial data.
#pragma once

#include "api/outside_types.h"
#include "orfl/media/outside_api.h"

// Returns 0 when the render module is not bound or the size does not fit the description.
inline u64 render_buffer_create(render_thread* thread, u32 kind, u32 memory, u64 size, u32 usage,
                                const void* data = nullptr, u64 data_size = 0) {
    if (g_render_api.render_render_thread_create_buffer == nullptr || size > 0xFFFFFFFFull) return 0;
    const void* const pieces[1] = {data};
    const u32 flags[1] = {0};
    const u32 sizes[1] = {(u32)(data_size < size ? data_size : size)};
    render_buffer_desc desc{kind, memory, (u32)size, usage, nullptr, nullptr, nullptr, 0};
    if (data != nullptr && data_size != 0) {
        desc.pieces = pieces;
        desc.piece_flags = flags;
        desc.piece_sizes = sizes;
        desc.piece_count = 1;
    }
    return g_render_api.render_render_thread_create_buffer(thread, &desc);
}
