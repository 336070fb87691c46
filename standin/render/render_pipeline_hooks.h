// Test hooks of the render stand-in's device side (pipelines, samplers, descriptors, the pipeline
// cache and presentation pacing), by signature.
#pragma once

#include "api/render_records.h"
#include "km_sys/types.h"

// One recorded descriptor call.
struct standin_descriptor_call {
    u8 update;         // 0 create, 1 update
    u64 descriptor;    // the handle created or updated
    u64 pipeline_hash; // km_hash of the pipeline's name (0 for a null pipeline)
    u32 set;
    u64 write_count;
};

typedef void standin_render_device_reset_fn();
typedef u64 standin_render_descriptor_call_count_fn();
// Copies call `index` and up to `capacity` of its writes; false past the end.
typedef bool standin_render_descriptor_call_fn(u64 index, standin_descriptor_call* out,
                                               render_binding_write* writes, u64 capacity);
typedef u64 standin_render_pipeline_stats_fn(u64* created, u64* destroyed, u64* null_pairs);
typedef void standin_render_set_present_interval_fn(f64 seconds);
typedef u64 standin_render_shader_count_fn();
typedef u64 standin_render_cache_loaded_size_fn();
