/*
 * Exports common to both option test modules: merge points this copy's g_core at the caller's
 * context and then merges the module's option list into the process list, and unmerge takes it out
 * again. Lookups try three core options first, then the module's own handles.
 */
#include <cstring>

#include "core/reactor.h"
#include "core/tests/option_modules/option_module.h"

command_option_handle* option_module_own_handle(const char* long_name);

KM_EXPORT void option_module_merge(core_context* core, command_option* process_head) {
    g_core = core;
    command_option_merge_list(process_head);
}

KM_EXPORT void option_module_unmerge() {
    command_option_unmerge_list();
}

KM_EXPORT command_option_handle* option_module_handle(const char* long_name) {
    if (std::strcmp(long_name, "arg-file") == 0) return &core_option_arg_file;
    if (std::strcmp(long_name, "working-dir") == 0) return &core_option_working_dir;
    if (std::strcmp(long_name, "console") == 0) return &core_option_console;
    return option_module_own_handle(long_name);
}

KM_EXPORT u64 option_module_read_uint(const char* long_name) {
    u64 value = 0;
    command_option_try_get_uint(option_module_handle(long_name), &value);
    return value;
}
