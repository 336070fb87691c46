// The map in the sync stream: a whole new map, single changed blocks, and the pause request a new
// map sends when the window has no focus.
#include "orfl/media/gamegfx/map_sync.h"

#include <cstring>

#include "api/game_data.h"
#include "api/outside_api.h"
#include "core/array.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/gamegfx/sync_pass.h"
#include "orfl/media/gamegfx/options.h"
#include "orfl/media/base/gamegfx_support.h"
#include "orfl/media/gamegfx/sync_reader.h"
#include "orfl/media/entity_render/transform_keys.h"
#include "orfl/media/property/ui_property.h"

// Cell bit that marks cells the camera may show. gsync_map_new widens the camera bounds to cover
// every block holding such a cell.
constexpr u32 CELL_CAMERA_AREA_BIT = 1u << 22;

void map_snapshot_free(map_record* map) {
    core_free(map->cells);
    core_free(map->blocks);
    map->cells = nullptr;
    map->blocks = nullptr;
}

// The payload holds width, height, cell_count cell words, block_count block words, one extra word,
// then the biome table. Blocks are 16x16 cells. For example, 64 x 32 cells gives 4 blocks per row,
// 2 rows, 8 blocks and 2048 cells.
void map_snapshot_load(map_record* map, const u8* payload, const void* game_database) {
    sync_reader r{payload};
    const u32 width = sync_read_u32(r);
    const u32 height = sync_read_u32(r);
    map->width = width;
    map->height = height;
    map->blocks_per_row = width / 16;
    map->block_rows = height / 16;
    map->block_count = map->blocks_per_row * map->block_rows;
    map->cell_count = width * height;
    // The arrays of the map this one replaces go.
    map_snapshot_free(map);
    map->cells = (u32*)core_alloc((u64)map->cell_count * 4);
    map->blocks = (u32*)core_alloc((u64)map->block_count * 4);
    map->reserved_words[0] = nullptr;
    map->reserved_words[1] = nullptr;
    std::memcpy(map->cells, sync_skip_bytes(r, (u64)map->cell_count * 4), (u64)map->cell_count * 4);
    std::memcpy(map->blocks, sync_skip_bytes(r, (u64)map->block_count * 4), (u64)map->block_count * 4);
    map->extra_word = sync_read_u32(r);
    // The reader is not advanced past the biome table, since nothing is read after it.
    std::memcpy(map->biomes, r.cursor, sizeof(map->biomes));

    const game_record_type* biomes = game_database != nullptr
                                         ? (const game_record_type*)db_find_biome_record_type(game_database)
                                         : nullptr;
    // Each biome entry has an 8-byte id at offset 64. Entries with id 0 are left as they are. For
    // any other entry, the first 8 bytes are overwritten with the first database record whose id
    // matches, or with null when there is no database or no match.
    for (u32 i = 0; i < SYNC_BIOME_ENTRY_COUNT; ++i) {
        u8* entry = map->biomes[i];
        u64 id;
        std::memcpy(&id, entry + 64, 8);
        if (id == 0) continue;
        const void* found = nullptr;
        if (biomes != nullptr) {
            for (u32 k = 0; k < biomes->record_count && found == nullptr; ++k) {
                const game_biome_record* record = (const game_biome_record*)biomes->records[k];
                if (record != nullptr && record->id == id) found = record;
            }
        }
        std::memcpy(entry, &found, 8);
    }
}

void gsync_map_new(media_state* state, const u8* payload) {
    GSYNC_LOG("SYNC_MAP_NEW");
    sync_reader r{payload};
    const u32 width = sync_read_u32(r);
    const u32 height = sync_read_u32(r);
    const u64 cells = (u64)width * height;
    // The size must be non-zero and a multiple of 16 on each axis, so that it divides into whole
    // blocks. It must also fit the u32 cell count and MAP_MAX_CELLS. For example, 4096 x 4096 =
    // 16,777,216 cells passes, while 16384 x 16384 exceeds 2^26 and is dropped.
    if (width == 0 || height == 0 || width % 16 != 0 || height % 16 != 0 || cells > 0xFFFFFFFFull ||
        cells > MAP_MAX_CELLS) {
        GSYNC_DROP("SYNC_MAP_NEW of %u x %u cells", width, height);
        return;
    }
    map_record* map = &state->map;
    // Block culling and the camera's world size are set up before the record is loaded.
    g_entity_api.block_cull_component_system_initialize(state->block_cull, width / 16, height / 16);
    camera_set_world_size(&state->camera, width, height);
    map_snapshot_load(map, payload, state->game_database);

    // The camera may show the smallest rectangle of whole blocks holding every flagged cell.
    f32* bounds = state->camera.bounds;
    for (u32 b = 0; b < map->block_count; ++b) {
        // Cells are stored block by block, 256 words per block. For example, with 4 blocks per
        // row, block 6 starts at x = 32 and y = 16 and covers up to x = 48 and y = 32. The bounds
        // only ever widen from the values they already hold.
        const u32* cell = map->cells + (u64)b * 256;
        bool flagged = false;
        for (u32 k = 0; k < 256 && !flagged; ++k)
            flagged = (cell[k] & CELL_CAMERA_AREA_BIT) != 0;
        if (!flagged) continue;
        const f32 x = (f32)((b % map->blocks_per_row) * 16);
        const f32 y = (f32)((b / map->blocks_per_row) * 16);
        if (x < bounds[0]) bounds[0] = x;
        if (y < bounds[1]) bounds[1] = y;
        if (x + 16 > bounds[2]) bounds[2] = x + 16;
        if (y + 16 > bounds[3]) bounds[3] = y + 16;
    }

    void* map_data[2] = {map, &state->tile_rect};
    // The component data is two pointers, the map record and tile_rect, so the entry size is 16
    // bytes.
    component_entry entry{MAP_KEY, (u16)sizeof(map_data), 0, map_data};
    entity_create_record record;
    std::memset(&record, 0, sizeof(record));
    record.entries = &entry;
    record.entry_count = 1;
    state->map_entity = g_entity_api.entity_entity_manager_create_entity(state->gfx_manager, &record, 1, 0);

    static const char loaded[] = "ORFL_EVENT_SCENARIO_LOADING_COMPLETE";
    const property_value none{};
    // The event hash is taken over the name without its terminating zero.
    g_entity_api.event_component_system_trigger_event_hash(state->events, km_hash(loaded, sizeof(loaded) - 1),
                                                           &none, 1);
    outliner_refresh(state, 0);
    // A pause is requested only when the option is on and the window is not focused.
    if (gamegfx_option_bool(&playfront_option_pause_when_focus_lost,
                            PLAYFRONT_DEFAULT_PAUSE_WHEN_FOCUS_LOST) &&
        state->window_focused == 0) {
        gamegfx_post_pause_request(state);
    }
}

void gsync_map_block(media_state* state, const u8* payload) {
    sync_reader r{payload};
    // The payload holds a flag byte, 3 skipped bytes, the u32 block index, and then 256 cell words
    // that replace that block.
    const u8 flags = sync_read_u8(r);
    sync_skip_bytes(r, 3);
    const u32 block = sync_read_u32(r);
    map_record* map = &state->map;
    if (map->cells == nullptr) {
        GSYNC_DROP("SYNC_MAP_BLOCK %u without a map", block);
        return;
    }
    if (block >= map->block_count) {
        GSYNC_DROP("SYNC_MAP_BLOCK %u of %u blocks", block, map->block_count);
        return;
    }
    std::memcpy(map->cells + (u64)block * 256, r.cursor, 256 * 4);
    // For example, block 5 with flags 2 gives 0x00020005.
    const u32 change = (block & 0xFFFF) | ((u32)flags << 16);
    core_array_push(&state->changed_blocks, change);
}

void gamegfx_post_pause_request(media_state* state) {
    static const char name[] = "set_game_speed_pause";
    // The hash is computed once, on the first call.
    static const u64 name_hash = km_hash(name, sizeof(name) - 1);
    const game_database* database =
        (const game_database*)g_main_api.main_main_get_database((game_main*)state->main_handle);
    const game_command_record* command = nullptr;
    if (database != nullptr) {
        for (u32 i = 0; i < database->command_count && command == nullptr; ++i) {
            if (database->commands[i].name_hash == name_hash) command = &database->commands[i];
        }
    }
    if (command == nullptr) {
        GSYNC_LOG("no command \"%s\" in the game database: no pause request", name);
        return;
    }
    // The one argument: the bool true.
    const property_value argument{9, 1, 0, 1};
    u64 payload_size;
    // The payload size depends on the command's target kind. For kinds not listed, no request is
    // sent.
    switch (command->target_kind) {
    case 0:
        payload_size = 0;
        break;
    case 1:
        payload_size = 8;
        break;
    case 4:
        payload_size = 128;
        break;
    case 5:
        payload_size = 2;
        break;
    case 6:
        payload_size = 8 + sizeof(property_value);
        break;
    default:
        GSYNC_LOG("command \"%s\" takes target kind %u: no pause request", name, command->target_kind);
        return;
    }
    // The record and its payload share one zeroed allocation. The record's payload field points
    // just past the record inside that same block.
    u8* block = (u8*)core_alloc(sizeof(game_request_record) + payload_size);
    std::memset(block, 0, sizeof(game_request_record) + payload_size);
    game_request_record* record = (game_request_record*)block;
    u8* payload = block + sizeof(game_request_record);
    record->command = command->name_hash;
    record->request_id = state->game_request_id;
    record->payload = payload_size != 0 ? (u64)(uintptr_t)payload : 0;
    record->payload_size = payload_size;
    if (command->target_kind == 1) {
        // Kind 1 takes a cell position. Both coordinates set to the i32 maximum stand for "no
        // cell".
        const i32 no_cell[2] = {0x7FFFFFFF, 0x7FFFFFFF};
        std::memcpy(payload, no_cell, 8);
    } else if (command->target_kind == 6) {
        // Kind 6 takes an argument count (1) followed by the single bool argument.
        const u64 count = 1;
        std::memcpy(payload, &count, 8);
        std::memcpy(payload + 8, &argument, sizeof(argument));
    }
    // Kinds 4 and 5: the bool has no text and no entity; the payload stays zero.
    media_post_game_request(record, (u64)(uintptr_t)state->game_request_target);
}
