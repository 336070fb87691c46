// The save browser over real save files in a temporary home: the list, its version check and sort,
// the preview and the sort choice, with the ozk, localization, texture and game stand-ins.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/tests/support/testkit.h"
#include "orfl/media/tests/support/long_home.h"
#include "orfl/media/ui/tests/savegame_fixture.h"
#include "standin/common/ozk_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The build version the verdict tests compare against. The check test also asserts that
// SAVEGAME_BUILD_VERSION parses to these same four numbers, so the two cannot drift apart
// unnoticed.
const savegame_version BUILD = {{0, 10, 15, 1}};

// Copies the text into a std::string, so that comparisons and stream output work on a value and
// not on a pointer into the small string.
std::string text_of(const small_string& s) {
    return small_string_cstr(&s);
}

// Zeroes the whole summary first, so that padding and every field not set here hold zero. The list
// test later compares the read-back setup byte for byte against this one. The names are copied
// with strcpy and must fit their fields, which the overlong test shows hold 63 characters and a
// terminator. The time is given in tenths, so 36009 tenths lists as 3600 simulated seconds.
save_summary summary_of(u64 tenths, u64 played, const char* colony, const char* mountain) {
    save_summary s;
    std::memset((void*)&s, 0, sizeof(s));
    colony_setup_init_default(&s.setup);
    s.simulated_tenths = tenths;
    s.played_seconds = played;
    std::strcpy(s.setup.colony_name, colony);
    std::strcpy(s.setup.mountain_name, mountain);
    return s;
}

// A preview member: a 72-byte image record announcing `announced` data bytes, then `present` bytes.
std::vector<u8> preview_member(u32 announced, u32 present, u8 fill = 0x5A) {
    // The whole member starts as fill bytes. Zeroing the record part then leaves only the data
    // bytes filled, so the data can be told apart from the record when read back.
    std::vector<u8> m(SAVEGAME_PREVIEW_RECORD_SIZE + present, fill);
    std::memset(m.data(), 0, SAVEGAME_PREVIEW_RECORD_SIZE);
    // A fixed 4 by 2 size is written at offsets 8 and 12. The announced data count goes at offset
    // SAVEGAME_PREVIEW_DATA_SIZE, independent of how many bytes follow, so a test can make the two
    // disagree.
    const u32 width = 4, height = 2;
    std::memcpy(m.data() + 8, &width, 4);
    std::memcpy(m.data() + 12, &height, 4);
    std::memcpy(m.data() + SAVEGAME_PREVIEW_DATA_SIZE, &announced, 4);
    return m;
}

// ---- the version parse and check, on their own ----

TEST(SavegameVersion, ParseReadsTheLastItemThatNamesAVersion) {
    // Each row pairs a history with the four numbers expected. The rows show that the last
    // comma-separated item naming a version wins, that digits past the range of u64 saturate to
    // all ones, and that missing numbers stay zero.
    struct row {
        const char* text;
        savegame_version expected;
    } rows[] = {
        {"Orefall version 0.10.15.1", {{0, 10, 15, 1}}},
        {"", {{0, 0, 0, 0}}},
        {"no numbers at all", {{0, 0, 0, 0}}},
        {"Orefall version 0.2.1.2,Orefall version 0.3.0.0", {{0, 3, 0, 0}}},
        {"Orefall version 0.3.0.7,a note without one", {{0, 3, 0, 7}}},
        // More than three digits: read whole, nothing overrun.
        {"Orefall version 1234567.2.3.40000", {{1234567, 2, 3, 40000}}},
        {"Orefall version 99999999999999999999999.1.2.3", {{~0ull, 1, 2, 3}}},
        // Items with fewer than three dots end at their ',' or at the end of the text.
        {"Orefall version 1.2", {{1, 2, 0, 0}}},
        {"Orefall version 7.8,Orefall version 5", {{5, 0, 0, 0}}},
        {"Orefall version 4.4.4.4,Orefall version 1.2,x", {{1, 2, 0, 0}}},
        {"Orefall version 0.10.15.1.9", {{0, 10, 15, 1}}},
        {"Orefall version  7. 8.9x.10", {{7, 8, 9, 10}}},
        {"Orefall version ", {{0, 0, 0, 0}}},
        {"Orefall version ...,", {{0, 0, 0, 0}}},
    };
    // Each number is checked on its own, so a failure names both the text and the position that
    // differs.
    for (const row& r : rows) {
        const savegame_version v = savegame_version_parse(r.text);
        for (u32 k = 0; k < 4; ++k)
            EXPECT_EQ(v.numbers[k], r.expected.numbers[k]) << r.text << " number " << k;
    }
}

TEST(SavegameVersion, CheckRefusesNewerSavesAndWithdrawnVersions) {
    struct row {
        const char* history;
        savegame_verdict expected;
    } rows[] = {
        {"Orefall version 0.10.15.1", SAVEGAME_ACCEPTED},
        {"Orefall version 0.10.15.2", SAVEGAME_FUTURE},
        {"Orefall version 0.11.0.0", SAVEGAME_FUTURE},
        {"Orefall version 0.9.99.99", SAVEGAME_ACCEPTED},
        {"Orefall version 1.0", SAVEGAME_FUTURE},
        {"Orefall version 0.2.1.2,Orefall version 0.3.0.0", SAVEGAME_DEPRECATED},
        {"Orefall version 0.2.1.3", SAVEGAME_DEPRECATED},
        {"Orefall version 0.2.1.10", SAVEGAME_ACCEPTED},
        // The future test comes first.
        {"Orefall version 0.2.1.1,Orefall version 0.12.0.0", SAVEGAME_FUTURE},
        {"without any version", SAVEGAME_ACCEPTED},
        {"0.2.1.1", SAVEGAME_DEPRECATED},
        {"", SAVEGAME_ACCEPTED},
    };
    // BUILD is passed in rather than read from the compiled-in string, so the rows stay valid
    // whatever version the build carries.
    for (const row& r : rows)
        EXPECT_EQ(savegame_version_check(r.history, BUILD), r.expected) << r.history;
    // Parsing the compiled-in string ties SAVEGAME_BUILD_VERSION to BUILD.
    const savegame_version build = savegame_version_parse(SAVEGAME_BUILD_VERSION);
    EXPECT_EQ(std::vector<u64>(build.numbers, build.numbers + 4), (std::vector<u64>{0, 10, 15, 1}));
}

// The 140-byte member yields a 4-byte history, so the history starts at byte 136. Its longest
// readable text is 2047 bytes, so a member of 2184 bytes is one whole record.
TEST(SavegameVersion, RecordReadTakesNoMoreThanTheMemberAndEndsTheHistory) {
    // The fill byte shows up in the tag: an all-'x' member reads back with tag 0x78787878, the
    // four fill bytes.
    std::vector<u8> big(3000, 'x');
    std::vector<u8> small(140, 'y');
    // One record is reused across the rows, so each read must reset all of it. Otherwise the
    // size-2 row would still show the 4-byte history and tag bytes left by the row before it.
    savegame_version_record record;
    struct row {
        const u8* bytes;
        u64 size;
        u64 history_length;
        u32 tag;
    } rows[] = {
        {big.data(), big.size(), 2047, 0x78787878u}, // unterminated: cut at the record's last byte
        {big.data(), 2184, 2047, 0x78787878u},
        {small.data(), small.size(), 4, 0x79797979u}, // a short member: the rest stays zero
        {small.data(), 2, 0, 0x00407979u},            // the tag's upper bytes stay those of a fresh record
        {nullptr, 100, 0, SAVEGAME_VERSION_TAG},
    };
    // A null member with a nonzero size must read as a fresh record: an empty history and
    // SAVEGAME_VERSION_TAG.
    for (const row& r : rows) {
        savegame_version_record_read(r.bytes, r.size, &record);
        EXPECT_EQ(std::strlen(record.history), r.history_length) << r.size;
        EXPECT_EQ(record.tag, r.tag) << r.size;
    }
}

TEST(SavegameVersion, HistoryIsReadInPlaceOnlyWhenItEndsInsideAWholeRecord) {
    // The history's offset inside the record is where a terminator is planted and where an
    // in-place pointer must land.
    const u64 at = offsetof(savegame_version_record, history);
    // Builds a member of 'v' bytes with a terminator at history offset plus end, placed only when
    // that byte lies inside the member; otherwise the member has no terminator at all.
    const auto member_with_end = [&](u64 size, u64 end) {
        std::vector<u8> m(size, 'v');
        if (at + end < size) m[at + end] = 0;
        return m;
    };
    struct row {
        std::vector<u8> member;
        bool in_place;
        u64 length; // with the terminator
    } rows[] = {
        {member_with_end(2184, 5), true, 6},       // exactly a record, a short history
        {member_with_end(2184, 2046), true, 2047}, // the history ends on the last byte searched
        {member_with_end(2184, 2047), false,
         2048}, // ends on the field's last byte: the copy ends it there too
        {member_with_end(2184, 3000), false, 2048}, // fills the field
        {member_with_end(2183, 5), false, 6},       // one byte short of a record
        {member_with_end(2185, 2047), false, 2048}, // one byte longer, the end past the field
        {member_with_end(100, 3000), false, 1},     // the history's place not reached
    };
    // Each row is also read with savegame_version_record_read, so both paths must yield the same
    // text however the history is returned.
    for (const row& r : rows) {
        savegame_version_record copy, expected;
        u64 length = 0;
        const char* history = savegame_version_history(r.member.data(), r.member.size(), &copy, &length);
        savegame_version_record_read(r.member.data(), r.member.size(), &expected);
        // In place means the pointer lands inside the member itself; otherwise it must point at
        // the copy's history field and at no other buffer.
        EXPECT_EQ(history == (const char*)r.member.data() + at, r.in_place) << r.member.size();
        EXPECT_EQ(history == copy.history, !r.in_place) << r.member.size();
        EXPECT_EQ(length, r.length) << r.member.size();
        // length counts the terminator, so history[length - 1] must be the terminating zero in
        // both cases.
        EXPECT_EQ(history[length - 1], '\0');
        EXPECT_STREQ(history, expected.history);
    }
    // A null member cannot be read in place and must come back as the copy's empty history, with
    // length 1 for the terminator alone.
    savegame_version_record copy;
    u64 length = 0;
    EXPECT_EQ(savegame_version_history(nullptr, 2184, &copy, &length), copy.history);
    EXPECT_EQ(length, 1u);
}

// Hours are not capped. For all ones, 18446744073709551615 seconds divide into 5124095576030431
// hours with 15 seconds left, giving 0 minutes and 15 seconds. 3725 seconds give 1 hour, 2
// minutes, 5 seconds. Each colon is written preceded by a backslash.
TEST(SavegameVersion, DurationsReadHoursMinutesSeconds) {
    struct row {
        u64 seconds;
        const char* text;
    } rows[] = {{0, "0\\:00\\:00"},
                {3725, "1\\:02\\:05"},
                {360000, "100\\:00\\:00"},
                {59, "0\\:00\\:59"},
                {~0ull, "5124095576030431\\:00\\:15"}};
    char buffer[256];
    for (const row& r : rows) {
        // The return value is the length written, without the terminator.
        EXPECT_EQ(savegame_duration_text(r.seconds, buffer, sizeof(buffer)), std::strlen(r.text));
        EXPECT_STREQ(buffer, r.text);
    }
    // A buffer too small for the text still ends inside it.
    char tiny[5];
    // Filling with 'z' means a missing terminator would make strlen run past n, so the last check
    // catches text that was cut without being ended.
    std::memset(tiny, 'z', sizeof(tiny));
    const u64 n = savegame_duration_text(3725, tiny, sizeof(tiny));
    EXPECT_LE(n, 4u);
    EXPECT_EQ(std::strlen(tiny), n);
}

TEST(SavegameFuzzCorpus, SeedsAndTheirCutsReplayClean) {
    // Replays every corpus seed, and for each seed its first 0, 1 and 136 bytes, its first half
    // and all but its last byte. 136 is the offset where the version history begins.
    const testkit::corpus_replay replay =
        testkit::replay_corpus(KM_SAVEGAME_CORPUS_DIR, LLVMFuzzerTestOneInput,
                               {0, 1, 136, testkit::CUT_HALF, testkit::CUT_ALL_BUT_ONE});
    // nonzero names the inputs for which the entry point returned nonzero; the test requires it to
    // stay empty.
    EXPECT_EQ(replay.nonzero, std::vector<std::string>{});
    // At least three seeds must be found, so an empty or missing corpus folder fails instead of
    // passing with nothing replayed.
    EXPECT_GE(replay.seeds, 3u);
}

// ---- the sort, over entries made by hand ----

struct sort_row {
    const char* name;
    u64 time;
    u64 played;
    u64 simulated;
    const char* colony;
};

// view_ holds pointers into entries_, and savegame_list_sort reorders only those pointers.
// entries_ must therefore not reallocate after make() pushes them.
class SavegameSort : public testing::Test {
  protected:
    // Each test needs the world's localization, which order() hands to the sort context.
    void SetUp() override { ASSERT_TRUE(world_.open()); }
    // Names are destroyed by hand because savegame_entry is value-initialized and its small
    // strings are not released by the vector.
    void TearDown() override {
        for (savegame_entry& e : entries_)
            small_string_destroy(&e.name);
        array_free(&view_);
        world_.close();
    }
    // Frees the previous names before assign overwrites the entries. All entries are in place
    // before any pointer is taken, so every pushed pointer aims at the final storage.
    void make(const std::vector<sort_row>& rows) {
        for (savegame_entry& e : entries_)
            small_string_destroy(&e.name);
        entries_.assign(rows.size(), savegame_entry{});
        for (size_t i = 0; i < rows.size(); ++i) {
            savegame_entry& e = entries_[i];
            small_string_init_cstr(&e.name, rows[i].name);
            e.modified_time = rows[i].time;
            e.played_seconds = rows[i].played;
            e.simulated_seconds = rows[i].simulated;
            std::strcpy(e.setup.colony_name, rows[i].colony);
        }
        // Setting the count to zero reuses the view's storage instead of freeing it; TearDown
        // frees it once.
        view_.count = 0;
        for (savegame_entry& e : entries_)
            core_array_push(&view_, &e);
    }
    // Sorts the view in place, so a later call starts from the order this one left. The
    // single-letter names concatenate into a string that reads as the order.
    std::string order(u32 column, u8 reverse) {
        const savegame_sort_context c{world_.localization(), column, reverse};
        savegame_list_sort(&view_, &c);
        std::string s;
        for (u32 i = 0; i < view_.count; ++i)
            s += text_of(view_.data[i]->name);
        return s;
    }

    savegame_world world_;
    std::vector<savegame_entry> entries_;
    core_array<savegame_entry*> view_{};
};

// Worked keys: times a all ones, c 30, b 20, d 10; played a 9, b 7, c 5, d 1; simulated a 300, d
// 200, c 100, b 0. Column 0 puts the largest time first, giving acbd. Columns 2 and 3 also put the
// largest first; columns 1 and 4 compare text ascending. The flag reverses each order.
TEST_F(SavegameSort, EachColumnOrdersItsKeyAndTheFlagReversesIt) {
    make({{"c", 30, 5, 100, "m"}, {"a", ~0ull, 9, 300, "z"}, {"d", 10, 1, 200, "b"}, {"b", 20, 7, 0, "k"}});
    struct row {
        u32 column;
        const char* natural;
        const char* reversed;
    } rows[] = {{0, "acbd", "dbca"}, // an unreadable time (all ones) counts as the newest
                {1, "abcd", "dcba"},
                {2, "abcd", "dcba"},
                {3, "adcb", "bcda"},
                {4, "dbca", "acbd"}}; // colonies b, k, m, z belong to d, b, c, a
    for (const row& r : rows) {
        EXPECT_EQ(order(r.column, 0), r.natural) << r.column;
        EXPECT_EQ(order(r.column, 1), r.reversed) << r.column;
    }
}

// A plain quicksort on the middle element that recurses into both sides: the order the bounded sort
// must leave.
void reference_sort(std::vector<const savegame_entry*>& v, i64 first, i64 last, u32 column, bool reverse) {
    // A Lomuto partition: elements ordering before the pivot are packed just behind it, then the
    // pivot is swapped to its final place.
    if (first >= last) return;
    // The middle element becomes the pivot. With n elements it sits at index first + (last -
    // first) / 2, e.g. index 2 of 0..4.
    std::swap(v[first], v[first + (last - first) / 2]);
    i64 store = first;
    for (i64 i = first + 1; i <= last; ++i) {
        // The pivot is read from v[first] on every pass. Under reverse, a and b trade places, so
        // every comparison flips direction while ties stay ties.
        const savegame_entry* a = v[first];
        const savegame_entry* b = v[i];
        if (reverse) std::swap(a, b);
        // An unknown column leaves before false, so only the two pivot swaps move anything.
        bool before = false;
        switch (column) {
        case 0:
            // Time, played and simulated seconds order the larger value first, while names and
            // colonies order ascending by strcmp.
            before = b->modified_time > a->modified_time;
            break;
        case 1:
            before = std::strcmp(small_string_cstr(&b->name), small_string_cstr(&a->name)) < 0;
            break;
        case 2:
            before = b->played_seconds > a->played_seconds;
            break;
        case 3:
            before = b->simulated_seconds > a->simulated_seconds;
            break;
        case 4:
            before = std::strcmp(b->setup.colony_name, a->setup.colony_name) < 0;
            break;
        default:
            break;
        }
        // store marks the last slot holding an element that orders before the pivot.
        if (before) std::swap(v[++store], v[i]);
    }
    std::swap(v[first], v[store]);
    // Both sides are recursed into. With equal keys one side is always empty, so the depth grows
    // with the count, which is the depth the bounded sort must avoid while keeping this exact
    // permutation.
    reference_sort(v, first, store - 1, column, reverse);
    reference_sort(v, store + 1, last, column, reverse);
}

// Names drawn from 40 values, and times, played and simulated seconds taken modulo 17, 5 and 50,
// leave many ties among 300 entries. The test therefore checks where equal keys land, not just
// that the result is ordered.
TEST_F(SavegameSort, BoundedRecursionLeavesTheOrderOfPlainQuicksort) {
    std::mt19937 random(14);
    std::vector<sort_row> rows;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i)
        names.push_back("s" + std::to_string(random() % 40));
    for (int i = 0; i < 300; ++i)
        rows.push_back(
            {names[i].c_str(), random() % 17, random() % 5, random() % 50, names[(i * 7) % 300].c_str()});
    make(rows);
    // Column 9 is no known column and must follow the reference's unknown-column moves.
    for (u32 column : {0u, 1u, 2u, 3u, 4u, 9u}) {
        for (u8 reverse : {0, 1}) {
            // The expectation starts from the view's current order, because each sort continues
            // from where the previous column left it.
            std::vector<const savegame_entry*> expected(view_.data, view_.data + view_.count);
            reference_sort(expected, 0, (i64)expected.size() - 1, column, reverse != 0);
            const savegame_sort_context c{world_.localization(), column, reverse};
            savegame_list_sort(&view_, &c);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), view_.data))
                << column << " " << (int)reverse;
        }
    }
}

// Runs the sort on a thread whose stack holds a few hundred frames at most.
struct small_stack_sort {
    core_array<savegame_entry*>* view;
    savegame_sort_context context;
    // Thread entry for pthread_create: casts the argument back and sorts through it.
    static void* run(void* self) {
        small_stack_sort* s = (small_stack_sort*)self;
        savegame_list_sort(s->view, &s->context);
        return nullptr;
    }
};

TEST_F(SavegameSort, ManyEqualKeysDoNotDeepenTheRecursion) {
    // Every key equal: each partition leaves one side empty and the other one shorter by one, so
    // recursing into both sides would go ten thousand calls deep.
    make({{"same", 5, 5, 5, "same"}});
    // Every further element is a pointer to this one entry, so all keys of every column compare
    // equal.
    savegame_entry* only = view_.data[0];
    for (u32 i = 1; i < 10000; ++i)
        core_array_push(&view_, &only);
    for (u32 column : {0u, 3u}) {
        for (u8 reverse : {0, 1}) {
            small_stack_sort job{&view_, {world_.localization(), column, reverse}};
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            // A 256 KiB stack: ten thousand nested calls of the sort would not fit, so a sort that
            // recursed into both sides would crash here.
            pthread_attr_setstacksize(&attr, 256 * 1024);
            pthread_t thread;
            ASSERT_EQ(pthread_create(&thread, &attr, small_stack_sort::run, &job), 0);
            // Joined before the next iteration, since job lives in this loop body and the thread
            // reads it.
            pthread_join(thread, nullptr);
            pthread_attr_destroy(&attr);
        }
    }
    EXPECT_EQ(view_.count, 10000u);
    // The sort may only move pointers; all 10000 must still be there and all the same.
    EXPECT_TRUE(
        std::all_of(view_.data, view_.data + view_.count, [&](savegame_entry* e) { return e == only; }));
}

TEST_F(SavegameSort, AnUnknownColumnMovesByTheCountAloneAndTinyViewsStay) {
    make(
        {{"a", 1, 0, 0, ""}, {"b", 2, 0, 0, ""}, {"c", 3, 0, 0, ""}, {"d", 4, 0, 0, ""}, {"e", 5, 0, 0, ""}});
    // Column 7 is unknown, so the order comes from the moves of the partition alone.
    const std::string first = order(7, 0);
    // The keys now run in another direction and the reversed flag is set, yet the order must
    // match. An unknown column's order depends on the count alone, and the flag does not change
    // it.
    make({{"a", 9, 9, 9, "z"},
          {"b", 1, 1, 1, "y"},
          {"c", 5, 5, 5, "x"},
          {"d", 3, 3, 3, "w"},
          {"e", 0, 0, 0, "v"}});
    EXPECT_EQ(order(7, 1), first);
    // A single entry and an empty view must come through unchanged, without reading outside the
    // view.
    make({{"x", 1, 0, 0, ""}});
    EXPECT_EQ(order(0, 0), "x");
    make({});
    EXPECT_EQ(order(1, 0), "");
}

// ---- the list, from the save folder ----

class SavegameList : public testing::Test {
  protected:
    void SetUp() override {
        // Both reason texts are set, so the tests can compare invalid_reason against readable
        // words; one test overrides the deprecated text with an empty one.
        ASSERT_TRUE(world_.open());
        world_.set_text("SAVEGAME_VERSION_FUTURE", "Made by a newer build");
        world_.set_text("SAVEGAME_VERSION_DEPRECATED", "No longer loadable");
    }
    void TearDown() override { world_.close(); }
    // Copies the view's pointers out, so a test can hold the listing in a vector.
    std::vector<savegame_entry*> refresh() {
        savegame_list_refresh(world_.state());
        const savegame_view v = savegame_list_view(world_.state());
        return std::vector<savegame_entry*>(v.entries, v.entries + v.count);
    }
    // Finds by exact name, returning nullptr when no entry has it, which the tests then assert
    // against.
    const savegame_entry* find(const std::vector<savegame_entry*>& view, const std::string& name) {
        for (const savegame_entry* e : view)
            if (text_of(e->name) == name) return e;
        return nullptr;
    }
    bool write(const std::string& name, const char* history, const save_summary* summary) {
        // A null history writes no version member; no preview is given.
        standin_game_save save{summary, history, nullptr, 0};
        return world_.write_save(name, save);
    }
    // Writes exactly the given members, so tests can place records of any size or content in the
    // archive.
    bool write_raw(const std::string& name, const std::vector<ozk_file_member>& members) {
        return ozk_file_write(world_.path_of(name).c_str(), members);
    }

    savegame_world world_;
};

TEST_F(SavegameList, AnEmptyOrMissingFolderGivesNoEntries) {
    // A folder with nothing in it lists nothing; one that was removed must also list nothing and
    // leave no entries behind.
    EXPECT_TRUE(refresh().empty());
    std::filesystem::remove_all(world_.save_folder());
    EXPECT_TRUE(refresh().empty());
    EXPECT_EQ(world_.state()->savegame_entries.count, 0u);
}

TEST_F(SavegameList, OneSaveShowsItsSummaryTimesAndVersion) {
    const save_summary summary = summary_of(36009, 3725, "Deepmoot", "Grey Horn");
    ASSERT_TRUE(write("ironhold", "Orefall version 0.9.0.0,Orefall version 0.10.15.1", &summary));
    // 2024-03-05 17:04:09 UTC.
    ASSERT_TRUE(savegame_world::set_time(world_.path_of("ironhold"), 1709658249));
    const std::vector<savegame_entry*> view = refresh();
    ASSERT_EQ(view.size(), 1u);
    const savegame_entry& e = *view[0];
    EXPECT_EQ(text_of(e.name), "ironhold");
    // modified_time counts 100-nanosecond ticks: the Unix seconds plus a fixed offset, times ten
    // million.
    EXPECT_EQ(e.modified_time, (1709658249ull + 11644473600ull) * 10000000ull);
    // The expected text is built with localtime and the same format the list uses, colons written
    // preceded by a backslash, so the check holds in any time zone.
    char local[64];
    const time_t t = 1709658249;
    struct tm tm;
    localtime_r(&t, &tm);
    strftime(local, sizeof(local), "%Y-%m-%d %H\\:%M\\:%S", &tm);
    EXPECT_EQ(text_of(e.modified_text), local);
    EXPECT_EQ(e.played_seconds, 3725u);
    EXPECT_EQ(text_of(e.played_text), "1\\:02\\:05");
    // 36009 tenths give 3600 seconds: the odd tenths are dropped, not rounded.
    EXPECT_EQ(e.simulated_seconds, 3600u);
    EXPECT_EQ(text_of(e.simulated_text), "1\\:00\\:00");
    EXPECT_EQ(text_of(e.version_text), "Orefall version 0.9.0.0,Orefall version 0.10.15.1");
    EXPECT_EQ(text_of(e.invalid_reason), "");
    EXPECT_STREQ(e.setup.colony_name, "Deepmoot");
    EXPECT_STREQ(e.setup.mountain_name, "Grey Horn");
    // The byte comparison relies on summary_of having zeroed the setup's padding.
    EXPECT_EQ(std::memcmp(&e.setup, &summary.setup, sizeof(colony_setup)), 0);
}

TEST_F(SavegameList, ThreeHundredSavesAreAllListedNewestFirst) {
    const save_summary summary = summary_of(0, 0, "c", "m");
    for (int i = 0; i < 300; ++i) {
        const std::string name = "save" + std::to_string(i);
        ASSERT_TRUE(write(name, "Orefall version 0.10.15.1", &summary));
        // (i * 7919) % 300 takes every value 0 to 299 once, since 7919 and 300 share no factor.
        // The 300 saves get distinct minutes, so the order checked below can be strict.
        ASSERT_TRUE(savegame_world::set_time(world_.path_of(name), 1700000000 + (i * 7919) % 300 * 60));
    }
    const std::vector<savegame_entry*> view = refresh();
    ASSERT_EQ(view.size(), 300u);
    std::set<std::string> names;
    for (size_t i = 0; i < view.size(); ++i) {
        names.insert(text_of(view[i]->name));
        if (i != 0) {
            // Strictly greater: the default sort puts the newest first, and no two saves share a
            // time.
            EXPECT_GT(view[i - 1]->modified_time, view[i]->modified_time) << i;
        }
    }
    EXPECT_EQ(names.size(), 300u);
    EXPECT_TRUE(names.count("save0") && names.count("save299"));
}

// A refresh sizes its listing by the one before: a folder that grew or shrank since is still
// listed whole.
TEST_F(SavegameList, RefreshesFollowAFolderThatGrowsAndShrinks) {
    const save_summary summary = summary_of(0, 0, "c", "m");
    const auto write_saves = [&](int first, int end) {
        for (int i = first; i < end; ++i)
            ASSERT_TRUE(write("save" + std::to_string(i), "Orefall version 0.10.15.1", &summary));
    };
    // The first refresh sizes the listing at 300; the next one must still take in the 120 saves
    // added since.
    write_saves(0, 300);
    ASSERT_EQ(refresh().size(), 300u);
    write_saves(300, 420);
    std::vector<savegame_entry*> view = refresh();
    ASSERT_EQ(view.size(), 420u);
    std::set<std::string> names;
    for (savegame_entry* e : view)
        names.insert(text_of(e->name));
    EXPECT_EQ(names.size(), 420u);
    EXPECT_TRUE(names.count("save419") && names.count("save0"));
    // Removing save10 to save419 leaves the ten files save0 to save9.
    for (int i = 10; i < 420; ++i)
        ASSERT_EQ(std::remove(world_.path_of("save" + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(refresh().size(), 10u);
}

// A refresh fills the entries of the last listing again: nothing of what they showed stays.
TEST_F(SavegameList, ARefreshKeepsNothingOfTheLastListing) {
    const save_summary long_played = summary_of(36009, 3725, "Deepmoot", "Grey Horn");
    // The first listing holds a future verdict, long times, a valid save and one that is then
    // removed.
    ASSERT_TRUE(write("newer", "Orefall version 0.9.0.0,Orefall version 0.10.15.2", &long_played));
    ASSERT_TRUE(write("broken", "Orefall version 0.10.15.1", &long_played));
    ASSERT_TRUE(write("gone", "Orefall version 0.10.15.1", &long_played));
    ASSERT_EQ(refresh().size(), 3u);

    const save_summary short_played = summary_of(100, 20, "Ashvale", "m");
    // Rewritten with no version member and short times; 100 tenths list as 10 simulated seconds.
    ASSERT_TRUE(write("newer", nullptr, &short_played));
    // Now plain text, so it can no longer be read as an archive.
    ASSERT_TRUE(testkit::write_file(world_.path_of("broken"), "not an archive at all"));
    ASSERT_EQ(std::remove(world_.path_of("gone").c_str()), 0);
    const std::vector<savegame_entry*> view = refresh();
    ASSERT_EQ(view.size(), 2u);
    const savegame_entry* newer = find(view, "newer");
    ASSERT_NE(newer, nullptr);
    // Nothing from the first listing may remain: no version text, no reason and the new times.
    EXPECT_EQ(text_of(newer->version_text), "");
    EXPECT_EQ(text_of(newer->invalid_reason), "");
    EXPECT_EQ(text_of(newer->played_text), "0\\:00\\:20");
    EXPECT_EQ(text_of(newer->simulated_text), "0\\:00\\:10");
    EXPECT_STREQ(newer->setup.colony_name, "Ashvale");
    const savegame_entry* broken = find(view, "broken");
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(text_of(broken->version_text), "");
    // A file that is no archive shows the deprecated reason, zero played time and no colony.
    EXPECT_EQ(text_of(broken->invalid_reason), "No longer loadable");
    EXPECT_EQ(text_of(broken->played_text), "0\\:00\\:00");
    EXPECT_STREQ(broken->setup.colony_name, "");
    // The file time is read for every listed file, including one that is no archive.
    for (const savegame_entry* e : view)
        EXPECT_NE(e->modified_time, FILESYSTEM_INVALID_FILETIME) << text_of(e->name);
}

TEST_F(SavegameList, VersionVerdictsShowTheLocalizedReason) {
    const save_summary summary = summary_of(10, 20, "c", "m");
    struct row {
        const char* name;
        const char* history;
        const char* reason;
    } rows[] = {{"current", "Orefall version 0.10.15.1", ""},
                {"newer", "Orefall version 0.10.15.2", "Made by a newer build"},
                {"withdrawn", "Orefall version 0.2.1.2,Orefall version 0.3.0.0", "No longer loadable"},
                {"unversioned", nullptr, ""}};
    for (const row& r : rows)
        ASSERT_TRUE(write(r.name, r.history, &summary));
    const std::vector<savegame_entry*> view = refresh();
    ASSERT_EQ(view.size(), 4u);
    for (const row& r : rows) {
        const savegame_entry* e = find(view, r.name);
        ASSERT_NE(e, nullptr) << r.name;
        EXPECT_EQ(text_of(e->invalid_reason), r.reason) << r.name;
        EXPECT_EQ(text_of(e->version_text), r.history != nullptr ? r.history : "") << r.name;
        EXPECT_EQ(text_of(e->played_text), "0\\:00\\:20") << r.name;
    }
}

// Rows are read in name order, each after the one before: what a row shows is its own, whether or
// not its neighbour has the same second or the same history.
TEST_F(SavegameList, EachRowShowsItsOwnTimeAndVerdictWhateverItsNeighbourShows) {
    // Rows whose neighbours share a second, a history or a missing archive; each must still show
    // only what its own file holds.
    const save_summary summary = summary_of(10, 20, "c", "m");
    const char* current = "Orefall version 0.10.15.1";
    const char* withdrawn = "Orefall version 0.2.1.2,Orefall version 0.3.0.0";
    const i64 t = 1709658249;
    struct row {
        const char* name;
        const char* history; // null: no version member; "-": no archive at all
        i64 seconds;
        long nanoseconds;
        const char* reason;
    } rows[] = {
        {"a", current, t, 200000000, ""},
        {"b", withdrawn, t, 700000000, "No longer loadable"}, // the same second as a
        {"c", withdrawn, t + 1, 0, "No longer loadable"},     // the same history as b
        {"d", "Orefall version 0.10.15.2", t + 1, 500000000, "Made by a newer build"},
        {"e", current, t + 3601, 500000000, ""}, // an hour on, the same fraction
        {"f", "-", t + 3601, 600000000, "No longer loadable"},
        {"g", current, t + 3601, 700000000, ""}, // after a row without a history
        {"h", nullptr, t + 3601, 800000000, ""},
        {"i", current, t - 86400, 200000000, ""}, // a day before
    };
    for (const row& r : rows) {
        // "-" stands for a file that is no archive; null writes a save without a version member.
        if (r.history != nullptr && std::strcmp(r.history, "-") == 0)
            ASSERT_TRUE(testkit::write_file(world_.path_of(r.name), "no archive"));
        else
            ASSERT_TRUE(write(r.name, r.history, &summary));
        // The access and modification times are both set, to the nanosecond.
        const struct timespec times[2] = {{r.seconds, r.nanoseconds}, {r.seconds, r.nanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, world_.path_of(r.name).c_str(), times, 0), 0);
    }
    // A second refresh over the same folder must give the same values as the first.
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<savegame_entry*> view = refresh();
        ASSERT_EQ(view.size(), std::size(rows));
        for (const row& r : rows) {
            const savegame_entry* e = find(view, r.name);
            ASSERT_NE(e, nullptr) << r.name;
            // Nanoseconds add in ticks of 100: 700000000 ns add 7000000 ticks.
            EXPECT_EQ(e->modified_time,
                      ((u64)r.seconds + 11644473600ull) * 10000000ull + (u64)r.nanoseconds / 100)
                << r.name;
            char local[64];
            const time_t seconds = r.seconds;
            struct tm tm;
            localtime_r(&seconds, &tm);
            strftime(local, sizeof(local), "%Y-%m-%d %H\\:%M\\:%S", &tm);
            EXPECT_EQ(text_of(e->modified_text), local) << r.name;
            EXPECT_EQ(text_of(e->invalid_reason), r.reason) << r.name;
            const bool versioned = r.history != nullptr && std::strcmp(r.history, "-") != 0;
            EXPECT_EQ(text_of(e->version_text), versioned ? r.history : "") << r.name;
        }
    }
}

// What the game was asked for: every archive it was handed.
std::vector<ozk_archive*> g_info_archives;
// Records each archive the list hands to the game. It returns 0 and leaves the summary unfilled.
u8 recording_save_info(game_main*, ozk_archive* archive, save_summary*) {
    g_info_archives.push_back(archive);
    return 0;
}

TEST_F(SavegameList, AFileThatIsNoArchiveStaysListedAsNotLoadable) {
    const save_summary summary = summary_of(10, 20, "Deepmoot", "m");
    ASSERT_TRUE(write("good", "Orefall version 0.10.15.1", &summary));
    ASSERT_TRUE(testkit::write_file(world_.path_of("garbage"), "not an archive at all"));
    std::vector<u8> cut;
    // An archive holding a 2184-byte zero version member, whose last 10 bytes are then cut off.
    ASSERT_TRUE(ozk_file_build({{SAVEGAME_VERSION_MEMBER, 0, std::vector<u8>(2184, 0)}}, &cut));
    cut.resize(cut.size() - 10);
    ASSERT_TRUE(testkit::write_file(world_.path_of("cut"), std::string(cut.begin(), cut.end())));
    // A directory named like a save is listed too, as not loadable.
    std::filesystem::create_directory(world_.path_of("folder"));
    g_info_archives.clear();
    // Installed before the refresh, so every archive the list opens for a summary is recorded.
    g_main_api.main_main_get_save_info = recording_save_info;

    const std::vector<savegame_entry*> view = refresh();
    ASSERT_EQ(view.size(), 4u);
    for (const char* name : {"garbage", "cut", "folder"}) {
        const savegame_entry* e = find(view, name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(text_of(e->invalid_reason), "No longer loadable") << name;
        EXPECT_EQ(text_of(e->played_text), "0\\:00\\:00") << name;
        EXPECT_EQ(text_of(e->version_text), "") << name;
        EXPECT_STREQ(e->setup.colony_name, "") << name;
    }
    EXPECT_EQ(text_of(find(view, "good")->invalid_reason), "");
    // Only the good save reached the game. The file that is no archive, the cut archive and the
    // folder were refused before any summary was asked for.
    ASSERT_EQ(g_info_archives.size(), 1u);
    EXPECT_NE(g_info_archives[0], nullptr);
}

// A save file stretched to 64 GiB without data (as a full disk or a broken copy can leave one) is
// refused by the archive before it is read: the list shows it as not loadable beside the others.
// (Opening it used to allocate its whole size, and the failed allocation ended the game.)
TEST_F(SavegameList, AHugeSparseFileIsListedAsNotLoadableBesideTheOtherSaves) {
    const save_summary summary = summary_of(10, 20, "Deepmoot", "m");
    ASSERT_TRUE(write("first", "Orefall version 0.10.15.1", &summary));
    ASSERT_TRUE(write("second", "Orefall version 0.10.15.1", &summary));
    // Grown after writing: the archive's real bytes come first, followed by 64 GiB (68719476736
    // bytes) without data.
    std::filesystem::resize_file(std::filesystem::path(world_.path_of("second")), 64ull << 30);
    ASSERT_TRUE(write("third", "Orefall version 0.10.15.1", &summary));
    // Created empty and stretched by ftruncate, so it holds nothing but its size.
    const int fd = ::open(world_.path_of("huge").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t)(64ull << 30)), 0);
    ::close(fd);

    const std::vector<savegame_entry*> view = refresh();
    ASSERT_EQ(view.size(), 4u);
    // Both stretched files show the deprecated reason and no colony, while the saves written
    // around them list normally.
    for (const char* name : {"huge", "second"}) {
        const savegame_entry* e = find(view, name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(text_of(e->invalid_reason), "No longer loadable") << name;
        EXPECT_STREQ(e->setup.colony_name, "") << name;
    }
    for (const char* name : {"first", "third"}) {
        const savegame_entry* e = find(view, name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(text_of(e->invalid_reason), "") << name;
        EXPECT_STREQ(e->setup.colony_name, "Deepmoot") << name;
    }
}

// A named pipe with a save's name has no writer: opening it to read must not wait for one. Should
// the refresh wait anyway, the test opens the pipe's other end itself after a while, so that it
// fails instead of hanging.
TEST_F(SavegameList, APipeNamedAsASaveIsListedAsNotLoadableWithoutWaiting) {
    const save_summary summary = summary_of(10, 20, "Deepmoot", "m");
    ASSERT_TRUE(write("good", "Orefall version 0.10.15.1", &summary));
    const std::string pipe = world_.path_of("pipe");
    // A named pipe with no writer, named like a save.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    // The refresh runs on another thread, so this thread can still wake a refresh that is stuck
    // opening the pipe.
    std::future<std::vector<savegame_entry*>> listed =
        std::async(std::launch::async, [&] { return refresh(); });
    const bool in_time = listed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!in_time) {
        // Opening for write without blocking succeeds only while a reader is waiting. Closing it
        // at once lets that reader see the end of the data and return.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    // get() returns only after the refresh ends, which the wake-up above ensures even when it
    // waited.
    const std::vector<savegame_entry*> view = listed.get();
    EXPECT_TRUE(in_time) << "the refresh waited for a writer of the pipe";
    ASSERT_EQ(view.size(), 2u);
    const savegame_entry* e = find(view, "pipe");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(text_of(e->invalid_reason), "No longer loadable");
    EXPECT_EQ(text_of(find(view, "good")->invalid_reason), "");
}

TEST_F(SavegameList, AReasonWithoutTextFallsBackToItsKey) {
    // An empty localized text must not leave the reason blank; the key itself is shown instead.
    world_.set_text("SAVEGAME_VERSION_DEPRECATED", "");
    ASSERT_TRUE(testkit::write_file(world_.path_of("garbage"), "junk"));
    const std::vector<savegame_entry*> view = refresh();
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(text_of(view[0]->invalid_reason), "SAVEGAME_VERSION_DEPRECATED");
}

TEST_F(SavegameList, OverlongFieldsAreCutInsideTheirRecords) {
    save_summary summary = summary_of(0, 0, "", "");
    // 64 bytes with no terminator fill the name fields, which must come back cut to 63 characters.
    std::memset(summary.setup.colony_name, 'C', 64);
    std::memset(summary.setup.mountain_name, 'M', 64);
    std::vector<u8> summary_bytes((const u8*)&summary, (const u8*)&summary + sizeof(summary));
    std::vector<u8> version(2184, 'v');    // a history of 2048 bytes without its end
    std::vector<u8> short_version(150, 0); // shorter than the record
    std::memcpy(short_version.data() + 136, "version 9", 9);
    ASSERT_TRUE(write_raw(
        "long", {{SAVEGAME_SUMMARY_MEMBER, 0, summary_bytes}, {SAVEGAME_VERSION_MEMBER, 0, version}}));
    ASSERT_TRUE(write_raw("short", {{SAVEGAME_VERSION_MEMBER, 0, short_version}}));
    // A summary of another size is not taken.
    summary_bytes.pop_back();
    ASSERT_TRUE(write_raw("odd", {{SAVEGAME_SUMMARY_MEMBER, 0, summary_bytes}}));

    const std::vector<savegame_entry*> view = refresh();
    ASSERT_EQ(view.size(), 3u);
    const savegame_entry* e = find(view, "long");
    ASSERT_NE(e, nullptr);
    // The cut keeps the first 63 characters and ends the text inside the field.
    EXPECT_EQ(std::string(e->setup.colony_name), std::string(63, 'C'));
    EXPECT_EQ(std::string(e->setup.mountain_name), std::string(63, 'M'));
    EXPECT_EQ(text_of(e->version_text), std::string(2047, 'v'));
    e = find(view, "short");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(text_of(e->version_text), "version 9");
    EXPECT_EQ(text_of(e->invalid_reason), "Made by a newer build");
    e = find(view, "odd");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->setup.colony_name, "");
    // The one-byte-short summary is ignored, so the setup keeps its defaults, seen here in a
    // classification choice's name.
    EXPECT_EQ(std::string(e->setup.classification_choices[1].name), "CLS_DIFFICULTY_ENEMY_DEFAULT");

    // The game takes a null archive too, and leaves the summary as it was handed over.
    save_summary untouched = summary_of(7, 8, "kept", "kept");
    // Called directly, outside any refresh: a null archive returns 0 and leaves every field as
    // handed over.
    EXPECT_EQ(g_main_api.main_main_get_save_info(nullptr, nullptr, &untouched), 0);
    EXPECT_EQ(untouched.played_seconds, 8u);
    EXPECT_STREQ(untouched.setup.colony_name, "kept");
}

TEST_F(SavegameList, OddNamesAndPathsThatDoNotFit) {
    const save_summary summary = summary_of(0, 0, "c", "m");
    ASSERT_TRUE(write("", "Orefall version 0.10.15.1", &summary)); // the file ".2.save"
    // The wrong ending and a file inside a subfolder are both left out, so only the one save
    // directly in the folder is listed.
    ASSERT_TRUE(testkit::write_file(world_.save_folder() + "other.2.sav", "x"));
    ASSERT_TRUE(testkit::write_file(world_.save_folder() + "sub/inner.2.save", "x"));
    std::vector<savegame_entry*> view = refresh();
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(text_of(view[0]->name), "");
    EXPECT_EQ(text_of(view[0]->invalid_reason), "");
}

// Under the longest home the launcher takes, a save of a name as long as the file system allows
// is listed, and its preview shown.
TEST_F(SavegameList, SavesUnderTheLongestHomeAreListedAndPreviewed) {
    // A home path of 2047 characters or more, over which the save folder must still work.
    filesystem_set_home_path(deep_folder(world_.home(), 2047).c_str());
    char home[FILESYSTEM_PATH_SIZE];
    ASSERT_GT(filesystem_get_home_path(home, sizeof(home)), 2047);
    const std::string folder = std::string(home) + "save/";
    std::filesystem::create_directories(folder);
    // 248 characters plus ".2.save" give a 255-byte file name.
    const std::string longest = std::string(255 - 7, 'n');
    ASSERT_TRUE(ozk_file_write((folder + longest + ".2.save").c_str(),
                               {{SAVEGAME_PREVIEW_MEMBER, 0, preview_member(8, 8)}}));
    const std::vector<savegame_entry*> view = refresh();
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(text_of(view[0]->name), longest);
    // The preview is found by the save's name under the same long home.
    savegame_preview_load(world_.state(), longest.c_str());
    EXPECT_NE(world_.state()->preview_texture_handle, 0);
}

// A documents folder so deep that a save's path can overrun the buffer: that save is skipped, and
// the log says so; one a byte shorter is listed.
TEST_F(SavegameList, AFileWhosePathOverrunsTheBufferIsSkipped) {
    // A documents folder deep enough that the home path is over 3850 characters.
    const long_documents_folder documents(world_.home(), 3850);
    char home[FILESYSTEM_PATH_SIZE];
    const i32 home_length = filesystem_get_home_path(home, sizeof(home));
    const std::string folder = std::string(home) + "save/";
    std::filesystem::create_directories(folder);
    // Made inside the folder: a path of the whole buffer's length is more than the system opens.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Folder, name and ".2.save" together fill FILESYSTEM_PATH_SIZE exactly, leaving no byte for
    // the terminator; the fitting name is one byte shorter.
    const std::string long_name = std::string(FILESYSTEM_PATH_SIZE - folder.size() - 7, 'n'); // one too many
    const std::string fitting = std::string(FILESYSTEM_PATH_SIZE - 1 - folder.size() - 7, 'f');
    for (const std::string& name : {long_name, fitting}) {
        // Created relative to the folder's descriptor, since the full path is longer than the
        // system opens.
        const int file = openat(fd, (name + ".2.save").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(file, 0) << name.size();
        if (file >= 0) close(file);
    }
    // Captures printed output during the refresh, so the skipped save's log line can be checked.
    testkit::print_capture printed;
    const std::vector<savegame_entry*> view = refresh();
    // Gone the same way, before the temporary folder is removed by path.
    if (fd >= 0) {
        unlinkat(fd, (long_name + ".2.save").c_str(), 0);
        close(fd);
    }
    // The assertions come after the unlink, so a failing check cannot leave the over-long file
    // behind.
    ASSERT_GT(home_length, 3850);
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(text_of(view[0]->name), fitting);
    EXPECT_TRUE(printed.contains("save list: a save not listed: its path of 4096 bytes is too long"))
        << printed.text();
}

TEST_F(SavegameList, ARefreshRebuildsTheSameListAndKeepsTheSortChoice) {
    const save_summary a = summary_of(0, 50, "c", "m"), b = summary_of(0, 70, "c", "m");
    ASSERT_TRUE(write("alpha", "Orefall version 0.10.15.1", &a));
    ASSERT_TRUE(write("beta", "Orefall version 0.10.15.1", &b));
    ASSERT_TRUE(write("a_name_longer_than_the_inline_room_of_a_small_string", nullptr, &a));
    // The first toggle picks the name column ascending; toggling the same column again reverses
    // it.
    savegame_sort_toggle(world_.state(), 1);
    savegame_sort_toggle(world_.state(), 1); // name, descending
    std::vector<std::string> first;
    // Collected twice over the same folder, to show a refresh rebuilds the same rows in the stored
    // order.
    for (const savegame_entry* e : refresh())
        first.push_back(text_of(e->name) + "/" + text_of(e->played_text));
    std::vector<std::string> second;
    for (const savegame_entry* e : refresh())
        second.push_back(text_of(e->name) + "/" + text_of(e->played_text));
    EXPECT_EQ(first, second);
    // In descending name order beta comes first. alpha precedes the long name because 'l' sorts
    // after '_'. 70 played seconds read 0:01:10.
    EXPECT_EQ(first,
              (std::vector<std::string>{"beta/0\\:01\\:10", "alpha/0\\:00\\:50",
                                        "a_name_longer_than_the_inline_room_of_a_small_string/0\\:00\\:50"}));
    EXPECT_EQ(world_.state()->savegame_sort_column, 1u);
    EXPECT_EQ(world_.state()->savegame_sort_reverse, 1u);
}

TEST_F(SavegameList, SortChoiceTogglesTheDirectionOfTheSameColumn) {
    const save_summary summary = summary_of(0, 0, "c", "m");
    const char* names[] = {"bravo", "alpha", "charlie"};
    // bravo is oldest, alpha newest and charlie between, so newest first reads acb.
    const i64 times[] = {1700000100, 1700000300, 1700000200};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(write(names[i], nullptr, &summary));
        ASSERT_TRUE(savegame_world::set_time(world_.path_of(names[i]), times[i]));
    }
    auto shown = [&] {
        std::string s;
        const savegame_view v = savegame_list_view(world_.state());
        for (u32 i = 0; i < v.count; ++i)
            s += text_of(v.entries[i]->name).substr(0, 1);
        return s;
    };
    refresh();
    EXPECT_EQ(shown(), "acb"); // newest first
    struct step {
        u32 column;
        const char* order;
        u8 reverse;
    } steps[] = {{1, "abc", 0}, {1, "cba", 1}, {0, "acb", 0}, {0, "bca", 1}, {0, "acb", 0}, {9, "acb", 0}};
    for (const step& s : steps) {
        savegame_sort_toggle(world_.state(), s.column);
        if (s.column != 9) {
            EXPECT_EQ(shown(), s.order) << s.column;
        }
        EXPECT_EQ(world_.state()->savegame_sort_column, s.column);
        EXPECT_EQ(world_.state()->savegame_sort_reverse, s.reverse);
    }
    // Column 0 on a fresh choice: it is the stored column already, so it reverses to oldest first.
    world_.state()->savegame_sort_column = 0;
    world_.state()->savegame_sort_reverse = 0;
    savegame_sort_toggle(world_.state(), 0);
    EXPECT_EQ(shown(), "bca");
    // A refresh keeps the stored column and direction.
    refresh();
    EXPECT_EQ(shown(), "bca");
}

// ---- the preview ----

class SavegamePreview : public SavegameList {};

TEST_F(SavegamePreview, PreviewsAlternateTheirNameAndDropTheOldTexture) {
    const save_summary summary = summary_of(0, 0, "c", "m");
    // A picture of 8 data bytes; the record is filled with 0x11 only outside its zeroed part, and
    // the data bytes are set next.
    std::vector<u8> member = preview_member(8, 8, 0x11);
    for (int i = 0; i < 8; ++i)
        member[SAVEGAME_PREVIEW_RECORD_SIZE + i] = (u8)(i + 1);
    ASSERT_TRUE(world_.write_save("pic", {&summary, nullptr, member.data(), member.size()}));
    media_state* s = world_.state();
    // The name alternates between two values, starting with _1 because the state begins at
    // save_preview_0.
    const char* expected[] = {"save_preview_1", "save_preview_0", "save_preview_1"};
    for (int i = 0; i < 3; ++i) {
        savegame_preview_load(s, "pic");
        EXPECT_STREQ(s->preview_texture_name, expected[i]) << i;
        ASSERT_NE(s->preview_texture_handle, 0) << i;
        const standin_texture_counts c = world_.texture_counts();
        // One load from data per call; each load after the first unloads the previous texture
        // first, so exactly one texture stays loaded.
        EXPECT_EQ(c.from_data, (u64)i + 1);
        EXPECT_EQ(c.unloads, (u64)i) << "the previous texture went first";
        EXPECT_EQ(c.loaded, 1u) << i;
        u8 header[72];
        u8 data[16];
        u64 size = 0;
        // Reads the loaded texture back, to check its header and data against the member.
        ASSERT_TRUE(world_.texture_from_data()(s->texture_manager_handle, s->preview_texture_handle, header,
                                               data, sizeof(data), &size));
        // The 8 data bytes must come back unchanged: 1 to 8.
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(std::vector<u8>(data, data + 8), (std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8}));
        // The first 56 header bytes must match the member's record exactly.
        EXPECT_EQ(std::memcmp(header, member.data(), 56), 0);
    }
}

TEST_F(SavegamePreview, NoPictureLoadsNothingButTheNameStillSwitches) {
    const save_summary summary = summary_of(0, 0, "c", "m");
    // whole announces and holds 16 data bytes. short_data announces 17 but holds 16. short_record
    // is one byte under the 72-byte record. empty_data announces and holds nothing.
    const std::vector<u8> whole = preview_member(16, 16), short_data = preview_member(17, 16),
                          short_record = std::vector<u8>(71, 0), empty_data = preview_member(0, 0);
    ASSERT_TRUE(world_.write_save("x", {&summary, nullptr, whole.data(), whole.size()}));
    ASSERT_TRUE(world_.write_save("short_data", {&summary, nullptr, short_data.data(), short_data.size()}));
    ASSERT_TRUE(
        world_.write_save("short_record", {&summary, nullptr, short_record.data(), short_record.size()}));
    ASSERT_TRUE(world_.write_save("no_picture", {&summary, nullptr, nullptr, 0}));
    ASSERT_TRUE(
        world_.write_save("empty_picture", {&summary, nullptr, empty_data.data(), empty_data.size()}));
    struct row {
        const char* name;
        bool loads;
    } rows[] = {{"x", true},           {"missing", false},
                {"short_data", false}, {"short_record", false},
                {"no_picture", false}, {"empty_picture", true},
                {"../save/x", false},  {"sub/x", false},
                {"..", false},         {"x", true}};
    media_state* s = world_.state();
    u64 loads = 0;
    for (const row& r : rows) {
        // STRNE compares text, so the name must switch on every call, failed loads included.
        const char* before = s->preview_texture_name;
        savegame_preview_load(s, r.name);
        EXPECT_STRNE(s->preview_texture_name, before) << r.name;
        // A picture with no data bytes still loads, while names with a path separator or ".." load
        // nothing.
        EXPECT_EQ(s->preview_texture_handle != 0, r.loads) << r.name;
        loads += r.loads ? 1 : 0;
        EXPECT_EQ(world_.texture_counts().from_data, loads) << r.name;
        // A failed load still drops the previous texture, leaving none loaded.
        EXPECT_EQ(world_.texture_counts().loaded, r.loads ? 1u : 0u) << r.name;
    }
}

// ---- the media state owns the list ----

TEST_F(SavegameList, TheMediaStateStartsEmptyAndFreesTheListAtTeardown) {
    // Zeroed memory, so the checks below see only what media_state_construct set.
    media_state* s = (media_state*)std::calloc(1, sizeof(media_state));
    media_state_construct(s, nullptr);
    EXPECT_EQ(s->preview_texture_handle, 0);
    EXPECT_STREQ(s->preview_texture_name, "save_preview_0");
    EXPECT_EQ(s->savegame_entries.count, 0u);
    EXPECT_EQ(s->savegame_view.data, nullptr);
    EXPECT_EQ(s->savegame_sort_column, 0u);
    EXPECT_EQ(s->savegame_sort_reverse, 0u);
    const save_summary summary = summary_of(0, 0, "c", "m");
    ASSERT_TRUE(write("a_name_that_takes_the_heap_form", "Orefall version 0.10.15.1", &summary));
    // The list is refreshed into this state, not the world's, so its teardown has something to
    // free.
    savegame_list_refresh(s);
    EXPECT_EQ(s->savegame_view.count, 1u);
    // The leak checker sees whatever the teardown leaves behind.
    media_state_destroy(s);
    // Teardown frees both arrays and leaves their data null.
    EXPECT_EQ(s->savegame_entries.data, nullptr);
    EXPECT_EQ(s->savegame_view.data, nullptr);
    // Freed with free, matching the calloc above.
    std::free(s);
}

} // namespace
