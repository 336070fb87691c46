// Stand-in for the UI property functions' database lookups until they land.
#include <cstring>

#include "orfl/media/ui_property.h"

// Record count at byte 88 of a record-type descriptor.
u32 db_record_type_count(const void* descriptor) {
    if (descriptor == nullptr) return 0;
    u32 count;
    std::memcpy(&count, (const u8*)descriptor + 88, 4);
    return count;
}
