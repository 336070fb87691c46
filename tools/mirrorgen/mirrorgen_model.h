// The reflection code generator: the type model extracted from one translation unit, the cursor
// visitor that fills it, the two generators, the pass-name parser and the tool driver.
// Everything here is plain functions over plain records; the module frame (mirrorgen.cpp) only
// reads the command options into a mirrorgen_settings and calls mirrorgen_execute.
#pragma once

#include <clang-c/Index.h>

#include <initializer_list>

#include "core/array.h"
#include "core/small_string.h"
#include "km_sys/memory.h"
#include "km_sys/types.h"

// What one run is asked to do (taken from the command options by the module frame).
struct mirrorgen_settings {
    const char* input;          // the source file to parse
    const char* type;           // "print" or "ecs"
    const char* const* outputs; // output paths (".h" gets the header text, ".cpp" the source)
    u32 output_count;
    const char* const* objects; // names to reflect; "*prefix" matches every name with the prefix
    u32 object_count;
    const char* const* compiler_args; // words after the tool's options, handed to libclang
    u32 compiler_arg_count;
    bool verbose;
    bool print_info;
};

// Why a run failed; the frame hands the text to sys_exit.
struct mirrorgen_error {
    char text[1024];
};
// Formats the error text; always returns false so callers can `return mirrorgen_fail(...)`.
bool mirrorgen_fail(mirrorgen_error* error, const char* format, ...);

struct mirrorgen_type_info {
    CXType resolved_type; // typedef and elaborated layers stripped
    CXType written_type;  // as declared; the interning key
    u64 size;             // clang_Type_getSizeOf bit for bit (negative layout codes included)
    u8 is_pointer;
    u8 is_lvalue_reference;
    u8 is_builtin;
};

struct mirrorgen_field {
    CXCursor cursor;
    small_string name;
    u64 bit_offset; // clang_Cursor_getOffsetOfField bit for bit
    mirrorgen_type_info* type;
};

struct mirrorgen_record {
    CXCursor cursor;
    small_string name;
    core_array<mirrorgen_field> fields;
    u64 size;
};

struct mirrorgen_function {
    CXCursor cursor;
    small_string name;
    u64 index;
};

struct mirrorgen_model {
    core_array<mirrorgen_record> records;
    core_array<mirrorgen_function> functions;
    core_array<mirrorgen_type_info*> type_infos;
    // Not owned: what the visitor matches against and whether it traces.
    const mirrorgen_settings* settings;
    // The visitor's memory of the last field parent it looked up (fields of one record come one
    // after another); reset whenever a record is added.
    CXCursor last_parent;
    u32 last_parent_record; // index into records, or MIRRORGEN_NO_RECORD
};
constexpr u32 MIRRORGEN_NO_RECORD = 0xFFFFFFFFu;
// An empty model that the visitor fills.
void mirrorgen_model_init(mirrorgen_model* model, const mirrorgen_settings* settings);

// ---- Type model ---------------------------------------------------------------------------------
mirrorgen_type_info* mirrorgen_type_info_get(mirrorgen_model* model, CXType type);
mirrorgen_type_info* mirrorgen_type_info_create(mirrorgen_type_info* out, CXType type);
mirrorgen_field* mirrorgen_field_create(mirrorgen_field* out, CXCursor cursor, mirrorgen_model* model);
mirrorgen_record* mirrorgen_record_create(mirrorgen_record* out, CXCursor cursor);
void mirrorgen_record_add_field(mirrorgen_record* record, mirrorgen_model* model, CXCursor cursor);
mirrorgen_function* mirrorgen_function_create(mirrorgen_function* out, CXCursor cursor, u64 index);
void mirrorgen_record_print(const mirrorgen_record* record, u32 indent);
// "struct", "union" or "class" by a record cursor's kind.
const char* mirrorgen_record_keyword(CXCursorKind kind);
// The model holds one entry per declaration met, so an entity declared more than once is there
// more than once. Sets keep[i] for the one entry of each entity that gets generated: its first
// definition when `prefer_definition` and it has one, else its first entry; 0 for the others.
void mirrorgen_mark_generated(const CXCursor* cursors, u64 count, bool prefer_definition, u8* keep);
// The same for the model's records or functions: a block of `count` flags from sys_malloc.
template <class T> u8* mirrorgen_generated_flags(const T* entries, u64 count, bool prefer_definition) {
    auto* cursors = static_cast<CXCursor*>(sys_malloc(count * sizeof(CXCursor)));
    auto* keep = static_cast<u8*>(sys_malloc(count));
    for (u64 i = 0; i < count; ++i)
        cursors[i] = entries[i].cursor;
    mirrorgen_mark_generated(cursors, count, prefer_definition, keep);
    sys_free(cursors);
    return keep;
}
mirrorgen_field* mirrorgen_field_copy(mirrorgen_field* out, const mirrorgen_field* source);
mirrorgen_function* mirrorgen_function_copy(mirrorgen_function* out, const mirrorgen_function* source);
mirrorgen_record* mirrorgen_record_move(mirrorgen_record* out, mirrorgen_record* source);
void mirrorgen_field_array_destroy(core_array<mirrorgen_field>* fields);
void mirrorgen_function_array_destroy(core_array<mirrorgen_function>* functions);
void mirrorgen_record_array_destroy(core_array<mirrorgen_record>* records);
void mirrorgen_function_destroy(mirrorgen_function* function);
void mirrorgen_record_destroy(mirrorgen_record* record);
void mirrorgen_model_destroy(mirrorgen_model* model);

// Copies a libclang text into a fresh small_string (empty when libclang gives none) and releases it.
small_string* mirrorgen_string_from_cx(small_string* out, CXString text);

// ---- Cursor visiting (client data: the model) --------------------------------------------------
CXChildVisitResult mirrorgen_visit_children_callback(CXCursor cursor, CXCursor parent, CXClientData data);
CXChildVisitResult mirrorgen_inspect_cursor(mirrorgen_model* model, CXCursor cursor, CXCursor parent);
bool mirrorgen_object_matches(const mirrorgen_settings* settings, const char* name, u32 length);

// ---- Generators ------------------------------------------------------------------------------
// Both append to the two texts and only read the model. False (with the reason) when the model
// holds something that the generated code could not name or use.
bool mirrorgen_generate_print(small_string* header, small_string* source, const mirrorgen_record* records,
                              u64 record_count, const mirrorgen_function* functions, u64 function_count,
                              mirrorgen_error* error);
bool mirrorgen_generate_ecs(small_string* header, small_string* source, const mirrorgen_record* records,
                            u64 record_count, const mirrorgen_function* functions, u64 function_count,
                            mirrorgen_error* error);

// ---- Pass function names and arguments -----------------------------------------------------
extern const char* const mirrorgen_pass_dependency_kinds[7];

small_string* small_string_init_range(small_string* s, const char* first, const char* last);
// Splits a pass function name into system, pass, tag and the flat dependency word list. A name
// that mirrorgen_check_system_name refuses yields what can be read safely and never more.
void mirrorgen_parse_system_name(const char* name, small_string* system, small_string* pass,
                                 small_string* tag, core_array<small_string>* dependencies);
// True when the parser's conditions hold for the name; otherwise writes the reason.
bool mirrorgen_check_system_name(const char* name, char* reason, u64 capacity);
void mirrorgen_argument_resource_kind(small_string* name, small_string* kind);
CXChildVisitResult mirrorgen_underlying_type_visitor(CXCursor cursor, CXCursor parent, CXClientData data);

// ---- Text helpers ------------------------------------------------------------------------------
// Appends characters in front of the terminator (a cleared string gets one).
void mirrorgen_append(small_string* s, const char* text, u64 length);
void mirrorgen_append_cstr(small_string* s, const char* text);
// Appends the texts one after the other.
void mirrorgen_append_texts(small_string* s, std::initializer_list<const char*> texts);
// Formats one piece (at most 4094 characters) and appends it; false when it does not fit.
bool mirrorgen_appendf(small_string* s, mirrorgen_error* error, const char* format, ...);

// ---- Driver --------------------------------------------------------------------------------------
// The argument list handed to libclang (no program name: it would be read as an input): fixed
// flags, the define, the compiler arguments, the input; every "-fPIC" removed. `define` receives
// "-DKM_REFLECT_<type>" and must outlive the list.
void mirrorgen_build_arguments(const mirrorgen_settings* settings, small_string* define,
                               small_vector<const char*, 128>* list);
// Header path (".cpp" replaced by ".h" throughout the first output) and the include guard.
void mirrorgen_header_path(const char* first_output, small_string* path);
const char* mirrorgen_base_name(const char* path);
void mirrorgen_guard(const char* base_name, const char* type, small_string* guard);
// One complete run. Returns 0, or -1 with the reason in `error` (nothing is written then).
i32 mirrorgen_execute(const mirrorgen_settings* settings, mirrorgen_error* error);
