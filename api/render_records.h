// Records that cross the boundary between playfront and the render module: pipeline file records,
// pipeline binding descriptions and descriptor writes. Their layouts are fixed; the render stand-in
// and the writers of pipeline files use the same definitions.
#pragma once

#include <cstddef>

#include "km_sys/types.h"

// Pipeline files: u64 record count, then that many 200-byte records. Bytes 0..63 and 160..199 of
// a record belong to the render module (the render stand-in keeps the pipeline's name in 0..63);
// bytes 64..159 are six {offset, count} pairs that loading turns into {pointer, count} pairs into
// the file's bytes (a count of 0 gives a null pointer).
constexpr u64 PIPELINE_FILE_HEADER = 8;
constexpr u64 PIPELINE_RECORD_SIZE = 200;
constexpr u64 PIPELINE_RECORD_NAME = 64;
constexpr u32 PIPELINE_RECORD_PAIRS = 6;

struct pipeline_pair {
    u64 offset; // from the file's first byte; a pointer once loaded
    u64 count;
};

struct pipeline_record {
    u8 head[64];
    pipeline_pair pairs[6];
    u8 tail[40];
};
static_assert(sizeof(pipeline_record) == PIPELINE_RECORD_SIZE);
static_assert(offsetof(pipeline_record, pairs) == 64 && offsetof(pipeline_record, tail) == 160);

// One binding of a pipeline as the render module describes it.
struct render_binding_info {
    u32 unused_a;
    char name[64]; // NUL-terminated
    u8 unused_b;
    u8 texture;
    u8 sampler;
    u8 image;
    u16 set;
    u16 binding;
    u16 unused_c;
    u16 array_count;
};
static_assert(sizeof(render_binding_info) == 80);
static_assert(offsetof(render_binding_info, texture) == 69 && offsetof(render_binding_info, set) == 72);
static_assert(offsetof(render_binding_info, array_count) == 78);

// What render_pipeline_get_properties fills: eight binding arrays with their counts.
struct render_pipeline_properties {
    u64 unused;
    const render_binding_info* bindings[8];
    u64 counts[8];
};
static_assert(sizeof(render_pipeline_properties) == 136);

// Render-pass slots of a binding write.
enum render_pass_slot : u32 {
    RENDER_SLOT_COLOR = 0,
    RENDER_SLOT_UNUSED = 1,
    RENDER_SLOT_DEPTH = 2,
    RENDER_SLOT_MS_DEPTH = 3,
    RENDER_SLOT_STENCIL = 4,
    RENDER_SLOT_MS_STENCIL = 5,
};
constexpr u32 RENDER_NO_PASS = 0xFFFFFFFFu;

// One resource bound to one binding (array element) of a descriptor.
struct render_binding_write {
    u64 buffer;
    u64 image;
    u64 sampler;
    u32 passes[6];
    u32 binding;
    u32 element;
    u8 swapchain;
};
static_assert(offsetof(render_binding_write, passes) == 24 && offsetof(render_binding_write, binding) == 48);
static_assert(offsetof(render_binding_write, swapchain) == 56 && sizeof(render_binding_write) == 64);

// A texture as render_render_thread_create_texture takes it: usage, format, type, width, height,
// depth, two further counts, two bytes, then optional initial data in pieces (pointers to the data,
// one flags word and one byte size per piece, the piece count; all zero for none).
struct render_texture_desc {
    u32 usage;
    u32 format;
    u32 type;
    u32 width;
    u32 height;
    u32 depth;
    u32 counts[2];
    u8 bytes[2];
    u8 zero[6];
    const void* const* pieces;
    const u32* piece_flags;
    const u32* piece_sizes;
    u64 piece_count;
};
static_assert(offsetof(render_texture_desc, bytes) == 32 && offsetof(render_texture_desc, pieces) == 40);
static_assert(sizeof(render_texture_desc) == 72);
