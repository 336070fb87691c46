// Property functions that take a chain as their first argument and run it on the elements of a
// list (FILTER, SORT, FOREACH, FOREACH_PROPERTY) or on a chosen value (EVAL). Their user data is the
// world's property context; the chain runs in that world's property system.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

u64 property_fn_FILTER(property_chain_call* call);
u64 property_fn_SORT(property_chain_call* call);
u64 property_fn_FOREACH(property_chain_call* call);
u64 property_fn_FOREACH_PROPERTY(property_chain_call* call);
u64 property_fn_EVAL(property_chain_call* call);
