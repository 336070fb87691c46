// The "ecs" generator: the unpack function of every reflected pass function and the
// registration function of every system.
#include <cstring>

#include "km_sys/format.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "km_sys/text.h"
#include "tools/mirrorgen/mirrorgen_model.h"

namespace {

// FORM_PLAIN passes the fetched pointer whole. FORM_ARRAY (a name ending in "_array") passes one
// element per iteration. FORM_PER (a name containing "_per_") passes the element picked by another
// array parameter's index.
enum param_form { FORM_PLAIN, FORM_ARRAY, FORM_PER };

// What the generated code uses of one parameter.
struct param_info {
    small_string name; // the resource name ("out_" removed)
    small_string kind; // "ERDT_INPUT" or "ERDT_OUTPUT"
    small_string type; // the parameter type as declared
    // Decided by param_read from the stripped name; "_array" is tested first, so "a_per_b_array"
    // is an array, not a per form.
    param_form form;
    // Example: "mesh_array" gives 4 ("mesh"); "light_per_mesh" gives 5 ("light"). The element name
    // is this prefix of `name`, never a separate string.
    u32 element_length;     // array and per forms: characters of the element name
    // Points into name's own storage, so it is valid only while name lives. "light_per_mesh" gives
    // "mesh".
    const char* per_target; // per form: the characters after the first "_per_"
    // True when the kind text contains "INPUT"; input parameters are fetched with
    // entity_pass_data_get, the others with entity_pass_data_set and asserted after the loop.
    bool input;
};

// The three pieces mirrorgen_parse_system_name splits a function name into; each is owned and
// released by parts_destroy.
struct function_parts {
    small_string system;
    small_string pass;
    small_string tag;
};

void parts_destroy(function_parts* parts) {
    small_string_destroy(&parts->system);
    small_string_destroy(&parts->pass);
    small_string_destroy(&parts->tag);
}

// All three strings are initialised before parsing so that parts_destroy is valid afterwards.
// generate_registration reads `words` straight after each call, as the dependency words of the
// function just parsed.
void parse_parts(const mirrorgen_function* function, function_parts* parts, core_array<small_string>* words) {
    small_string_init(&parts->system);
    small_string_init(&parts->pass);
    small_string_init(&parts->tag);
    mirrorgen_parse_system_name(small_string_cstr(&function->name), &parts->system, &parts->pass, &parts->tag,
                                words);
}

bool same_text(const small_string* a, const small_string* b) {
    return small_string_length(a) == small_string_length(b) &&
           std::memcmp(small_string_cstr(a), small_string_cstr(b), small_string_length(a)) == 0;
}

// An exact match against mirrorgen_pass_dependency_kinds; generate_registration uses it to tell
// whether the word after a kind is that kind's target or the next kind.
bool is_kind_name(const small_string* word) {
    for (const char* kind : mirrorgen_pass_dependency_kinds) {
        if (std::strcmp(small_string_cstr(word), kind) == 0) return true;
    }
    return false;
}

// libclang reports -1 for a cursor that is not a function, which is read as no parameters.
u32 parameter_count(const mirrorgen_function* function) {
    const int n = clang_Cursor_getNumArguments(function->cursor);
    return n < 0 ? 0 : (u32)n;
}

// The name comes from the cursor spelling and is then rewritten with its kind by
// mirrorgen_argument_resource_kind; the type keeps the declared spelling. Form and element length
// are taken from the rewritten name.
void param_read(const mirrorgen_function* function, u32 i, param_info* p) {
    const CXCursor argument = clang_Cursor_getArgument(function->cursor, i);
    mirrorgen_string_from_cx(&p->name, clang_getCursorSpelling(argument));
    small_string_init(&p->kind);
    mirrorgen_argument_resource_kind(&p->name, &p->kind);
    p->input = sys_strstr(small_string_cstr(&p->kind), "INPUT") != nullptr;
    mirrorgen_string_from_cx(
        &p->type, clang_getTypeSpelling(clang_getArgType(clang_getCursorType(function->cursor), i)));
    const char* name = small_string_cstr(&p->name);
    const u32 length = small_string_size(&p->name);
    const char* per = sys_strstr(name, "_per_");
    p->per_target = nullptr;
    p->element_length = 0;
    if (sys_strend(name, "_array") != nullptr) {
        p->form = FORM_ARRAY;
        // "_array" is 6 characters, so "mesh_array" (length 10) leaves 4. A name that is exactly
        // "_array" leaves 0, which check_function refuses.
        p->element_length = length - 6;
    } else if (per != nullptr) {
        p->form = FORM_PER;
        // Only the first "_per_" counts: "a_per_b_per_c" gives element "a" and target "b_per_c". A
        // leading "_per_" leaves 0, which check_function refuses.
        p->element_length = (u32)(per - name);
        p->per_target = per + 5;
    } else {
        p->form = FORM_PLAIN;
    }
}

void param_destroy(param_info* p) {
    small_string_destroy(&p->name);
    small_string_destroy(&p->kind);
    small_string_destroy(&p->type);
}

struct param_list {
    param_info* items;
    u32 count;
};

// Each entry owns three strings; every list must go through params_destroy, including on the paths
// that return early.
param_list params_read(const mirrorgen_function* function) {
    param_list list;
    list.count = parameter_count(function);
    list.items = static_cast<param_info*>(sys_malloc((u64)list.count * sizeof(param_info)));
    for (u32 i = 0; i < list.count; ++i)
        param_read(function, i, &list.items[i]);
    return list;
}

// Resets the list to empty after freeing, so stale items are not reached through it.
void params_destroy(param_list* list) {
    for (u32 i = 0; i < list->count; ++i)
        param_destroy(&list->items[i]);
    sys_free(list->items);
    list->items = nullptr;
    list->count = 0;
}

// The record type behind a parameter's pointers, found as the generated forward declaration
// needs it; builtin types get no declaration.
CXType underlying_type(CXCursor argument) {
    // The pointee of the canonical type is the first guess, which the visitor may replace from the
    // argument's children; the loop then strips any remaining pointer levels, so a T** parameter
    // yields T.
    CXType type = clang_getPointeeType(clang_getCanonicalType(clang_getCursorType(argument)));
    clang_visitChildren(argument, mirrorgen_underlying_type_visitor, &type);
    while (type.kind == CXType_Pointer)
        type = clang_getPointeeType(clang_getCanonicalType(type));
    return type;
}

bool is_builtin_kind(CXTypeKind kind) {
    // Only kinds inside libclang's Void..Float16 range count as builtin and get no forward
    // declaration; any other kind must pass the record checks in check_function.
    return kind >= CXType_Void && kind <= CXType_Float16;
}

// A typedef that the parsed source itself declares, found along the parameter's declared type
// (through its pointers): the generated header names the parameter by that type but cannot see
// the source. Null type kind when there is none.
CXType typedef_from_input(CXType type) {
    // Example: for a parameter of type my_t**, where my_t is declared in the parsed file, the
    // pointers are followed and my_t is returned. A typedef from an included header is looked
    // through to its underlying type and the search goes on. Any kind other than a pointer,
    // elaborated type or typedef ends the search with nothing found.
    for (;;) {
        if (type.kind == CXType_Elaborated) type = clang_Type_getNamedType(type);
        if (type.kind == CXType_Typedef) {
            if (clang_Location_isFromMainFile(clang_getCursorLocation(clang_getTypeDeclaration(type))) != 0) {
                return type;
            }
            type = clang_getTypedefDeclUnderlyingType(clang_getTypeDeclaration(type));
            continue;
        }
        if (type.kind != CXType_Pointer) break;
        type = clang_getPointeeType(type);
    }
    // CXType_Invalid is the "none found" answer that check_function tests for.
    CXType none = {};
    none.kind = CXType_Invalid;
    return none;
}

// One name that the unpack function declares: a base text and a fixed suffix ("_count", "_index"
// or none), and what declares it (a parameter, or the unpack function itself when `parameter` is
// null).
struct unpack_name {
    const char* base;
    u32 base_length;
    const char* suffix;
    const char* role; // "resource", "element", "count variable", "index variable"
    const char* parameter;
};

// Compares base+suffix as one text without building it, so base "mesh" with suffix "_count" equals
// base "mesh_count" with no suffix. That is how a parameter named mesh_count clashes with the
// count variable of mesh.
bool same_name(const unpack_name& a, const unpack_name& b) {
    const u64 a_suffix = std::strlen(a.suffix);
    const u64 b_suffix = std::strlen(b.suffix);
    if (a.base_length + a_suffix != b.base_length + b_suffix) return false;
    const u64 length = a.base_length + a_suffix;
    for (u64 k = 0; k < length; ++k) {
        const char ca = k < a.base_length ? a.base[k] : a.suffix[k - a.base_length];
        const char cb = k < b.base_length ? b.base[k] : b.suffix[k - b.base_length];
        if (ca != cb) return false;
    }
    return true;
}

// Who declares a name, for the refusal message.
void describe(const unpack_name& n, char* out, u64 capacity) {
    // The formatter leaves a full buffer unterminated.
    const u64 length = n.parameter == nullptr
                           ? sys_snprintf(out, capacity - 1, "the unpack function's own variable")
                           : sys_snprintf(out, capacity - 1, "the %s of parameter '%s'", n.role, n.parameter);
    out[length] = 0;
}

// The length is compared before the bytes, so a prefix such as "in" does not match "int" and a
// longer word does not match a keyword it starts with.
bool is_keyword(const char* text, u32 length) {
    static const char* const kKeywords[] = {
        "alignas",     "alignof",   "and",        "and_eq",    "asm",      "auto",         "bitand",
        "bitor",       "bool",      "break",      "case",      "catch",    "char",         "char8_t",
        "char16_t",    "char32_t",  "class",      "compl",     "concept",  "const",        "consteval",
        "constexpr",   "constinit", "const_cast", "continue",  "co_await", "co_return",    "co_yield",
        "decltype",    "default",   "delete",     "do",        "double",   "dynamic_cast", "else",
        "enum",        "explicit",  "export",     "extern",    "false",    "float",        "for",
        "friend",      "goto",      "if",         "inline",    "int",      "long",         "mutable",
        "namespace",   "new",       "noexcept",   "not",       "not_eq",   "nullptr",      "operator",
        "or",          "or_eq",     "private",    "protected", "public",   "register",     "reinterpret_cast",
        "requires",    "return",    "short",      "signed",    "sizeof",   "static",       "static_assert",
        "static_cast", "struct",    "switch",     "template",  "this",     "thread_local", "throw",
        "true",        "try",       "typedef",    "typeid",    "typename", "union",        "unsigned",
        "using",       "virtual",   "void",       "volatile",  "wchar_t",  "while",        "xor",
        "xor_eq"};
    for (const char* keyword : kKeywords) {
        if (std::strlen(keyword) == length && std::memcmp(keyword, text, length) == 0) return true;
    }
    return false;
}

// A resource or element name must be an identifier of its own: "out_" removed or a suffix
// stripped, what is left may be a keyword or begin with a digit. Returns the reason, or null.
const char* unusable_name(const char* text, u32 length) {
    // Example: parameter "out_1x" loses "out_" and leaves "1x". An empty name is not refused here;
    // check_function has already refused it.
    if (length != 0 && text[0] >= '0' && text[0] <= '9') return "begins with a digit";
    if (is_keyword(text, length)) return "is a C++ keyword";
    return nullptr;
}

// Every variable of the unpack function has a name of its own: the resource variables, the
// elements, the arrays' count and index variables and the function's own locals. A name met twice
// would be declared twice, or an element would hide a resource of the same name and be passed in
// its place.
bool check_unpack_names(const char* fname, const param_list* params, mirrorgen_error* error) {
    // These must match the locals that generate_function writes into every unpack function: the
    // void* argument, the pass data reference, the iteration count and the loop index.
    static const char* const kLocals[] = {"in", "epd", "count", "i"};
    // Four locals, plus at most four names per parameter (resource, element, count and index
    // variables, the last three only for the array form).
    const u32 capacity = 4 + 4 * params->count;
    auto* names = static_cast<unpack_name*>(sys_malloc((u64)capacity * sizeof(unpack_name)));
    // names[].parameter points into these strings, so they are destroyed only after every
    // comparison is done.
    auto* written = static_cast<small_string*>(sys_malloc((u64)params->count * sizeof(small_string)));
    u32 count = 0;
    for (const char* local : kLocals)
        names[count++] = {local, (u32)std::strlen(local), "", "", nullptr};
    for (u32 i = 0; i < params->count; ++i) {
        const param_info* p = &params->items[i];
        // The parameter as written ("out_" kept) names it in the message.
        small_string_init(&written[i]);
        mirrorgen_append_cstr(&written[i], p->input ? "" : "out_");
        mirrorgen_append_cstr(&written[i], small_string_cstr(&p->name));
        const char* parameter = small_string_cstr(&written[i]);
        const char* name = small_string_cstr(&p->name);
        const u32 length = small_string_size(&p->name);
        names[count++] = {name, length, "", "resource", parameter};
        // The element shares the resource's storage with a shorter length: "mesh_array" gives the
        // element base "mesh" of length 4.
        if (p->form != FORM_PLAIN) names[count++] = {name, p->element_length, "", "element", parameter};
        if (p->form == FORM_ARRAY) {
            // The full resource name plus a suffix, as the generated text spells them:
            // "mesh_array_count" and "mesh_array_index".
            names[count++] = {name, length, "_count", "count variable", parameter};
            names[count++] = {name, length, "_index", "index variable", parameter};
        }
    }
    bool ok = true;
    // Each name is checked as an identifier, then compared with every later name; the first
    // failure stops both loops, so only one refusal is reported.
    for (u32 a = 0; ok && a < count; ++a) {
        const unpack_name& n = names[a];
        // The locals are fixed and need no check; a suffixed name starts with a base that has
        // already been checked as a resource.
        if (n.parameter != nullptr && n.suffix[0] == 0) {
            if (const char* reason = unusable_name(n.base, n.base_length)) {
                ok = mirrorgen_fail(error,
                                    "Parameter '%s' of pass function '%s' gives the %s name '%.*s', which %s",
                                    n.parameter, fname, n.role, (i32)n.base_length, n.base, reason);
            }
        }
        for (u32 b = a + 1; ok && b < count; ++b) {
            if (!same_name(n, names[b])) continue;
            char first[320];
            char second[320];
            describe(n, first, sizeof(first));
            describe(names[b], second, sizeof(second));
            ok = mirrorgen_fail(
                error, "Pass function '%s' names two variables of its unpack function '%.*s%s': %s and %s",
                fname, (i32)n.base_length, n.base, n.suffix, first, second);
        }
    }
    for (u32 i = 0; i < params->count; ++i)
        small_string_destroy(&written[i]);
    sys_free(written);
    sys_free(names);
    return ok;
}

// Everything the generated code needs of one function: a well-formed name and parameters that
// are named pointers to records (or builtins) that a plain forward declaration can name.
bool check_function(const mirrorgen_function* function, const param_list* params, mirrorgen_error* error) {
    // The order of the tests matters: name syntax first, then each parameter in turn (a resource
    // name, a pointer type, a non-empty element name, an existing target array, a nameable record,
    // no typedef from the input), and the name clashes last. The first failure is returned.
    const char* fname = small_string_cstr(&function->name);
    char reason[512];
    if (!mirrorgen_check_system_name(fname, reason, sizeof(reason))) {
        return mirrorgen_fail(error, "Malformed pass function name '%s': %s", fname, reason);
    }
    for (u32 i = 0; i < params->count; ++i) {
        const param_info* p = &params->items[i];
        const CXCursor argument = clang_Cursor_getArgument(function->cursor, i);
        small_string written;
        mirrorgen_string_from_cx(&written, clang_getCursorSpelling(argument));
        const char* pname = small_string_cstr(&written);
        bool ok = true;
        // An unnamed parameter, or one whose whole name is removed when the kind is derived,
        // leaves an empty resource name.
        if (small_string_size(&p->name) == 0) {
            ok = mirrorgen_fail(error, "Parameter %u of pass function '%s' names no resource", i, fname);
        } else if (clang_getCanonicalType(clang_getCursorType(argument)).kind != CXType_Pointer) {
            ok = mirrorgen_fail(error, "Parameter '%s' of pass function '%s' is not a pointer (type '%s')",
                                pname, fname, small_string_cstr(&p->type));
        } else if ((p->form == FORM_ARRAY || p->form == FORM_PER) && p->element_length == 0) {
            ok = mirrorgen_fail(error, "Parameter '%s' of pass function '%s' leaves no element name", pname,
                                fname);
        }
        if (ok && p->form == FORM_PER) {
            bool found = false;
            const u64 target_length = std::strlen(p->per_target);
            // The candidate is an array form, so its name ends in "_array". A length of target+6
            // together with a matching prefix therefore means it is exactly target+"_array": for
            // "light_per_mesh" only "mesh_array" is accepted.
            for (u32 j = 0; j < params->count && !found; ++j) {
                const param_info* q = &params->items[j];
                found = q->form == FORM_ARRAY && small_string_size(&q->name) == target_length + 6 &&
                        std::memcmp(small_string_cstr(&q->name), p->per_target, target_length) == 0;
            }
            if (!found) {
                ok = mirrorgen_fail(error,
                                    "Parameter '%s' of pass function '%s' refers to '%s_array', which is not "
                                    "one of its parameters",
                                    pname, fname, p->per_target);
            }
        }
        if (ok) {
            // The generated header declares the type as "struct <spelling>;", so the spelling must
            // be a plain record name. Names with "::", template arguments, or the parenthesis of
            // libclang's spelling for an unnamed record cannot be written that way.
            const CXType type = underlying_type(argument);
            if (!is_builtin_kind(type.kind)) {
                small_string spelling;
                mirrorgen_string_from_cx(&spelling, clang_getTypeSpelling(type));
                const char* text = small_string_cstr(&spelling);
                if (type.kind != CXType_Record) {
                    ok = mirrorgen_fail(error,
                                        "Cannot name the type behind parameter '%s' of pass function '%s' "
                                        "('%s'): not a record",
                                        pname, fname, small_string_cstr(&p->type));
                } else if (clang_isConstQualifiedType(type) || clang_isVolatileQualifiedType(type)) {
                    ok = mirrorgen_fail(error,
                                        "Cannot name the type behind parameter '%s' of pass function '%s' "
                                        "('%s'): a typedef of a qualified record",
                                        pname, fname, text);
                } else if (sys_strstr(text, "::") != nullptr || std::strchr(text, '(') != nullptr ||
                           std::strchr(text, '<') != nullptr) {
                    ok = mirrorgen_fail(error,
                                        "Cannot name the type behind parameter '%s' of pass function '%s' "
                                        "('%s'): a qualified, anonymous or template record cannot be "
                                        "forward-declared",
                                        pname, fname, text);
                }
                small_string_destroy(&spelling);
            }
        }
        if (ok) {
            // The declared type is searched, not the canonical one, because the generated
            // prototype repeats the declared spelling.
            const CXType local = typedef_from_input(clang_getCursorType(argument));
            if (local.kind != CXType_Invalid) {
                small_string spelling;
                mirrorgen_string_from_cx(&spelling, clang_getTypeSpelling(local));
                ok = mirrorgen_fail(
                    error,
                    "Parameter '%s' of pass function '%s' uses the type '%s', which the parsed "
                    "source declares; the generated header cannot see it",
                    pname, fname, small_string_cstr(&spelling));
                small_string_destroy(&spelling);
            }
        }
        small_string_destroy(&written);
        // `written` is destroyed before the early return, so no path leaks it.
        if (!ok) return false;
    }
    return check_unpack_names(fname, params, error);
}

// Appends to the header the forward declarations and prototype of the pass function, and to the
// source its unpack function: fetch every resource, loop `count` times picking elements, skip null
// elements, call the function, then assert the outputs.
bool generate_function(small_string* header, small_string* source, const mirrorgen_function* function,
                       const function_parts* parts, const param_list* params, mirrorgen_error* error) {
    const char* system = small_string_cstr(&parts->system);
    const char* pass = small_string_cstr(&parts->pass);
    const char* tag = small_string_cstr(&parts->tag);
    const char* fname = small_string_cstr(&function->name);

    // Forward declarations of the records behind the parameters.
    for (u32 i = 0; i < params->count; ++i) {
        // A record behind two parameters is declared twice, which C++ accepts.
        const CXType type = underlying_type(clang_Cursor_getArgument(function->cursor, i));
        if (is_builtin_kind(type.kind)) continue;
        small_string spelling;
        mirrorgen_string_from_cx(&spelling, clang_getTypeSpelling(type));
        mirrorgen_append_texts(header, {"struct ", small_string_cstr(&spelling), ";\n"});
        small_string_destroy(&spelling);
    }

    // The name ends in function->index so that passes whose system, pass and tag are the same stay
    // distinct; generate_registration builds the same name for its table.
    if (!mirrorgen_appendf(
            source, error,
            "static sys_bool\nentity_pass_%s_%s_%s_unpack_%lu( void* in, const sys_u64 "
            "/*worker_index*/, const sys_u64 /*linear_task_index*/ ) {\n  const entity_pass_data& epd "
            "= *static_cast<const entity_pass_data*>( in );\n  sys_u64 count = 1;\n",
            system, pass, tag, function->index)) {
        return false;
    }

    // Fetch lines.
    for (u32 i = 0; i < params->count; ++i) {
        const param_info* p = &params->items[i];
        const char* name = small_string_cstr(&p->name);
        const char* type = small_string_cstr(&p->type);
        const char* kind = small_string_cstr(&p->kind);
        const char* verb = p->input ? "get" : "set";
        // The resource id is the hash of the stripped name, written as a literal with the name
        // beside it in a comment.
        const u64 id = km_hash(name, small_string_size(&p->name));
        bool ok = true;
        if (p->form == FORM_ARRAY) {
            // `count` is multiplied by every array's length. With arrays of 3 and 4 the loop runs
            // 12 times, and each index wraps at its own length: (0,0), (1,1), (2,2), (0,3), (1,0)
            // and so on. An empty array makes count 0, so the function is never called.
            ok = mirrorgen_appendf(
                source, error,
                "  %s const * %s = nullptr;\n  const sys_u64 %s_count = entity_pass_data_%s( epd, "
                "%s, %luu /* %s */, %s );\n  count *= %s_count;\n  sys_u64 %s_index = 0;\n",
                type, name, name, verb, name, id, name, kind, name, name);
        } else if (p->form == FORM_PER) {
            // A per array is fetched without a count of its own; it is read at its target array's
            // index.
            ok = mirrorgen_appendf(
                source, error,
                "  %s const * %s = nullptr;\n  entity_pass_data_%s( epd, %s, %luu /* %s */, %s );\n", type,
                name, verb, name, id, name, kind);
        } else {
            ok = mirrorgen_appendf(
                source, error, "  %s %s = nullptr;\n  entity_pass_data_%s( epd, %s, %luu /* %s */, %s );\n",
                type, name, verb, name, id, name, kind);
        }
        if (!ok) return false;
        mirrorgen_append_cstr(source, "\n");
    }

    // The prototype is built beside the call, from the same parameter types and names as the pass
    // function.
    mirrorgen_append_texts(header, {"sys_bool ", fname, "( "});
    mirrorgen_append_cstr(source, "\n  for ( sys_u64 i = 0; i < count; ++i ) {\n");

    // Element lines. Every index advances before any element is tested, so a null element skips
    // only its own iteration.
    for (u32 i = 0; i < params->count; ++i) {
        const param_info* p = &params->items[i];
        const char* name = small_string_cstr(&p->name);
        const char* type = small_string_cstr(&p->type);
        const i32 element = (i32)p->element_length;
        bool ok = true;
        if (p->form == FORM_ARRAY) {
            // The fetched array holds values of the parameter's own type, so one element is passed
            // where the function expects that parameter.
            ok = mirrorgen_appendf(source, error, "    %s %.*s = %s[%s_index];\n", type, element, name, name,
                                   name);
        } else if (p->form == FORM_PER) {
            // Reads the target's "<target>_array_index" before the advance loop below, so a per
            // element always pairs with the array element of the same iteration.
            ok = mirrorgen_appendf(source, error, "    %s %.*s = %s[%s_array_index];\n", type, element, name,
                                   name, p->per_target);
        }
        if (!ok) return false;
    }
    for (u32 i = 0; i < params->count; ++i) {
        const param_info* p = &params->items[i];
        if (p->form != FORM_ARRAY) continue;
        if (!mirrorgen_appendf(
                source, error,
                "    ++%1$s_index;\n    if ( %1$s_index >= %1$s_count ) {\n      %1$s_index = 0;\n    }\n",
                small_string_cstr(&p->name))) {
            return false;
        }
    }
    for (u32 i = 0; i < params->count; ++i) {
        const param_info* p = &params->items[i];
        if (p->form == FORM_PLAIN) continue;
        if (!mirrorgen_appendf(source, error, "    if ( %.*s == nullptr ) {\n      continue;\n    }\n",
                               (i32)p->element_length, small_string_cstr(&p->name))) {
            return false;
        }
    }

    // Plain parameters are passed by their whole name; the others by their element name (the
    // prefix of element_length characters).
    mirrorgen_append_texts(source, {"\n    ", fname, "( "});
    for (u32 i = 0; i < params->count; ++i) {
        const param_info* p = &params->items[i];
        const char* name = small_string_cstr(&p->name);
        const char* comma = i > 0 ? ", " : "";
        mirrorgen_append_cstr(source, comma);
        if (p->form == FORM_PLAIN) {
            mirrorgen_append_cstr(source, name);
        } else {
            mirrorgen_append(source, name, p->element_length);
        }
        mirrorgen_append_texts(header, {comma, small_string_cstr(&p->type), " ", name});
    }
    mirrorgen_append_cstr(source, " );\n  }\n");
    // One assertion per output parameter, after the loop, on the value its fetched variable points
    // to.
    for (u32 i = 0; i < params->count; ++i) {
        const param_info* p = &params->items[i];
        if (p->input) continue;
        if (!mirrorgen_appendf(source, error,
                               "  ASSERT( *%s, \"No output was written to output variable\" );\n",
                               small_string_cstr(&p->name))) {
            return false;
        }
    }
    mirrorgen_append_cstr(source, "  return KM_TRUE;\n}\n\n");
    mirrorgen_append_cstr(header, " );\n");
    return true;
}

// Writes one registration function per system. It registers the system pointer under system_tag,
// then a dependency array for each generated pass of that system (plus a pass-dependency array
// when the name gave dependency words), then a table of every such pass.
bool generate_registration(small_string* header, small_string* source, const small_string* system_name,
                           const mirrorgen_function* functions, const u8* generated, u64 function_count,
                           core_array<small_string>* words, mirrorgen_error* error) {
    const char* system_text = small_string_cstr(system_name);
    if (!mirrorgen_appendf(
            source, error,
            "void\nentity_pass_register_%s( entity_entity_manager_h* manager, void* system, const char* "
            "system_tag ) {\n  system_tag = system_tag ? system_tag : \"%s\";\n\n  entity_resource "
            "er_system = {};\n  er_system._tag = system_tag;\n  er_system._data = system;\n\n  "
            "entity_entity_manager_register_resources( manager, &er_system, 1 );\n\n",
            system_text, system_text)) {
        return false;
    }
    // Dependency arrays of every pass of the system; the passes' entries follow, so their parts
    // are kept until then.
    auto* members = static_cast<function_parts*>(sys_malloc(function_count * sizeof(function_parts)));
    // member_index runs parallel to members; at most function_count entries are used.
    auto* member_index = static_cast<u64*>(sys_malloc(function_count * sizeof(u64)));
    u64 member_count = 0;
    bool ok = true;
    for (u64 f = 0; ok && f < function_count; ++f) {
        if (!generated[f]) continue;
        function_parts* parts = &members[member_count];
        // Every generated function is parsed again, and those of other systems are released at
        // once. `words` now holds this function's dependency words.
        parse_parts(&functions[f], parts, words);
        if (!same_text(&parts->system, system_name)) {
            parts_destroy(parts);
            continue;
        }
        member_index[member_count++] = functions[f].index;
        const char* pass = small_string_cstr(&parts->pass);
        const char* tag = small_string_cstr(&parts->tag);
        const u64 index = functions[f].index;
        ok = mirrorgen_appendf(source, error,
                               "  const entity_resource_dependency %s_%s_%s_%lu_dependencies[] = {\n",
                               system_text, pass, tag, index);
        param_list params = params_read(&functions[f]);
        for (u32 i = 0; ok && i < params.count; ++i) {
            const param_info* p = &params.items[i];
            // A parameter named like the system is the system resource itself, so it takes the
            // caller's system_tag instead of a literal name.
            if (same_text(&p->name, system_name)) {
                ok = mirrorgen_appendf(source, error, "    { %s, %s },\n", "system_tag",
                                       small_string_cstr(&p->kind));
            } else {
                ok = mirrorgen_appendf(source, error, "    { \"%s\", %s },\n", small_string_cstr(&p->name),
                                       small_string_cstr(&p->kind));
            }
        }
        params_destroy(&params);
        if (ok) mirrorgen_append_cstr(source, "  };\n\n");
        if (ok && words->count != 0) {
            ok = mirrorgen_appendf(source, error,
                                   "  const entity_pass_dependency %s_%s_%s_%lu_pass_dependencies[] = {\n",
                                   system_text, pass, tag, index);
            // Words are taken as a kind, optionally followed by a target that is not itself a
            // kind: [A, x, B] gives { A, "x" } and { B, "" }.
            for (u32 w = 0; ok && w < words->count;) {
                const char* kind = small_string_cstr(&words->data[w]);
                const char* target = "";
                ++w;
                if (w < words->count && !is_kind_name(&words->data[w])) {
                    target = small_string_cstr(&words->data[w]);
                    ++w;
                }
                ok = mirrorgen_appendf(source, error, "    { %s, \"%s\" },\n", kind, target);
            }
            if (ok) mirrorgen_append_cstr(source, "  };\n\n");
        }
    }
    if (ok) mirrorgen_append_cstr(source, "  const entity_manager_register_pass_config passes[] = {\n");
    for (u64 m = 0; ok && m < member_count; ++m) {
        // The positional arguments let one format name every array of the pass from the same four
        // values.
        ok = mirrorgen_appendf(
            source, error,
            "    {\n      %2$s,\n      entity_pass_%1$s_%2$s_%3$s_unpack_%4$lu,\n      system_tag,\n      "
            "\"%3$s\",\n      %1$s_%2$s_%3$s_%4$lu_dependencies,\n      KM_ARR_LEN( "
            "%1$s_%2$s_%3$s_%4$lu_dependencies ),\n      %1$s_%2$s_%3$s_%4$lu_pass_dependencies,\n      "
            "KM_ARR_LEN( %1$s_%2$s_%3$s_%4$lu_pass_dependencies )\n    },\n",
            system_text, small_string_cstr(&members[m].pass), small_string_cstr(&members[m].tag),
            member_index[m]);
    }
    // Only the first member_count entries were kept initialised; they are released whether or not
    // generation succeeded.
    for (u64 m = 0; m < member_count; ++m)
        parts_destroy(&members[m]);
    sys_free(members);
    sys_free(member_index);
    if (!ok) return false;
    mirrorgen_append_cstr(
        source,
        "  };\n  entity_entity_manager_register_passes( manager, passes, KM_ARR_LEN( passes ) );\n}\n");
    // mirrorgen_build_arguments defines KM_REFLECT_<type> while parsing, so a source that includes
    // a previously generated header sees an empty inline stub instead of a declaration.
    return mirrorgen_appendf(
        header, error,
        "#ifdef KM_REFLECT_ecs\nKM_INLINE void entity_pass_register_%s( entity_entity_manager_h*, "
        "void*, const char* system_tag = nullptr ) {} \n#else\nvoid entity_pass_register_%s( "
        "entity_entity_manager_h* entity_manager, void* system, const char* system_tag = nullptr "
        ");\n#endif\n",
        system_text, system_text);
}

} // namespace

// The records are not used. Every generated function is checked first; only then are the pass
// functions written, the systems collected in first-seen order, and one registration written per
// system.
bool mirrorgen_generate_ecs(small_string* header, small_string* source, const mirrorgen_record* /*records*/,
                            u64 /*record_count*/, const mirrorgen_function* functions, u64 function_count,
                            mirrorgen_error* error) {
    core_array<small_string> systems;
    core_array<small_string> words;
    array_init(&systems);
    array_init(&words);
    // A function declared more than once is in the model more than once; it becomes one pass.
    u8* generated = mirrorgen_generated_flags(functions, function_count, false);
    bool ok = true;

    // Everything is checked first, so a refused model writes nothing at all.
    for (u64 f = 0; ok && f < function_count; ++f) {
        if (!generated[f]) continue;
        param_list params = params_read(&functions[f]);
        ok = check_function(&functions[f], &params, error);
        params_destroy(&params);
    }

    if (ok) {
        mirrorgen_append_cstr(header, "#ifdef ENTITY_PROJECT\n#include <entity/entity.h>\n#else\n#include "
                                      "<entity/entity.gen.h>\n#endif\n\n");
    }
    for (u64 f = 0; ok && f < function_count; ++f) {
        if (!generated[f]) continue;
        function_parts parts;
        parse_parts(&functions[f], &parts, &words);
        bool known = false;
        for (u32 s = 0; s < systems.count && !known; ++s)
            known = same_text(&systems.data[s], &parts.system);
        if (!known) core_array_push(&systems, &parts.system);
        param_list params = params_read(&functions[f]);
        ok = generate_function(header, source, &functions[f], &parts, &params, error);
        params_destroy(&params);
        parts_destroy(&parts);
    }
    if (ok) mirrorgen_append_cstr(source, "\n\n");
    // Registration comes after every unpack function, because its pass table names them.
    for (u32 s = 0; ok && s < systems.count; ++s) {
        ok = generate_registration(header, source, &systems.data[s], functions, generated, function_count,
                                   &words, error);
    }
    sys_free(generated);
    core_array_destroy(&systems);
    core_array_destroy(&words);
    return ok;
}
