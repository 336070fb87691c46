/*
 * Finds record-type descriptors by name and reads material and content rows in a game database
 * laid out as fixed-offset fields. A database starts with a descriptor array pointer (8 bytes) and
 * a u32 count; each descriptor is 96 bytes with its name pointer at byte 8. The three record
 * lookups each keep their own cache of the last database and index, so alternating between names
 * never evicts another lookup's entry. Row access reads a row pointer and a row count from the
 * header offsets in the header file.
 */
#include "orfl/media/world/game_database.h"

#include <cstring>

namespace {

// Never below a u32 count, so the cache check fails while nothing was found.
constexpr u64 NOT_FOUND = ~0ull;

// What one lookup remembers: the database it searched last and the index it found there.
struct lookup_cache {
    const void* database = nullptr;
    u64 index = NOT_FOUND;
};

lookup_cache g_biome_cache;
lookup_cache g_recipe_cache;
lookup_cache g_fluid_cache;

const char* descriptor_name(const u8* descriptors, u64 i) {
    const char* name;
    std::memcpy(&name, descriptors + i * 96 + 8, 8);
    return name;
}

const void* find_record_type(lookup_cache* cache, const void* database, const char* wanted) {
    // A null database also forgets the cached entry, so a later database at any address is
    // searched afresh.
    if (database == nullptr) {
        *cache = lookup_cache{};
        return nullptr;
    }
    const u8* db = (const u8*)database;
    const u8* descriptors;
    u32 count;
    std::memcpy(&descriptors, db, 8);
    std::memcpy(&count, db + 8, 4);
    // The cache is left as it was here, unlike the null-database case.
    if (descriptors == nullptr) return nullptr;
    // A new database may sit where the old one was: the remembered index counts only while the
    // entry there still carries the name.
    if (database == cache->database && cache->index < count) {
        const char* name = descriptor_name(descriptors, cache->index);
        if (name != nullptr && std::strcmp(name, wanted) == 0) return descriptors + cache->index * 96;
    }
    // Set before the scan, so a miss caches the database with NOT_FOUND; the next call for it
    // fails the index check and scans again.
    cache->database = database;
    cache->index = NOT_FOUND;
    for (u32 i = 0; i < count; ++i) {
        const char* name = descriptor_name(descriptors, i);
        if (name != nullptr && std::strcmp(name, wanted) == 0) {
            cache->index = i;
            return descriptors + (u64)i * 96;
        }
    }
    return nullptr;
}

u64 read_u64(const void* database, u64 offset) {
    u64 value;
    std::memcpy(&value, (const u8*)database + offset, 8);
    return value;
}

const char* row_name(const void* database, u64 rows_offset, u64 count_offset, u64 row_size, u64 i,
                     u64* out_length) {
    if (database == nullptr) return nullptr;
    // The row pointer is stored as a u64 field at rows_offset.
    const u8* rows = (const u8*)(uintptr_t)read_u64(database, rows_offset);
    if (rows == nullptr || i >= read_u64(database, count_offset)) return nullptr;
    const char* name = (const char*)(rows + i * row_size);
    // strnlen stops at the row size, so a content name without a NUL reports 2544.
    if (out_length != nullptr) *out_length = strnlen(name, row_size);
    return name;
}

} // namespace

const void* db_find_biome_record_type(const void* database) {
    return find_record_type(&g_biome_cache, database, "biome_record");
}

const void* db_find_recipe_record_type(const void* database) {
    return find_record_type(&g_recipe_cache, database, "recipe_record");
}

const void* db_find_fluid_record_type(const void* database) {
    return find_record_type(&g_fluid_cache, database, "fluid_record");
}

u64 db_material_count(const void* database) {
    // A null row pointer gives 0 even when the count field is set.
    if (database == nullptr || read_u64(database, DB_MATERIAL_ROWS_OFFSET) == 0) return 0;
    return read_u64(database, DB_MATERIAL_COUNT_OFFSET);
}

u64 db_content_count(const void* database) {
    if (database == nullptr || read_u64(database, DB_CONTENT_ROWS_OFFSET) == 0) return 0;
    return read_u64(database, DB_CONTENT_COUNT_OFFSET);
}

const char* db_material_name(const void* database, u64 i, u64* out_length) {
    return row_name(database, DB_MATERIAL_ROWS_OFFSET, DB_MATERIAL_COUNT_OFFSET, DB_MATERIAL_ROW_SIZE, i,
                    out_length);
}

const char* db_content_name(const void* database, u64 i, u64* out_length) {
    return row_name(database, DB_CONTENT_ROWS_OFFSET, DB_CONTENT_COUNT_OFFSET, DB_CONTENT_ROW_SIZE, i,
                    out_length);
}

u32 db_record_type_count(const void* descriptor) {
    if (descriptor == nullptr) return 0;
    u32 count;
    std::memcpy(&count, (const u8*)descriptor + 88, 4);
    return count;
}
