// The extracted type model and the cursor visitor that fills it.
#include <algorithm>
#include <cstring>

#include "km_sys/format.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/text.h"
#include "tools/mirrorgen/mirrorgen_model.h"

// ---- Text helpers ------------------------------------------------------------------------------

bool mirrorgen_fail(mirrorgen_error* error, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const u64 n = sys_vsnprintf(error->text, sizeof(error->text) - 1, format, args);
    va_end(args);
    error->text[n] = 0;
    // Returning false lets a caller report and fail in one statement, as `mirrorgen_appendf` does
    // when it refuses a piece.
    return false;
}

void mirrorgen_append(small_string* s, const char* text, u64 length) {
    const u32 used = small_string_length(s);
    // The string stores its terminating zero as its last character, so an empty string first gets
    // one. After that, inserting before the last character always puts new text ahead of the
    // terminator.
    if (used == 0) {
        const char zero = 0;
        small_string_insert(s, 0, &zero, &zero + 1);
    }
    // For example, "ab" is stored as 'a','b',0 with length 3. Inserting at position 2 gives "ab" +
    // text followed by the zero.
    small_string_insert(s, small_string_length(s) - 1, text, text + length);
}

void mirrorgen_append_cstr(small_string* s, const char* text) {
    mirrorgen_append(s, text, std::strlen(text));
}

// The texts are appended in list order, each measured with strlen, so every one must be
// zero-terminated.
void mirrorgen_append_texts(small_string* s, std::initializer_list<const char*> texts) {
    for (const char* text : texts)
        mirrorgen_append_cstr(s, text);
}

namespace {

// Fills a piece from a template directly: the generators' templates are mostly fixed text, so
// the text between conversions is copied as it stands and only "%s", "%.*s", "%lu" and "%%"
// are filled in, exactly as the formatter fills them. Returns the piece's length
// (`capacity` when it does not fit), or `capacity + 1` when the template holds any other
// conversion, which is then left to the formatter.
u64 expand_piece(char* out, u64 capacity, const char* format, va_list args) {
    u64 n = 0;
    // `put` clips each copy to the space left. An overlong piece therefore stops exactly at
    // `capacity`, and the caller takes that as too long.
    auto put = [&](const char* text, u64 length) {
        if (length > capacity - n) length = capacity - n;
        std::memcpy(out + n, text, length);
        n += length;
    };
    // Each pass copies the literal text up to the next '%' and then fills one conversion. The loop
    // ends at the terminator, or early when the buffer is full.
    for (const char* p = format;;) {
        const char* percent = std::strchr(p, '%');
        if (percent == nullptr) {
            put(p, std::strlen(p));
            return n;
        }
        put(p, (u64)(percent - p));
        const char* c = percent + 1;
        // "%%" consumes no argument and emits a single percent sign.
        if (c[0] == '%') {
            put("%", 1);
            p = c + 1;
        } else if (c[0] == 's') {
            const char* text = va_arg(args, const char*);
            // A null string is left to the formatter, which then reads the same arguments again
            // from their start.
            if (text == nullptr) return capacity + 1;
            put(text, std::strlen(text));
            p = c + 1;
        } else if (c[0] == '.' && c[1] == '*' && c[2] == 's') {
            const int precision = va_arg(args, int);
            const char* text = va_arg(args, const char*);
            // A negative precision is also handed to the formatter.
            if (text == nullptr || precision < 0) return capacity + 1;
            // strnlen stops at the precision. For example, precision 3 with "abcdef" puts "abc",
            // and precision 5 with "ab" puts "ab".
            put(text, strnlen(text, (u64)precision));
            p = c + 3;
        } else if (c[0] == 'l' && c[1] == 'u') {
            char digits[24];
            put(digits, sys_utoa(va_arg(args, u64), digits, 10) - 1);
            p = c + 2;
        } else {
            // Any other conversion, such as "%d" or "%u", makes the caller redo the whole template
            // with the formatter.
            return capacity + 1;
        }
        // Once the buffer is full, nothing more can be added, so the piece's length equals
        // `capacity` and the caller rejects it.
        if (n == capacity) return n;
    }
}

} // namespace

bool mirrorgen_appendf(small_string* s, mirrorgen_error* error, const char* format, ...) {
    // Capacity is one less than the buffer size.
    char buffer[4096];
    const u64 capacity = sizeof(buffer) - 1;
    va_list args;
    va_start(args, format);
    va_list again;
    // `expand_piece` consumes `args`, so the formatter fallback needs its own copy positioned at
    // the first argument.
    va_copy(again, args);
    u64 n = expand_piece(buffer, capacity, format, args);
    // Only the `capacity + 1` signal from `expand_piece` leads here; any shorter result is used as
    // it stands.
    if (n > capacity) n = sys_vsnprintf(buffer, capacity, format, again);
    va_end(again);
    va_end(args);
    // A piece that fills the buffer may have been cut: refuse it rather than write broken code.
    if (n >= capacity) {
        // The error message shows only the first 64 characters of the rejected piece. The buffer
        // is full at this point, so those characters are written.
        buffer[64] = 0;
        return mirrorgen_fail(
            error, "Generated text too long (a piece beginning \"%s\" exceeds 4094 characters)", buffer);
    }
    // Only the `n` filled characters are appended; the buffer itself is never zero-terminated on
    // this path.
    mirrorgen_append(s, buffer, n);
    return true;
}

// The CXString is disposed here, so callers pass a fresh one and must not use it afterwards. A
// null C string becomes an empty string.
small_string* mirrorgen_string_from_cx(small_string* out, CXString text) {
    const char* chars = clang_getCString(text);
    small_string_init_cstr(out, chars != nullptr ? chars : "");
    clang_disposeString(text);
    return out;
}

// ---- Type model ---------------------------------------------------------------------------------

mirrorgen_type_info* mirrorgen_type_info_create(mirrorgen_type_info* out, CXType type) {
    // `written_type` keeps the type as spelled. `resolved_type` is then peeled down to what it
    // names.
    out->resolved_type = type;
    out->written_type = type;
    // The loop repeats because peeling one layer can expose another. For example, an elaborated
    // name of a typedef yields the typedef, which the next pass canonicalises.
    for (;;) {
        if (out->resolved_type.kind == CXType_Typedef) {
            out->resolved_type = clang_getCanonicalType(out->resolved_type);
        } else if (out->resolved_type.kind == CXType_Elaborated) {
            out->resolved_type = clang_Type_getNamedType(out->resolved_type);
        } else {
            break;
        }
    }
    // The size comes from the type as written.
    out->size = (u64)clang_Type_getSizeOf(out->written_type);
    const CXTypeKind kind = out->resolved_type.kind;
    out->is_pointer = kind == CXType_Pointer;
    out->is_lvalue_reference = kind == CXType_LValueReference;
    // The builtin test relies on enum order: every kind from CXType_Void up to CXType_Float16
    // counts as builtin.
    out->is_builtin = kind >= CXType_Void && kind <= CXType_Float16;
    return out;
}

// The model interns types: one heap entry per distinct written type, shared by every field of that
// type. The search is linear over entries met so far.
mirrorgen_type_info* mirrorgen_type_info_get(mirrorgen_model* model, CXType type) {
    for (u32 i = 0; i < model->type_infos.count; ++i) {
        const CXType& known = model->type_infos.data[i]->written_type;
        // Comparing kinds first skips the libclang call for entries that cannot be equal.
        if (known.kind == type.kind && clang_equalTypes(type, known) != 0) return model->type_infos.data[i];
    }
    // The entry is owned by the model and freed in `mirrorgen_model_destroy`.
    auto* info = static_cast<mirrorgen_type_info*>(sys_malloc(sizeof(mirrorgen_type_info)));
    mirrorgen_type_info_create(info, type);
    core_array_push(&model->type_infos, &info);
    return info;
}

mirrorgen_field* mirrorgen_field_create(mirrorgen_field* out, CXCursor cursor, mirrorgen_model* model) {
    out->cursor = cursor;
    mirrorgen_string_from_cx(&out->name, clang_getCursorSpelling(cursor));
    out->type = mirrorgen_type_info_get(model, clang_getCursorType(cursor));
    // The offset is in bits, as libclang reports it.
    out->bit_offset = (u64)clang_Cursor_getOffsetOfField(cursor);
    if (model->settings != nullptr && model->settings->verbose) {
        sys_printf("Added field %s (bit offset: %lu, size: %lu)\n", small_string_cstr(&out->name),
                   out->bit_offset, out->type->size);
    }
    return out;
}

mirrorgen_record* mirrorgen_record_create(mirrorgen_record* out, CXCursor cursor) {
    out->cursor = cursor;
    small_string_init(&out->name);
    array_init(&out->fields);
    // The spelling is built in a temporary and assigned into the name initialised above, then the
    // temporary is released.
    small_string temp;
    mirrorgen_string_from_cx(&temp, clang_getCursorSpelling(cursor));
    small_string_assign(&out->name, &temp);
    small_string_destroy(&temp);
    out->size = (u64)clang_Type_getSizeOf(clang_getCursorType(cursor));
    return out;
}

void mirrorgen_record_add_field(mirrorgen_record* record, mirrorgen_model* model, CXCursor cursor) {
    // The field is built in a temporary, then copy-constructed into the array. The temporary's
    // name is destroyed because the copy holds its own.
    mirrorgen_field temp;
    mirrorgen_field_create(&temp, cursor, model);
    mirrorgen_field* slot = nullptr;
    // After reserving, the slot just past `count` is raw storage, so it is constructed by copy
    // rather than assigned.
    core_array_reserve(&record->fields, record->fields.count + 1);
    slot = record->fields.data + record->fields.count;
    mirrorgen_field_copy(slot, &temp);
    record->fields.count++;
    small_string_destroy(&temp.name);
}

// `index` is the caller-given position, which `mirrorgen_inspect_cursor` sets to the function's
// place in the model's array.
mirrorgen_function* mirrorgen_function_create(mirrorgen_function* out, CXCursor cursor, u64 index) {
    out->cursor = cursor;
    out->index = index;
    mirrorgen_string_from_cx(&out->name, clang_getCursorSpelling(cursor));
    return out;
}

mirrorgen_field* mirrorgen_field_copy(mirrorgen_field* out, const mirrorgen_field* source) {
    out->cursor = source->cursor;
    small_string_copy_construct(&out->name, &source->name);
    out->bit_offset = source->bit_offset;
    // The type pointer is shared, not duplicated: both fields point at the model's interned entry.
    out->type = source->type;
    return out;
}

mirrorgen_function* mirrorgen_function_copy(mirrorgen_function* out, const mirrorgen_function* source) {
    out->cursor = source->cursor;
    small_string_copy_construct(&out->name, &source->name);
    out->index = source->index;
    return out;
}

// The name is copied, while the field array is taken over and the source's is reset. Destroying
// the source afterwards then frees only its name.
mirrorgen_record* mirrorgen_record_move(mirrorgen_record* out, mirrorgen_record* source) {
    out->cursor = source->cursor;
    out->size = source->size;
    small_string_copy_construct(&out->name, &source->name);
    out->fields = source->fields;
    array_init(&source->fields);
    return out;
}

void mirrorgen_field_array_destroy(core_array<mirrorgen_field>* fields) {
    // Each field's type is left alone because the model owns it.
    for (u32 i = 0; i < fields->count; ++i)
        small_string_destroy(&fields->data[i].name);
    array_free(fields);
}

void mirrorgen_function_destroy(mirrorgen_function* function) {
    small_string_destroy(&function->name);
}

void mirrorgen_function_array_destroy(core_array<mirrorgen_function>* functions) {
    for (u32 i = 0; i < functions->count; ++i)
        mirrorgen_function_destroy(&functions->data[i]);
    array_free(functions);
}

void mirrorgen_record_destroy(mirrorgen_record* record) {
    mirrorgen_field_array_destroy(&record->fields);
    small_string_destroy(&record->name);
}

void mirrorgen_record_array_destroy(core_array<mirrorgen_record>* records) {
    for (u32 i = 0; i < records->count; ++i)
        mirrorgen_record_destroy(&records->data[i]);
    array_free(records);
}

void mirrorgen_model_init(mirrorgen_model* model, const mirrorgen_settings* settings) {
    array_init(&model->records);
    array_init(&model->functions);
    array_init(&model->type_infos);
    model->settings = settings;
    // A null last parent forces the first field seen to look its record up.
    model->last_parent = clang_getNullCursor();
    model->last_parent_record = MIRRORGEN_NO_RECORD;
}

void mirrorgen_model_destroy(mirrorgen_model* model) {
    // Fields point at these entries, so records must not be used once the model is destroyed.
    for (u32 i = 0; i < model->type_infos.count; ++i)
        sys_free(model->type_infos.data[i]);
    array_free(&model->type_infos);
    mirrorgen_function_array_destroy(&model->functions);
    mirrorgen_record_array_destroy(&model->records);
}

// StructDecl and every other kind print as "struct".
const char* mirrorgen_record_keyword(CXCursorKind kind) {
    switch (kind) {
    case CXCursor_UnionDecl:
        return "union";
    case CXCursor_ClassDecl:
        return "class";
    default:
        return "struct";
    }
}

// For each entity among `cursors`, exactly one `keep` flag is set. With `prefer_definition`, that
// is the first definition in model order; otherwise, and when there is no definition, it is the
// first entry.
void mirrorgen_mark_generated(const CXCursor* cursors, u64 count, bool prefer_definition, u8* keep) {
    struct entry {
        CXCursor canonical;
        unsigned hash;
        u32 index;
        bool definition;
        bool done;
    };
    // One entry is kept per cursor, and `keep` is cleared in the same pass.
    auto* entries = static_cast<entry*>(sys_malloc(count * sizeof(entry)));
    for (u64 i = 0; i < count; ++i) {
        entries[i].canonical = clang_getCanonicalCursor(cursors[i]);
        entries[i].hash = clang_hashCursor(entries[i].canonical);
        entries[i].index = (u32)i;
        entries[i].definition = prefer_definition && clang_isCursorDefinition(cursors[i]) != 0;
        entries[i].done = false;
        keep[i] = 0;
    }
    // Declarations of one entity share a canonical cursor, hence its hash: sorted by hash (then
    // by position), each entity's entries stand together in model order.
    std::sort(entries, entries + count, [](const entry& a, const entry& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.index < b.index;
    });
    for (u64 run = 0; run < count;) {
        u64 end = run + 1;
        while (end < count && entries[end].hash == entries[run].hash)
            ++end;
        // Within a run of equal hashes, group by equal cursors (a hash collision splits a run).
        for (u64 i = run; i < end; ++i) {
            if (entries[i].done) continue;
            u64 chosen = i;
            for (u64 j = i + 1; j < end; ++j) {
                if (entries[j].done || clang_equalCursors(entries[i].canonical, entries[j].canonical) == 0)
                    continue;
                entries[j].done = true;
                // `chosen` changes at most once, from a non-definition to the first definition.
                // For example, indices 2 (declaration), 5 (definition) and 7 (definition) keep 5.
                if (entries[j].definition && !entries[chosen].definition) chosen = j;
            }
            keep[entries[chosen].index] = 1;
        }
        run = end;
    }
    sys_free(entries);
}

void mirrorgen_record_print(const mirrorgen_record* record, u32 indent) {
    // The waste is the record size minus the sum of its fields' type sizes.
    u64 sum = 0;
    for (u32 i = 0; i < record->fields.count; ++i)
        sum += record->fields.data[i].type->size;
    // The "%-*s" with an empty string prints `indent` spaces, so indent 4 starts each line with
    // four spaces.
    const i32 width = (i32)indent;
    sys_printf("%-*s// Size: %lu byte(s), Alignment waste: %lu byte(s)\n", width, "", record->size,
               record->size - sum);
    sys_printf("%-*s%s %s {\n", width, "", mirrorgen_record_keyword(clang_getCursorKind(record->cursor)),
               small_string_cstr(&record->name));
    for (u32 i = 0; i < record->fields.count; ++i) {
        // Fields are indented two columns deeper than the record lines.
        sys_printf("%-*s%s;\n", width + 2, "", small_string_cstr(&record->fields.data[i].name));
    }
    sys_printf("%-*s};\n", width, "");
}

// ---- Cursor visiting ---------------------------------------------------------------------------

bool mirrorgen_object_matches(const mirrorgen_settings* settings, const char* name, u32 length) {
    for (u32 i = 0; i < settings->object_count; ++i) {
        const char* value = settings->objects[i];
        // An entry beginning with '*' matches any name that starts with the rest of the entry. For
        // example, "*vec_" matches "vec_add".
        if (value[0] == '*') {
            const char* prefix = value + 1;
            if (sys_strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
        }
        // Every entry, including a '*' entry taken literally, also matches a name of exactly its
        // text and length.
        if (std::strlen(value) == length && std::memcmp(value, name, length) == 0) return true;
    }
    return false;
}

CXChildVisitResult mirrorgen_inspect_cursor(mirrorgen_model* model, CXCursor cursor, CXCursor parent) {
    const bool verbose = model->settings != nullptr && model->settings->verbose;
    // In verbose mode, each visited cursor's file, line and column are printed before it is
    // handled.
    if (verbose) {
        CXFile file = nullptr;
        unsigned line = 0;
        unsigned column = 0;
        clang_getSpellingLocation(clang_getCursorLocation(cursor), &file, &line, &column, nullptr);
        small_string file_name;
        mirrorgen_string_from_cx(&file_name, clang_getFileName(file));
        sys_printf("Inspecting file: %s, line: %u, column: %u\n", small_string_cstr(&file_name), line,
                   column);
        small_string_destroy(&file_name);
    }
    const CXCursorKind kind = clang_getCursorKind(cursor);
    if (kind == CXCursor_FieldDecl) {
        // A definition can be met twice (typedef struct X {...} Y; shows it again under the
        // typedef), and each meeting adds an entry: its fields go to the entry added last, so
        // each entry holds them once. Fields of one record come one after another: the last
        // lookup is remembered.
        if (clang_Cursor_isNull(model->last_parent) || clang_equalCursors(parent, model->last_parent) == 0) {
            model->last_parent = parent;
            model->last_parent_record = MIRRORGEN_NO_RECORD;
            // The parent is most often the record added last: search from the end.
            for (u32 i = model->records.count; i-- > 0;) {
                if (clang_equalCursors(parent, model->records.data[i].cursor) != 0) {
                    model->last_parent_record = i;
                    break;
                }
            }
        }
        // Fields whose parent is not a recorded record are dropped.
        if (model->last_parent_record != MIRRORGEN_NO_RECORD) {
            mirrorgen_record_add_field(&model->records.data[model->last_parent_record], model, cursor);
        }
        // Recursing lets nested records and their fields be visited too.
        return CXChildVisit_Recurse;
    }
    if (kind != CXCursor_StructDecl && kind != CXCursor_UnionDecl && kind != CXCursor_ClassDecl &&
        kind != CXCursor_FunctionDecl) {
        return CXChildVisit_Recurse;
    }
    small_string name;
    mirrorgen_string_from_cx(&name, clang_getCursorSpelling(cursor));
    // Without settings, nothing matches, so only fields of already recorded records would be
    // added.
    const bool match =
        model->settings != nullptr &&
        mirrorgen_object_matches(model->settings, small_string_cstr(&name), small_string_size(&name));
    if (verbose) sys_printf("Found: %s...\n", small_string_cstr(&name));
    if (match) {
        if (verbose) sys_printf("Match found: %s, adding...\n", small_string_cstr(&name));
        if (kind == CXCursor_FunctionDecl) {
            mirrorgen_function temp;
            // The function's index is its position in `model->functions`.
            mirrorgen_function_create(&temp, cursor, model->functions.count);
            core_array_reserve(&model->functions, model->functions.count + 1);
            mirrorgen_function_copy(model->functions.data + model->functions.count, &temp);
            model->functions.count++;
            // The temporary's name is destroyed because the copy holds its own.
            mirrorgen_function_destroy(&temp);
        } else {
            mirrorgen_record temp;
            mirrorgen_record_create(&temp, cursor);
            core_array_reserve(&model->records, model->records.count + 1);
            mirrorgen_record_move(model->records.data + model->records.count, &temp);
            model->records.count++;
            // Clearing the remembered parent forces the next field to search again. That search
            // finds this newest record even when its cursor equals the remembered one, as in the
            // typedef repeat.
            model->last_parent = clang_getNullCursor();
            // The move reset the temporary's fields, so this frees only its name.
            mirrorgen_record_destroy(&temp);
        }
    }
    small_string_destroy(&name);
    return CXChildVisit_Recurse;
}

// This matches libclang's child-visitor signature; `data` must point at the `mirrorgen_model`
// being filled.
CXChildVisitResult mirrorgen_visit_children_callback(CXCursor cursor, CXCursor parent, CXClientData data) {
    return mirrorgen_inspect_cursor(static_cast<mirrorgen_model*>(data), cursor, parent);
}
