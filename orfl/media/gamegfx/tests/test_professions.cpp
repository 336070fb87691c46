// Profession modifiers: definitions per profession record, the "ALL_PROFESSIONS" group, the file
// checks, and the whole step against an archive double and the entity stand-in's MODIFIER.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/tests/support/testkit.h"
#include "km_sys/hash.h"
#include "orfl/media/gamegfx/professions.h"
#include "orfl/media/gamegfx/tests/world_test_env.h"
#include "standin/common/profession_records.h"

namespace {

using testkit::hash_of;

// The name record holds the text and the hash of the whole text.
void expect_name(const hashed_name& n, const char* text) {
    EXPECT_STREQ(n.name, text);
    // Hashing the expected text separately checks that the stored hash covers the whole string and
    // not only a prefix.
    EXPECT_EQ(n.hash, hash_of(text)) << text;
}

// An empty name is one whose bytes all equal a value-initialized hashed_name, so both the text and
// the hash must be zero.
void expect_empty(const hashed_name& n) {
    const hashed_name zero{};
    EXPECT_EQ(std::memcmp(&n, &zero, sizeof(n)), 0);
}

// Checks n raw bytes from p one by one; used on whole blocks, structs and array tails that the
// code under test must leave untouched.
bool all_zero(const void* p, u64 n) {
    const u8* b = (const u8*)p;
    for (u64 i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// Both flags default to 1, which yields the full set of seven definitions, and the two attribute
// texts carry the ATTRIBUTE_ marker behind different prefixes so the tests can see each prefix cut
// off.
profession_fields miner(u8 critical = 1, u8 speed = 1) {
    profession_fields s{};
    s.name = "PROF_MINER";
    s.has_critical = critical;
    s.has_speed = speed;
    s.first_attribute = "STAT_ATTRIBUTE_ROBUSTNESS";
    s.second_attribute = "KV_ATTRIBUTE_DEFTNESS_TEMP";
    return s;
}

// Owns one profession_modifiers per test: init on construction and free on destruction, so each
// test starts empty and releases what the records allocated; add goes through profession_record,
// so fields are parsed from the same raw record bytes the files use.
struct built {
    profession_modifiers p;
    built() { profession_modifiers_init(&p); }
    ~built() { profession_modifiers_free(&p); }
    void add(const profession_fields& fields) {
        const std::vector<u8> r = profession_record(fields);
        profession_add_record(&p, r.data());
    }
    // Copies the definition names in stored order, so one vector comparison checks both which
    // definitions exist and their order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (u32 i = 0; i < p.definitions.count; ++i)
            out.push_back(p.definitions.data[i].name.name);
        return out;
    }
    const profession_modifier_definition& at(u32 i) const { return p.definitions.data[i]; }
};

TEST(ProfessionDefinitions, BothFlagsGiveSevenInOrderWithTheirWeights) {
    built b;
    b.add(miner());
    ASSERT_EQ(b.names(),
              (std::vector<std::string>{"PROF_MINER_LEVEL", "PROF_MINER_SPEED", "PROF_MINER_CRIT_SUCCESS",
                                        "PROF_MINER_CRIT_FAILURE", "PROF_MINER_XP_GAIN",
                                        "PROF_MINER_PRODUCTION", "PROF_MINER_DPS"}));
    // Expected flags per definition, indexed in the order asserted above: LEVEL, SPEED,
    // CRIT_SUCCESS, CRIT_FAILURE, XP_GAIN, PRODUCTION, DPS.
    const u8 flag_a[7] = {1, 1, 1, 0, 1, 1, 1};
    const u8 flag_b[7] = {0, 1, 1, 1, 1, 0, 0};
    for (u32 i = 0; i < 7; ++i) {
        const profession_modifier_definition& d = b.at(i);
        expect_name(d.label, "m_profession");
        // The label is the same for all seven, and the profession name is the record name in lower
        // case.
        expect_name(d.profession, "prof_miner");
        EXPECT_EQ(d.value, 30u);
        EXPECT_EQ(d.flag_a, flag_a[i]) << i;
        EXPECT_EQ(d.flag_b, flag_b[i]) << i;
        EXPECT_EQ(d.zero_a, 0);
        EXPECT_EQ(d.zero_b, 0);
        // Blocks 2 and 3 stay zero for every definition; only blocks 0 and 1 are ever filled.
        EXPECT_TRUE(all_zero(&d.blocks[2], 2 * sizeof(profession_source_block)));
    }
    const profession_source_block& level = b.at(0).blocks[0];
    expect_name(level.source, "FROM_DWARF");
    expect_name(level.rule, "dependencies_key_value");
    // The level reads a key value named KV_LEVEL_ plus the profession name instead of another
    // modifier, so its first dependency stays empty.
    expect_name(level.key_values[0], "KV_LEVEL_PROF_MINER");
    expect_empty(level.dependencies[0]);

    const profession_source_block& speed = b.at(1).blocks[0];
    // Speed is derived from the level definition, so LEVEL must exist whenever SPEED does.
    expect_name(speed.rule, "dependencies_multiply_and_sum");
    expect_name(speed.dependencies[0], "PROF_MINER_LEVEL");
    EXPECT_EQ(speed.weights[0], 655u); // 0.01

    const profession_source_block& success = b.at(2).blocks[0];
    // The attribute texts are cut to start at ATTRIBUTE_, dropping the STAT_ and KV_ prefixes, and
    // the level always takes the third slot.
    expect_name(success.dependencies[0], "ATTRIBUTE_ROBUSTNESS");
    expect_name(success.dependencies[1], "ATTRIBUTE_DEFTNESS_TEMP");
    expect_name(success.dependencies[2], "PROF_MINER_LEVEL");
    EXPECT_EQ(success.weights[0], 1310u);
    EXPECT_EQ(success.weights[1], 655u);
    EXPECT_EQ(success.weights[2], 1966u);
    expect_empty(success.dependencies[3]);
    EXPECT_TRUE(all_zero(&b.at(2).blocks[1], sizeof(profession_source_block))); // no extras

    const profession_source_block& failure = b.at(3).blocks[0];
    expect_name(failure.dependencies[0], "PROF_MINER_LEVEL");
    // 0xFFFFFD71 is -655 as a 32-bit two's-complement value, the negative of the speed weight.
    EXPECT_EQ(failure.weights[0], 0xFFFFFD71u); // -0.01

    EXPECT_TRUE(all_zero(b.at(4).blocks, sizeof(b.at(4).blocks))); // experience gain: no source

    const profession_source_block& production = b.at(5).blocks[0];
    // Production's weights are exact multiples of 65536 (2, 1 and 3 times), unlike the 655-based
    // weights of critical success.
    EXPECT_EQ(production.weights[0], 131072u);
    EXPECT_EQ(production.weights[1], 65536u);
    EXPECT_EQ(production.weights[2], 196608u);

    const profession_source_block& dps = b.at(6).blocks[0];
    expect_name(dps.source, "FROM_DWARF");
    // DPS only combines two other definitions and has zero weights, so it relies on PRODUCTION and
    // SPEED both being defined.
    expect_name(dps.rule, "dependencies_combine");
    expect_name(dps.dependencies[0], "PROF_MINER_PRODUCTION");
    expect_name(dps.dependencies[1], "PROF_MINER_SPEED");
    EXPECT_EQ(dps.weights[0], 0u);
    EXPECT_EQ(dps.weights[1], 0u);
}

TEST(ProfessionDefinitions, TheFlagsChooseTheModifiers) {
    built neither;
    neither.add(miner(0, 0));
    // Without either flag only LEVEL, XP_GAIN and PRODUCTION remain, and the relative order of the
    // rest never changes.
    EXPECT_EQ(neither.names(),
              (std::vector<std::string>{"PROF_MINER_LEVEL", "PROF_MINER_XP_GAIN", "PROF_MINER_PRODUCTION"}));

    built speed_only;
    speed_only.add(miner(0, 1));
    // The speed flag adds both SPEED and DPS, matching DPS's dependency on SPEED.
    EXPECT_EQ(speed_only.names(),
              (std::vector<std::string>{"PROF_MINER_LEVEL", "PROF_MINER_SPEED", "PROF_MINER_XP_GAIN",
                                        "PROF_MINER_PRODUCTION", "PROF_MINER_DPS"}));
    // With two definitions absent, DPS moves to index 4 but still names PRODUCTION and SPEED.
    const profession_source_block& dps = speed_only.at(4).blocks[0];
    expect_name(dps.dependencies[0], "PROF_MINER_PRODUCTION");
    expect_name(dps.dependencies[1], "PROF_MINER_SPEED");

    built critical_only;
    critical_only.add(miner(1, 0));
    // The critical flag alone adds both CRIT entries but no SPEED and no DPS.
    EXPECT_EQ(
        critical_only.names(),
        (std::vector<std::string>{"PROF_MINER_LEVEL", "PROF_MINER_CRIT_SUCCESS", "PROF_MINER_CRIT_FAILURE",
                                  "PROF_MINER_XP_GAIN", "PROF_MINER_PRODUCTION"}));
}

TEST(ProfessionDefinitions, ExtraDependenciesFormTheItemBlock) {
    profession_fields s = miner();
    // Each extra is a name and weight pair.
    s.extras[0] = {"ITEM_PICKAXE_QUALITY", 0x8000};
    s.extras[1] = {"ITEM_HELMET", 0x4000};
    built b;
    b.add(s);
    // Only critical success and production (indexes 2 and 5 with both flags set) receive the
    // FROM_ITEM block, placed in block 1 after the FROM_DWARF block.
    for (u32 i : {2u, 5u}) { // critical success and production
        const profession_source_block& item = b.at(i).blocks[1];
        expect_name(item.source, "FROM_ITEM");
        expect_name(item.rule, "dependencies_multiply_and_sum");
        expect_name(item.dependencies[0], "ITEM_PICKAXE_QUALITY");
        expect_name(item.dependencies[1], "ITEM_HELMET");
        EXPECT_EQ(item.weights[0], 0x8000u);
        EXPECT_EQ(item.weights[1], 0x4000u);
        // The first unused extra leaves the next dependency and weight zero, so the list ends
        // after the given extras.
        expect_empty(item.dependencies[2]);
        EXPECT_EQ(item.weights[2], 0u);
    }
    // Every other definition keeps block 1 zero even when extras are given.
    for (u32 i : {0u, 1u, 3u, 4u, 6u})
        EXPECT_TRUE(all_zero(&b.at(i).blocks[1], sizeof(profession_source_block))) << i;
}

TEST(ProfessionDefinitions, AttributeTextsWithoutTheMarkerNameNothing) {
    profession_fields s = miner();
    // STRENGTH has no ATTRIBUTE_ marker and a null text is accepted too; both leave their slots
    // empty while the level stays at slot 2, so slot positions are fixed rather than compacted.
    s.first_attribute = "STRENGTH";
    s.second_attribute = nullptr;
    built b;
    b.add(s);
    expect_empty(b.at(2).blocks[0].dependencies[0]);
    expect_empty(b.at(2).blocks[0].dependencies[1]);
    expect_name(b.at(2).blocks[0].dependencies[2], "PROF_MINER_LEVEL");
}

TEST(ProfessionDefinitions, TextsAreReadWithinTheirFields) {
    std::vector<u8> r = profession_record(miner());
    // A name that fills its field and attribute texts without a terminator.
    std::memset(&r[0], 'N', 193);
    r[193] = 1;
    std::memset(&r[200], 'A', 64);
    std::memcpy(&r[264], "ATTRIBUTE_", 10);
    std::memset(&r[274], 'B', 54);
    built b;
    profession_add_record(&b.p, r.data());
    // The name is read from at most 192 of the 193 'N' bytes, and each 64-byte attribute field
    // gives at most 63 characters: the first, with no marker, names nothing, and the second keeps
    // ATTRIBUTE_ plus 53 of its 54 B's.
    ASSERT_EQ(b.p.definitions.count, 7u);
    const std::string name(192, 'N');
    EXPECT_EQ(b.at(0).name.hash, hash_of((name + "_LEVEL").c_str()));
    EXPECT_EQ(b.at(0).blocks[0].key_values[0].hash, hash_of(("KV_LEVEL_" + name).c_str()));
    expect_empty(b.at(2).blocks[0].dependencies[0]);
    EXPECT_EQ(b.at(2).blocks[0].dependencies[1].hash, hash_of(("ATTRIBUTE_" + std::string(53, 'B')).c_str()));
}

TEST(ProfessionGroup, ListsFollowTheKinds) {
    built b;
    for (const char* name : {"PROF_MINER", "PROF_COOK", "PROF_HAULER"}) {
        profession_fields s = miner();
        s.name = name;
        b.add(s);
    }
    // Built after all three records are added, from the definitions in stored order.
    profession_build_group(&b.p);
    const profession_modifier_group& g = *b.p.groups;
    expect_name(g.name, "ALL_PROFESSIONS");
    EXPECT_EQ(g.value, 10u);
    EXPECT_TRUE(all_zero(g.zero_a, sizeof(g.zero_a)));
    EXPECT_TRUE(all_zero(g.zero_b, sizeof(g.zero_b)));
    ASSERT_EQ(b.p.modifier_count, 9u); // three per profession
    ASSERT_EQ(b.p.source_count, 21u);  // seven per profession
    // Per profession the group expects three modifier entries and seven source entries, with
    // PRODUCTION listed twice among the sources with different flags, source and weight.
    const struct {
        const char* suffix;
        u32 weight;
    } list1[3] = {{"_SPEED", 65536}, {"_CRIT_FAILURE", 16384}, {"_XP_GAIN", 65536}};
    const struct {
        const char* suffix;
        u32 flags;
        const char* source;
        u32 weight;
    } list2[7] = {{"_LEVEL", 5, "FROM_DWARF", 0},        {"_SPEED", 5, "FROM_DWARF", 0},
                  {"_CRIT_SUCCESS", 5, "FROM_DWARF", 0}, {"_CRIT_FAILURE", 5, "FROM_DWARF", 0},
                  {"_PRODUCTION", 16, nullptr, 65536},   {"_PRODUCTION", 5, "FROM_DWARF", 0},
                  {"_DPS", 1, "FROM_DWARF", 0}};
    const char* professions[3] = {"PROF_MINER", "PROF_COOK", "PROF_HAULER"};
    for (u32 p = 0; p < 3; ++p) {
        for (u32 i = 0; i < 3; ++i) {
            // Entries are laid out profession by profession: profession p's modifiers start at 3p
            // and its sources at 7p, so PROF_HAULER (p = 2) uses modifiers 6 to 8 and sources 14
            // to 20.
            const profession_group_modifier& e = g.modifiers[3 * p + i];
            expect_name(e.name, (std::string(professions[p]) + list1[i].suffix).c_str());
            EXPECT_EQ(e.weight, list1[i].weight);
            EXPECT_TRUE(all_zero(e.zero, 4));
        }
        for (u32 i = 0; i < 7; ++i) {
            const profession_group_source& e = g.sources[7 * p + i];
            expect_name(e.name, (std::string(professions[p]) + list2[i].suffix).c_str());
            EXPECT_EQ(e.flags, list2[i].flags) << p << " " << i;
            if (list2[i].source != nullptr) {
                expect_name(e.source, list2[i].source);
            } else {
                expect_empty(e.source);
            }
            EXPECT_EQ(e.weight, list2[i].weight);
        }
    }
    // Each list holds 256 entries, and everything past the used ones stays zero.
    EXPECT_TRUE(all_zero(&g.modifiers[9], (256 - 9) * sizeof(profession_group_modifier)));
    EXPECT_TRUE(all_zero(&g.sources[21], (256 - 21) * sizeof(profession_group_source)));
}

TEST(ProfessionGroup, ListsStopAtTheirCapacity) {
    struct row {
        u32 professions;
        u32 list1, list2;
        u64 dropped;
    };
    // Worked counts: 36 professions give 108 and 252 entries, all kept; 37 give 111 and 259, so 3
    // sources are dropped; 90 give 270 and 630, so 14 modifiers and 374 sources are dropped, 388
    // in all.
    const row rows[] = {{36, 108, 252, 0}, {37, 111, 256, 3}, {90, 256, 256, 14 + 374}};
    for (const row& r : rows) {
        built b;
        std::vector<std::string> names;
        for (u32 i = 0; i < r.professions; ++i)
            names.push_back("PROF_" + std::to_string(i));
        for (const auto& n : names) {
            profession_fields s = miner();
            s.name = n.c_str();
            b.add(s);
        }
        // A message naming ALL_PROFESSIONS must be printed exactly when something was dropped.
        testkit::print_capture capture;
        profession_build_group(&b.p);
        EXPECT_EQ(b.p.modifier_count, r.list1) << r.professions;
        EXPECT_EQ(b.p.source_count, r.list2) << r.professions;
        EXPECT_EQ(b.p.dropped, r.dropped) << r.professions;
        EXPECT_EQ(capture.contains("ALL_PROFESSIONS"), r.dropped != 0) << capture.text();
        // The last entry kept of a full list is the 256th entry in order; nothing lies past the record.
        if (r.list2 == 256) {
            // 255 / 7 = 36 and 255 % 7 = 3, so the last kept source is PROF_36_CRIT_FAILURE.
            const u32 p = 255 / 7, i = 255 % 7;
            const char* suffix[7] = {"_LEVEL",      "_SPEED",      "_CRIT_SUCCESS", "_CRIT_FAILURE",
                                     "_PRODUCTION", "_PRODUCTION", "_DPS"};
            expect_name(b.p.groups->sources[255].name, ("PROF_" + std::to_string(p) + suffix[i]).c_str());
        }
        // The seven group records after the first are read here and must stay zero even when the
        // lists overflow.
        EXPECT_TRUE(all_zero(b.p.groups + 1, 7 * sizeof(profession_modifier_group)));
    }
}

TEST(ProfessionFiles, OnlyRecordsInsideTheFileAreTaken) {
    const std::vector<profession_fields> specs = {miner(), miner(0, 0)};
    const std::vector<u8> file = profession_file(specs);
    // The file is a 16-byte header followed by 1256-byte records, and its first 8 bytes hold the
    // claimed record count, overwritten per row below.
    ASSERT_EQ(file.size(), 16u + 2 * 1256);
    struct row {
        u64 size;
        u64 claimed;
        u64 taken;
    };
    // Records taken are the smaller of the claimed count and the whole records inside the size:
    // one byte short leaves one record, 16 + 1255 bytes leaves none, and less than a full header
    // takes nothing; claims of 2^63 - 1 and 2^60, whose byte lengths at 1256 per record exceed 64
    // bits, still take only the two records present.
    const row rows[] = {
        {file.size(), 2, 2},
        {file.size(), 1, 1},
        {file.size(), ~0ull >> 1, 2},
        {file.size() - 1, 2, 1},
        {16 + 1255, 2, 0},
        {16, 2, 0},
        {15, 2, 0},
        {0, 2, 0},
        {file.size(), 0, 0},
        {file.size(), 1ull << 60, 2},
    };
    for (const row& r : rows) {
        std::vector<u8> copy(file.begin(), file.begin() + (long)r.size);
        // Copies shorter than 8 bytes keep whatever file bytes they have, and an empty copy is
        // passed as a null pointer with size 0.
        if (copy.size() >= 8) std::memcpy(copy.data(), &r.claimed, 8);
        built b;
        EXPECT_EQ(profession_add_file(&b.p, copy.empty() ? nullptr : copy.data(), copy.size()), r.taken)
            << r.size << " " << r.claimed;
    }
}

// ---- the whole step: archive double, entity stand-in ----

std::vector<std::vector<u8>> g_files;
// Counts calls to the double, to check the two-pass use of the index function.
u64 g_index_calls;

// With a null output the double returns the number of files; otherwise it fills up to capacity
// entries pointing into g_files and returns how many were filled, ignoring the archive argument.
u64 index_directory(ozk_archive*, const char* directory, u32 kind, archive_index_entry* out, u64 capacity) {
    ++g_index_calls;
    EXPECT_STREQ(directory, "database/profession/");
    EXPECT_EQ(kind, 2u);
    if (out == nullptr) return g_files.size();
    u64 n = 0;
    for (; n < g_files.size() && n < capacity; ++n) {
        out[n] = archive_index_entry{};
        out[n].size = g_files[n].size();
        out[n].data = g_files[n].data();
    }
    return n;
}

class ProfessionModifiers : public WorldTest {};

TEST_F(ProfessionModifiers, CreatesModifierWithCopiesOfEverything) {
    // The real index function is swapped out and restored right after the call, so later tests see
    // the original pointer.
    const auto saved = g_ozk_api.ozk_archive_index_directory;
    g_ozk_api.ozk_archive_index_directory = index_directory;
    profession_fields cook = miner(0, 1);
    cook.name = "PROF_COOK";
    // Three records over two files: MINER with both flags (7 definitions), COOK with speed only
    // (5) and MINER again with neither flag (3); the repeated name yields separate definitions.
    g_files = {profession_file({miner(), cook}), profession_file({miner(0, 0)}, 5)};
    g_index_calls = 0;
    entity_component_system modifier{};
    int localization = 0;
    // The archive is only an opaque pointer here, passed on to the double and expected back
    // unchanged in the config.
    media_profession_modifiers_create((ozk_archive*)&g_files, gfx_, &localization, &modifier);
    g_ozk_api.ozk_archive_index_directory = saved;
    g_files.clear();
    // Two calls: one with a null output to count the files and one to fill the entries.
    EXPECT_EQ(g_index_calls, 2u);

    auto* config_of =
        (const modifier_system_config* (*)(const entity_component_system*))shared_shared_load_function(
            library_, "standin_entity_modifier_config");
    ASSERT_NE(config_of, nullptr);
    // The buffers were released when the step returned: these are MODIFIER's own copies.
    const modifier_system_config* c = config_of(&modifier);
    EXPECT_EQ(c->manager, gfx_);
    EXPECT_EQ(c->archive, (ozk_archive*)&g_files);
    EXPECT_EQ(c->localization, &localization);
    EXPECT_EQ(c->zero_a, 0u);
    EXPECT_TRUE(all_zero(c->zero_words, sizeof(c->zero_words)));
    EXPECT_TRUE(all_zero(c->tail, sizeof(c->tail)));
    ASSERT_EQ(c->group_count, 1u);
    expect_name(c->groups[0].name, "ALL_PROFESSIONS");
    // Definitions keep file order, then record order: indexes 0, 7 and 14 are the first of the
    // first record, the first of the second and the last of the third.
    ASSERT_EQ(c->definition_count, 7u + 5u + 3u);
    expect_name(c->definitions[0].name, "PROF_MINER_LEVEL");
    expect_name(c->definitions[7].name, "PROF_COOK_LEVEL");
    expect_name(c->definitions[14].name, "PROF_MINER_PRODUCTION");
    ASSERT_EQ(c->level_count, 11u);
    // The eleven stored levels are checked in ascending order.
    const u32 levels[11] = {0, 10, 20, 25, 30, 60, 70, 80, 90, 100, 200};
    for (u32 i = 0; i < 11; ++i)
        EXPECT_EQ(c->levels[i], levels[i]);
    g_entity_api.modifier_system_destroy(&modifier);
}

TEST_F(ProfessionModifiers, NoFilesStillCreatesModifier) {
    const auto saved = g_ozk_api.ozk_archive_index_directory;
    g_ozk_api.ozk_archive_index_directory = index_directory;
    g_files.clear();
    entity_component_system modifier{};
    // With no files and a null archive and localization, a modifier is still created with one
    // ALL_PROFESSIONS group whose modifier list is all zero.
    media_profession_modifiers_create(nullptr, gfx_, nullptr, &modifier);
    g_ozk_api.ozk_archive_index_directory = saved;
    auto* config_of =
        (const modifier_system_config* (*)(const entity_component_system*))shared_shared_load_function(
            library_, "standin_entity_modifier_config");
    const modifier_system_config* c = config_of(&modifier);
    EXPECT_EQ(c->definition_count, 0u);
    ASSERT_EQ(c->group_count, 1u);
    EXPECT_TRUE(all_zero(c->groups[0].modifiers, sizeof(c->groups[0].modifiers)));
    g_entity_api.modifier_system_destroy(&modifier);
}

} // namespace
