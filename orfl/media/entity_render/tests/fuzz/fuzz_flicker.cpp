// Fuzz target: one flicker file as the archive would hand it over. Only records inside the file
// are read, every kept curve carries the hash of its own (bounded) name, and the sorted list
// gives one entry per curve.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "km_sys/hash.h"
#include "orfl/media/entity_render/light.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes live in a block of exactly their size, so any overread is caught.
    std::vector<u8> file(data, data + size);
    core_array<light_flicker_record> curves{};
    const u64 taken = light_flicker_read(&curves, file.empty() ? nullptr : file.data(), file.size(), "fuzz");
    if (taken != curves.count) __builtin_trap();
    if (taken != 0 && size < LIGHT_FLICKER_HEADER_SIZE + taken * sizeof(light_flicker_record))
        __builtin_trap();
    light_flicker_sort(&curves);
    for (u32 i = 0; i < curves.count; ++i) {
        const light_flicker_record& c = curves.data[i];
        if (c.hash != km_hash(c.name, strnlen(c.name, sizeof(c.name)))) __builtin_trap();
        if (i != 0 && curves.data[i - 1].hash > c.hash) __builtin_trap();
        const light_flicker_entry e = light_flicker_entry_of(c);
        if (e.words[14] != 0 || e.words[15] != 0 || e.words[6] != c.values[7]) __builtin_trap();
    }
    array_free(&curves);
    return 0;
}
