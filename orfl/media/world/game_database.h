// Lookups in the game database that the game hands over when a game starts: record types by name,
// and the material and content rows the map reads. The database is the game's; nothing here
// owns or changes it.
#pragma once

#include "km_sys/types.h"

// The record-type descriptor named "biome_record" / "recipe_record" / "fluid_record" in `database`, or null
// when the database is null or has no such descriptor. Each lookup remembers the database it searched last
// and the index it found there, so a database is searched once while that entry still carries the name.
const void* db_find_biome_record_type(const void* database);
const void* db_find_recipe_record_type(const void* database);
const void* db_find_fluid_record_type(const void* database);
// Record count of a record-type descriptor (u32 at byte 88); 0 for a null descriptor.
u32 db_record_type_count(const void* descriptor);

// Material rows (680 bytes, name first) and content rows (2544 bytes, name first).
constexpr u64 DB_MATERIAL_ROW_SIZE = 680;
constexpr u64 DB_CONTENT_ROW_SIZE = 2544;
constexpr u64 DB_CONTENT_ROWS_OFFSET = 136;
constexpr u64 DB_MATERIAL_ROWS_OFFSET = 144;
constexpr u64 DB_CONTENT_COUNT_OFFSET = 192;
constexpr u64 DB_MATERIAL_COUNT_OFFSET = 200;

// Counts are 0 when the database or its row pointer is null.
u64 db_material_count(const void* database);
u64 db_content_count(const void* database);
// The name of row i, at most `max` bytes long (a name without a NUL in its row is cut there).
// Null when i is out of range.
const char* db_material_name(const void* database, u64 i, u64* out_length);
const char* db_content_name(const void* database, u64 i, u64* out_length);
