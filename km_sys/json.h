// Allocation-free JSON tokenizer: a flat token array pointing back into the text, plus lookups.
// Nothing is copied or unescaped; callers read values straight from the text.
#pragma once

#include "km_sys/types.h"

enum json_kind : u32 {
    JSON_OBJECT = 0,
    JSON_ARRAY = 1,
    JSON_STRING = 2,
    JSON_KEY = 3,
    JSON_NUMBER = 4,
    JSON_TRUE = 5,
    JSON_FALSE = 6,
    JSON_NULL = 7,
};

// Results of json_tokenize.
enum json_result : i32 {
    JSON_SUCCESS = 0,
    JSON_FULL = 1, // the token array is full: grow it and tokenize again from the start
    JSON_MALFORMED = 2,
};

// Strings and keys span the bytes between the quotes (escapes as written); objects and arrays
// span their brackets; numbers and words span the literal.
struct json_token {
    u32 offset;
    u32 length;
    u32 depth_kind; // depth << 3 | kind
};
static_assert(sizeof(json_token) == 12, "json_token layout");

static inline u32 json_token_kind(const json_token* token) {
    return token->depth_kind & 7u;
}
static inline u32 json_token_depth(const json_token* token) {
    return token->depth_kind >> 3;
}

// Open containers are limited to this many; deeper nesting is reported as malformed.
#define JSON_MAX_DEPTH 1024

// Returns a json_result; *count is written only on success.
KM_SYS_API i32 json_tokenize(const char* text, u64 length, json_token* tokens, u64 capacity, u64* count);
// In each lookup, count is the number of tokens available from the given pointer onwards.
// The key token of the member named key (its value is the next token), or null.
KM_SYS_API const json_token* json_token_get(const char* key, const json_token* start, u64 count,
                                            const char* text);
KM_SYS_API const json_token* json_token_get_array_index(u64 index, const json_token* start, u64 count);
KM_SYS_API const json_token* json_token_next_array_index(const json_token* token, u64 count);
KM_SYS_API const json_token* json_token_next_string_key(const json_token* token, u64 count);
