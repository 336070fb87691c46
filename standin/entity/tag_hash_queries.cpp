// Tag queries by hash over several tags at once.
#include "api/outside_types.h"
#include "km_sys/types.h"

KM_EXPORT u32 tag_component_system_query_tagged_entities_hash(tag_component_system* record, u64 hash,
                                                              const u16** out);
KM_EXPORT bool tag_component_system_has_tag_hashes(tag_component_system* record, const u64* hashes, u64 n,
                                                   u16 entity);

// Entities carrying every one of the tags, in the order of the first tag's list; at most `capacity`
// are written, the count written is returned.
KM_EXPORT u32 tag_component_system_query_tagged_entities_hash_multi(tag_component_system* record,
                                                                    const u64* hashes, u32 tag_count,
                                                                    u16* out, u32 capacity) {
    if (record == nullptr || hashes == nullptr || tag_count == 0 || out == nullptr) return 0;
    const u16* first = nullptr;
    const u32 n = tag_component_system_query_tagged_entities_hash(record, hashes[0], &first);
    u32 written = 0;
    for (u32 i = 0; i < n && written < capacity; ++i)
        if (tag_component_system_has_tag_hashes(record, hashes + 1, tag_count - 1, first[i]))
            out[written++] = first[i];
    return written;
}
