// A whole mirrorgen run (parse, visit, model, "print" generation, writing both files) against two
// anchors measured alternately in the same process:
//  - parse: clang_parseTranslationUnit2 with the same arguments, nothing more;
//  - floor: the same parse plus every libclang cursor and type query that the run makes (the
//    visit, names, sizes, offsets, type resolution, duplicate detection, the printed types'
//    spellings and parents), with no model kept and no text made or written.
// "ratio" is floor time / mirrorgen time (1 would mean no cost beyond libclang's own work; the goal
// is above 1 / 1.2 = 0.83); "parse_ratio" is parse time / mirrorgen time. all_records:0 reflects 20
// records of the large header, the usual use; all_records:1 reflects all 1500, where libclang's
// per-field queries alone cost about 0.3 of the parse and the generated text is about 6 MB.
#include <benchmark/benchmark.h>
#include <clang-c/Index.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/mirrorgen/mirrorgen_model.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A large header: many records with fields of every printed kind and a few functions.
struct workload {
    std::string dir;
    std::string input;
    std::string out_cpp;
    std::string out_h;
    workload() {
        char pattern[] = "/tmp/bench_mirrorgen_XXXXXX";
        dir = mkdtemp(pattern);
        input = dir + "/large.cpp";
        out_cpp = dir + "/large.gen.cpp";
        out_h = dir + "/large.gen.h";
        std::ofstream out(input);
        out << "namespace game {\n";
        for (int i = 0; i < 1500; ++i) {
            out << "struct record_" << i << " {\n"
                << "  int id; unsigned int flags; long long stamp; float x; float y; double weight;\n"
                << "  bool alive; char tag; unsigned short kind; const char* name; void* user;\n"
                << "  int slots[4];\n};\n";
            if (i % 10 == 0) out << "int update_" << i << "(record_" << i << "* r, int step);\n";
        }
        out << "}\n";
    }
    ~workload() {
        unlink(input.c_str());
        unlink(out_cpp.c_str());
        unlink(out_h.c_str());
        rmdir(dir.c_str());
    }
};

workload& work() {
    static workload w;
    return w;
}

const char* const kSome[] = {"record_0",  "record_1",  "record_2",  "record_3",  "record_4",
                             "record_5",  "record_6",  "record_7",  "record_8",  "record_9",
                             "record_10", "record_11", "record_12", "record_13", "record_14",
                             "record_15", "record_16", "record_17", "record_18", "record_19"};
const char* const kAll[] = {"*record_"};

mirrorgen_settings settings_for(const workload& w, const char* const* outputs, bool all) {
    mirrorgen_settings s = {};
    s.input = w.input.c_str();
    s.type = "print";
    s.outputs = outputs;
    s.output_count = 2;
    s.objects = all ? kAll : kSome;
    s.object_count = all ? 1 : (u32)(sizeof(kSome) / sizeof(kSome[0]));
    return s;
}

void ours(const mirrorgen_settings& s) {
    mirrorgen_error error;
    if (mirrorgen_execute(&s, &error) != 0) std::abort();
}

// The parse alone; returns the unit (or null) for the floor to query.
CXTranslationUnit parse(const mirrorgen_settings& s, CXIndex index) {
    small_string define;
    small_vector<const char*, 128> arguments;
    small_vector_init(&arguments);
    mirrorgen_build_arguments(&s, &define, &arguments);
    CXTranslationUnit unit = nullptr;
    if (clang_parseTranslationUnit2(index, nullptr, small_vector_data(&arguments),
                                    (int)small_vector_size(&arguments), nullptr, 0, 0,
                                    &unit) != CXError_Success) {
        std::abort();
    }
    small_vector_destroy(&arguments);
    small_string_destroy(&define);
    return unit;
}

void anchor_parse(const mirrorgen_settings& s) {
    CXIndex index = clang_createIndex(0, 1);
    clang_disposeTranslationUnit(parse(s, index));
    clang_disposeIndex(index);
}

// What the floor keeps of the visit: the matched records' cursors, the types met (interned by
// clang_equalTypes as the run does) and a sink for every answer so none is optimised away.
struct floor_state {
    const mirrorgen_settings* settings;
    std::vector<CXCursor> records;
    std::vector<CXType> types;
    CXCursor last_parent;
    bool last_parent_matched;
    u64 sink;
};

void sink_string(floor_state* f, CXString text) {
    const char* chars = clang_getCString(text);
    if (chars != nullptr) f->sink += (u8)chars[0];
    clang_disposeString(text);
}

// The type queries of one field: resolution through typedefs and elaborated names and the size
// (once per distinct type), then the pointee's const char test of a printed pointer.
void floor_field_type(floor_state* f, CXType written) {
    bool known = false;
    for (const CXType& t : f->types) {
        if (t.kind == written.kind && clang_equalTypes(t, written) != 0) {
            known = true;
            break;
        }
    }
    if (!known) f->types.push_back(written);
    CXType resolved = written;
    for (;;) {
        if (resolved.kind == CXType_Typedef) {
            resolved = clang_getCanonicalType(resolved);
        } else if (resolved.kind == CXType_Elaborated) {
            resolved = clang_Type_getNamedType(resolved);
        } else {
            break;
        }
    }
    if (!known) f->sink += (u64)clang_Type_getSizeOf(written);
    if (resolved.kind == CXType_Pointer) {
        const CXType pointee = clang_getPointeeType(resolved);
        if ((pointee.kind == CXType_Char_S || pointee.kind == CXType_Char_U) &&
            clang_isConstQualifiedType(pointee) != 0) {
            sink_string(f, clang_getTypeSpelling(pointee));
        }
    }
}

CXChildVisitResult floor_visit(CXCursor cursor, CXCursor parent, CXClientData data) {
    auto* f = static_cast<floor_state*>(data);
    const CXCursorKind kind = clang_getCursorKind(cursor);
    if (kind == CXCursor_FieldDecl) {
        if (clang_Cursor_isNull(f->last_parent) || clang_equalCursors(parent, f->last_parent) == 0) {
            f->last_parent = parent;
            f->last_parent_matched = false;
            for (size_t i = f->records.size(); i-- > 0;) {
                if (clang_equalCursors(parent, f->records[i]) != 0) {
                    f->last_parent_matched = true;
                    break;
                }
            }
        }
        if (f->last_parent_matched) {
            sink_string(f, clang_getCursorSpelling(cursor));
            floor_field_type(f, clang_getCursorType(cursor));
            f->sink += (u64)clang_Cursor_getOffsetOfField(cursor);
        }
        return CXChildVisit_Recurse;
    }
    if (kind != CXCursor_StructDecl && kind != CXCursor_UnionDecl && kind != CXCursor_ClassDecl &&
        kind != CXCursor_FunctionDecl) {
        return CXChildVisit_Recurse;
    }
    CXString name = clang_getCursorSpelling(cursor);
    const char* chars = clang_getCString(name);
    const bool match = mirrorgen_object_matches(f->settings, chars, (u32)std::strlen(chars));
    clang_disposeString(name);
    if (match) sink_string(f, clang_getCursorSpelling(cursor));
    if (match && kind != CXCursor_FunctionDecl) {
        f->sink += (u64)clang_Type_getSizeOf(clang_getCursorType(cursor));
        f->records.push_back(cursor);
        f->last_parent = clang_getNullCursor();
    }
    return CXChildVisit_Recurse;
}

void anchor_floor(const mirrorgen_settings& s) {
    CXIndex index = clang_createIndex(0, 1);
    CXTranslationUnit unit = parse(s, index);
    floor_state f;
    f.settings = &s;
    f.last_parent = clang_getNullCursor();
    f.last_parent_matched = false;
    f.sink = 0;
    // Diagnostics are counted before anything is generated.
    const unsigned diagnostics = clang_getNumDiagnostics(unit);
    for (unsigned i = 0; i < diagnostics; ++i) {
        CXDiagnostic diagnostic = clang_getDiagnostic(unit, i);
        f.sink += (u64)clang_getDiagnosticSeverity(diagnostic);
        clang_disposeDiagnostic(diagnostic);
    }
    clang_visitChildren(clang_getTranslationUnitCursor(unit), floor_visit, &f);
    // Duplicate detection, then the printed records' type names and enclosing scopes.
    for (const CXCursor& record : f.records) {
        const CXCursor canonical = clang_getCanonicalCursor(record);
        f.sink += clang_hashCursor(canonical) + (u64)clang_isCursorDefinition(record);
    }
    for (const CXCursor& record : f.records) {
        sink_string(&f, clang_getTypeSpelling(clang_getCursorType(record)));
        for (CXCursor scope = clang_getCursorSemanticParent(record);
             !clang_Cursor_isNull(scope) && clang_getCursorKind(scope) != CXCursor_TranslationUnit;
             scope = clang_getCursorSemanticParent(scope)) {
            f.sink += (u64)clang_getCursorKind(scope);
        }
        f.sink += (u64)clang_getCursorKind(record);
    }
    benchmark::DoNotOptimize(f.sink);
    clang_disposeTranslationUnit(unit);
    clang_disposeIndex(index);
}

void BM_mirrorgen_vs_floor(benchmark::State& state) {
    workload& w = work();
    const char* outputs[] = {w.out_cpp.c_str(), w.out_h.c_str()};
    const mirrorgen_settings s = settings_for(w, outputs, state.range(0) != 0);
    // The print generator reports the array fields' kinds on the console; keep it quiet here by
    // having no print callback installed.
    double ours_seconds = 0;
    double floor_seconds = 0;
    double parse_seconds = 0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        ours(s);
        const auto t1 = clock_type::now();
        anchor_floor(s);
        const auto t2 = clock_type::now();
        anchor_parse(s);
        const auto t3 = clock_type::now();
        ours_seconds += std::chrono::duration<double>(t1 - t0).count();
        floor_seconds += std::chrono::duration<double>(t2 - t1).count();
        parse_seconds += std::chrono::duration<double>(t3 - t2).count();
    }
    const double n = (double)state.iterations();
    state.counters["ratio"] = floor_seconds / ours_seconds;
    state.counters["parse_ratio"] = parse_seconds / ours_seconds;
    state.counters["mirrorgen_ms"] = 1000.0 * ours_seconds / n;
    state.counters["floor_ms"] = 1000.0 * floor_seconds / n;
    state.counters["parse_ms"] = 1000.0 * parse_seconds / n;
}
BENCHMARK(BM_mirrorgen_vs_floor)
    ->ArgName("all_records")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime() // libclang parses on a thread of its own
    ->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
