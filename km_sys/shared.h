// Loading the engine's module libraries by name.
#pragma once

#include "km_sys/types.h"

struct core_context;

// Handed (as a copy that lives only for the call) to a loaded module's shared_init.
typedef struct shared_init_context {
    struct core_context* core; // the process's core pointer
    void* options;             // head of the process's command-option list
} shared_init_context;

typedef struct shared_shared shared_shared;

// Exports a module may have.
typedef void (*shared_init_function)(shared_init_context* context);
typedef void (*shared_fini_function)(void);

// Loads <exe dir><name>.x86_64.avx2.so (AVX2 only), <name>.x86_64.so or <name>.so, the first
// that exists (only <name>.so when try_suffixes is false), and calls its shared_init.
// Null when no file exists; a file that exists but does not load ends the process.
KM_SYS_API shared_shared* shared_shared_create(const char* name, bool try_suffixes,
                                               const shared_init_context* context);
// Owning handles call shared_fini and unload; every handle is freed.
KM_SYS_API void shared_shared_destroy(shared_shared* shared);
KM_SYS_API void* shared_shared_load_function(shared_shared* shared, const char* name);
KM_SYS_API const char* shared_shared_get_name(shared_shared* shared);
KM_SYS_API const char* shared_shared_get_create_error(void);
// Non-owning handle of a library the process already loaded; takes no reference.
KM_SYS_API shared_shared* shared_shared_get_loaded_library(const char* name, bool try_suffixes);
