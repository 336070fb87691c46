// The locale order of the localization stand-in: byte order, the same for every language. A null
// text sorts like an empty one.
#include <cstring>

#include "api/outside_types.h"
#include "km_sys/types.h"

KM_EXPORT i32 localization_localization_locale_compare(localization_manager*, const char* a, const char* b) {
    const int order = std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}
