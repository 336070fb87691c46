// Reading sync payloads: an unaligned little-endian byte cursor, and the conversions from the
// game's fixed-point numbers to the presentation's floats.
#pragma once

#include <cstring>

#include "api/sync_stream.h"
#include "km_sys/types.h"
#include "orfl/media/entity_render/vector_types.h"

struct sync_reader {
    const u8* cursor;
};

inline u8 sync_read_u8(sync_reader& r) {
    return *r.cursor++;
}
inline u16 sync_read_u16(sync_reader& r) {
    u16 v;
    std::memcpy(&v, r.cursor, 2);
    r.cursor += 2;
    return v;
}
inline u32 sync_read_u32(sync_reader& r) {
    u32 v;
    std::memcpy(&v, r.cursor, 4);
    r.cursor += 4;
    return v;
}
inline u64 sync_read_u64(sync_reader& r) {
    u64 v;
    std::memcpy(&v, r.cursor, 8);
    r.cursor += 8;
    return v;
}
inline f64 sync_read_f64(sync_reader& r) {
    f64 v;
    std::memcpy(&v, r.cursor, 8);
    r.cursor += 8;
    return v;
}
inline void sync_read_value16(sync_reader& r, void* out16) {
    std::memcpy(out16, r.cursor, 16);
    r.cursor += 16;
}
inline void sync_read_tag_record(sync_reader& r, void* out72) {
    std::memcpy(out72, r.cursor, SYNC_TAG_RECORD_SIZE);
    r.cursor += SYNC_TAG_RECORD_SIZE;
}
inline void sync_read_anim_request(sync_reader& r, void* out88) {
    std::memcpy(out88, r.cursor, SYNC_ANIM_REQUEST_SIZE);
    r.cursor += SYNC_ANIM_REQUEST_SIZE;
}
// The skips return the start of the array and step past it.
inline const u8* sync_skip_u16s(sync_reader& r, u64 n) {
    const u8* start = r.cursor;
    r.cursor += n * 2;
    return start;
}
inline const u8* sync_skip_colour_records(sync_reader& r, u64 n) {
    const u8* start = r.cursor;
    r.cursor += n * SYNC_COLOR_RECORD_SIZE;
    return start;
}
inline const u8* sync_skip_bytes(sync_reader& r, u64 n) {
    const u8* start = r.cursor;
    r.cursor += n;
    return start;
}

// Element i of a packed u16 array.
inline u16 sync_u16_at(const u8* array, u64 i) {
    u16 v;
    std::memcpy(&v, array + i * 2, 2);
    return v;
}

// value / 65536 through f64, narrowed to the nearest f32.
inline f32 gamefp_to_f32(i32 value) {
    return (f32)((f64)value * (1.0 / 65536.0));
}

// Three gamefp (possibly unaligned) to a vector.
vector3* gamefp3_to_vector3(vector3* out, const void* three_i32);
// Three gamefp angles about x, y, z to the rotation q_z(a2) * q_y(a1) * q_x(a0).
quaternion* gamefp_euler_to_quaternion(quaternion* out, const void* three_i32);
