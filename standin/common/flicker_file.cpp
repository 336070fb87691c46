/*
 * Serializes flicker curves. Each record is 128 zeroed bytes with the name, the hash slot and
 * fourteen values copied to fixed offsets. flicker_file puts a 16-byte header before the records,
 * with the count in its first word.
 */
#include "standin/common/flicker_file.h"

#include <cstring>

namespace {

constexpr u64 RECORD_SIZE = 128;
constexpr u64 NAME_SIZE = 64;
constexpr u64 HASH_OFFSET = 64;
constexpr u64 VALUES_OFFSET = 72;

} // namespace

std::vector<u8> flicker_record(const flicker_curve_fields& fields) {
    std::vector<u8> record(RECORD_SIZE, 0);
    if (fields.name != nullptr) {
        // At most 63 bytes are copied, so byte 63 always stays zero.
        const u64 length = strnlen(fields.name, NAME_SIZE - 1);
        std::memcpy(record.data(), fields.name, length);
    }
    std::memcpy(record.data() + HASH_OFFSET, &fields.hash_slot, 8);
    // The 14 values take 56 bytes, from 72 up to 128, ending the record exactly.
    std::memcpy(record.data() + VALUES_OFFSET, fields.values, sizeof(fields.values));
    return record;
}

std::vector<u8> flicker_file(const std::vector<flicker_curve_fields>& curves, u64 claimed) {
    std::vector<u8> file(16, 0);
    // A claimed count can differ from the records present: claimed 5 with two curves gives 16 +
    // 256 bytes whose count word says 5.
    const u64 count = claimed != ~0ull ? claimed : (u64)curves.size();
    std::memcpy(file.data(), &count, 8);
    for (const flicker_curve_fields& c : curves) {
        const std::vector<u8> record = flicker_record(c);
        file.insert(file.end(), record.begin(), record.end());
    }
    return file;
}
