// Block decompression of outside bytes, and the round trip of what this process compresses.
// First byte: method and output room; the rest: the compressed bytes (or the data to compress).
#include <cstdint>
#include <cstring>

#include "km_sys/compress.h"
#include "km_sys/tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const u8 control = data[0];
    ++data, --size;
    const u32 methods[] = {COMPRESS_METHOD_COPY, COMPRESS_METHOD_LZ4, COMPRESS_METHOD_LZ4HC, 3, 0xFFFFFFFFu};
    const u32 method = methods[control % 5];

    // Outside bytes: whatever they hold, no byte is written past the room and the size fits it.
    // liblz4 itself carries no sanitizer: guard bytes behind the room show a write past it.
    const u64 room = (u64(control >> 3) * 311) % (4 * size + 64);
    const u64 guard = 64;
    u8* out = new u8[room + guard];
    std::memset(out + room, 0xA5, guard);
    const u64 got = decompress(out, room, data, size, method);
    FUZZ_CHECK(got <= room, "%llu bytes decompressed into %llu", (unsigned long long)got,
               (unsigned long long)room);
    for (u64 k = 0; k < guard; ++k)
        FUZZ_CHECK(out[room + k] == 0xA5, "byte %llu behind the room written", (unsigned long long)k);
    if (method > COMPRESS_METHOD_LZ4HC) FUZZ_CHECK(got == 0, "unknown method %u decompressed", method);
    delete[] out;

    // Compressed here, decompressed again: the same bytes, and nothing with a byte less room.
    if (size == 0) return 0;
    const i32 method_made = i32(control % 3);
    const u64 capacity = size + size / 255 + 64;
    u8* packed = new u8[capacity];
    const u64 packed_size = compress(packed, capacity, data, size, method_made);
    FUZZ_CHECK(packed_size != 0 && packed_size <= capacity, "compressing %zu bytes gave %llu", size,
               (unsigned long long)packed_size);
    u8* again = new u8[size];
    FUZZ_CHECK(decompress(again, size, packed, packed_size, u32(method_made)) == size &&
                   std::memcmp(again, data, size) == 0,
               "round trip with method %d", method_made);
    delete[] again;
    u8* short_room = new u8[size - 1 + guard];
    std::memset(short_room + size - 1, 0xA5, guard);
    const u64 cut = decompress(short_room, size - 1, packed, packed_size, u32(method_made));
    FUZZ_CHECK(cut == 0, "%llu bytes reported for %zu that do not fit a room of %zu", (unsigned long long)cut,
               size, size - 1);
    for (u64 k = 0; k < guard; ++k)
        FUZZ_CHECK(short_room[size - 1 + k] == 0xA5, "byte %llu behind the short room written",
                   (unsigned long long)k);
    delete[] short_room;
    delete[] packed;
    return 0;
}
