/*
 * Collects game records and exposes them as one game_database pointing into the builder's own
 * storage. Biomes, fluids, log-book entries and command names live in deques, so their addresses
 * never move. Commands, palettes, drop tables and building bytes live in vectors. database()
 * rebuilds the pointer arrays, the type descriptors and the database struct on every call, so it
 * must be called again after additions.
 */
#include "standin/common/game_database.h"

#include <cstring>

#include "km_sys/hash.h"

namespace {

void set_name(char* out56, u64* hash, const char* name) {
    // The name is copied at most 55 bytes into a zeroed 56-byte field, keeping a terminator, while
    // the hash covers the full length; name must be non-null.
    std::memset(out56, 0, 56);
    const u64 length = std::strlen(name);
    std::memcpy(out56, name, length < 55 ? length : 55);
    *hash = km_hash(name, length);
}

} // namespace

game_database_builder::game_database_builder() {
    // These two types are always entries 0 and 1 of the descriptor table, even when they have no
    // records.
    add_record_type("biome_record");
    add_record_type("fluid_record");
}

const game_biome_record* game_database_builder::add_biome(const char* name) {
    game_biome_record record{};
    set_name(record.name, &record.id, name);
    biomes_.push_back(record);
    return &biomes_.back();
}

const game_fluid_record* game_database_builder::add_fluid(const char* name, u32 light, const char* key) {
    game_fluid_record record{};
    set_name(record.name, &record.id, name);
    // The key is cut to 63 bytes, so the zero-initialized field stays terminated.
    if (key != nullptr) std::memcpy(record.key, key, strnlen(key, sizeof(record.key) - 1));
    record.light = light;
    fluids_.push_back(record);
    return &fluids_.back();
}

const game_log_book_entry_record* game_database_builder::add_log_book_entry(const char* name,
                                                                            i32 display_mode) {
    // The type is registered on the first entry, so its index depends on how many types were added
    // before it.
    if (log_book_.empty()) add_record_type("log_book_entry_record");
    game_log_book_entry_record record{};
    const u64 length = std::strlen(name);
    std::memcpy(record.name, name, length < sizeof(record.name) - 1 ? length : sizeof(record.name) - 1);
    record.display_mode = display_mode;
    log_book_.push_back(record);
    return &log_book_.back();
}

void game_database_builder::add_material(const char* name) {
    map_rows_.add_material(name);
}

void game_database_builder::add_content(const char* name, u32 light) {
    map_rows_.add_content(name, light);
}

game_material_record* game_database_builder::material(u64 i) {
    return (game_material_record*)map_rows_.material(i);
}

game_content_record* game_database_builder::content(u64 i) {
    return (game_content_record*)map_rows_.content(i);
}

game_drop_table_record* game_database_builder::add_drop_table(const char* name) {
    drop_tables_.push_back(game_drop_table_record{});
    game_drop_table_record& table = drop_tables_.back();
    set_name(table.name, &table.name_hash, name);
    return &table;
}

const game_command_record* game_database_builder::add_command(const char* name, u32 target_kind) {
    // command names are kept in a deque, so each record's name pointer stays valid as more
    // commands are added.
    names_.push_back(name);
    game_command_record record{};
    record.name = names_.back().c_str();
    record.name_hash = km_hash(name, std::strlen(name));
    record.target_kind = target_kind;
    commands_.push_back(record);
    return &commands_.back();
}

void game_database_builder::add_building(u64 key, const gamefp offset[3]) {
    constexpr u64 BUILDING_SIZE = 12448;
    const u64 at = buildings_.size();
    // Buildings are raw 12448-byte blocks. The second building starts at 12448, with its key at
    // 12504 and its offset at 12576.
    buildings_.resize(at + BUILDING_SIZE, 0);
    std::memcpy(buildings_.data() + at + 56, &key, 8);
    std::memcpy(buildings_.data() + at + 128, offset, 12);
}

const game_color_palette* game_database_builder::add_palette(const char* name, u8 count,
                                                             const u8 (*entries)[3][4]) {
    game_color_palette palette{};
    set_name(palette.name, &palette.name_hash, name);
    palette.entry_count = count;
    // The stored count may exceed what is copied: count 40 copies 32 entries of 12 bytes each, 384
    // bytes. With null entries the palette entries stay zero.
    const u32 kept = count < PALETTE_MAX_ENTRIES ? count : PALETTE_MAX_ENTRIES;
    if (entries != nullptr) std::memcpy(palette.entries, entries, (u64)kept * 12);
    palettes_.push_back(palette);
    return &palettes_.back();
}

void game_database_builder::add_record_type(const char* name) {
    type_names_.push_back(name);
}

game_database* game_database_builder::database() {
    // The pointer arrays are refilled on each call to pick up records added since the last one.
    // Types with other names keep null records and count 0.
    biome_pointers_.clear();
    for (game_biome_record& b : biomes_)
        biome_pointers_.push_back(&b);
    fluid_pointers_.clear();
    for (game_fluid_record& f : fluids_)
        fluid_pointers_.push_back(&f);
    log_book_pointers_.clear();
    for (game_log_book_entry_record& e : log_book_)
        log_book_pointers_.push_back(&e);
    types_.assign(type_names_.size(), game_record_type{});
    for (u64 i = 0; i < type_names_.size(); ++i) {
        types_[i].name = type_names_[i].c_str();
        if (type_names_[i] == "biome_record") {
            types_[i].records = biome_pointers_.data();
            types_[i].record_count = (u32)biome_pointers_.size();
        } else if (type_names_[i] == "fluid_record") {
            types_[i].records = fluid_pointers_.data();
            types_[i].record_count = (u32)fluid_pointers_.size();
        } else if (type_names_[i] == "log_book_entry_record") {
            types_[i].records = log_book_pointers_.data();
            types_[i].record_count = (u32)log_book_pointers_.size();
        }
    }
    // Fields not set below stay zero. The pointers into the vectors hold only until the next
    // addition to that vector, and then until database() is called again.
    std::memset(&database_, 0, sizeof(database_));
    database_.record_types = types_.data();
    database_.record_type_count = (u32)types_.size();
    database_.commands = commands_.data();
    database_.command_count = (u16)commands_.size();
    // Building count is derived from the byte size: 24896 bytes give 2.
    database_.buildings = buildings_.empty() ? nullptr : buildings_.data();
    database_.building_count = (u16)(buildings_.size() / 12448);
    database_.palettes = palettes_.data();
    database_.palette_count = (u32)palettes_.size();
    database_.drop_tables = drop_tables_.empty() ? nullptr : drop_tables_.data();
    database_.drop_table_count = drop_tables_.size();
    // map_rows_ writes its part only after every other field is set.
    map_rows_.apply(&database_);
    return &database_;
}
