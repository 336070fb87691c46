// One run of the generator: parse the source, collect the model, generate, write the outputs.
#include <cerrno>
#include <cstring>
#include <vector>

#include "km_sys/filesystem.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/replace/file_replace.h"
#include "km_sys/text.h"
#include "tools/mirrorgen/mirrorgen_model.h"

void mirrorgen_build_arguments(const mirrorgen_settings* settings, small_string* define,
                               small_vector<const char*, 128>* list) {
    small_string type;
    small_string_init_cstr(&type, settings->type);
    small_string_concat(define, "-DKM_REFLECT_", &type);
    small_string_destroy(&type);

    auto push = [list](const char* word) {
        // libclang gets no "-fPIC", wherever it stands.
        if (std::strcmp(word, "-fPIC") != 0) small_vector_push(list, &word);
    };
    push("-std=c++1z");
    push("-Wno-unused-macros");
    push("-Wno-unused-command-line-argument");
    push("-Wno-missing-prototypes");
    push(small_string_cstr(define));
    for (u32 i = 0; i < settings->compiler_arg_count; ++i)
        push(settings->compiler_args[i]);
    push(settings->input);
}

namespace {

// Replaces every occurrence of `from` in s by `to`, resuming behind each replacement.
void replace_all(small_string* s, const char* from, const char* to) {
    const u32 from_length = (u32)std::strlen(from);
    const u32 to_length = (u32)std::strlen(to);
    u32 position = 0;
    for (;;) {
        const char* text = small_string_cstr(s);
        const char* at = sys_strstr(text + position, from);
        if (at == nullptr) return;
        const u32 index = (u32)(at - text);
        // Rebuild: the text before, the replacement, the text after.
        small_string rebuilt;
        small_string_init(&rebuilt);
        mirrorgen_append(&rebuilt, text, index);
        mirrorgen_append(&rebuilt, to, to_length);
        mirrorgen_append_cstr(&rebuilt, text + index + from_length);
        small_string_assign(s, &rebuilt);
        small_string_destroy(&rebuilt);
        position = index + to_length;
    }
}

const char* parse_error_text(CXErrorCode code) {
    switch (code) {
    case CXError_Failure:
        return "Unspecified error, aborted...";
    case CXError_Crashed:
        return "libclang crashed, aborted...";
    case CXError_InvalidArguments:
        return "Invalid arguments given to libclang, aborted...";
    case CXError_ASTReadError:
        return "Couldn't parse AST, aborted...";
    default:
        return nullptr;
    }
}

// The endings that name a generated text, case and all: ".H" or ".CPP" names none.
bool output_is_known(const char* path) {
    return sys_strend(path, ".h") != nullptr || sys_strend(path, ".cpp") != nullptr;
}

// Why an output's new file could not be made, from the errno its creation left: a folder of the
// path that could not be made says why, rather than the missing folder the creation then met.
int open_failure_reason(const char* path) {
    const int reason = errno;
    if (reason != ENOENT) return reason;
    const i32 folder = filesystem_create_directories_checked(path);
    return folder != 0 ? folder : reason;
}

u32 count_errors(CXTranslationUnit unit) {
    u32 errors = 0;
    const u32 n = clang_getNumDiagnostics(unit);
    for (u32 i = 0; i < n; ++i) {
        CXDiagnostic diagnostic = clang_getDiagnostic(unit, i);
        if (clang_getDiagnosticSeverity(diagnostic) >= CXDiagnostic_Error) ++errors;
        clang_disposeDiagnostic(diagnostic);
    }
    return errors;
}

// Every object value has to select something; a name that matches nothing is most likely a typo.
bool check_objects_matched(const mirrorgen_settings* settings, const mirrorgen_model* model,
                           mirrorgen_error* error) {
    for (u32 v = 0; v < settings->object_count; ++v) {
        mirrorgen_settings one = *settings;
        one.objects = &settings->objects[v];
        one.object_count = 1;
        bool matched = false;
        for (u32 i = 0; i < model->records.count && !matched; ++i) {
            const small_string* name = &model->records.data[i].name;
            matched = mirrorgen_object_matches(&one, small_string_cstr(name), small_string_size(name));
        }
        for (u32 i = 0; i < model->functions.count && !matched; ++i) {
            const small_string* name = &model->functions.data[i].name;
            matched = mirrorgen_object_matches(&one, small_string_cstr(name), small_string_size(name));
        }
        if (!matched) {
            return mirrorgen_fail(
                error, "No structure, union, class or function of '%s' matches the object name '%s'",
                settings->input, settings->objects[v]);
        }
    }
    return true;
}

} // namespace

void mirrorgen_header_path(const char* first_output, small_string* path) {
    small_string_init_cstr(path, first_output);
    replace_all(path, ".cpp", ".h");
}

const char* mirrorgen_base_name(const char* path) {
    const char* slash = sys_strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void mirrorgen_guard(const char* base_name, const char* type, small_string* guard) {
    small_string_init_cstr(guard, "KM_MIRRORGEN_");
    mirrorgen_append_cstr(guard, base_name);
    mirrorgen_append_cstr(guard, "_");
    mirrorgen_append_cstr(guard, type);
    mirrorgen_append_cstr(guard, "_");
    replace_all(guard, ".", "_");
}

i32 mirrorgen_execute(const mirrorgen_settings* settings, mirrorgen_error* error) {
    if (settings->input == nullptr) return mirrorgen_fail(error, "No input file specified"), -1;
    if (settings->output_count == 0) return mirrorgen_fail(error, "No output file specified"), -1;
    if (settings->object_count == 0) return mirrorgen_fail(error, "No objects to process"), -1;
    if ((filesystem_get_attr(settings->input) & FILESYSTEM_ATTR_FILE) == 0) {
        return mirrorgen_fail(error, "Input file '%s' does not exist or is not a file", settings->input), -1;
    }
    // A generated text written over the source it came from would lose that source.
    for (u32 i = 0; i < settings->output_count; ++i) {
        if (km_file_replace_hits(settings->outputs[i], settings->input)) {
            return mirrorgen_fail(error, "Output file '%s' is the input file '%s', aborted...",
                                  settings->outputs[i], settings->input),
                   -1;
        }
    }

    // Only a ".h" or ".cpp" output gets a text. Any other is said and skipped, so that a misspelt
    // ending is not missed. A run left with nothing to write fails rather than report success,
    // unless it asks for the layout listing: "--mirrorgen-output /dev/null" asks for that alone.
    u32 known_outputs = 0;
    for (u32 i = 0; i < settings->output_count; ++i) {
        if (output_is_known(settings->outputs[i])) {
            ++known_outputs;
        } else {
            sys_perrorf(
                "Output file '%s' skipped: an output file ends in '.h' (it gets the header) or '.cpp' "
                "(it gets the source)\n",
                settings->outputs[i]);
        }
    }
    if (known_outputs == 0 && !settings->print_info) {
        return mirrorgen_fail(error, "No output file ends in '.h' or '.cpp': nothing to write, aborted..."),
               -1;
    }

    small_string define;
    small_vector<const char*, 128> arguments;
    small_vector_init(&arguments);
    mirrorgen_build_arguments(settings, &define, &arguments);

    CXIndex index = clang_createIndex(0, 1);
    CXTranslationUnit unit = nullptr;
    const CXErrorCode parsed =
        clang_parseTranslationUnit2(index, nullptr, small_vector_data(&arguments),
                                    (int)small_vector_size(&arguments), nullptr, 0, 0, &unit);

    mirrorgen_model model;
    mirrorgen_model_init(&model, settings);

    small_string header_path;
    small_string guard;
    small_string header;
    small_string source;
    small_string_init(&header_path);
    small_string_init(&guard);
    small_string_init(&header);
    small_string_init(&source);
    // Every output goes to a new file beside it, renamed over it only once all of them are written
    // and synced: a run that fails leaves every existing output as it was.
    std::vector<km_file_replace> files(settings->output_count);

    bool ok = true;
    if (const char* message = parse_error_text(parsed)) {
        const bool header_input =
            sys_strend(settings->input, ".h") != nullptr || sys_strend(settings->input, ".hpp") != nullptr;
        // libclang reads a header as a precompiled-header job unless told the language.
        ok = mirrorgen_fail(error, "%s%s", message,
                            parsed == CXError_ASTReadError && header_input
                                ? " (a header input needs the compiler arguments -x c++ after the options)"
                                : "");
    } else if (unit == nullptr) {
        ok = mirrorgen_fail(error, "libclang gave no translation unit for '%s', aborted...", settings->input);
    } else if (const u32 errors = count_errors(unit)) {
        // libclang has printed the diagnostics; generating from a broken unit gives broken code.
        ok = mirrorgen_fail(error, "Source file '%s' does not parse (%u error(s)), aborted...",
                            settings->input, errors);
    }
    if (ok) {
        clang_visitChildren(clang_getTranslationUnitCursor(unit), mirrorgen_visit_children_callback, &model);
        ok = check_objects_matched(settings, &model, error);
    }
    if (ok) {
        small_string_destroy(&header_path);
        mirrorgen_header_path(settings->outputs[0], &header_path);
        const char* base = mirrorgen_base_name(small_string_cstr(&header_path));
        small_string_destroy(&guard);
        mirrorgen_guard(base, settings->type, &guard);

        mirrorgen_append_cstr(&header, "// Generated file, DO NOT EDIT\n#ifndef ");
        mirrorgen_append_cstr(&header, small_string_cstr(&guard));
        mirrorgen_append_cstr(&header, "\n#define ");
        mirrorgen_append_cstr(&header, small_string_cstr(&guard));
        mirrorgen_append_cstr(&header, "\n\n");
        mirrorgen_append_cstr(&source, "// Generated file, DO NOT EDIT\n#include \"");
        mirrorgen_append_cstr(&source, base);
        mirrorgen_append_cstr(&source, "\"\n\n");

        if (std::strcmp(settings->type, "print") == 0) {
            ok = mirrorgen_generate_print(&header, &source, model.records.data, model.records.count,
                                          model.functions.data, model.functions.count, error);
        } else if (std::strcmp(settings->type, "ecs") == 0) {
            ok = mirrorgen_generate_ecs(&header, &source, model.records.data, model.records.count,
                                        model.functions.data, model.functions.count, error);
        } else {
            ok = mirrorgen_fail(error, "Invalid type");
        }
    }
    if (ok) {
        mirrorgen_append_cstr(&header, "\n\n#endif\n");
        for (u32 i = 0; ok && i < settings->output_count; ++i) {
            const char* path = settings->outputs[i];
            if (!output_is_known(path)) continue;
            const small_string* text = sys_strend(path, ".h") != nullptr ? &header : &source;
            if (!km_file_replace_open(&files[i], path))
                ok = mirrorgen_fail(error, "Couldn't open output file '%s' for writing: %s", path,
                                    std::strerror(open_failure_reason(path)));
            else if (!km_file_replace_write(&files[i], small_string_cstr(text), small_string_size(text)))
                ok = mirrorgen_fail(error, "Couldn't write output file '%s': %s", path, std::strerror(errno));
        }
    }
    u64 failed = 0;
    std::string busy;
    if (ok && !km_file_replace_commit_all(files.data(), files.size(), &failed, &busy)) {
        // An old output that could not be put back is under another name until the next replace in
        // its folder puts it back.
        const km_file_replace* moved = nullptr;
        for (const km_file_replace& file : files)
            if (moved == nullptr && !file.kept.empty()) moved = &file;
        if (moved != nullptr)
            ok = mirrorgen_fail(error, "Couldn't write output file '%s'; the old '%s' is kept as '%s': %s",
                                settings->outputs[failed], moved->target.c_str(), moved->kept.c_str(),
                                busy.c_str());
        else if (!busy.empty())
            ok = mirrorgen_fail(error, "Couldn't write output file '%s': %s", settings->outputs[failed],
                                busy.c_str());
        else
            ok = mirrorgen_fail(error, "Couldn't write output file '%s'", settings->outputs[failed]);
    }
    if (ok && settings->print_info) {
        for (u32 i = 0; i < model.records.count; ++i) {
            mirrorgen_record_print(&model.records.data[i], 0);
            sys_printf("\n");
        }
    }

    if (unit != nullptr) clang_disposeTranslationUnit(unit);
    clang_disposeIndex(index);
    small_string_destroy(&define);
    small_string_destroy(&header_path);
    small_string_destroy(&guard);
    small_string_destroy(&header);
    small_string_destroy(&source);
    mirrorgen_model_destroy(&model);
    small_vector_destroy(&arguments);
    return ok ? 0 : -1;
}
