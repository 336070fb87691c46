#include "api/hashed_name.h"

#include <cstring>

#include "km_sys/hash.h"

hashed_name* hashed_name_init(hashed_name* out, const char* text) {
    if (text == nullptr) {
        std::memset(out, 0, sizeof(*out));
        return out;
    }
    const u64 length = std::strlen(text);
    // A bounded copy into the 56-byte field (as sys_strncpy with a limit of 56 would make it),
    // from the length already measured: at most 55 bytes, then zeros to the end.
    const u64 kept = length < sizeof(out->name) - 1 ? length : sizeof(out->name) - 1;
    std::memcpy(out->name, text, kept);
    std::memset(out->name + kept, 0, sizeof(out->name) - kept);
    out->hash = km_hash(text, length);
    return out;
}

void component_system_record_init(entity_component_system* out, const char* name) {
    std::memset((void*)out, 0, sizeof(*out));
    hashed_name_init(&out->name, name);
}
