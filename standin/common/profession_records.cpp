/*
 * Builds profession files in zero-filled blocks: each field goes to a fixed record offset, and the
 * file puts a count word before the records.
 */
#include "standin/common/profession_records.h"

#include <cstring>

#include "km_sys/hash.h"

namespace {

constexpr u64 RECORD_SIZE = 1256;
constexpr u64 HEADER_SIZE = 16;

// Copies at most size bytes and writes no terminator; the caller's zero fill ends shorter texts.
void put_text(u8* field, u64 size, const char* text) {
    if (text == nullptr) return;
    const u64 n = std::strlen(text);
    std::memcpy(field, text, n < size ? n : size);
}

// A 64-byte name record: up to 55 bytes of text, then the km_hash of the whole text.
void put_name(u8* field, const char* text) {
    const u64 n = std::strlen(text);
    std::memcpy(field, text, n < 55 ? n : 55);
    const u64 hash = km_hash(text, n);
    std::memcpy(field + 56, &hash, 8);
}

} // namespace

std::vector<u8> profession_record(const profession_fields& fields) {
    std::vector<u8> r(RECORD_SIZE, 0);
    put_text(&r[0], 192, fields.name);
    r[193] = fields.has_critical;
    r[194] = fields.has_speed;
    // 63 bytes of a 64-byte slot, so byte 263 (and 327 below) stays zero even after a full-length
    // attribute.
    put_text(&r[200], 63, fields.first_attribute);
    put_text(&r[264], 63, fields.second_attribute);
    // Up to four 72-byte entries from byte 328: a 64-byte name record, then the 4-byte weight; the
    // first null name stops the list.
    for (u32 i = 0; i < 4 && fields.extras[i].name != nullptr; ++i) {
        u8* entry = &r[328 + 72 * i];
        put_name(entry, fields.extras[i].name);
        std::memcpy(entry + 64, &fields.extras[i].weight, 4);
    }
    return r;
}

std::vector<u8> profession_file(const std::vector<profession_fields>& specs, u64 claimed) {
    std::vector<u8> file(HEADER_SIZE, 0);
    const u64 count = claimed != ~0ull ? claimed : specs.size();
    std::memcpy(file.data(), &count, 8);
    for (const profession_fields& fields : specs) {
        const std::vector<u8> r = profession_record(fields);
        file.insert(file.end(), r.begin(), r.end());
    }
    return file;
}
