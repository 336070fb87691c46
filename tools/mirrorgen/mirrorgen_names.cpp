// Pass function names, argument resource kinds and the underlying type of an argument.
#include <cstring>

#include "km_sys/format.h"
#include "km_sys/text.h"
#include "tools/mirrorgen/mirrorgen_model.h"

// Indexes here are what kind_at returns; kind_at and next_kind both loop over exactly seven
// entries, so this size and their bounds go together.
const char* const mirrorgen_pass_dependency_kinds[7] = {
    "EPDT_EXECUTE_DEFAULT",    "EPDT_EXECUTE_AFTER_SYSTEM", "EPDT_EXECUTE_BEFORE_SYSTEM",
    "EPDT_EXECUTE_AFTER_TAG",  "EPDT_EXECUTE_BEFORE_TAG",   "EPDT_EXECUTE_AFTER_ALL",
    "EPDT_EXECUTE_BEFORE_ALL",
};

namespace {

// Appends [first, last) behind the bytes in use, as the core insert does at the end.
void append_raw(small_string* s, const char* first, const char* last) {
    small_string_insert(s, small_string_length(s), first, last);
}

// Replaces the text by [first, last): emptied (form and block kept), the range appended, then
// the terminator appended as a second step.
void assign_range(small_string* s, const char* first, const char* last) {
    // Truncating first means an empty range such as (name, name) leaves only the terminator, which
    // is how the parser empties its outputs.
    small_string_truncate(s, 0);
    append_raw(s, first, last);
    const char zero = 0;
    append_raw(s, &zero, &zero + 1);
}

void push_copy(core_array<small_string>* list, const small_string* s) {
    core_array_push(list, s);
}

void empty_list(core_array<small_string>* list) {
    for (u32 i = 0; i < list->count; ++i)
        small_string_destroy(&list->data[i]);
    list->count = 0;
}

// The longest kind name that the text at p begins with, or -1.
i32 kind_at(const char* p) {
    // Only a name starting exactly at p counts, and the longest wins: at
    // "EPDT_EXECUTE_AFTER_TAG_x" only kind 3 (22 characters) matches, so 3 is returned.
    i32 best = -1;
    u64 best_length = 0;
    for (i32 k = 0; k < 7; ++k) {
        if (sys_strbegin(p, mirrorgen_pass_dependency_kinds[k]) == nullptr) continue;
        const u64 length = std::strlen(mirrorgen_pass_dependency_kinds[k]);
        if (length > best_length) {
            best = k;
            best_length = length;
        }
    }
    return best;
}

// Earliest occurrence of any kind name from p, or null.
const char* next_kind(const char* p) {
    // Keeps the lowest address among the first hits of all seven names, so a target word ends at
    // the nearest kind whatever its index.
    const char* best = nullptr;
    for (i32 k = 0; k < 7; ++k) {
        const char* at = sys_strstr(p, mirrorgen_pass_dependency_kinds[k]);
        if (at != nullptr && (best == nullptr || at < best)) best = at;
    }
    return best;
}

// Walks the dependency part from d. With a list, appends the words; returns false (with the
// position of the fault) when a kind is expected where none begins or a target runs into the next
// kind without a '_' between them.
bool scan_dependencies(const char* d, core_array<small_string>* list, const char** fault,
                       bool* missing_kind) {
    // Trace for "EPDT_EXECUTE_AFTER_SYSTEM_physics_EPDT_EXECUTE_DEFAULT": the kind is pushed, p
    // skips it and the '_', "physics" runs up to the '_' before the next kind, that '_' is
    // skipped, then EPDT_EXECUTE_DEFAULT is pushed and the terminator ends the scan with three
    // words.
    const char* p = d;
    for (;;) {
        const i32 kind = kind_at(p);
        if (kind < 0) {
            *fault = p;
            *missing_kind = true;
            return false;
        }
        if (list != nullptr) {
            small_string temp;
            small_string_init_cstr(&temp, mirrorgen_pass_dependency_kinds[kind]);
            push_copy(list, &temp);
            small_string_destroy(&temp);
        }
        p += std::strlen(mirrorgen_pass_dependency_kinds[kind]);
        if (*p == 0) return true;
        ++p; // the separator behind the kind, whatever it is
        const char* next = next_kind(p);
        // A kind right behind the separator means this kind has no target word; the loop reads
        // that kind next.
        if (next == p) continue;
        const char* end = next != nullptr ? next - 1 : p + std::strlen(p);
        if (list != nullptr) {
            small_string temp;
            small_string_init_range(&temp, p, end);
            push_copy(list, &temp);
            small_string_destroy(&temp);
        }
        p = end;
        // With no kind after it, the target reached the terminator and the check below returns
        // true; with a kind after it, anything but '_' in front of that kind is the fault
        // reported.
        if (*p == '_') {
            ++p;
        } else if (next != nullptr) {
            *fault = p;
            *missing_kind = false;
            return false;
        }
        if (*p == 0) return true;
    }
}

} // namespace

// s is zeroed and constructed in place, so it may be raw memory. A range already ending in 0 gets
// no second terminator; an empty range gets only the terminator.
small_string* small_string_init_range(small_string* s, const char* first, const char* last) {
    std::memset((void*)s, 0, sizeof(small_string));
    placement_new(sizeof(small_string), s);
    append_raw(s, first, last);
    if (first == last || last[-1] != 0) {
        const char zero = 0;
        append_raw(s, &zero, &zero + 1);
    }
    return s;
}

namespace {

// Formats with one byte held back and ends the text at the returned length; returning false lets
// each check read as return refuse(...).
bool refuse(char* reason, u64 capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const u64 n = sys_vsnprintf(reason, capacity - 1, format, args);
    va_end(args);
    reason[n] = 0;
    return false;
}

} // namespace

// Each marker is found at its first occurrence.
// "xxxxxxxxxxxxsys_EP_update_TAG_main_EPDT_EXECUTE_DEFAULT" passes: "_EP_" at offset 15, "_TAG_"
// behind it, the tag "main" and a '_' before "EPDT".
bool mirrorgen_check_system_name(const char* name, char* reason, u64 capacity) {
    const char* e = sys_strstr(name, "_EP_");
    const char* t = sys_strstr(name, "_TAG_");
    const char* d = sys_strstr(name, "EPDT");
    if (e == nullptr) return refuse(reason, capacity, "it holds no \"_EP_\"");
    if (t == nullptr) return refuse(reason, capacity, "it holds no \"_TAG_\"");
    if (d == nullptr) return refuse(reason, capacity, "it holds no \"EPDT\"");
    // An offset of exactly 12 is accepted and yields an empty system name.
    if (e - name < 12)
        return refuse(reason, capacity, "\"_EP_\" must follow a prefix of 12 characters and the system name");
    if (t <= e) return refuse(reason, capacity, "\"_TAG_\" must follow \"_EP_\"");
    if (d < t + 5) return refuse(reason, capacity, "\"EPDT\" must follow \"_TAG_\"");
    // With the check above this equals the parser's d < t + 6 test, which reads the tag from t + 5
    // up to the '_' at d - 1.
    if (d == t + 5)
        return refuse(reason, capacity,
                      "\"_TAG_\" is directly followed by \"EPDT\"; a tag and a '_' must stand between them");
    const char* fault = nullptr;
    bool missing_kind = false;
    if (!scan_dependencies(d, nullptr, &fault, &missing_kind)) {
        if (missing_kind)
            return refuse(reason, capacity, "no dependency kind (EPDT_EXECUTE_...) begins at \"%s\"", fault);
        return refuse(reason, capacity,
                      "a dependency target must be separated from the next kind by '_' (at \"%s\")", fault);
    }
    return true;
}

void mirrorgen_parse_system_name(const char* name, small_string* system, small_string* pass,
                                 small_string* tag, core_array<small_string>* dependencies) {
    empty_list(dependencies);
    const char* e = sys_strstr(name, "_EP_");
    const char* t = sys_strstr(name, "_TAG_");
    const char* d = sys_strstr(name, "EPDT");
    // Outside the grammar nothing is read: the outputs are left empty.
    if (e == nullptr || t == nullptr || d == nullptr || e - name < 12 || t <= e || d < t + 6) {
        assign_range(system, name, name);
        assign_range(pass, name, name);
        assign_range(tag, name, name);
        return;
    }
    assign_range(system, name + 12, e);
    // The pass starts at e + 1 and so keeps "EP_": "..._EP_update_TAG_..." gives "EP_update".
    assign_range(pass, e + 1, t);
    assign_range(tag, t + 5, d - 1);
    const char* fault = nullptr;
    bool missing_kind = false;
    // The result is ignored: words read before a fault stay in the list and nothing after it is
    // read.
    scan_dependencies(d, dependencies, &fault, &missing_kind);
}

// "out_positions" (13 characters) has 9 characters moved to the front and is truncated to 9,
// giving "positions" with ERDT_OUTPUT; any other name stays as is with ERDT_INPUT.
void mirrorgen_argument_resource_kind(small_string* name, small_string* kind) {
    char* text = small_string_data(name);
    const u32 length = small_string_length(name);
    const char* value = "ERDT_INPUT";
    if (length != 0 && sys_strncmp(text, "out_", 4) == 0) {
        std::memmove(text, text + 4, length - 4);
        small_string_truncate(name, length - 4);
        value = "ERDT_OUTPUT";
    }
    small_string_truncate(kind, 0);
    append_raw(kind, value, value + std::strlen(value) + 1);
}

// Stores each visited cursor's canonical type in data and descends only while that type is a
// pointer or const, volatile or restrict qualified, so data ends holding the type met when the
// walk breaks.
CXChildVisitResult mirrorgen_underlying_type_visitor(CXCursor cursor, CXCursor /*parent*/,
                                                     CXClientData data) {
    const CXType canonical = clang_getCanonicalType(clang_getCursorType(cursor));
    *static_cast<CXType*>(data) = canonical;
    if (canonical.kind == CXType_Pointer) return CXChildVisit_Recurse;
    if (clang_isConstQualifiedType(canonical)) return CXChildVisit_Recurse;
    if (clang_isVolatileQualifiedType(canonical)) return CXChildVisit_Recurse;
    if (clang_isRestrictQualifiedType(canonical)) return CXChildVisit_Recurse;
    return CXChildVisit_Break;
}
