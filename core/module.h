// Module loader and the binding protocol between modules.
//
// A module may export (each optional):
//   void shared_init(shared_init_context*)            right after it is loaded
//   void shared_fini()                                just before it is unloaded
//   void initialize_pointers_<other>(shared_shared*)  fills its table for the module <other>
//   void km_init(u64 state, u8 reloaded, const char* const** dependencies)
//   u64  km_fini(u8 reloading)                        1 before a reload, 0 at shut-down
// shared_init and shared_fini come with the core library: every module that includes this header
// exports them (and initialize_pointers_task).
#pragma once

#include "km_sys/shared.h"
#include "km_sys/types.h"

struct core_context;

template <typename T> struct core_array;

// shared_init_context (km_sys/shared.h): the process's core pointer and the head of the
// process-wide command-option list, into which the module merges its own options.
static_assert(sizeof(shared_init_context) == 16);

typedef void (*initialize_pointers_fn)(shared_shared* library);
// *dependencies may be pointed at a null-terminated list of further library names that stays
// valid after the call.
typedef void (*km_init_fn)(u64 state, u8 reloaded, const char* const** dependencies);
typedef u64 (*km_fini_fn)(u8 reloading);

KM_EXPORT void shared_init(shared_init_context* context);
KM_EXPORT void shared_fini();
KM_EXPORT void initialize_pointers_task(shared_shared* library);

// The module's start-up registration list, kept in descending priority and run by shared_init.
struct registration_entry {
    void (*function)(u64 argument);
    u64 argument;
    registration_entry* next;
    i32 priority;
};
registration_entry* registration_list_insert(registration_entry* entry, u64 argument, void (*function)(u64),
                                             i32 priority);
void registration_list_clear();
void registration_list_run();
registration_entry* registration_list_head();

// Loader operations on the list of loaded libraries (the `libraries` field of the core context).
typedef core_array<shared_shared*> library_list;

// Loads a library and, breadth first, every library that the km_init of a newly loaded one names,
// each name once. False when a name has no file ("Loading library %s FAILED"); what was loaded
// so far stays loaded.
bool library_load(library_list* list, const char* name, u8 reload);
// Loads (or, with reload = 1, reloads in place) one library, binds it both ways and runs km_init.
bool library_load_one(library_list* list, const char* name, u8 reload, const char* const** dependencies);
// km_fini(0) and unload of every library, in load order; leaves the list empty.
void library_unload_all(library_list* list);
shared_shared* library_find(library_list* list, const char* name);
bool library_is_loaded(library_list* list, const char* name);
void* library_find_function(library_list* list, const char* library_name, const char* function_name);

// Every translation unit that includes this header keeps the shared exports linked into its module.
namespace {
[[gnu::used]] void* const km_module_exports_anchor[] = {(void*)&shared_init, (void*)&shared_fini,
                                                        (void*)&initialize_pointers_task};
}
