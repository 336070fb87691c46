// A tiny module for the shared-library tests. It is built in several variants (the file
// names the loader tries) that tell which one was loaded.
#include "km_sys/memory.h"
#include "km_sys/shared.h"

// Filled by the test through the option-list pointer of the context record.
struct km_test_lib_probe {
    int init_calls;
    int fini_calls;
    const shared_init_context* seen_context;
    struct core_context* seen_core;
};

namespace {
km_test_lib_probe* g_probe = nullptr;
int g_counter = 0;
} // namespace

KM_EXPORT void shared_init(shared_init_context* context) {
    g_probe = static_cast<km_test_lib_probe*>(context->options);
    if (!g_probe) return;
    ++g_probe->init_calls;
    g_probe->seen_context = context;
    g_probe->seen_core = context->core;
}

KM_EXPORT void shared_fini(void) {
    if (g_probe) ++g_probe->fini_calls;
}

KM_EXPORT const char* km_test_lib_variant(void) {
    return KM_TEST_LIB_VARIANT;
}

// State that lives as long as the library stays loaded.
KM_EXPORT int km_test_lib_count(void) {
    return ++g_counter;
}

// Keeps km_sys a real dependency, so its exports are reachable through this library's handle.
KM_EXPORT void* km_test_lib_allocate(u64 bytes) {
    return sys_malloc(bytes);
}
