/*
 * Groups the archive's script files into targets by directory, brings each target's compiled
 * bitcode back from the session cache or compiles it, and loads it into an executable whose
 * functions can then be looked up by name. script_bitcode_rebuild_all indexes the archive, refills
 * each target's source list and the shared header list, then calls script_bitcode_load. That
 * checks each target's cache file against its sources, loads matching bitcode, and hands the rest
 * to script_bitcode_compile, which saves its result back to the cache. Every new executable is
 * then given the loaded libraries by script_bitcode_bind_modules. Targets and their executables
 * persist across rebuilds; only their source lists are refilled.
 */
#include "facilitator/script_bitcode.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "api/outside_api.h"
#include "core/module.h"
#include "core/reactor.h"
#include "facilitator/session_cache.h"
#include "km_sys/print.h"
#include "km_sys/shared.h"

namespace {

// Folder kind under the session cache for every target's file, and the bitcode runtime's name for
// it.
constexpr char kKind[] = "bcexe";
// Only string tables whose path ends with this are compile tables; other string tables are
// ignored.
constexpr char kStringTable[] = "compile.strtbl";
// Room for a cache file name or a built function name, terminator included.
constexpr u64 kNameSize = 1024;
constexpr u64 kIndexInline = 256;
constexpr u64 kCompileInline = 128;
// Cache files and the runtime take the bitcode's size as 32 bits.
constexpr u64 kBitcodeLimit = 0xFFFFFFFFull;

typedef small_vector<archive_index_entry, kIndexInline> entry_list;
typedef small_vector<bcgen_source, kCompileInline> source_list;

// Only the low 16 bits of file_type are compared against the SCRIPT_FILE_* ids.
u32 type_of(const archive_index_entry& e) {
    return (u32)(e.file_type & 0xFFFF);
}

// A null path reads as empty, so the string calls below never receive null.
const char* path_of(const archive_index_entry& e) {
    return e.path != nullptr ? e.path : "";
}

bool ends_with(const char* text, const char* suffix) {
    const u64 n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && std::memcmp(text + n - m, suffix, m) == 0;
}

bool is_compile_table(const archive_index_entry& e) {
    return type_of(e) == SCRIPT_FILE_STRING_TABLE && ends_with(path_of(e), kStringTable);
}

// A cache record names this file only when all three of path hash, size and content hash agree.
bool same_version(const archive_index_entry& e, const session_cache_record& r) {
    return e.path_hash == r.path_hash && e.size == r.size && e.content_hash == r.content_hash;
}

// Appends every file of the kind to the list: counted first, then fetched into exactly that room.
void index_kind(ozk_archive* archive, u32 kind, entry_list* list) {
    // A null buffer with zero room asks only for the count, so the list is grown once to fit it.
    const u64 count = g_ozk_api.ozk_archive_index_directory(archive, "", kind, nullptr, 0);
    const u64 have = small_vector_size(list);
    // A kind with no files leaves the list untouched; the cap keeps the new size under 2^31, so
    // the u32 resize cannot wrap.
    if (count == 0 || count > 0x7FFFFFFFull - have) return;
    small_vector_resize(list, (u32)(have + count));
    const u64 got =
        g_ozk_api.ozk_archive_index_directory(archive, "", kind, small_vector_data(list) + have, count);
    // The archive may hold fewer files by now: only what was filled counts.
    if (got < count) small_vector_resize(list, (u32)(have + got));
}

// Adds a target named after the first `length` bytes of `directory`; for example "ai/boss.sc" with
// length 2 gives "ai".
script_bitcode_target* append_target(script_bitcode_state* state, const char* directory, u64 length) {
    core_array<script_bitcode_target>* targets = &state->targets;
    core_array_resize(targets, targets->count + 1);
    script_bitcode_target* t = &targets->data[targets->count - 1];
    small_string_init(&t->name);
    char stack[kNameSize];
    // Names shorter than the stack buffer are terminated there; from 1024 bytes up a heap copy is
    // used and freed below.
    char* text = length < sizeof(stack) ? stack : (char*)sys_malloc(length + 1);
    std::memcpy(text, directory, length);
    text[length] = 0;
    // The size passed counts the terminator as well.
    small_string_assign_range(&t->name, text, (u32)(length + 1));
    if (text != stack) sys_free(text);
    return t;
}

// The strings of a compile string table, read only where the table file's bytes lie.
void push_table_strings(const archive_index_entry& e, core_array<const char*>* strings) {
    if (g_ozk_api.ozk_access_stringtable == nullptr || e.data == nullptr) return;
    ozk_string_table table{};
    if (!g_ozk_api.ozk_access_stringtable(&e, &table) || table.count == 0) return;
    const uintptr_t begin = (uintptr_t)e.data, end = begin + e.size;
    const uintptr_t offsets = (uintptr_t)table.offsets, base = (uintptr_t)table.base;
    // Dividing the room by the entry size, rather than multiplying the count, keeps a huge count
    // from overflowing the check.
    if (offsets < begin || offsets > end || (end - offsets) / sizeof(u64) < table.count) return;
    if (base < begin || base > end) return;
    for (u64 i = 0; i < table.count; ++i) {
        u64 offset;
        // Copied out, because the offsets need not be aligned for a u64 load.
        std::memcpy(&offset, (const void*)(offsets + i * sizeof(u64)), sizeof(offset));
        if (offset >= end - base) continue;
        const char* text = (const char*)(base + offset);
        // The string must end before the file does, or reading it would run past the table's
        // bytes.
        if (std::memchr(text, 0, end - base - offset) == nullptr) continue;
        core_array_push(strings, text);
    }
}

} // namespace

void script_bitcode_state_init(script_bitcode_state* state) {
    std::memset((void*)state, 0, sizeof(*state));
}

// For example "ai/boss" becomes "ai/boss.bcexe", then "ai_boss_bcexe"; a null or empty name gives
// "bcexe".
void script_bitcode_cache_name(char* out, u64 size, const char* target_name) {
    if (out == nullptr || size == 0) return;
    const char* name = target_name != nullptr ? target_name : "";
    std::snprintf(out, size, "%s%sbcexe", name, name[0] != 0 ? "." : "");
    for (char* c = out; *c != 0; ++c)
        if (*c == '/' || *c == '.') *c = '_';
}

// The executable and source array change owner and are cleared in `source`, while the name is
// copied, so destroying `source` afterwards frees only its own name.
void script_bitcode_target_move(script_bitcode_target* destination, script_bitcode_target* source) {
    small_string_copy_construct(&destination->name, &source->name);
    destination->executable = source->executable;
    source->executable = nullptr;
    destination->sources = source->sources;
    source->sources = {};
}

void script_bitcode_target_destroy(script_bitcode_target* target) {
    if (target->executable != nullptr) {
        if (g_bcexe_api.bcexe_bcexe_destroy != nullptr) g_bcexe_api.bcexe_bcexe_destroy(target->executable);
        target->executable = nullptr;
    }
    array_free(&target->sources);
    small_string_destroy(&target->name);
}

void script_bitcode_target_array_destroy(core_array<script_bitcode_target>* targets) {
    for (u32 i = 0; i < targets->count; ++i)
        script_bitcode_target_destroy(&targets->data[i]);
    array_free(targets);
}

void script_bitcode_state_destroy(script_bitcode_state* state) {
    script_bitcode_target_array_destroy(&state->targets);
    array_free(&state->headers);
}

void script_bitcode_rebuild_all(script_bitcode_state* state, facilitator_gamecore* f) {
    if (g_ozk_api.ozk_archive_index_directory == nullptr) return;
    entry_list files, tables;
    small_vector_init(&files);
    small_vector_init(&tables);
    // Sources come first, then headers, then compile tables, so every target made from a script
    // exists before any top-level table is met.
    index_kind(f->archive, SCRIPT_FILE_SOURCE, &files);
    index_kind(f->archive, SCRIPT_FILE_HEADER, &files);
    index_kind(f->archive, SCRIPT_FILE_STRING_TABLE, &tables);
    for (u32 i = 0; i < small_vector_size(&tables); ++i)
        if (ends_with(path_of(small_vector_data(&tables)[i]), kStringTable))
            small_vector_push(&files, &small_vector_data(&tables)[i]);
    small_vector_destroy(&tables);

    // Entries from the last rebuild are dropped; target names and executables stay, so a target
    // keeps its place across rebuilds.
    core_array_resize(&state->headers, 0);
    for (u32 i = 0; i < state->targets.count; ++i)
        core_array_resize(&state->targets.data[i].sources, 0);

    const archive_index_entry* top_table = nullptr;
    for (u32 i = 0; i < small_vector_size(&files); ++i) {
        const archive_index_entry& e = small_vector_data(&files)[i];
        const char* path = path_of(e);
        // A compile table at the archive's top goes to every target known so far; a deeper one is
        // handled like a script below.
        if (type_of(e) == SCRIPT_FILE_STRING_TABLE &&
            std::strncmp(path, kStringTable, sizeof(kStringTable) - 1) == 0) {
            for (u32 t = 0; t < state->targets.count; ++t)
                core_array_push(&state->targets.data[t].sources, &e);
            // Remembered so that a target made after this point still receives the top table.
            top_table = &e;
            continue;
        }
        if (type_of(e) == SCRIPT_FILE_HEADER) {
            // Headers belong to no target; each target takes only those its bitcode uses, in load
            // or compile.
            core_array_push(&state->headers, &e);
            continue;
        }
        // Target names match as plain prefixes of the path: the first target that matches takes it.
        script_bitcode_target* owner = nullptr;
        for (u32 t = 0; t < state->targets.count && owner == nullptr; ++t) {
            const small_string* name = &state->targets.data[t].name;
            if (std::strncmp(small_string_cstr(name), path, small_string_size(name)) == 0)
                owner = &state->targets.data[t];
        }
        if (owner != nullptr) {
            core_array_push(&owner->sources, &e);
            continue;
        }
        const char* slash = std::strrchr(path, '/');
        // The new target is named by the path up to its last '/', or empty for a file with no '/'.
        owner = append_target(state, path, slash != nullptr ? (u64)(slash - path) : 0);
        core_array_push(&owner->sources, &e);
        if (top_table != nullptr) core_array_push(&owner->sources, top_table);
    }
    small_vector_destroy(&files);
    script_bitcode_load(state);
}

void script_bitcode_load(script_bitcode_state* state) {
    core_array<u8> bitcode{};
    core_array<session_cache_record> records{};
    core_array<u32> builds{};
    char name[kNameSize];
    for (u32 t = 0; t < state->targets.count; ++t) {
        script_bitcode_target* target = &state->targets.data[t];
        script_bitcode_cache_name(name, sizeof(name), small_string_cstr(&target->name));
        // The file is read once: its records, then (when they are exactly the target's sources)
        // its bitcode.
        u8 whole = 0;
        // A missing or malformed cache file counts as stale; `whole` is set only when the bitcode
        // after the records is complete.
        bool stale = session_cache_read_file(kKind, name, &records, &bitcode, &whole) == 0;
        for (u32 r = 0; r < records.count && !stale; ++r) {
            bool found = false;
            for (u32 s = 0; s < target->sources.count && !found; ++s)
                found = same_version(target->sources.data[s], records.data[r]);
            if (found) continue;
            for (u32 h = 0; h < state->headers.count && !found; ++h) {
                if (!same_version(state->headers.data[h], records.data[r])) continue;
                core_array_push(&target->sources, &state->headers.data[h]);
                found = true;
            }
            stale = !found;
        }
        // The counts must agree too: with sources a, b and a new c against records a, b, h, h is
        // added but 4 sources against 3 records rebuilds.
        if (!stale && whole != 0 &&
            session_cache_records_match(target->sources.data, target->sources.count, records.data,
                                        records.count) != 0) {
            // A target whose executable is already loaded keeps it; only an empty one gets the
            // cached bitcode.
            if (target->executable == nullptr && g_bcexe_api.bcexe_bcexe_create != nullptr) {
                target->executable = g_bcexe_api.bcexe_bcexe_create();
                if (target->executable != nullptr)
                    g_bcexe_api.bcexe_bcexe_load_bitcode(target->executable, bitcode.data, bitcode.count,
                                                         name, 1);
                script_bitcode_bind_modules(target);
            }
            continue;
        }
        bool has_script = false;
        for (u32 s = 0; s < target->sources.count && !has_script; ++s)
            has_script = type_of(target->sources.data[s]) == SCRIPT_FILE_SOURCE;
        // A target holding only tables and headers has nothing to compile and is left as it is.
        if (has_script) core_array_push(&builds, t);
    }
    // The compiler library is loaded only when some target needs building.
    if (builds.count != 0 && g_core != nullptr && library_load(&g_core->libraries, "bcgen", 0)) {
        if (shared_shared* bcgen = library_find(&g_core->libraries, "bcgen"))
            bcgen_api_bind(&g_bcgen_api, bcgen);
        for (u32 i = 0; i < builds.count; ++i) {
            script_bitcode_target* target = &state->targets.data[builds.data[i]];
            // The old executable is dropped before compiling, so a failed compile leaves the
            // target with none.
            if (target->executable != nullptr) {
                if (g_bcexe_api.bcexe_bcexe_destroy != nullptr)
                    g_bcexe_api.bcexe_bcexe_destroy(target->executable);
                target->executable = nullptr;
            }
            script_bitcode_compile(target, state);
            if (target->executable != nullptr) script_bitcode_bind_modules(target);
        }
    }
    array_free(&bitcode);
    array_free(&records);
    array_free(&builds);
}

void script_bitcode_compile(script_bitcode_target* target, script_bitcode_state* state) {
    if (g_bcgen_api.bcgen_bitcode_create == nullptr) return;
    core_array<const char*> strings{};
    source_list sources, headers;
    small_vector_init(&sources);
    small_vector_init(&headers);
    core_array<u8> used{};
    for (u32 s = 0; s < target->sources.count; ++s) {
        const archive_index_entry& e = target->sources.data[s];
        // Compile tables give strings; any other file that is not a script is left out of the
        // sources handed on.
        if (is_compile_table(e)) {
            push_table_strings(e, &strings);
        } else if (type_of(e) == SCRIPT_FILE_SOURCE) {
            // The text is handed on without its terminator; an empty file has no text at all.
            const bcgen_source source{path_of(e), (const char*)e.data, e.size != 0 ? e.size - 1 : 0};
            small_vector_push(&sources, &source);
        }
    }
    for (u32 h = 0; h < state->headers.count; ++h) {
        const archive_index_entry& e = state->headers.data[h];
        const bcgen_source header{path_of(e), (const char*)e.data, e.size != 0 ? e.size - 1 : 0};
        small_vector_push(&headers, &header);
    }
    // One zeroed flag per header; after creation, the headers whose flag is nonzero are the ones
    // recorded for this target.
    core_array_resize(&used, state->headers.count);
    if (used.count != 0) std::memset(used.data, 0, used.count);

    bcgen_bitcode* bitcode = g_bcgen_api.bcgen_bitcode_create(
        small_vector_data(&sources), small_vector_size(&sources), small_vector_data(&headers),
        small_vector_size(&headers), strings.data, strings.count, used.count != 0 ? used.data : nullptr);
    const void* data = nullptr;
    const u64 size = bitcode != nullptr ? g_bcgen_api.bcgen_bitcode_get_data(bitcode, &data) : 0;
    char name[kNameSize];
    script_bitcode_cache_name(name, sizeof(name), small_string_cstr(&target->name));
    // Empty output, a null buffer, or bitcode over the 32-bit limit is thrown away as if the
    // compile had failed.
    if (bitcode != nullptr && (size == 0 || data == nullptr || size > kBitcodeLimit)) {
        if (size > kBitcodeLimit)
            KM_LOG("FACILITATOR", "FACILITATOR", "Bitcode of %s too large: %lu bytes\n", name, size);
        g_bcgen_api.bcgen_bitcode_destroy(bitcode);
        bitcode = nullptr;
    }
    if (bitcode != nullptr) {
        // Headers added by an earlier load are removed, then only the flagged ones appended, so
        // the saved records list exactly this bitcode's inputs.
        u32 kept = 0;
        for (u32 s = 0; s < target->sources.count; ++s)
            if (type_of(target->sources.data[s]) != SCRIPT_FILE_HEADER)
                target->sources.data[kept++] = target->sources.data[s];
        core_array_resize(&target->sources, kept);
        for (u32 h = 0; h < state->headers.count; ++h)
            if (used.data[h] != 0) core_array_push(&target->sources, &state->headers.data[h]);
        // Saved before the bitcode is destroyed below, while `data` still points into it.
        session_cache_save(target->sources.data, target->sources.count, kKind, name, (const u8*)data, size);
        if (g_bcexe_api.bcexe_bcexe_create != nullptr) target->executable = g_bcexe_api.bcexe_bcexe_create();
        if (target->executable != nullptr)
            g_bcexe_api.bcexe_bcexe_load_bitcode(target->executable, data, (u32)size, name, 1);
        g_bcgen_api.bcgen_bitcode_destroy(bitcode);
    }
    array_free(&used);
    array_free(&strings);
    small_vector_destroy(&sources);
    small_vector_destroy(&headers);
}

void script_bitcode_bind_modules(script_bitcode_target* target) {
    if (target->executable == nullptr || g_core == nullptr || g_bcexe_api.bcexe_bcexe_get_function == nullptr)
        return;
    char name[256];
    const library_list* libraries = &g_core->libraries;
    for (u32 i = 0; i < libraries->count; ++i) {
        // Each library gets the function named after it, such as "initialize_pointers_core" for a
        // library named "core", if the bitcode exports one.
        shared_shared* library = libraries->data[i];
        const char* library_name = shared_shared_get_name(library);
        std::snprintf(name, sizeof(name), "initialize_pointers_%s",
                      library_name != nullptr ? library_name : "");
        if (auto fn = (initialize_pointers_fn)g_bcexe_api.bcexe_bcexe_get_function(target->executable, name))
            fn(library);
    }
    // These three fixed entry points all receive the library found as "game".
    shared_shared* game = library_find(&g_core->libraries, "game");
    for (const char* game_name :
         {"initialize_pointers_script_util", "initialize_pointers_gamestate_script_util",
          "initialize_pointers_game_entity"}) {
        if (auto fn =
                (initialize_pointers_fn)g_bcexe_api.bcexe_bcexe_get_function(target->executable, game_name))
            fn(game);
    }
}

u64 script_bitcode_find_function(script_bitcode_state* state, const char* target_name,
                                 const char* function_name, u8 prefix_match, void** out, u64 capacity) {
    if (target_name == nullptr || function_name == nullptr || g_bcexe_api.bcexe_bcexe_get_function == nullptr)
        return 0;
    char name[kNameSize];
    // The function name is cut to 1023 bytes if too long, and script stems are written after it.
    const u64 base = std::snprintf(name, sizeof(name), "%s", function_name) >= (int)sizeof(name)
                         ? sizeof(name) - 1
                         : std::strlen(name);
    u64 length = std::strlen(target_name);
    // One trailing '/' is ignored, so "ai/" and "ai" find the same targets.
    if (length != 0 && target_name[length - 1] == '/') --length;
    u64 found = 0;
    for (u32 t = 0; t < state->targets.count; ++t) {
        script_bitcode_target* target = &state->targets.data[t];
        const u64 name_length = small_string_size(&target->name);
        // The match is by bytes, so with prefix_match "ai" also takes a target named "aim";
        // without it, names must be equal.
        if (name_length < length || std::strncmp(small_string_cstr(&target->name), target_name, length) != 0)
            continue;
        if (!prefix_match && name_length != length) continue;
        if (target->executable == nullptr) continue;
        for (u32 s = 0; s < target->sources.count; ++s) {
            const archive_index_entry& e = target->sources.data[s];
            if (type_of(e) != SCRIPT_FILE_SOURCE) continue;
            const char* path = path_of(e);
            // The stem ends at the last '.' anywhere in the path, or is the whole path when there
            // is none.
            const char* dot = std::strrchr(path, '.');
            u64 path_length = dot != nullptr ? (u64)(dot - path) : std::strlen(path);
            if (path_length > sizeof(name) - 1 - base) path_length = sizeof(name) - 1 - base;
            std::memcpy(name + base, path, path_length);
            name[base + path_length] = 0;
            // Every '/' in the whole name turns into '_': function "init_" with script
            // "ai/boss.sc" looks up "init_ai_boss".
            for (char* c = name; *c != 0; ++c)
                if (*c == '/') *c = '_';
            void* fn = g_bcexe_api.bcexe_bcexe_get_function(target->executable, name);
            if (fn == nullptr) continue;
            // Matches beyond `capacity` are still counted, so the return value tells how much room
            // was needed.
            if (found < capacity && out != nullptr) out[found] = fn;
            ++found;
        }
    }
    return found;
}

void* script_bitcode_get_function(script_bitcode_state* state, const char* target_name,
                                  const char* function_name) {
    void* fn = nullptr;
    // Exact target match with room for one: the first function found is returned, or null when
    // there is none.
    return script_bitcode_find_function(state, target_name, function_name, 0, &fn, 1) != 0 ? fn : nullptr;
}
