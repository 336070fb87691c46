// The "print" generator: four debug-print functions per reflected record.
#include <cstring>

#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/text.h"
#include "tools/mirrorgen/mirrorgen_model.h"

namespace {

// Each prototype takes the record's simple name for the function and its full type spelling for
// the parameter, so arguments come in (name, type) pairs.
const char* const kPrototypes =
    "sys_u64                reflect_printf_%s( const %s* obj, sys_u64 count );\n"
    "sys_u64                reflect_iprintf_%s( const %s* obj, sys_u64 count, sys_u16 indent );\n"
    "sys_u64                reflect_snprintf_%s( char* buf, sys_u64 buf_size, const %s* obj, sys_u64 count "
    ");\n"
    "sys_u64                reflect_isnprintf_%s( char* buf, sys_u64 buf_size, const %s* obj, sys_u64 count, "
    "sys_u16 indent );\n"
    "\n";

// The printing wrappers keep one byte for the terminator: the formatter leaves a full buffer
// unterminated.
const char* const kDefinitions =
    "// %s\n"
    "sys_u64\n"
    "reflect_printf_%s( const %s* obj, sys_u64 count ) {\n"
    "  char buf[4096];\n"
    "  sys_u64 ret = reflect_isnprintf_%s( buf, sizeof(buf) - 1, obj, count, 0 );\n"
    "  buf[ret] = 0;\n"
    "  sys_printf( \"%%s\", buf );\n"
    "  return ret;\n"
    "}\n"
    "\n"
    "sys_u64\n"
    "reflect_iprintf_%s( const %s* obj, sys_u64 count, sys_u16 indent ) {\n"
    "  char buf[4096];\n"
    "  sys_u64 ret = reflect_isnprintf_%s( buf, sizeof(buf) - 1, obj, count, indent );\n"
    "  buf[ret] = 0;\n"
    "  sys_printf( \"%%s\", buf );\n"
    "  return ret;\n"
    "}\n"
    "\n"
    "sys_u64\n"
    "reflect_snprintf_%s( char* buf, sys_u64 buf_size, const %s* obj, sys_u64 count ) {\n"
    "  return reflect_isnprintf_%s( buf, buf_size, obj, count, 0 );\n"
    "}\n"
    "\n"
    "sys_u64\n"
    "reflect_isnprintf_%s( char* buf, sys_u64 buf_size, const %s* obj, sys_u64 count, sys_u16 indent ) {\n"
    "  const sys_u8* raw = reinterpret_cast<const sys_u8*>(obj);\n"
    "  sys_u64 offset = 0;\n"
    "  for ( sys_u64 i = 0; i < count; ++i ) {\n";

// Every generated print writes at buf + offset with the room left; "%-*s" over an empty string
// pads by indent spaces, so nesting shows only through indent.
const char* const kOpening = "    offset += sys_snprintf( buf + offset, buf_size - offset,\n"
                             "      \"%%-*s{\\n\",\n"
                             "      static_cast<sys_i32>( indent ), \"\" );\n";

// Arguments: the field name, then the field's byte offset within one element; that byte is read as
// bool and shown as true or false.
const char* const kBool = "    offset += sys_snprintf( buf + offset, buf_size - offset,\n"
                          "      \"%%-*s%s = %%s\\n\",\n"
                          "      static_cast<sys_i32>( indent + 2 ), \"\", *reinterpret_cast<const bool*>( "
                          "raw + %lu ) ? \"true\" : "
                          "\"false\" );\n";

// Arguments: field name, length modifier, signedness letter for the conversion, the same letter
// and the width for the sys_ type, then the byte offset; a 2-byte unsigned field gives "%hu" read
// through sys_u16.
const char* const kBuiltin =
    "    offset += sys_snprintf( buf + offset, buf_size - offset,\n"
    "      \"%%-*s%s = %%%s%s\\n\",\n"
    "      static_cast<sys_i32>( indent + 2 ), \"\", *reinterpret_cast<const sys_%s%s*>( raw + %lu ) );\n";

// The offset comes twice, for the null test and for loading tmp; null prints 0x0, otherwise an
// else block opens that kString may fill and kPointerEnd always closes.
const char* const kPointer = "    if ( *reinterpret_cast<const void* const*>( raw + %lu ) == nullptr ) {\n"
                             "      offset += sys_snprintf( buf + offset, buf_size - offset,\n"
                             "        \"%%-*s%s = 0x0\\n\",\n"
                             "        static_cast<sys_i32>( indent + 2 ), \"\" );\n"
                             "    } else {\n"
                             "      const void* tmp = *reinterpret_cast<const void* const*>( raw + %lu );\n";

// Shows the address as 16 hex digits and the pointed-to text in quotes.
const char* const kString = "      offset += sys_snprintf( buf + offset, buf_size - offset,\n"
                            "        \"%%-*s%s = 0x%%016lx (\\\"%%s\\\")\\n\",\n"
                            "        static_cast<sys_i32>( indent + 2 ), \"\", reinterpret_cast<sys_u64>( "
                            "tmp ), static_cast<const char*>( "
                            "tmp ) );\n";

const char* const kPointerEnd = "    }\n";

// Closes one element and moves raw on by the record size given as %lu, so count elements laid out
// one after another are printed in turn; the total written is returned.
const char* const kClosing = "    offset += sys_snprintf( buf + offset, buf_size - offset,\n"
                             "      \"%%-*s},\\n\",\n"
                             "      static_cast<sys_i32>( indent ), \"\" );\n"
                             "    raw += %lu;\n"
                             "  }\n"
                             "  return offset;\n"
                             "}\n"
                             "\n"
                             "\n"
                             "\n";

// Generated code names a record through its namespaces only: a record that is anonymous, a
// template specialization, or that sits inside a class or a function, cannot be forward-declared
// that way.
bool check_nameable(const mirrorgen_record* record, const char* type_name, mirrorgen_error* error) {
    // A record with an empty name, or whose type spelling holds '(', is refused as anonymous.
    const char* name = small_string_cstr(&record->name);
    if (name[0] == 0 || std::strchr(type_name, '(') != nullptr) {
        return mirrorgen_fail(error, "Record '%s' is anonymous and cannot be named in generated code",
                              type_name);
    }
    if (std::strchr(type_name, '<') != nullptr) {
        return mirrorgen_fail(error,
                              "Record '%s' is a template specialization and cannot be forward-declared in "
                              "generated code",
                              type_name);
    }
    // Walks semantic parents up to the translation unit; namespaces and linkage specifications are
    // passed over, and the first other parent, such as a class or a function, refuses the record.
    for (CXCursor parent = clang_getCursorSemanticParent(record->cursor);
         !clang_Cursor_isNull(parent) && clang_getCursorKind(parent) != CXCursor_TranslationUnit;
         parent = clang_getCursorSemanticParent(parent)) {
        const CXCursorKind kind = clang_getCursorKind(parent);
        if (kind == CXCursor_Namespace || kind == CXCursor_LinkageSpec) continue;
        small_string outer;
        mirrorgen_string_from_cx(&outer, clang_getCursorSpelling(parent));
        // Formatted before outer is destroyed because outer's text is one of the arguments.
        mirrorgen_fail(error,
                       "Record '%s' is declared inside '%s', which is not a namespace; it cannot be named in "
                       "generated code",
                       type_name, small_string_cstr(&outer));
        small_string_destroy(&outer);
        return false;
    }
    return true;
}

bool generate_field(small_string* source, const mirrorgen_field* field, u64 record_size,
                    mirrorgen_error* error) {
    const mirrorgen_type_info* type = field->type;
    const CXTypeKind kind = type->resolved_type.kind;
    const char* name = small_string_cstr(&field->name);
    // Bit offsets are cut to whole bytes (70 bits gives byte 8), so a bit-field is read from the
    // byte holding its first bit.
    const u64 offset = field->bit_offset >> 3;
    if (type->is_builtin) {
        u64 size = type->size;
        // A bit-field near the end of its record would be read past the record: read only the
        // bytes that lie inside it.
        if ((i64)record_size > 0 && offset < record_size && offset + size > record_size) {
            const u64 room = record_size - offset;
            size = room >= 8 ? 8 : room >= 4 ? 4 : room >= 2 ? 2 : 1;
        }
        const char* modifier = "";
        // Size 4, and any size not listed below, prints as 32-bit.
        const char* width = "32";
        if (size == 1) {
            modifier = "hh";
            width = "8";
        } else if (size == 2) {
            modifier = "h";
            width = "16";
        } else if (size == 8) {
            modifier = "l";
            width = "64";
        }
        // bool goes through kBool whatever its size.
        if (kind == CXType_Bool) return mirrorgen_appendf(source, error, kBool, name, offset);
        // UShort through UInt128 are consecutive in libclang's type kind enumeration, which this
        // range test relies on.
        const bool is_unsigned = kind == CXType_Char_U || kind == CXType_UChar ||
                                 (kind >= CXType_UShort && kind <= CXType_UInt128);
        const char* letter = is_unsigned ? "u" : "i";
        return mirrorgen_appendf(source, error, kBuiltin, name, modifier, letter, letter, width, offset);
    }
    if (kind == CXType_Pointer) {
        // Every pointer gets the null test; the text part is added only for a pointee spelled
        // exactly "const char".
        if (!mirrorgen_appendf(source, error, kPointer, offset, name, offset)) return false;
        // Only a const plain char can be spelled "const char"; the spelling is asked for no other.
        const CXType pointee_type = clang_getPointeeType(type->resolved_type);
        bool is_text = false;
        if ((pointee_type.kind == CXType_Char_S || pointee_type.kind == CXType_Char_U) &&
            clang_isConstQualifiedType(pointee_type) != 0) {
            small_string pointee;
            mirrorgen_string_from_cx(&pointee, clang_getTypeSpelling(pointee_type));
            is_text = std::strcmp(small_string_cstr(&pointee), "const char") == 0;
            small_string_destroy(&pointee);
        }
        if (is_text && !mirrorgen_appendf(source, error, kString, name)) return false;
        mirrorgen_append_cstr(source, kPointerEnd);
        return true;
    }
    sys_printf("%u\n", (u32)kind);
    return true;
}

} // namespace

// Each kept record adds a forward declaration and prototypes to the header and four definitions to
// the source. The first failure clears ok, which skips every later append and ends the loop,
// leaving the reason in error.
bool mirrorgen_generate_print(small_string* header, small_string* source, const mirrorgen_record* records,
                              u64 record_count, const mirrorgen_function* /*functions*/,
                              u64 /*function_count*/, mirrorgen_error* error) {
    // A record declared ahead and defined later is in the model twice; its functions are written
    // once, from the definition when there is one.
    u8* keep = mirrorgen_generated_flags(records, record_count, true);
    bool ok = true;
    for (u64 r = 0; ok && r < record_count; ++r) {
        const mirrorgen_record* record = &records[r];
        // Unmarked entries are further declarations of a record handled at its marked entry.
        if (!keep[r]) continue;
        small_string type_text;
        mirrorgen_string_from_cx(&type_text, clang_getTypeSpelling(clang_getCursorType(record->cursor)));
        const char* type_name = small_string_cstr(&type_text);
        const char* name = small_string_cstr(&record->name);
        // A refused record still reaches the release of type_text below, since each later step
        // runs only while ok holds.
        ok = check_nameable(record, type_name, error);

        // Header: the type name, the namespaces opened around the forward declaration, prototypes.
        ok = ok && mirrorgen_appendf(header, error, "// %s\n", type_name);
        u32 namespaces = 0;
        // Each "::" opens one namespace: "game::physics::body" gives "namespace game { namespace
        // physics { struct body; } }", and namespaces counts the braces to close.
        for (const char* start = type_name; ok;) {
            const char* colons = sys_strstr(start, "::");
            if (colons == nullptr) break;
            ok = mirrorgen_appendf(header, error, "namespace %.*s { ", (i32)(colons - start), start);
            ++namespaces;
            start = colons + 2;
        }
        ok = ok && mirrorgen_appendf(header, error, "%s %s;",
                                     mirrorgen_record_keyword(clang_getCursorKind(record->cursor)), name);
        for (u32 i = 0; ok && i < namespaces; ++i)
            mirrorgen_append_cstr(header, " }");
        if (ok) mirrorgen_append_cstr(header, "\n");
        ok = ok && mirrorgen_appendf(header, error, kPrototypes, name, type_name, name, type_name, name,
                                     type_name, name, type_name);

        // Source: definitions, one group per field, closing.
        ok = ok && mirrorgen_appendf(source, error, kDefinitions, name, name, type_name, name, name,
                                     type_name, name, name, type_name, name, name, type_name);
        ok = ok && mirrorgen_appendf(source, error, kOpening);
        // Fields go out in model order, each reading its own offset within the current element.
        for (u32 f = 0; ok && f < record->fields.count; ++f) {
            ok = generate_field(source, &record->fields.data[f], record->size, error);
        }
        // The record size becomes the stride that moves raw to the next element.
        ok = ok && mirrorgen_appendf(source, error, kClosing, record->size);
        small_string_destroy(&type_text);
    }
    // Freed on every path, failure included.
    sys_free(keep);
    return ok;
}
