// Fuzz target: one pipeline file as the archive would hand it over. Loading must accept only
// records whose pairs lie inside the file, and what it hands on (the name field, every pair's
// range, the binding list of the first pair) must read nothing outside the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/render_thread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file bytes live in a block of exactly their size, so any overread is caught.
    std::vector<u8> file(data, data + size);
    core_array<pipeline_record> records{};
    const bool accepted = gfx_read_pipeline_file(file.data(), file.size(), &records);
    if (!accepted && records.count != 0) __builtin_trap(); // a refused file adds nothing
    u64 sum = 0;
    for (u32 r = 0; r < records.count; ++r) {
        const pipeline_record* record = &records.data[r];
        sum += strnlen((const char*)record->head, sizeof(record->head));
        for (const pipeline_pair& pair : record->pairs) {
            if (pair.count == 0) {
                if (pair.offset != 0) __builtin_trap(); // an empty pair is null
                continue;
            }
            const u8* bytes = (const u8*)(uintptr_t)pair.offset;
            for (u64 i = 0; i < pair.count; ++i)
                sum += bytes[i];
        }
        // The render stand-in's reading of the first pair: its byte size in whole binding records.
        const pipeline_pair& list = record->pairs[0];
        const u64 bindings = list.count / sizeof(render_binding_info);
        for (u64 i = 0; i < bindings; ++i) {
            render_binding_info info;
            std::memcpy(&info, (const u8*)(uintptr_t)list.offset + i * sizeof(info), sizeof(info));
            sum += strnlen(info.name, sizeof(info.name)) + info.binding;
        }
    }
    array_free(&records);
    volatile u64 sink = sum;
    (void)sink;
    return 0;
}
