// Writes audio database files in the layout the audio component system reads: a u64 record count,
// 8 zero bytes, then the 35712-byte records. Shared by the tests and the game stand-in.
#pragma once

#include <vector>

#include "api/audio_database.h"

// All zero except the name (its text and km_hash).
void audio_db_record_init(audio_record* record, const char* name);
// text: copied (at most 55 characters) and hashed whole; null leaves all zero.
void audio_db_name(hashed_name* out, const char* text);
void audio_db_set_event(audio_block* block, const char* path);
// The next free statement of the block (null when four are used). chain and function may be null.
audio_statement* audio_db_add_statement(audio_block* block, const char* target, f32 constant,
                                        const char* chain = nullptr, const char* function = nullptr);
// The next free key (null when four are used).
audio_key* audio_db_add_key(audio_record* record, const char* name, const char* chain);
// The next free condition of a case (null when four are used).
audio_condition* audio_db_add_condition(audio_case* c, const char* key, property_value value);
// A condition on a key whose chain gives text: stored as {u64, count 1, km_hash of the text}.
audio_condition* audio_db_add_text_condition(audio_case* c, const char* key, const char* text);
// The file: header and records.
std::vector<u8> audio_db_file(const audio_record* records, u64 count);
