// The property functions whose families are not built yet: each answers none and is counted.
#include <atomic>

#include "orfl/media/property/property_handlers.h"

namespace {
std::atomic<u64> g_pending_calls{0};
} // namespace

u64 property_pending_calls(void) {
    return g_pending_calls.load(std::memory_order_relaxed);
}

u64 property_pending_call(property_chain_call* call) {
    g_pending_calls.fetch_add(1, std::memory_order_relaxed);
    if (call != nullptr && call->result != nullptr) {
        *call->result = property_value{};
        call->result->type = 1;
    }
    return 0;
}

#define PROPERTY_PENDING(name)                                                                               \
    u64 property_fn_##name(property_chain_call* call) {                                                      \
        return property_pending_call(call);                                                                  \
    }

// clang-format off
PROPERTY_PENDING(CAMERA_MOVE_TO_JOB)
// clang-format on
