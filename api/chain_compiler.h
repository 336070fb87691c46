// The compiled property chain, as the entity module evaluates it, and the chain compiler's entry
// that turns chain text into it. The compiler is its own static library (property_chain_compiler),
// linked by playfront and by the entity stand-in.
//
// Header: u8 record count C, u8 1, u16 record offsets x (C + 1) (the first 0, each next one the
// previous plus that record's size), the records, then the whole chain text and a NUL.
// Record: u64 km_hash of the chain's text span, u8 N entries, u8 S argument-table bytes, u16 L pool
// bytes, N 8-byte entries in evaluation order, the text pool, the argument table.
#pragma once

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"

constexpr u8 CHAIN_TOKEN_NAME = 1;
constexpr u8 CHAIN_TOKEN_LITERAL = 2;
constexpr u32 CHAIN_RECORD_HEAD_SIZE = 12;
constexpr u32 CHAIN_ENTRY_SIZE = 8;
// What the format's field widths allow.
constexpr u32 CHAIN_MAX_ENTRIES = 255;
constexpr u32 CHAIN_MAX_ARGUMENTS = 32;
constexpr u32 CHAIN_MAX_DEPTH = 255;
constexpr u32 CHAIN_MAX_ARGUMENT_TABLE = 255;
constexpr u32 CHAIN_MAX_POOL = 65535;

typedef small_vector<u8, 4096> chain_bytes;

// Compiles `text` into one header holding one record, written to `out` (which is reset first).
// Returns the header (the start of out's data), or null, leaving out empty, for a text without a
// token, one with a ")" that closes nothing, or one beyond the format's limits.
const u8* property_chain_compile(const char* text, chain_bytes* out);

// One 8-byte token entry, read.
struct chain_entry_view {
    u8 kind;
    u8 starts_chain;
    u16 offset; // name: argument group in the table (0: none); literal: text in the pool
    u32 name_hash;
};

// A compiled record whose parts were checked against each other: every entry's group and text
// lie inside the record, every argument refers to an earlier entry, every literal ends in a NUL
// inside the pool.
struct chain_record_view {
    u64 span_hash;
    u8 entry_count;
    u8 table_size;
    u16 pool_size;
    const u8* entries;
    const char* pool;
    const u8* table;
};

// Reads a record; false when it is not self-consistent (nothing in it may then be used).
bool chain_record_read(const void* record, chain_record_view* out);
chain_entry_view chain_record_entry(const chain_record_view* record, u32 index);
// A name's arguments: their count, and the entry index of each at out[i].
u32 chain_record_arguments(const chain_record_view* record, const chain_entry_view* entry, const u8** out);

// The header's record count, and its record at `index` (null past the count or when the offsets
// disagree with `size`, the bytes the caller knows to be there; 0 stands for unknown).
u32 chain_header_record_count(const void* header);
const void* chain_header_record(const void* header, u32 index, u64 size);
