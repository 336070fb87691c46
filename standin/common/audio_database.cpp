/*
 * Builds audio database contents in memory. A name is zero-padded text plus its km_hash.
 * Statements, keys and conditions fill fixed arrays in first-free order, where a slot whose name
 * hash is 0 counts as free. audio_db_file then lays the finished records after a zeroed header.
 */
#include "standin/common/audio_database.h"

#include <cstring>

#include "km_sys/hash.h"

void audio_db_name(hashed_name* out, const char* text) {
    // The text is cut to fit the name field, but the hash covers the whole text, so a 60-character
    // name keeps 55 characters yet hashes all 60. Null leaves hash 0, which marks a slot as free.
    std::memset(out, 0, sizeof(*out));
    if (text == nullptr) return;
    const u64 n = std::strlen(text);
    std::memcpy(out->name, text, n < sizeof(out->name) - 1 ? n : sizeof(out->name) - 1);
    out->hash = km_hash(text, n);
}

void audio_db_record_init(audio_record* record, const char* name) {
    // Zeroing the record leaves every key, statement and condition slot free.
    std::memset((void*)record, 0, sizeof(*record));
    audio_db_name(&record->name, name);
}

void audio_db_set_event(audio_block* block, const char* path) {
    std::memset(block->event_path, 0, sizeof(block->event_path));
    // The field is zeroed first, so a path cut at size - 1 still ends in a zero byte.
    if (path != nullptr) std::strncpy(block->event_path, path, sizeof(block->event_path) - 1);
}

audio_statement* audio_db_add_statement(audio_block* block, const char* target, f32 constant,
                                        const char* chain, const char* function) {
    for (audio_statement& s : block->statements) {
        // A statement added with a null target keeps hash 0, so the next call reuses that slot.
        if (s.target.hash != 0) continue;
        std::memset((void*)&s, 0, sizeof(s));
        audio_db_name(&s.target, target);
        s.constant = constant;
        if (chain != nullptr) std::strncpy(s.chain, chain, sizeof(s.chain) - 1);
        if (function != nullptr) s.function_hash = km_hash(function, std::strlen(function));
        return &s;
    }
    return nullptr;
}

audio_key* audio_db_add_key(audio_record* record, const char* name, const char* chain) {
    for (audio_key& key : record->keys) {
        if (key.name.hash != 0) continue;
        audio_db_name(&key.name, name);
        std::memset(key.chain, 0, sizeof(key.chain));
        if (chain != nullptr) std::strncpy(key.chain, chain, sizeof(key.chain) - 1);
        return &key;
    }
    return nullptr;
}

audio_condition* audio_db_add_condition(audio_case* c, const char* key, property_value value) {
    for (audio_condition& condition : c->conditions) {
        if (condition.key.hash != 0) continue;
        audio_db_name(&condition.key, key);
        condition.value = value;
        return &condition;
    }
    return nullptr;
}

audio_condition* audio_db_add_text_condition(audio_case* c, const char* key, const char* text) {
    // text must be non-null, since its length is taken with strlen.
    return audio_db_add_condition(c, key, property_value{3, 1, 0, km_hash(text, std::strlen(text))});
}

std::vector<u8> audio_db_file(const audio_record* records, u64 count) {
    // Header bytes stay zero apart from the count at byte 0. For example, two records give 16 + 2
    // × 35712 = 71440 bytes.
    std::vector<u8> file(AUDIO_DB_HEADER_SIZE + count * sizeof(audio_record), 0);
    std::memcpy(file.data(), &count, 8);
    // With count 0 no copy is made, so records may be null.
    if (count != 0)
        std::memcpy(file.data() + AUDIO_DB_HEADER_SIZE, (const void*)records, count * sizeof(audio_record));
    return file;
}
