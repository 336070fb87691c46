// Builds the game database in the layout playfront reads in place: record-type descriptors (with
// "biome_record" and "fluid_record"), player commands, colour palettes, and the material and
// content rows of the map. The builder owns every record.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "api/game_data.h"
#include "api/sync_stream.h"
#include "standin/common/map_rows.h"

// A fluid record as the world systems read it: its hashed name, its key text at byte 64 (icon name
// and localization key), then the light value at byte 256.
struct game_fluid_record {
    char name[56];
    u64 id;
    char key[64];
    u8 reserved[128];
    u32 light;
    u32 reserved2;
};
static_assert(sizeof(game_fluid_record) == 264);

constexpr u64 FLUID_RECORD_SIZE = 272;

// A log-book entry as the settings read it: its name, then the default display mode (0..6).
struct game_log_book_entry_record {
    char name[128];
    i32 display_mode;
    u32 reserved;
};
static_assert(offsetof(game_log_book_entry_record, display_mode) == 128);
constexpr u64 FLUID_RECORD_LIGHT = 256;

class game_database_builder {
  public:
    game_database_builder();
    game_database_builder(const game_database_builder&) = delete;
    game_database_builder& operator=(const game_database_builder&) = delete;

    // A biome record named `name`; its id is the km_hash of the name.
    const game_biome_record* add_biome(const char* name);
    // Commands and palettes lie in one array each, as the database hands them out: a pointer to one
    // holds until the next addition of its kind. Biome records never move.
    // A player command; target_kind as the command records define it.
    const game_command_record* add_command(const char* name, u32 target_kind);
    // A palette with `count` entries of three RGBA colours (count is stored as given, entries
    // beyond 32 are not kept).
    const game_color_palette* add_palette(const char* name, u8 count, const u8 (*entries)[3][4]);
    // A fluid record named `name` giving `light` to the global light; the first one added is the
    // "no fluid" record of cells without fluid. Fluid records never move.
    const game_fluid_record* add_fluid(const char* name, u32 light, const char* key = nullptr);
    // Material and content rows, in cell-index order (material 0 is the empty cell).
    void add_material(const char* name);
    void add_content(const char* name, u32 light = 0);
    // A building record (12448 bytes) with its recipe key at byte 56 and its placement offset (three
    // 16.16 values) at byte 128; the buildings lie in one array, like the commands.
    void add_building(u64 key, const gamefp offset[3]);
    // A log-book entry; the first one adds the type "log_book_entry_record". Entries never move.
    const game_log_book_entry_record* add_log_book_entry(const char* name, i32 display_mode);
    // Row i of the materials or contents, for filling in its fields; valid until the next addition
    // of its kind, null past the end.
    game_material_record* material(u64 i);
    game_content_record* content(u64 i);
    // A drop table named `name` (its hash is the km_hash of the name), for filling in its weighted
    // drops; the tables lie in one array, so the pointer holds until the next table is added.
    game_drop_table_record* add_drop_table(const char* name);
    // Any further record type (its records are not built).
    void add_record_type(const char* name);

    // The database; valid until the builder's end, rebuilt after each addition.
    game_database* database();

  private:
    std::deque<game_biome_record> biomes_;
    std::deque<game_fluid_record> fluids_;
    std::deque<game_log_book_entry_record> log_book_;
    game_database_map_rows map_rows_;
    std::vector<game_command_record> commands_;
    std::vector<u8> buildings_;
    std::vector<game_color_palette> palettes_;
    std::vector<game_drop_table_record> drop_tables_;
    std::deque<std::string> names_;
    std::vector<std::string> type_names_;
    std::vector<game_record_type> types_;
    std::vector<void*> biome_pointers_;
    std::vector<void*> fluid_pointers_;
    std::vector<void*> log_book_pointers_;
    game_database database_;
};
