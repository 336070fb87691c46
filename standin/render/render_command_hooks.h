// Test hooks of the render stand-in's command recording (exports prefixed standin_render_): the
// state and draw calls of the render thread, kept in call order, and the textures it made.
#pragma once

#include "api/outside_types.h"
#include "api/render_records.h"
#include "km_sys/types.h"

enum standin_render_command_kind : u32 {
    STANDIN_RENDER_SET_PIPELINE = 1,          // args: the byte argument
    STANDIN_RENDER_SET_BUFFER = 2,            // args: first slot, count; buffers, offsets
    STANDIN_RENDER_DRAW = 3,                  // args: vertices, instances, first vertex, first instance
    STANDIN_RENDER_DRAW_INDEXED_INDIRECT = 4, // args: buffer, byte offset, command count
    STANDIN_RENDER_WRITE_CONSTANTS = 5,       // args: stage, size, offset; data
    STANDIN_RENDER_DISPATCH = 6,              // args: x, y, z
    STANDIN_RENDER_BARRIER = 7,               // args: the two stage words
    STANDIN_RENDER_CREATE_TEXTURE = 8,        // args: handle, width, height, depth
    STANDIN_RENDER_DESTROY_TEXTURE = 9,       // args: handle
    STANDIN_RENDER_DRAW_INDEXED = 10,         // args: indices, instances, first index, vertex offset
                                              // (sign-extended), first instance
};

constexpr u32 STANDIN_RENDER_BOUND_BUFFERS = 16; // buffers and offsets kept per set_buffer
constexpr u32 STANDIN_RENDER_CONSTANT_BYTES = 256;

struct standin_render_command {
    u32 kind;
    u32 data_size;     // bytes of constants kept in data (at most 256)
    u64 pipeline_hash; // set_pipeline, write_constants: name hash of the pipeline, 0 for null
    const render_pipeline* pipeline;
    u64 args[5];
    u8 has_offsets; // set_buffer was given an offset list
    u64 buffers[STANDIN_RENDER_BOUND_BUFFERS];
    u64 offsets[STANDIN_RENDER_BOUND_BUFFERS];
    u8 data[STANDIN_RENDER_CONSTANT_BYTES];
};

// What the stand-in knows of a texture handle.
enum standin_render_texture_state : u8 {
    STANDIN_RENDER_TEXTURE_UNKNOWN = 0,
    STANDIN_RENDER_TEXTURE_LIVE = 1,
    STANDIN_RENDER_TEXTURE_DESTROYED = 2,
};

typedef u64 standin_render_command_count_fn();
// The first 65536 commands since the last reset are kept; the totals count every one.
// Copies command `index`; false past the end.
typedef bool standin_render_command_at_fn(u64 index, standin_render_command* out);
// Commands of one kind since the last reset (0 for an unknown kind).
typedef u64 standin_render_command_total_fn(u32 kind);
// Forgets the recorded commands, the totals and the textures.
typedef void standin_render_commands_reset_fn();
// The description a texture was made from (its initial-data fields as given); its state.
typedef u8 standin_render_texture_fn(u64 handle, render_texture_desc* out);
// The initial data copied when the texture was made (its pieces one after the other): copies up to
// `capacity` bytes and returns the size kept (0 for an unknown handle).
typedef u64 standin_render_texture_bytes_fn(u64 handle, void* out, u64 capacity);

// Draws (plain, indexed and indexed-indirect) and dispatches made while a pipeline was set, by
// the pipeline's name ("none" before any or for a null pipeline; "#<hash>" for one without a
// name). False when nothing was counted under that name.
typedef bool standin_render_pipeline_counts_fn(const char* name, u64* draws, u64* dispatches);

// Indexed-indirect draws per presented frame.
struct standin_render_indirect_frames {
    u64 frames;            // presents
    u64 frames_with_draws; // presents after at least one indirect draw
    u64 most_in_a_frame;
    u64 draws; // in presented frames
};
typedef standin_render_indirect_frames standin_render_indirect_per_frame_fn();
