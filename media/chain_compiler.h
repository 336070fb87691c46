// The chain compiler: turns chain text ("BOUNDS_SET_X(ARG('0'))") into the compiled chain header that
// the entity module evaluates (api/chain_compiler.h holds the format, the compiler's entry and the
// record readers), and what only the presentation uses of it besides. Built once as its own
// library below the presentation, used by playfront and by the entity stand-in alike.
#pragma once

#include "api/chain_compiler.h"
#include "km_sys/types.h"

// The type hash of a typed pointer to a compiled chain header (core_name_hash of
// "PROPERTY_CHAIN_HEADER").
constexpr u32 PROPERTY_CHAIN_HEADER_TYPE_HASH = 0xc4e07e76u;

// core_name_hash of at most n bytes of text, stopping early at a NUL: how chain names are hashed.
u32 core_name_hash_n(const char* text, u64 n);

// Total size of a record (head, entries, pool and table).
u32 chain_record_size(const chain_record_view* record);
