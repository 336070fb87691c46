// Script bitcode: the archive's scripts compiled per directory (a target), kept in the session
// cache and loaded into the outside script runtime. Rebuilt after every archive change; a target
// whose cached bitcode was made from exactly its current files is loaded, not compiled.
#pragma once

#include "api/outside_types.h"
#include "core/array.h"
#include "core/small_string.h"
#include "facilitator/facilitator.h"
#include "km_sys/types.h"

// File-type ids of the archive's script files.
constexpr u32 SCRIPT_FILE_SOURCE = 3;
constexpr u32 SCRIPT_FILE_HEADER = 4;
constexpr u32 SCRIPT_FILE_STRING_TABLE = 6;

struct script_bitcode_target {
    small_string name;            // the scripts' directory, no trailing '/'; empty at the top
    bcexe_executable* executable; // null while no bitcode is loaded
    // Its scripts, string tables and, once compiled or loaded, the headers its bitcode uses.
    core_array<archive_index_entry> sources;
};
static_assert(sizeof(script_bitcode_target) == 48);

void script_bitcode_state_init(script_bitcode_state* state);
void script_bitcode_load(script_bitcode_state* state);
void script_bitcode_compile(script_bitcode_target* target, script_bitcode_state* state);
void script_bitcode_bind_modules(script_bitcode_target* target);

// Functions named <function name><script path without extension, '/' as '_'> in the targets whose
// name is the given one (no trailing '/'), or begins with it when prefix_match is set. Returns how
// many exist; at most `capacity` are stored.
u64 script_bitcode_find_function(script_bitcode_state* state, const char* target_name,
                                 const char* function_name, u8 prefix_match, void** out, u64 capacity);
void* script_bitcode_get_function(script_bitcode_state* state, const char* target_name,
                                  const char* function_name);
// "<name>.bcexe" ("bcexe" for the unnamed target), cut to size - 1, '/' and '.' made '_'.
void script_bitcode_cache_name(char* out, u64 size, const char* target_name);

void script_bitcode_target_move(script_bitcode_target* destination, script_bitcode_target* source);
void script_bitcode_target_destroy(script_bitcode_target* target);
void script_bitcode_target_array_destroy(core_array<script_bitcode_target>* targets);
