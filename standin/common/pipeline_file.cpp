// Pipeline file writer.
#include "standin/common/pipeline_file.h"

#include <cstring>

// The struct is zeroed first, so copying at most one byte under the field leaves the name
// NUL-terminated; longer names are cut.
render_binding_info pipeline_binding_info(const pipeline_file_binding& binding) {
    render_binding_info info;
    std::memset(&info, 0, sizeof(info));
    std::strncpy(info.name, binding.name.c_str(), sizeof(info.name) - 1);
    info.texture = binding.texture;
    info.sampler = binding.sampler;
    info.image = binding.image;
    info.set = binding.set;
    info.binding = binding.binding;
    info.array_count = binding.array_count;
    return info;
}

std::vector<u8> pipeline_file(const std::vector<pipeline_file_entry>& pipelines) {
    const u64 n = pipelines.size();
    // Header and record table come first, zero-filled; binding lists are appended behind them in
    // pipeline order.
    std::vector<u8> out(PIPELINE_FILE_HEADER + n * PIPELINE_RECORD_SIZE, 0);
    std::memcpy(out.data(), &n, 8);
    for (u64 i = 0; i < n; ++i) {
        const pipeline_file_entry& p = pipelines[i];
        pipeline_record record;
        std::memset(&record, 0, sizeof(record));
        std::strncpy((char*)record.head, p.name.c_str(), sizeof(record.head) - 1);
        if (!p.bindings.empty()) {
            // Taken before the appends, so it points at this pipeline's first binding; count is
            // bytes, three bindings giving 3 * sizeof(render_binding_info).
            record.pairs[0].offset = out.size();
            record.pairs[0].count = p.bindings.size() * sizeof(render_binding_info);
            for (const pipeline_file_binding& b : p.bindings) {
                const render_binding_info info = pipeline_binding_info(b);
                const u8* bytes = (const u8*)&info;
                out.insert(out.end(), bytes, bytes + sizeof(info));
            }
        }
        // The record is built locally and copied in only now, as the inserts above may have moved
        // out's storage.
        std::memcpy(out.data() + PIPELINE_FILE_HEADER + i * PIPELINE_RECORD_SIZE, &record, sizeof(record));
    }
    return out;
}
