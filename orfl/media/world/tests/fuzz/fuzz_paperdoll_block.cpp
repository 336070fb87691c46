// Fuzz target: one paperdoll component as an entity definition hands it over. A block that reaches
// the spawn-command callback can be walked as the callback walks it (a count, then that many
// NUL-terminated commands) without leaving the component.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "orfl/media/world/paperdoll.h"

namespace {

struct delivered {
    u64 size;
    u64 blocks;
};

void walk(void* user, const u16*, const void* const* blocks, u64 count) {
    delivered* d = (delivered*)user;
    for (u64 e = 0; e < count; ++e) {
        const u8* data = (const u8*)blocks[e];
        u64 n;
        std::memcpy(&n, data, 8);
        const char* text = (const char*)(data + 8);
        for (u64 t = 0; t < n; ++t)
            text += std::strlen(text) + 1;
        if ((u64)((const u8*)text - data) > d->size) __builtin_trap();
        d->blocks++;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFF) return 0; // a component's size is 16 bits
    // The bytes live in a block of exactly their size, so any overread is caught.
    std::vector<u8> bytes(data, data + size);
    delivered seen{size, 0};
    paperdoll_config config{};
    config.callback = walk;
    config.user = &seen;
    entity_component_system system{};
    paperdoll_component_system_create(&config, &system);
    component_entry entry{PAPERDOLL_KEY, (u16)size, 0, bytes.empty() ? nullptr : bytes.data()};
    component_create_record record{};
    record.entity_id = 1;
    record.entries = &entry;
    record.entry_count = 1;
    system.create_components(&system, &record, 1);
    system.post_create(&system);
    paperdoll_component_system_destroy(&system);
    return 0;
}
