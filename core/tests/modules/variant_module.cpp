// One module built under several file names; it says which one was loaded.
#include "km_sys/types.h"

KM_EXPORT const char* tm_variant_kind() {
    return TM_VARIANT_KIND;
}
