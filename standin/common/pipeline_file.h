// Writes pipeline files in the layout the render thread loads and the render stand-in reads: a u64
// record count, then 200-byte records whose first 64 bytes hold the pipeline's name and whose first
// pair gives the binding list (offset from the file's start, byte size). Shared by the tests and the
// game stand-in.
#pragma once

#include <string>
#include <vector>

#include "api/render_records.h"

// One binding of a pipeline to describe.
struct pipeline_file_binding {
    std::string name;
    u16 binding = 0;
    u16 set = 0;
    u8 texture = 0;
    u8 sampler = 0;
    u8 image = 0;
    u16 array_count = 1;
};

struct pipeline_file_entry {
    std::string name; // at most 63 characters are kept
    std::vector<pipeline_file_binding> bindings;
};

render_binding_info pipeline_binding_info(const pipeline_file_binding& binding);
// The whole file. Pairs other than the first stay {0, 0}.
std::vector<u8> pipeline_file(const std::vector<pipeline_file_entry>& pipelines);
