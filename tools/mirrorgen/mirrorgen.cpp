// The mirrorgen module: its options and the entry callback that runs the generator.
#include "core/command_option.h"
#include "core/module.h"
#include "core/reactor.h"
#include "km_sys/process.h"
#include "tools/mirrorgen/mirrorgen_model.h"

namespace {

// Registered under a fixed file and line so that merged option lists identify them.
constexpr const char* kOptionFile = "tools/mirrorgen/mirrorgen";

// Filled in by the registration below during static initialisation, before any entry callback
// runs, and read only by mirrorgen_run.
command_option_handle option_input;
command_option_handle option_output;
command_option_handle option_objects;
command_option_handle option_verbose;
command_option_handle option_type;
command_option_handle option_print_info;

// The lambda runs once, when the module's globals are constructed, so every option exists before
// the command line is matched against the merged option lists.
[[maybe_unused]] const bool options_registered = [] {
    command_option_register(&option_input, 0, "mirrorgen-input", 0, 0, "Source file", 0, 1,
                            COMMAND_OPTION_STRING, kOptionFile, 13);
    command_option_register(&option_output, 0, "mirrorgen-output", 0, 0, "Output 'cpp' and/or '.h' file", 0,
                            2, COMMAND_OPTION_STRING, kOptionFile, 14);
    command_option_register(&option_objects, 0, "mirrorgen-objects", 0, 0, "Objects to perform reflection on",
                            0, 2, COMMAND_OPTION_STRING, kOptionFile, 15);
    command_option_register(&option_verbose, 0, "mirrorgen-verbose", 0, 0, "Enable verbose mode", 0, 0,
                            COMMAND_OPTION_FLAG, kOptionFile, 16);
    command_option_register(&option_type, 0, "mirrorgen-type", 0, 0, "Select reflect type", 1, 1,
                            COMMAND_OPTION_STRING, kOptionFile, 17);
    command_option_register(&option_print_info, 0, "mirrorgen-print-info", 0, 0,
                            "Print information about extracted types", 0, 0, COMMAND_OPTION_FLAG, kOptionFile,
                            19);
    return true;
}();

// The texts of an option's values (empty when it was not given).
void option_texts(const command_option_handle* handle, core_array<const char*>* out) {
    // An unset option leaves `out` untouched, so the caller must have initialised the array and
    // gets it back empty.
    if (!command_option_is_set(handle)) return;
    const u32 count = command_option_get_count(handle);
    for (u32 i = 0; i < count; ++i) {
        const char* text = small_string_cstr(command_option_get_value(handle, i));
        core_array_push(out, &text);
    }
}

// Gathers the parsed options into one mirrorgen_settings, hands it to mirrorgen_execute and turns
// a nonzero result into an exit with the error text; the three checks below exit before anything
// is gathered.
i32 mirrorgen_run(i32 argc, char** argv) {
    // The checks for the required values come first, in this order.
    if (!command_option_is_set(&option_input)) sys_exit(-1, "No input file specified");
    if (!command_option_is_set(&option_output)) sys_exit(-1, "No output file specified");
    if (!command_option_is_set(&option_objects)) sys_exit(-1, "No objects to process");

    core_array<const char*> outputs;
    core_array<const char*> objects;
    array_init(&outputs);
    array_init(&objects);
    option_texts(&option_output, &outputs);
    option_texts(&option_objects, &objects);

    mirrorgen_settings settings = {};
    settings.input = small_string_cstr(command_option_get_value(&option_input, 0));
    // Without --mirrorgen-type the type is the empty string, which matches neither "print" nor
    // "ecs", so mirrorgen_execute fails with "Invalid type" after parsing.
    settings.type = command_option_is_set(&option_type)
                        ? small_string_cstr(command_option_get_value(&option_type, 0))
                        : "";
    settings.outputs = outputs.data;
    settings.output_count = outputs.count;
    settings.objects = objects.data;
    settings.object_count = objects.count;
    // Arguments from g_core->first_argument onward go to libclang. With argc 5 and first_argument
    // 3, argv[3] and argv[4] are passed (count 2). A first_argument of argc or more gives none,
    // and without g_core first equals argc, so none are passed either.
    const u32 first = g_core != nullptr ? g_core->first_argument : (u32)argc;
    settings.compiler_args = first < (u32)argc ? argv + first : nullptr;
    settings.compiler_arg_count = first < (u32)argc ? (u32)argc - first : 0;
    settings.verbose = command_option_is_set(&option_verbose);
    settings.print_info = command_option_is_set(&option_print_info);

    // Filled only on failure; its text is read only when result is nonzero.
    mirrorgen_error error;
    const i32 result = mirrorgen_execute(&settings, &error);
    // The arrays are freed before a possible sys_exit, after mirrorgen_execute has finished
    // reading settings.outputs and settings.objects.
    array_free(&outputs);
    array_free(&objects);
    if (result != 0) sys_exit(-1, "%s", error.text);
    return 0;
}

} // namespace

// Installing mirrorgen_run as the core's entry is the module's only start-up work; without g_core
// nothing is installed and the generator never runs.
KM_EXPORT void km_init(u64 /*state*/, u8 /*reloaded*/, const char* const** /*dependencies*/) {
    if (g_core != nullptr) g_core->entry = mirrorgen_run;
}

// Nothing is carried across a reload, so the state handed back is 0.
KM_EXPORT u64 km_fini(u8 /*reloading*/) {
    return 0;
}
