// Test hooks of the render stand-in (exports prefixed standin_render_), by signature.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

typedef void standin_render_reset_fn();
typedef void standin_render_clear_log_fn();
typedef u64 standin_render_log_count_fn();
typedef bool standin_render_log_entry_fn(u64 index, char* out, u64 capacity);
typedef void standin_render_set_observer_fn(void (*observer)(const char* entry));
typedef void standin_render_set_window_size_fn(u32 width, u32 height);
typedef void standin_render_set_present_surface_fn(bool valid);
typedef u64 standin_render_pass_count_fn();
typedef bool standin_render_pass_fn(u64 index, renderpass_descriptor* out);
typedef u64 standin_render_add_buffer_fn(const char* name, const void* data, u64 size);
typedef u64 standin_render_read_buffer_fn(u64 handle, void* out, u64 capacity);
// The flags of each piece of a buffer's first contents, in order; returns their count.
typedef u64 standin_render_buffer_chunk_flags_fn(u64 handle, u32* out, u64 capacity);
typedef u64 standin_render_refused_writes_fn();
// Bytes of host memory held by the buffers not destroyed.
typedef u64 standin_render_live_buffer_bytes_fn();
typedef render_pipeline* standin_render_make_pipeline_fn(u64 name_hash);
// Names a buffer handle as a descriptor binding would; bytes written to buffers of a bound name.
typedef void standin_render_name_buffer_fn(u64 handle, const char* name);
typedef u64 standin_render_uploaded_bytes_fn(const char* name, u64* writes);
typedef void standin_render_hang_next_present_fn();
typedef bool standin_render_present_hangs_fn();
typedef void standin_render_hang_next_pipeline_fn();
