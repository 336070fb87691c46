/*
 * Turns the profession records found in the archive into modifier definitions and one aggregate
 * group, then hands them to the entity API's modifier_system_create. profession_add_file checks a
 * file's record count against its size and passes each record to profession_add_record. That
 * function appends up to seven definitions and, for each one, a matching byte in kinds.
 * profession_build_group has to run after every record is added, because it walks definitions and
 * kinds together. All buffers belong to profession_modifiers and are freed by
 * profession_modifiers_free once the system is created.
 */
#include "orfl/media/gamegfx/professions.h"

#include <cstring>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "km_sys/format.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/text.h"

namespace {

// The unit weight; group entries use it or a fraction of it, and production dependencies use
// multiples of it.
constexpr u32 WEIGHT_ONE = 65536;
constexpr u32 DEFINITION_VALUE = 30;
constexpr u32 GROUP_VALUE = 10;
// Count of group records allocated and zeroed; only the first is filled, and group_count is set to
// 1.
constexpr u32 GROUP_RECORD_ROOM = 8;
// The name field runs from the start of the record up to the has-critical flag, which makes it 193
// bytes.
constexpr u32 NAME_FIELD = PROFESSION_HAS_CRITICAL - PROFESSION_NAME;
// Passed as config.levels with level_count 11, which must match the array length.
constexpr u32 LEVELS[11] = {0, 10, 20, 25, 30, 60, 70, 80, 90, 100, 200};

// Indexed by profession_modifier_kind, so the order must follow the enum.
const char* const SUFFIXES[7] = {"_LEVEL",   "_SPEED",      "_CRIT_SUCCESS", "_CRIT_FAILURE",
                                 "_XP_GAIN", "_PRODUCTION", "_DPS"};

// A text field of a record, terminated within the field (a text that fills it is cut).
void read_text(char* out, const u8* field, u32 size) {
    // The length is capped at size - 1, so out needs size bytes: a 64-byte field that is full of
    // text yields 63 characters and a terminator.
    const u64 n = strnlen((const char*)field, size - 1);
    std::memcpy(out, field, n);
    out[n] = 0;
}

// The dependency named by an attribute text: from its first "ATTRIBUTE_" on, else none.
void attribute_dependency(hashed_name* out, const u8* record, u32 field) {
    char text[PROFESSION_ATTRIBUTE_FIELD];
    read_text(text, record + field, PROFESSION_ATTRIBUTE_FIELD);
    // Example: "BASE_ATTRIBUTE_STRENGTH" gives "ATTRIBUTE_STRENGTH"; with no match, strstr hands a
    // null pointer to hashed_name_init.
    hashed_name_init(out, std::strstr(text, "ATTRIBUTE_"));
}

void modifier_name(char out[256], const char* profession, u32 kind) {
    // The profession name followed by the kind's suffix, e.g. "MINER" with PROFESSION_SPEED gives
    // "MINER_SPEED".
    const u64 n = sys_snprintf(out, 255, "%s%s", profession, SUFFIXES[kind]);
    out[n] = 0;
}

void modifier_hashed_name(hashed_name* out, const char* profession, u32 kind) {
    char name[256];
    modifier_name(name, profession, kind);
    hashed_name_init(out, name);
}

void set_block(profession_source_block* block, const char* source, const char* rule) {
    hashed_name_init(&block->source, source);
    hashed_name_init(&block->rule, rule);
}

// Block 1 from the record's extra dependencies, when the first one names something.
void extra_dependencies(profession_source_block* block, const u8* record) {
    // Up to four 72-byte entries, each a hashed_name followed by a u32 weight. A zero hash in the
    // first entry means the block stays zeroed, and any later zero hash ends the list.
    const u8* extra = record + PROFESSION_EXTRA_DEPENDENCIES;
    hashed_name first;
    std::memcpy(&first, extra, sizeof(first));
    if (first.hash == 0) return;
    set_block(block, "FROM_ITEM", "dependencies_multiply_and_sum");
    for (u32 i = 0; i < PROFESSION_EXTRA_DEPENDENCY_COUNT; ++i) {
        const u8* entry = extra + i * PROFESSION_EXTRA_DEPENDENCY_SIZE;
        hashed_name name;
        std::memcpy(&name, entry, sizeof(name));
        if (name.hash == 0) break;
        // The copied name is forced to end within its buffer, because record bytes are not trusted
        // to be terminated.
        name.name[sizeof(name.name) - 1] = 0;
        block->dependencies[i] = name;
        std::memcpy(&block->weights[i], entry + sizeof(hashed_name), 4);
    }
}

// Entries go into groups[0]; once a list is full, further entries only increment dropped, which
// build_group logs.
void list_modifier(profession_modifiers* p, const hashed_name& name, u32 weight) {
    if (p->modifier_count == PROFESSION_GROUP_LIST_CAPACITY) {
        p->dropped++;
        return;
    }
    profession_group_modifier& e = p->groups->modifiers[p->modifier_count++];
    e.name = name;
    e.weight = weight;
}

void list_source(profession_modifiers* p, const hashed_name& name, u32 flags, const char* source,
                 u32 weight) {
    if (p->source_count == PROFESSION_GROUP_LIST_CAPACITY) {
        p->dropped++;
        return;
    }
    profession_group_source& e = p->groups->sources[p->source_count++];
    e.name = name;
    e.flags = flags;
    hashed_name_init(&e.source, source);
    e.weight = weight;
}

} // namespace

// The all-zero state is valid: the arrays are empty and groups is null, so build_group allocates
// it.
void profession_modifiers_init(profession_modifiers* out) {
    std::memset((void*)out, 0, sizeof(*out));
}

void profession_modifiers_free(profession_modifiers* p) {
    array_free(&p->definitions);
    array_free(&p->kinds);
    // groups is set back to null, so a later build_group allocates again instead of using freed
    // memory.
    sys_free(p->groups);
    p->groups = nullptr;
}

// The mixed-case name builds the modifier names and the level key, while the lowercase copy
// becomes d->profession. SPEED and DPS need has_speed, and both critical kinds need has_critical.
// Each definition that is appended pushes exactly one kind byte, which keeps kinds parallel to
// definitions.
void profession_add_record(profession_modifiers* p, const u8* record) {
    char name[NAME_FIELD];
    read_text(name, record + PROFESSION_NAME, NAME_FIELD);
    sys_printf("Found record %s\n", name);
    char lower[NAME_FIELD];
    std::memcpy(lower, name, sizeof(lower));
    sys_strtolower_ascii(lower);
    const bool has_critical = record[PROFESSION_HAS_CRITICAL] != 0;
    const bool has_speed = record[PROFESSION_HAS_SPEED] != 0;

    // The level modifier's name is built once and used as a dependency by speed, both critical
    // kinds and production.
    hashed_name first_attribute, second_attribute, level;
    attribute_dependency(&first_attribute, record, PROFESSION_FIRST_ATTRIBUTE);
    attribute_dependency(&second_attribute, record, PROFESSION_SECOND_ATTRIBUTE);
    modifier_hashed_name(&level, name, PROFESSION_LEVEL);

    for (u32 kind = PROFESSION_LEVEL; kind <= PROFESSION_DPS; ++kind) {
        if ((kind == PROFESSION_SPEED || kind == PROFESSION_DPS) && !has_speed) continue;
        if ((kind == PROFESSION_CRIT_SUCCESS || kind == PROFESSION_CRIT_FAILURE) && !has_critical) continue;
        // Built in place at the end of the list: the record is 9160 bytes.
        core_array_resize(&p->definitions, p->definitions.count + 1);
        profession_modifier_definition* d = &p->definitions.data[p->definitions.count - 1];
        // Clearing the whole record leaves unused blocks, dependency slots and weights zero, so
        // each case sets only what it needs.
        std::memset((void*)d, 0, sizeof(*d));
        hashed_name_init(&d->profession, lower);
        d->flag_a = 1;
        profession_source_block* block = d->blocks;
        switch (kind) {
        case PROFESSION_LEVEL: {
            // The level is read from a key value named "KV_LEVEL_<name>", e.g. "KV_LEVEL_MINER".
            set_block(block, "FROM_DWARF", "dependencies_key_value");
            char key[256];
            const u64 n = sys_snprintf(key, 255, "KV_LEVEL_%s", name);
            key[n] = 0;
            hashed_name_init(&block->key_values[0], key);
            break;
        }
        case PROFESSION_SPEED:
            d->flag_b = 1;
            set_block(block, "FROM_DWARF", "dependencies_multiply_and_sum");
            block->dependencies[0] = level;
            block->weights[0] = 655;
            break;
        case PROFESSION_CRIT_SUCCESS:
            d->flag_b = 1;
            set_block(block, "FROM_DWARF", "dependencies_multiply_and_sum");
            block->dependencies[0] = first_attribute;
            block->dependencies[1] = second_attribute;
            block->dependencies[2] = level;
            block->weights[0] = 1310;
            block->weights[1] = 655;
            block->weights[2] = 1966;
            extra_dependencies(&d->blocks[1], record);
            break;
        case PROFESSION_CRIT_FAILURE:
            // Critical failure is the only kind with flag_a cleared, and its level weight is
            // negative, stored as a wrapped u32.
            d->flag_a = 0;
            d->flag_b = 1;
            set_block(block, "FROM_DWARF", "dependencies_multiply_and_sum");
            block->dependencies[0] = level;
            block->weights[0] = (u32)-655;
            break;
        case PROFESSION_XP_GAIN:
            // Experience gain gets no source block, only its flags; its group entry is a plain
            // modifier.
            d->flag_b = 1;
            break;
        case PROFESSION_PRODUCTION:
            set_block(block, "FROM_DWARF", "dependencies_multiply_and_sum");
            block->dependencies[0] = first_attribute;
            block->dependencies[1] = second_attribute;
            block->dependencies[2] = level;
            // Production weighs first attribute, second attribute and level at 2 : 1 : 3 units.
            block->weights[0] = 2 * WEIGHT_ONE;
            block->weights[1] = WEIGHT_ONE;
            block->weights[2] = 3 * WEIGHT_ONE;
            extra_dependencies(&d->blocks[1], record);
            break;
        case PROFESSION_DPS:
            // DPS refers to this profession's PRODUCTION and SPEED definitions by name; SPEED
            // exists because DPS is built only under has_speed.
            set_block(block, "FROM_DWARF", "dependencies_combine");
            modifier_hashed_name(&block->dependencies[0], name, PROFESSION_PRODUCTION);
            modifier_hashed_name(&block->dependencies[1], name, PROFESSION_SPEED);
            break;
        }
        modifier_hashed_name(&d->name, name, kind);
        hashed_name_init(&d->label, "m_profession");
        d->value = DEFINITION_VALUE;
        const u8 k = (u8)kind;
        core_array_push(&p->kinds, &k);
    }
}

// The record count is the header's first 8 bytes, capped at what fits after the header. Example: a
// 2600-byte file has room for (2600 - 16) / 1256 = 2 records. A null or shorter-than-header file
// adds nothing and returns 0.
u64 profession_add_file(profession_modifiers* p, const void* data, u64 size) {
    if (data == nullptr || size < PROFESSION_FILE_HEADER_SIZE) return 0;
    u64 count;
    std::memcpy(&count, data, sizeof(count));
    const u64 room = (size - PROFESSION_FILE_HEADER_SIZE) / PROFESSION_RECORD_SIZE;
    if (count > room) {
        KM_LOG("MEDIA", "MEDIA", "profession file of %lu bytes claims %lu records; %lu taken\n", size, count,
               room);
        count = room;
    }
    const u8* records = (const u8*)data + PROFESSION_FILE_HEADER_SIZE;
    for (u64 i = 0; i < count; ++i)
        profession_add_record(p, records + i * PROFESSION_RECORD_SIZE);
    return count;
}

// groups is allocated once; group 0 and the counters are cleared on each call, so calling again
// rebuilds the group. A profession with speed and critical produces 7 definitions, which give 3
// modifier entries (speed, critical failure, experience) and 7 source entries (production adds a
// second one with flags 16).
void profession_build_group(profession_modifiers* p) {
    if (p->groups == nullptr) {
        p->groups =
            (profession_modifier_group*)core_alloc(GROUP_RECORD_ROOM * sizeof(profession_modifier_group));
        std::memset((void*)p->groups, 0, GROUP_RECORD_ROOM * sizeof(profession_modifier_group));
    }
    profession_modifier_group* group = p->groups;
    std::memset((void*)group, 0, sizeof(*group));
    p->modifier_count = p->source_count = 0;
    p->dropped = 0;
    hashed_name_init(&group->name, "ALL_PROFESSIONS");
    group->value = GROUP_VALUE;
    // By the kind each definition was built as, not by searching its name: a long profession name
    // is cut in the stored name, and a name may itself hold "_SPEED" or "_DPS".
    for (u32 i = 0; i < p->definitions.count; ++i) {
        const hashed_name& name = p->definitions.data[i].name;
        const u8 kind = p->kinds.data[i];
        if (kind == PROFESSION_XP_GAIN) {
            list_modifier(p, name, WEIGHT_ONE);
            continue;
        }
        if (kind == PROFESSION_CRIT_FAILURE) {
            list_modifier(p, name, WEIGHT_ONE / 4);
        } else if (kind == PROFESSION_SPEED) {
            list_modifier(p, name, WEIGHT_ONE);
        } else if (kind == PROFESSION_PRODUCTION) {
            list_source(p, name, 16, nullptr, WEIGHT_ONE);
        }
        // Every kind except experience gain reaches this line; DPS uses flags 1, and every other
        // kind uses flags 5.
        list_source(p, name, kind == PROFESSION_DPS ? 1 : 5, "FROM_DWARF", 0);
    }
    if (p->dropped != 0) {
        KM_LOG("MEDIA", "MEDIA", "ALL_PROFESSIONS: lists hold %u entries each; %lu entries left out\n",
               PROFESSION_GROUP_LIST_CAPACITY, p->dropped);
    }
}

void media_profession_modifiers_create(ozk_archive* archive, entity_manager* manager, void* localization,
                                       entity_component_system* out) {
    profession_modifiers p;
    profession_modifiers_init(&p);
    const char* directory = "database/profession/";
    // No archive module bound (a presentation without assets): no profession files.
    const auto index = g_ozk_api.ozk_archive_index_directory;
    // Two-pass listing: the first call, with no buffer, returns the file count, and the second
    // fills the entries. When index is null, files is 0 and the second call is never made.
    u64 files = index != nullptr ? index(archive, directory, 2, nullptr, 0) : 0;
    // The list counts in u32; it is never asked to hold more than it has room for.
    if (files > 0xFFFFFFFFull) files = 0xFFFFFFFFull;
    small_vector<archive_index_entry, 256> entries;
    small_vector_init(&entries);
    small_vector_resize(&entries, (u32)files);
    const u64 listed = files != 0 ? index(archive, directory, 2, small_vector_data(&entries), files) : 0;
    // Bounded by both counts, in case the second listing differs from the first.
    for (u64 i = 0; i < listed && i < files; ++i) {
        const archive_index_entry& file = small_vector_data(&entries)[i];
        profession_add_file(&p, file.data, file.size);
    }
    small_vector_destroy(&entries);
    profession_build_group(&p);
    sys_printf("Derp\n");

    modifier_system_config config;
    std::memset((void*)&config, 0, sizeof(config));
    config.manager = manager;
    config.archive = archive;
    config.localization = localization;
    // Only groups[0] is passed, matching the single group that build_group fills.
    config.groups = p.groups;
    config.group_count = 1;
    config.definitions = p.definitions.data;
    config.definition_count = p.definitions.count;
    config.levels = LEVELS;
    config.level_count = 11;
    g_entity_api.modifier_system_create(&config, out);
    profession_modifiers_free(&p);
}
