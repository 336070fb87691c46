// The map system: one GPU buffer of cell words per map entity, kept current block by block, the
// material and content texture table, the biome colour-grading texture and the map's draws.
#pragma once

#include <cstring>
#include <vector>

#include "api/outside_types.h"
#include "km_sys/types.h"
#include "orfl/media/world/world_system.h"
#include "orfl/media/world/world_render.h"

// Component key of the map component (low 16 bits of the name hash of "MAP").
constexpr u16 MAP_COMPONENT_KEY = 12627;

struct map_record;
// Calls add(entity id, snapshot) for every MAP component among the created entities' entries; the
// snapshot pointer is the first word of the data, and an entry too short to hold it is passed over.
template <class F> void map_components_each(const component_create_record* records, u64 count, F&& add) {
    for (u64 r = 0; r < count; ++r)
        for (u16 k = 0; k < records[r].entry_count; ++k) {
            const component_entry& entry = records[r].entries[k];
            if (entry.component_key != MAP_COMPONENT_KEY || entry.data == nullptr || entry.size < 8) continue;
            const map_record* snapshot;
            std::memcpy(&snapshot, entry.data, 8);
            add(records[r].entity_id, snapshot);
        }
}

// Fills `out` ("MAP_SYSTEM"); the context is null when it could not be allocated. `reserved` is
// not read.
void map_component_system_create(entity_component_system* out, const world_system_config* config,
                                 const u8* reserved);
// Releases the GPU buffers and the context; a null context is accepted.
void map_component_system_destroy(const entity_component_system* record);
// Writes values (at most the 4096 of the 64 x 64 grid) to the room-order buffer from offset 0.
void map_component_system_write_highlight(map_component_system* system, const u32* values, u64 count);

// The colour-grading texture of all biomes: every file is a 72-byte image header (layers at 12,
// compression method at 48, unpacked size at 64) and its packed pixels. Files must share the
// first good file's layout (header bytes 0-47 and the unpacked size) and unpack to exactly their
// size. Each biome keeps its place: a missing (null data) or bad file is replaced by the layers
// of the first good one. The header is the first good file's with the summed layers, method 0,
// the pixels' address at 56 and the total size at 64. False when no file is good or the sums
// would overflow.
struct map_color_grading {
    std::vector<u8> pixels;
    u8 header[72];
};
bool map_color_grading_combine(const archive_index_entry* files, u32 count, map_color_grading* out);
