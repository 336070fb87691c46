// Weak stand-ins for the chain-string functions until their own file lands: the strong
// definitions replace these at link time, so this file can go once they exist.
#include "orfl/media/property/property_handlers.h"

#define PROPERTY_PENDING_WEAK(name)                                                                          \
    __attribute__((weak)) u64 property_fn_##name(property_chain_call* call) {                                \
        return property_pending_call(call);                                                                  \
    }

PROPERTY_PENDING_WEAK(FILTER)
PROPERTY_PENDING_WEAK(SORT)
PROPERTY_PENDING_WEAK(EVAL)
PROPERTY_PENDING_WEAK(FOREACH)
PROPERTY_PENDING_WEAK(FOREACH_PROPERTY)
