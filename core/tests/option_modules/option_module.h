// Exports of the option test modules: each carries the core library (and so its own option list)
// and registers options of its own.
#pragma once

#include "core/command_option.h"
#include "km_sys/types.h"

struct core_context;

typedef void (*option_module_merge_fn)(core_context* core, command_option* process_head);
typedef void (*option_module_unmerge_fn)();
// The module's handle of an option it registered, by long name (its own options and the core's).
typedef command_option_handle* (*option_module_handle_fn)(const char* long_name);
// Reads through the module's own handle, as module code would.
typedef u64 (*option_module_read_uint_fn)(const char* long_name);
