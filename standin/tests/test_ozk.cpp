// The ozk stand-in's archive: index entries in the one in-memory form, prefix and kind filtering,
// the count-then-fill protocol, reads by name and hash, replaced files, and bad handles.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "km_sys/hash.h"
#include "standin/common/ozk_file.h"
#include "standin/ozk/ozk_hooks.h"
#include "core/tests/support/testkit.h"
#include "standin/tests/standin_test_env.h"

namespace {

using testkit::hash_of;

class OzkStandin : public StandinTest {
  protected:
    void SetUp() override {
        load({"ozk"});
        const ozk_archive_create_info nothing{};
        archive_ = g_ozk_api.ozk_archive_create(&nothing);
        ASSERT_NE(archive_, nullptr);
        mount_ = hook<standin_ozk_mount_fn>("ozk", "standin_ozk_mount");
    }
    void TearDown() override {
        g_ozk_api.ozk_archive_destroy(archive_);
        StandinTest::TearDown();
    }
    u8 mount(const char* path, u32 kind, const std::string& bytes) {
        return mount_(archive_, path, kind, bytes.data(), bytes.size());
    }
    std::vector<archive_index_entry> index(const char* directory, u32 kind) {
        const u64 n = g_ozk_api.ozk_archive_index_directory(archive_, directory, kind, nullptr, 0);
        std::vector<archive_index_entry> entries(n);
        EXPECT_EQ(g_ozk_api.ozk_archive_index_directory(archive_, directory, kind, entries.data(), n), n);
        return entries;
    }
    ozk_archive* archive_ = nullptr;
    standin_ozk_mount_fn* mount_ = nullptr;
};

TEST_F(OzkStandin, IndexFiltersByKindAndPathPrefix) {
    ASSERT_EQ(mount("shader/x.spv", 12, "S"), 1);
    ASSERT_EQ(mount("database/audio/b.bin", 2, "BBB"), 1);
    ASSERT_EQ(mount("database/audio/a.bin", 2, "AA"), 1);
    ASSERT_EQ(mount("database/audiox.bin", 2, "X"), 1);
    ASSERT_EQ(mount("database/profession/p.bin", 2, "P"), 1);
    struct row {
        const char* directory;
        u32 kind;
        std::vector<std::string> paths; // in path order
    };
    const row rows[] = {
        {"", 12, {"shader/x.spv"}},
        {nullptr, 12, {"shader/x.spv"}},
        {"database/audio/", 2, {"database/audio/a.bin", "database/audio/b.bin"}},
        {"database/",
         2,
         {"database/audio/a.bin", "database/audio/b.bin", "database/audiox.bin",
          "database/profession/p.bin"}},
        {"database/audio/", 12, {}},
        {"database/audio/a.bin/", 2, {}},
        {"nothing/", 2, {}},
        {"", 13, {}},
    };
    for (const row& r : rows) {
        const std::vector<archive_index_entry> entries = index(r.directory, r.kind);
        std::vector<std::string> paths;
        for (const archive_index_entry& e : entries)
            paths.push_back(e.path);
        EXPECT_EQ(paths, r.paths) << (r.directory ? r.directory : "(null)") << " kind " << r.kind;
    }
}

TEST_F(OzkStandin, EntryHoldsPathHashKindContentHashSizeAndData) {
    ASSERT_EQ(mount("database/audio/b.bin", 0x10002, "BBB"), 1); // kind keeps its low 16 bits
    const std::vector<archive_index_entry> entries = index("database/audio/", 2);
    ASSERT_EQ(entries.size(), 1u);
    const archive_index_entry& e = entries[0];
    u64 words[7];
    std::memcpy(words, &e, sizeof(words));
    EXPECT_STREQ((const char*)(uintptr_t)words[0], "database/audio/b.bin");
    EXPECT_EQ(words[2], hash_of("database/audio/b.bin"));
    EXPECT_EQ(words[3], 2u);
    EXPECT_EQ(((const u8*)&e)[26], 0);
    EXPECT_EQ(words[4], km_hash("BBB", 3));
    EXPECT_EQ(words[5], 3u);
    EXPECT_EQ(std::memcmp((const void*)(uintptr_t)words[6], "BBB", 3), 0);
}

TEST_F(OzkStandin, CountIsTotalAndFillStopsAtCapacity) {
    for (const char* p : {"d/1", "d/2", "d/3"})
        ASSERT_EQ(mount(p, 2, p), 1);
    archive_index_entry entries[3];
    std::memset(entries, 0xAB, sizeof(entries));
    EXPECT_EQ(g_ozk_api.ozk_archive_index_directory(archive_, "d/", 2, entries, 2), 3u);
    EXPECT_STREQ(entries[0].path, "d/1");
    EXPECT_STREQ(entries[1].path, "d/2");
    EXPECT_EQ(entries[2].size, 0xABABABABABABABABull) << "written past the capacity";
    EXPECT_EQ(g_ozk_api.ozk_archive_index_directory_with_dupes(archive_, "d/", 2, entries, 3), 3u);
    EXPECT_STREQ(entries[2].path, "d/3");
}

TEST_F(OzkStandin, ReplacedFileGetsNewVersionAndOldBytesStayReadable) {
    ASSERT_EQ(mount("model/a.mdl", 9, "first"), 1);
    const archive_index_entry before = index("", 9).at(0);
    ASSERT_EQ(mount("model/a.mdl", 9, "second!"), 1);
    const std::vector<archive_index_entry> after = index("", 9);
    ASSERT_EQ(after.size(), 1u) << "one entry per path";
    EXPECT_NE(after[0].content_hash, before.content_hash);
    EXPECT_EQ(after[0].size, 7u);
    EXPECT_EQ(std::memcmp(after[0].data, "second!", 7), 0);
    EXPECT_EQ(std::memcmp(before.data, "first", 5), 0) << "a holder of the old entry still reads it";
    EXPECT_STREQ(before.path, "model/a.mdl");

    // The same bytes again: the same version.
    ASSERT_EQ(mount("model/a.mdl", 9, "second!"), 1);
    EXPECT_EQ(index("", 9).at(0).content_hash, after[0].content_hash);

    ASSERT_EQ(hook<standin_ozk_unmount_fn>("ozk", "standin_ozk_unmount")(archive_, "model/a.mdl"), 1);
    EXPECT_TRUE(index("", 9).empty());
    archive_index_entry read{};
    EXPECT_EQ(g_ozk_api.ozk_archive_access_file(archive_, "model/a.mdl", &read), 0);
    EXPECT_EQ(std::memcmp(after[0].data, "second!", 7), 0);
}

TEST_F(OzkStandin, ReadsByNameAndByPathHash) {
    ASSERT_EQ(mount("savegame/metadata_header_1/savegame_version.bin", 4, "v1"), 1);
    archive_index_entry e{};
    ASSERT_EQ(
        g_ozk_api.ozk_archive_access_file(archive_, "savegame/metadata_header_1/savegame_version.bin", &e),
        1);
    EXPECT_EQ(e.size, 2u);
    EXPECT_EQ(std::memcmp(e.data, "v1", 2), 0);
    archive_index_entry h{};
    ASSERT_EQ(g_ozk_api.ozk_archive_access_file_by_hash(
                  archive_, hash_of("savegame/metadata_header_1/savegame_version.bin"), &h),
              1);
    EXPECT_EQ(h.data, e.data);
    EXPECT_EQ(g_ozk_api.ozk_archive_access_file(archive_, "savegame/missing.bin", &e), 0);
    EXPECT_EQ(g_ozk_api.ozk_archive_access_file(archive_, nullptr, &e), 0);
    EXPECT_EQ(g_ozk_api.ozk_archive_access_file_by_hash(archive_, hash_of("savegame/missing.bin"), &h), 0);
    EXPECT_EQ(g_ozk_api.ozk_archive_access_file(archive_, "savegame/metadata_header_1/savegame_version.bin",
                                                nullptr),
              1);
}

TEST_F(OzkStandin, BadHandlesAndMountsAreRefused) {
    EXPECT_EQ(mount_(nullptr, "a", 2, "x", 1), 0);
    EXPECT_EQ(mount_(archive_, nullptr, 2, "x", 1), 0);
    EXPECT_EQ(mount_(archive_, "", 2, "x", 1), 0);
    EXPECT_EQ(mount_(archive_, "a", 2, nullptr, 1), 0);
    EXPECT_EQ(mount_(archive_, "empty", 2, nullptr, 0), 1) << "an empty file is a file";
    EXPECT_EQ(index("", 2).at(0).size, 0u);
    EXPECT_EQ(g_ozk_api.ozk_archive_index_directory(nullptr, "", 2, nullptr, 0), 0u);

    // A destroyed archive is no archive any more.
    const ozk_archive_create_info nothing{};
    ozk_archive* other = g_ozk_api.ozk_archive_create(&nothing);
    ASSERT_EQ(mount_(other, "a", 2, "x", 1), 1);
    g_ozk_api.ozk_archive_destroy(other);
    EXPECT_EQ(g_ozk_api.ozk_archive_index_directory(other, "", 2, nullptr, 0), 0u);
    EXPECT_EQ(mount_(other, "a", 2, "x", 1), 0);
    g_ozk_api.ozk_archive_destroy(other); // twice: nothing happens

    // Archive files on disk are not read: no handle rather than an empty archive.
    const char* path = "/tmp/some.ozk";
    const ozk_archive_create_info one{&path, 1, 0, 0};
    EXPECT_EQ(g_ozk_api.ozk_archive_create(&one), nullptr);
}

// A size whose block would pass 2^64 bytes is refused, also where the path's length lifts the
// wrapped sum back above where it started; the bytes are never read. In a child without a core file:
// a block made too small for them is written past its end.
TEST_F(OzkStandin, SizesNearTwoToTheSixtyFourAreRefused) {
    ASSERT_EQ(mount("s/kept.bin", 2, "kept"), 1);
    auto duplicate = hook<standin_ozk_mount_duplicate_fn>("ozk", "standin_ozk_mount_duplicate");
    const std::string long_path = "s/kept.bin" + std::string(40, '/');
    for (const u64 size : {~0ull, ~0ull - 15, ~0ull - 31}) {
        for (const std::string& path : {std::string("s/kept.bin"), long_path}) {
            EXPECT_TRUE(
                testkit::in_limited_child(RLIMIT_CORE, 0,
                                          [&] {
                                              return mount_(archive_, path.c_str(), 2, "x", size) == 0 &&
                                                     duplicate(archive_, path.c_str(), 2, "x", size) == 0;
                                          }))
                << size << " " << path;
        }
    }
    EXPECT_EQ(index("s", 2).size(), 1u);
}

TEST_F(OzkStandin, StatsCountArchivesMountsAndCalls) {
    standin_ozk_stats before{}, after{};
    auto stats = hook<standin_ozk_stats_get_fn>("ozk", "standin_ozk_stats_get");
    stats(&before);
    EXPECT_EQ(before.archives_live, 1u);
    ASSERT_EQ(mount("a", 2, "x"), 1);
    index("", 2); // two index calls
    archive_index_entry e{};
    g_ozk_api.ozk_archive_access_file(archive_, "a", &e);
    stats(&after);
    EXPECT_EQ(after.mounts - before.mounts, 1u);
    EXPECT_EQ(after.index_calls - before.index_calls, 2u);
    EXPECT_EQ(after.reads - before.reads, 1u);
    EXPECT_EQ(hook<standin_ozk_file_count_fn>("ozk", "standin_ozk_file_count")(archive_), 1u);
}

TEST_F(OzkStandin, DuplicatesAreListedOnlyWithDupesAfterTheirFile) {
    auto duplicate = hook<standin_ozk_mount_duplicate_fn>("ozk", "standin_ozk_mount_duplicate");
    ASSERT_EQ(mount("models/b.mdl", 9, "B"), 1);
    ASSERT_EQ(mount("models/a.mdl", 9, "A1"), 1);
    ASSERT_EQ(mount("sprite.anim", 11, "S1"), 1);
    ASSERT_EQ(mount("gfx_data/light_flicker/f.bin", 2, "F"), 1);
    ASSERT_EQ(duplicate(archive_, "models/a.mdl", 9, "A2", 2), 1);
    ASSERT_EQ(duplicate(archive_, "models/a.mdl", 9, "A3", 2), 1);
    ASSERT_EQ(duplicate(archive_, "sprite.anim", 11, "S2", 2), 1);
    EXPECT_EQ(duplicate(archive_, "models/c.mdl", 9, "C", 1), 0) << "a copy of a file that is not there";
    EXPECT_EQ(duplicate(archive_, "models/a.mdl", 9, nullptr, 1), 0);

    struct row {
        const char* directory;
        u32 kind;
        bool dupes;
        std::vector<std::string> contents; // in index order
    };
    const row rows[] = {
        {"", 9, true, {"A1", "A2", "A3", "B"}},
        {"", 9, false, {"A1", "B"}},
        {"", 11, true, {"S1", "S2"}},
        {"", 11, false, {"S1"}},
        {"gfx_data/light_flicker/", 2, true, {"F"}},
        {"models/b", 9, true, {"B"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "'" << r.directory << "' kind " << r.kind << " dupes " << r.dupes);
        auto call = r.dupes ? g_ozk_api.ozk_archive_index_directory_with_dupes
                            : g_ozk_api.ozk_archive_index_directory;
        const u64 n = call(archive_, r.directory, r.kind, nullptr, 0);
        std::vector<archive_index_entry> entries(n);
        ASSERT_EQ(call(archive_, r.directory, r.kind, entries.data(), n), n);
        std::vector<std::string> contents;
        for (const archive_index_entry& e : entries)
            contents.emplace_back((const char*)e.data, e.size);
        EXPECT_EQ(contents, r.contents);
    }
    // The copies carry the file's path and their own content hash.
    archive_index_entry e[3];
    ASSERT_EQ(g_ozk_api.ozk_archive_index_directory_with_dupes(archive_, "models/a", 9, e, 3), 3u);
    EXPECT_EQ(e[1].path_hash, hash_of("models/a.mdl"));
    EXPECT_EQ(e[1].content_hash, km_hash("A2", 2));
    // Capacity cuts the fill, not the count.
    EXPECT_EQ(g_ozk_api.ozk_archive_index_directory_with_dupes(archive_, "", 9, e, 2), 4u);

    // Taking the file out takes its copies too.
    ASSERT_EQ(hook<standin_ozk_unmount_fn>("ozk", "standin_ozk_unmount")(archive_, "models/a.mdl"), 1);
    EXPECT_EQ(g_ozk_api.ozk_archive_index_directory_with_dupes(archive_, "", 9, nullptr, 0), 1u);
}

TEST_F(OzkStandin, BumpedFileGetsANewContentHashOverTheSameBytes) {
    auto bump = hook<standin_ozk_bump_fn>("ozk", "standin_ozk_bump");
    ASSERT_EQ(mount("models/a.mdl", 9, "model"), 1);
    const archive_index_entry first = index("", 9).at(0);
    EXPECT_EQ(first.content_hash, km_hash("model", 5));

    EXPECT_EQ(bump(archive_, "models/a.mdl"), 1u);
    const archive_index_entry second = index("", 9).at(0);
    EXPECT_EQ(bump(archive_, "models/a.mdl"), 2u);
    const archive_index_entry third = index("", 9).at(0);
    EXPECT_NE(second.content_hash, first.content_hash);
    EXPECT_NE(third.content_hash, second.content_hash);
    EXPECT_NE(third.content_hash, first.content_hash);
    // Everything else of the entry, the bytes included, is as before.
    for (const archive_index_entry* e : {&second, &third}) {
        EXPECT_EQ(e->path_hash, first.path_hash);
        EXPECT_EQ(e->file_type, first.file_type);
        EXPECT_EQ(e->size, 5u);
        EXPECT_EQ(std::memcmp(e->data, "model", 5), 0);
    }
    EXPECT_EQ(std::memcmp(first.data, "model", 5), 0) << "an earlier entry still reads";

    // Mounting the bytes anew starts again from the plain hash of the bytes.
    ASSERT_EQ(mount("models/a.mdl", 9, "model"), 1);
    EXPECT_EQ(index("", 9).at(0).content_hash, first.content_hash);
    EXPECT_EQ(bump(archive_, "models/missing.mdl"), 0u);
    EXPECT_EQ(bump(nullptr, "models/a.mdl"), 0u);
}

} // namespace

// Archive files of the stand-in's own format: written whole, opened by path, later files over
// earlier ones; any cut or garbage file opens nothing.
class OzkFiles : public StandinTest {
  protected:
    void SetUp() override { load({"ozk"}); }
    std::string path(const char* name) const { return dir_.path() + "/" + name; }
    ozk_archive* open(const std::vector<std::string>& paths) {
        std::vector<const char*> texts;
        for (const std::string& p : paths)
            texts.push_back(p.c_str());
        const ozk_archive_create_info info{texts.data(), texts.size(), 0, 0};
        return g_ozk_api.ozk_archive_create(&info);
    }
    testkit::temp_dir dir_{"km_ozk_files"};
};

ozk_file_member member(const char* path, u32 kind, const std::string& bytes) {
    return {path, kind, std::vector<u8>(bytes.begin(), bytes.end())};
}

TEST_F(OzkFiles, TheBytesOfAOneMemberFileAreAsLaidOut) {
    std::vector<u8> bytes;
    ASSERT_TRUE(ozk_file_build({member("a/b", 0x102, "xyz")}, &bytes));
    const u8 expected[] = {'O', 'Z', 'K', 'A', 1, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0,   0,   'a',
                           '/', 'b', 2,   1,   0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 'x', 'y', 'z'};
    EXPECT_EQ(bytes, std::vector<u8>(expected, expected + sizeof(expected)));
}

TEST_F(OzkFiles, MembersOfTwoFilesAreReadableWithTheirSizeAndTheLaterWins) {
    ASSERT_TRUE(ozk_file_write(path("one.ozk").c_str(),
                               {member("save/a.bin", 2, "AAAA"), member("save/shared.bin", 2, "old")}));
    ASSERT_TRUE(ozk_file_write(path("two.ozk").c_str(),
                               {member("save/shared.bin", 2, "newer"), member("image/empty.img", 7, "")}));
    ozk_archive* archive = open({path("one.ozk"), path("two.ozk")});
    ASSERT_NE(archive, nullptr);
    const struct {
        const char* path;
        std::string bytes;
    } rows[] = {{"save/a.bin", "AAAA"}, {"save/shared.bin", "newer"}, {"image/empty.img", ""}};
    for (const auto& r : rows) {
        archive_index_entry e{};
        ASSERT_EQ(g_ozk_api.ozk_archive_access_file(archive, r.path, &e), 1) << r.path;
        EXPECT_EQ(e.size, r.bytes.size()) << r.path;
        EXPECT_EQ(std::string((const char*)e.data, e.size), r.bytes) << r.path;
        // Readers cast members to records: each starts at a 16-byte boundary, whatever its offset
        // in the file.
        if (e.size != 0) {
            EXPECT_EQ((uintptr_t)e.data % 16, 0u) << r.path;
        }
    }
    EXPECT_EQ(g_ozk_api.ozk_archive_index_directory(archive, "save/", 2, nullptr, 0), 2u);
    g_ozk_api.ozk_archive_destroy(archive);
}

TEST_F(OzkFiles, ACutGarbageOrMissingFileOpensNothing) {
    std::vector<u8> good;
    ASSERT_TRUE(ozk_file_build({member("a.bin", 1, "12345678")}, &good));
    std::vector<std::vector<u8>> bad = {
        {},
        std::vector<u8>(good.begin(), good.end() - 1),    // cut in the data
        std::vector<u8>(good.begin(), good.begin() + 14), // cut in the path
    };
    bad.push_back(good);
    bad.back().push_back(0); // a byte after the last member
    bad.push_back(good);
    bad.back()[0] = 'X'; // not the magic
    bad.push_back(good);
    bad.back()[8] = 0xFF; // a member count the bytes cannot hold
    bad.push_back(good);
    bad.back()[12] = 0; // an empty path
    bad.push_back(good);
    bad.back()[30] = 0x7F; // a size past the end
    for (u64 i = 0; i < bad.size(); ++i) {
        std::vector<ozk_file_member> members;
        EXPECT_FALSE(ozk_file_parse(bad[i].data(), bad[i].size(), &members)) << i;
        EXPECT_TRUE(members.empty()) << i;
        ASSERT_TRUE(testkit::write_file(path("bad.ozk"), std::string(bad[i].begin(), bad[i].end())));
        EXPECT_EQ(open({path("bad.ozk")}), nullptr) << i;
    }
    ASSERT_TRUE(ozk_file_write(path("good.ozk").c_str(), {member("a.bin", 1, "1")}));
    EXPECT_EQ(open({path("good.ozk"), path("missing.ozk")}), nullptr);
    EXPECT_EQ(open({path("")}), nullptr); // a folder is no archive
}

// Archive files mounted into an open archive: each over what is there, known by the path they were
// mounted from; a cut, garbage or missing file mounts nothing and is not loaded.
TEST_F(OzkFiles, AddedArchivesMountTheirMembersAndAreKnownByPath) {
    const ozk_archive_create_info nothing{};
    ozk_archive* archive = g_ozk_api.ozk_archive_create(&nothing);
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(
        ozk_file_write(path("base.ozk").c_str(), {member("s/a.bin", 2, "base"), member("s/b.bin", 2, "B")}));
    ASSERT_TRUE(ozk_file_write(path("patch.ozk").c_str(), {member("s/a.bin", 2, "patched")}));
    std::vector<u8> good;
    ASSERT_TRUE(ozk_file_build({member("s/c.bin", 2, "C")}, &good));
    ASSERT_TRUE(testkit::write_file(path("cut.ozk"), std::string(good.begin(), good.end() - 1)));
    ASSERT_TRUE(testkit::write_file(path("garbage.ozk"), "not an archive at all"));

    struct row {
        std::string file;
        u8 mounted;
    };
    const row rows[] = {{path("base.ozk"), 1},
                        {path("patch.ozk"), 1},
                        {path("cut.ozk"), 0},
                        {path("garbage.ozk"), 0},
                        {path("missing.ozk"), 0}};
    for (u64 i = 0; i < std::size(rows); ++i) {
        const char* one = rows[i].file.c_str();
        EXPECT_EQ(g_ozk_api.ozk_archive_add_archives(archive, &one, 1, i), rows[i].mounted) << rows[i].file;
    }
    for (const row& r : rows)
        EXPECT_EQ(g_ozk_api.ozk_archive_is_loaded(archive, r.file.c_str()), r.mounted) << r.file;
    EXPECT_EQ(g_ozk_api.ozk_archive_is_loaded(archive, "base.ozk"), 0) << "the path as mounted, exactly";

    const struct {
        const char* path;
        const char* bytes;
    } members[] = {{"s/a.bin", "patched"}, {"s/b.bin", "B"}, {"s/c.bin", nullptr}};
    for (const auto& m : members) {
        archive_index_entry e{};
        const u8 found = g_ozk_api.ozk_archive_access_file(archive, m.path, &e);
        EXPECT_EQ(found, m.bytes != nullptr ? 1 : 0) << m.path;
        if (found) {
            EXPECT_EQ(std::string((const char*)e.data, e.size), m.bytes) << m.path;
        }
    }
    standin_ozk_stats stats{};
    hook<standin_ozk_stats_get_fn>("ozk", "standin_ozk_stats_get")(&stats);
    EXPECT_EQ(stats.archive_files, 2u);
    EXPECT_EQ(g_ozk_api.ozk_archive_add_archives(nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(g_ozk_api.ozk_archive_is_loaded(nullptr, "x"), 0);
    g_ozk_api.ozk_archive_destroy(archive);
}

TEST_F(OzkFiles, AFailedWriteKeepsTheOldFile) {
    ASSERT_TRUE(ozk_file_write(path("keep.ozk").c_str(), {member("a.bin", 1, "old")}));
    const std::string before = testkit::read_file(path("keep.ozk"));
    EXPECT_FALSE(ozk_file_write(path("keep.ozk").c_str(), {member("", 1, "no path")}));
    EXPECT_FALSE(ozk_file_write(path("no_such_folder/x.ozk").c_str(), {member("a.bin", 1, "x")}));
    EXPECT_EQ(testkit::read_file(path("keep.ozk")), before);
}

// A mounted archive file that changes on disk is read again: its members take their new bytes, one it
// no longer has leaves, a new one comes, a path a later file holds stays that file's, and bytes
// handed out before stay readable. A change to something that is no archive keeps what was read.
TEST_F(OzkFiles, AChangedMountedFileIsReadAgain) {
    const ozk_archive_create_info nothing{};
    ozk_archive* archive = g_ozk_api.ozk_archive_create(&nothing);
    ASSERT_NE(archive, nullptr);
    const std::string base = path("base.ozk"), patch = path("patch.ozk");
    ASSERT_TRUE(ozk_file_write(base.c_str(), {member("s/a.bin", 2, "one"), member("s/b.bin", 2, "B"),
                                              member("s/p.bin", 2, "base")}));
    ASSERT_TRUE(ozk_file_write(patch.c_str(), {member("s/p.bin", 2, "patched")}));
    const char* paths[] = {base.c_str(), patch.c_str()};
    ASSERT_EQ(g_ozk_api.ozk_archive_add_archives(archive, paths, 2, 0), 1);
    const auto read = [&](const char* file) -> std::string {
        archive_index_entry e{};
        if (g_ozk_api.ozk_archive_access_file(archive, file, &e) == 0) return "<none>";
        return std::string((const char*)e.data, e.size);
    };
    archive_index_entry before{};
    ASSERT_EQ(g_ozk_api.ozk_archive_access_file(archive, "s/a.bin", &before), 1);

    // Sizes differ from the state before, so the change shows even within one timestamp tick.
    ASSERT_TRUE(ozk_file_write(base.c_str(), {member("s/a.bin", 2, "second"), member("s/c.bin", 2, "C"),
                                              member("s/p.bin", 2, "base 2")}));
    const struct {
        const char* path;
        const char* bytes;
    } rows[] = {{"s/a.bin", "second"}, {"s/b.bin", "<none>"}, {"s/c.bin", "C"}, {"s/p.bin", "patched"}};
    for (const auto& r : rows)
        EXPECT_EQ(read(r.path), r.bytes) << r.path;
    EXPECT_EQ(std::string((const char*)before.data, before.size), "one");
    EXPECT_EQ(g_ozk_api.ozk_archive_index_directory(archive, "s/", 2, nullptr, 0), 3u);
    EXPECT_EQ(g_ozk_api.ozk_archive_is_loaded(archive, base.c_str()), 1);

    ASSERT_TRUE(testkit::write_file(base, "not an archive any more"));
    EXPECT_EQ(read("s/a.bin"), "second");
    ASSERT_TRUE(ozk_file_write(base.c_str(), {member("s/a.bin", 2, "third!!")}));
    EXPECT_EQ(read("s/a.bin"), "third!!");
    EXPECT_EQ(read("s/c.bin"), "<none>");

    standin_ozk_stats stats{};
    hook<standin_ozk_stats_get_fn>("ozk", "standin_ozk_stats_get")(&stats);
    EXPECT_EQ(stats.rereads, 2u);
    EXPECT_EQ(stats.archive_files, 2u);
    g_ozk_api.ozk_archive_destroy(archive);
}

// An archive opened from a file holds the file as it was read: a later rewrite of that file changes
// none of its members and is not read again (only mounted files are watched).
TEST_F(OzkFiles, AnArchiveOpenedFromAFileKeepsWhatItRead) {
    const std::string file = path("save.ozk");
    ASSERT_TRUE(ozk_file_write(file.c_str(), {member("s/a.bin", 2, "one")}));
    ozk_archive* archive = open({file});
    ASSERT_NE(archive, nullptr);
    standin_ozk_stats before{};
    hook<standin_ozk_stats_get_fn>("ozk", "standin_ozk_stats_get")(&before);
    ASSERT_TRUE(ozk_file_write(file.c_str(), {member("s/a.bin", 2, "second"), member("s/b.bin", 2, "B")}));
    archive_index_entry e{};
    ASSERT_EQ(g_ozk_api.ozk_archive_access_file(archive, "s/a.bin", &e), 1);
    EXPECT_EQ(std::string((const char*)e.data, e.size), "one");
    EXPECT_EQ(g_ozk_api.ozk_archive_access_file(archive, "s/b.bin", nullptr), 0);
    EXPECT_EQ(g_ozk_api.ozk_archive_index_directory(archive, "s/", 2, nullptr, 0), 1u);
    standin_ozk_stats after{};
    hook<standin_ozk_stats_get_fn>("ozk", "standin_ozk_stats_get")(&after);
    EXPECT_EQ(after.rereads, before.rereads);
    g_ozk_api.ozk_archive_destroy(archive);
}

// An archive that mounted files by path and one member, "s/a.bin", read back from it.
struct mounted_archive {
    ozk_archive* archive = nullptr;
    explicit mounted_archive(const std::vector<std::string>& paths) {
        const ozk_archive_create_info nothing{};
        archive = g_ozk_api.ozk_archive_create(&nothing);
        std::vector<const char*> texts;
        for (const std::string& p : paths)
            texts.push_back(p.c_str());
        if (g_ozk_api.ozk_archive_add_archives(archive, texts.data(), texts.size(), 0) == 0) {
            g_ozk_api.ozk_archive_destroy(archive);
            archive = nullptr;
        }
    }
    ~mounted_archive() { g_ozk_api.ozk_archive_destroy(archive); }
    std::string member() const {
        archive_index_entry e{};
        if (g_ozk_api.ozk_archive_access_file(archive, "s/a.bin", &e) == 0) return "<none>";
        return std::string((const char*)e.data, e.size);
    }
};

std::string archive_bytes(const std::string& text) {
    std::vector<u8> bytes;
    EXPECT_TRUE(ozk_file_build({member("s/a.bin", 2, text)}, &bytes));
    return std::string(bytes.begin(), bytes.end());
}

// Whether this process can have change notices now (they count against a per-user limit).
bool notices_available() {
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Calls that find nothing changed on the paths of the mounted files read no file status; a write to
// another file beside them changes nothing; a change of a mounted file is read at the next call.
TEST_F(OzkFiles, MountedFilesAreCheckedOnDiskOnlyAfterSomethingOnTheirPathsChanged) {
    if (!notices_available()) GTEST_SKIP() << "no change notices in this process";
    if (hook<standin_ozk_changes_noticed_fn>("ozk", "standin_ozk_changes_noticed")(dir_.path().c_str()) == 0)
        GTEST_SKIP() << "changes on this file system are not noticed: its files are checked every time";
    const std::string base = path("base.ozk"), patch = path("patch.ozk");
    ASSERT_TRUE(ozk_file_write(base.c_str(), {member("s/a.bin", 2, "one")}));
    ASSERT_TRUE(ozk_file_write(patch.c_str(), {member("s/p.bin", 2, "patch")}));
    mounted_archive m({base, patch});
    ASSERT_NE(m.archive, nullptr);
    ASSERT_EQ(m.member(), "one");
    auto stats = hook<standin_ozk_stats_get_fn>("ozk", "standin_ozk_stats_get");
    standin_ozk_stats before{}, after{};
    stats(&before);
    const auto calls = [&] {
        for (u32 kind = 0; kind < 3; ++kind) {
            g_ozk_api.ozk_archive_index_directory(m.archive, "", kind, nullptr, 0);
            g_ozk_api.ozk_archive_index_directory_with_dupes(m.archive, "", kind, nullptr, 0);
        }
        return m.member();
    };
    EXPECT_EQ(calls(), "one");
    ASSERT_TRUE(testkit::write_file(path("notes.txt"), "beside the archives"));
    ASSERT_TRUE(ozk_file_write(path("other.ozk").c_str(), {member("s/a.bin", 2, "not mounted")}));
    EXPECT_EQ(calls(), "one");
    stats(&after);
    EXPECT_EQ(after.status_checks, before.status_checks);

    ASSERT_TRUE(ozk_file_write(base.c_str(), {member("s/a.bin", 2, "second")}));
    EXPECT_EQ(calls(), "second");
    stats(&after);
    EXPECT_EQ(after.status_checks - before.status_checks, 2u) << "each mounted file once";
    EXPECT_EQ(after.rereads - before.rereads, 1u);
}

// However a mounted file comes to hold other bytes, the next call reads them, and so it does for
// the change after that (watches that went with the old file or folder are made anew).
TEST_F(OzkFiles, EveryWayAMountedFileCanChangeIsSeenAtTheNextCall) {
    struct row {
        const char* how;
        // Puts `bytes` at `file`; `n` numbers the change, for names it needs.
        std::function<bool(const std::string& file, const std::string& bytes, int n)> change;
        // The path it is mounted by, when not the file's own: one with "..", which no watch
        // follows, or with ".".
        std::string (*mount_as)(const std::string& folder, u64 row) = nullptr;
    };
    const auto in_place = [](const std::string& file, const std::string& bytes, int) {
        return testkit::write_file(file, bytes);
    };
    const row rows[] = {
        {"rewritten in place", in_place},
        {"replaced by a rename",
         [](const std::string& file, const std::string& bytes, int) {
             return testkit::write_file(file + ".new", bytes) &&
                    rename((file + ".new").c_str(), file.c_str()) == 0;
         }},
        {"removed, then written again",
         [](const std::string& file, const std::string& bytes, int) {
             return unlink(file.c_str()) == 0 && testkit::write_file(file, bytes);
         }},
        {"written through a second link in another folder",
         [this](const std::string& file, const std::string& bytes, int n) {
             const std::string link = path(("link" + std::to_string(n)).c_str());
             return ::link(file.c_str(), link.c_str()) == 0 && testkit::write_file(link, bytes);
         }},
        {"its folder renamed away and another put in its place",
         [](const std::string& file, const std::string& bytes, int n) {
             const std::string folder = file.substr(0, file.rfind('/'));
             const std::string away = folder + "_away" + std::to_string(n);
             return rename(folder.c_str(), away.c_str()) == 0 && testkit::write_file(file, bytes);
         }},
        {"rewritten in place, mounted through a step back up", in_place,
         [](const std::string& folder, u64 row) {
             return folder + "/../r" + std::to_string(row) + "/base.ozk";
         }},
        {"rewritten in place, mounted through a step that stays", in_place,
         [](const std::string& folder, u64) { return folder + "/./base.ozk"; }},
    };
    for (u64 i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        const std::string folder = path(("r" + std::to_string(i)).c_str()), file = folder + "/base.ozk";
        ASSERT_TRUE(testkit::write_file(file, archive_bytes("one")));
        mounted_archive m({r.mount_as != nullptr ? r.mount_as(folder, i) : file});
        ASSERT_NE(m.archive, nullptr) << r.how;
        ASSERT_EQ(m.member(), "one") << r.how;
        // Lengths differ, so each state differs even within one timestamp tick.
        const std::string texts[] = {"second", "third one"};
        for (int n = 0; n < 2; ++n) {
            ASSERT_TRUE(r.change(file, archive_bytes(texts[n]), n)) << r.how;
            EXPECT_EQ(m.member(), texts[n]) << r.how << ", change " << n;
        }
    }
}

// Waits until the clock the file system stamps files with has passed the file's change time, so
// that the next change of the file gets another one.
bool change_time_passed(const std::string& file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return false;
    const auto after = [&](const timespec& now) {
        return now.tv_sec > st.st_ctim.tv_sec ||
               (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec);
    };
    return testkit::wait_until([&] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return after(now);
    });
}

// A rewrite in place to other bytes of the same size, with the modification time put back as it
// was: the file's inode, size and modification time are those read before, its change time is not.
TEST_F(OzkFiles, ARewriteOfTheSameSizeWithItsModificationTimePutBackIsSeen) {
    const std::string file = path("base.ozk");
    ASSERT_TRUE(testkit::write_file(file, archive_bytes("one")));
    mounted_archive m({file});
    ASSERT_NE(m.archive, nullptr);
    ASSERT_EQ(m.member(), "one");
    const std::string texts[] = {"two", "six"};
    for (const std::string& text : texts) {
        struct stat before;
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        ASSERT_TRUE(change_time_passed(file));
        ASSERT_TRUE(testkit::write_file(file, archive_bytes(text)));
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        struct stat after;
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        ASSERT_EQ(after.st_ino, before.st_ino);
        ASSERT_EQ(after.st_size, before.st_size);
        ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(m.member(), text);
    }
}

// A link on the path names whatever its target names now: when the target's parent folder is
// renamed away and another put in its place, no watched folder hears of it. Such a path is checked
// at every call, so the next call reads the new file, and so does the call after the next change.
TEST_F(OzkFiles, AFileMountedThroughALinkIsSeenWhenTheLinksTargetIsReplacedHigherUp) {
    struct row {
        const char* how;
        // The link made and the path mounted, for the real file <folder>/sub/base.ozk.
        std::string (*mount_as)(const std::string& dir, const std::string& folder, u64 row);
    };
    const row rows[] = {
        {"through a folder link",
         [](const std::string& dir, const std::string& folder, u64 row) {
             const std::string link = dir + "/folder_link" + std::to_string(row);
             return symlink((folder + "/sub").c_str(), link.c_str()) == 0 ? link + "/base.ozk" : "";
         }},
        {"through a file link",
         [](const std::string& dir, const std::string& folder, u64 row) {
             const std::string link = dir + "/file_link" + std::to_string(row) + ".ozk";
             return symlink((folder + "/sub/base.ozk").c_str(), link.c_str()) == 0 ? link : "";
         }},
    };
    for (u64 i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        const std::string folder = path(("real" + std::to_string(i)).c_str());
        ASSERT_TRUE(testkit::write_file(folder + "/sub/base.ozk", archive_bytes("one")));
        const std::string mounted = r.mount_as(dir_.path(), folder, i);
        ASSERT_FALSE(mounted.empty()) << r.how;
        mounted_archive m({mounted});
        ASSERT_NE(m.archive, nullptr) << r.how;
        ASSERT_EQ(m.member(), "one") << r.how;
        // Lengths differ, so each state differs even within one timestamp tick.
        const std::string texts[] = {"second", "third one"};
        for (int n = 0; n < 2; ++n) {
            const std::string away = folder + "_away" + std::to_string(n);
            ASSERT_EQ(rename(folder.c_str(), away.c_str()), 0) << r.how;
            ASSERT_TRUE(testkit::write_file(folder + "/sub/base.ozk", archive_bytes(texts[n]))) << r.how;
            EXPECT_EQ(m.member(), texts[n]) << r.how << ", change " << n;
        }
    }
}

// Exit codes of a child that may not be allowed to mount.
constexpr int CHILD_PASSED = 0, CHILD_FAILED = 1, CHILD_CANNOT_MOUNT = 77;

using testkit::in_own_mount_table;

// A file mounted over the archive's path (a bind mount) makes the path name other bytes with no
// change of any file or folder on it; unmounted, the path names the archive again. While the path
// is a mount point it is checked at every call.
TEST_F(OzkFiles, AFileMountedOverTheArchiveIsSeenAndSoIsItsUnmount) {
    const std::string file = path("base.ozk"), other = path("other.ozk");
    ASSERT_TRUE(testkit::write_file(file, archive_bytes("one")));
    ASSERT_TRUE(testkit::write_file(other, archive_bytes("mounted over")));
    mounted_archive m({file});
    ASSERT_NE(m.archive, nullptr);
    ASSERT_EQ(m.member(), "one");
    auto stats = hook<standin_ozk_stats_get_fn>("ozk", "standin_ozk_stats_get");
    const int code = in_own_mount_table([&] {
        const auto fails = [](const char* what, const std::string& got) {
            std::fprintf(stderr, "%s: \"%s\"\n", what, got.c_str());
            return CHILD_FAILED;
        };
        // The child's first call takes the archive in with change notices of its own.
        if (m.member() != "one") return fails("before the mount", m.member());
        if (mount(other.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0) return CHILD_CANNOT_MOUNT;
        if (m.member() != "mounted over") return fails("mounted over", m.member());
        standin_ozk_stats before{}, after{};
        stats(&before);
        m.member();
        m.member();
        stats(&after);
        if (after.status_checks - before.status_checks != 2) {
            std::fprintf(stderr, "status checks of two calls on a mount point: %lu\n",
                         (unsigned long)(after.status_checks - before.status_checks));
            return CHILD_FAILED;
        }
        if (umount(file.c_str()) != 0) return fails("unmount", std::strerror(errno));
        if (m.member() != "one") return fails("unmounted", m.member());
        return CHILD_PASSED;
    });
    if (code == CHILD_CANNOT_MOUNT) GTEST_SKIP() << "this process may not mount files";
    EXPECT_EQ(code, CHILD_PASSED);
}

// A child process (a fork) that calls the archive takes no change notice from its parent: the
// change is still seen by the parent's next call.
TEST_F(OzkFiles, AForkedChildLeavesTheParentsChangeNoticesToTheParent) {
    const std::string base = path("base.ozk");
    ASSERT_TRUE(ozk_file_write(base.c_str(), {member("s/a.bin", 2, "one")}));
    mounted_archive m({base});
    ASSERT_NE(m.archive, nullptr);
    ASSERT_EQ(m.member(), "one");
    ASSERT_TRUE(ozk_file_write(base.c_str(), {member("s/a.bin", 2, "second")}));
    EXPECT_TRUE(testkit::in_limited_child(RLIMIT_CORE, 0, [&] { return m.member() == "second"; }));
    EXPECT_EQ(m.member(), "second");
    ASSERT_TRUE(ozk_file_write(base.c_str(), {member("s/a.bin", 2, "third one")}));
    EXPECT_TRUE(testkit::in_limited_child(RLIMIT_CORE, 0, [&] { return m.member() == "third one"; }));
    EXPECT_EQ(m.member(), "third one");
}

// A file is read in one call when it is shorter than the first read's block, and from where that
// read ended when it is not: either way every byte lands in its member, and a file cut by a byte is
// refused. The archives stay open side by side: the block is used again for the next file, and
// none of them may keep pointing into it.
TEST_F(OzkFiles, FilesAroundTheFirstReadsBlockOpenWholeAndCutOnesOpenNothing) {
    const u64 overhead = 12 + 4 + 1 + 4 + 8; // header, then path length, "m", kind and size
    const u64 totals[] = {OZK_FILE_FIRST_READ - 1, OZK_FILE_FIRST_READ, OZK_FILE_FIRST_READ + 1,
                          3 * OZK_FILE_FIRST_READ + 5, 100};
    std::vector<std::string> contents;
    std::vector<ozk_archive*> archives;
    for (const u64 total : totals) {
        std::string bytes(total - overhead, '\0');
        for (u64 i = 0; i < bytes.size(); ++i)
            bytes[i] = (char)(i * 7 + i / 251 + total);
        const std::string file = path(("sized" + std::to_string(total) + ".ozk").c_str());
        ASSERT_TRUE(ozk_file_write(file.c_str(), {member("m", 3, bytes)}));
        ASSERT_EQ(std::filesystem::file_size(file), total);
        archives.push_back(open({file}));
        ASSERT_NE(archives.back(), nullptr) << total;
        contents.push_back(bytes);

        std::filesystem::resize_file(file, total - 1);
        EXPECT_EQ(open({file}), nullptr) << total;
    }
    for (u64 k = 0; k < archives.size(); ++k) {
        archive_index_entry e{};
        ASSERT_EQ(g_ozk_api.ozk_archive_access_file(archives[k], "m", &e), 1) << totals[k];
        EXPECT_EQ(e.size, contents[k].size()) << totals[k];
        EXPECT_TRUE(std::string((const char*)e.data, e.size) == contents[k]) << totals[k];
        g_ozk_api.ozk_archive_destroy(archives[k]);
    }
}

// A member at a 16-byte boundary of the block its file was read into is handed out where it lies,
// another is copied to such a boundary when first read. Either way its entry holds its own bytes at
// a boundary, with their hash, at the same place at every read: also after other archives gave their
// blocks back and new files were read into them, and for a member bumped before anyone read it.
TEST_F(OzkFiles, MembersOnAndOffABoundaryKeepTheirBytesWhileOtherArchivesComeAndGo) {
    auto bump = hook<standin_ozk_bump_fn>("ozk", "standin_ozk_bump");
    // The path "m/aa" puts the first member's bytes at offset 32 of its file; the second member's
    // lie at offsets 99 to 105. More archives stay open than blocks are kept for the next file.
    const u64 opened = 7;
    std::vector<std::vector<std::string>> bytes;
    std::vector<ozk_archive*> archives;
    const auto open_one = [&](u64 k, char fill) {
        bytes.push_back({std::string(48 + k, fill), "second " + std::string(k + 1, fill)});
        const std::string file = path(("held" + std::to_string(archives.size()) + ".ozk").c_str());
        ASSERT_TRUE(ozk_file_write(file.c_str(),
                                   {member("m/aa", 1, bytes.back()[0]), member("m/b", 1, bytes.back()[1])}));
        archives.push_back(open({file}));
        ASSERT_NE(archives.back(), nullptr);
    };
    for (u64 k = 0; k < opened; ++k)
        open_one(k, (char)('a' + k));
    const char* names[2] = {"m/aa", "m/b"};
    std::vector<std::vector<const void*>> places(archives.size(), std::vector<const void*>(2));
    const auto check = [&](u64 k) {
        for (u64 m = 0; m < 2; ++m) {
            SCOPED_TRACE(testing::Message() << "archive " << k << " member " << names[m]);
            archive_index_entry e{};
            ASSERT_EQ(g_ozk_api.ozk_archive_access_file(archives[k], names[m], &e), 1);
            EXPECT_EQ(std::string((const char*)e.data, e.size), bytes[k][m]);
            EXPECT_EQ((uintptr_t)e.data % 16, 0u);
            EXPECT_EQ(e.content_hash, km_hash(bytes[k][m].data(), bytes[k][m].size()));
            if (places[k][m] == nullptr) places[k][m] = e.data;
            EXPECT_EQ(e.data, places[k][m]);
        }
    };
    // The first archive's members are first read through the index.
    std::vector<archive_index_entry> listed(2);
    ASSERT_EQ(g_ozk_api.ozk_archive_index_directory(archives[0], "m/", 1, listed.data(), 2), 2u);
    EXPECT_EQ(std::string((const char*)listed[0].data, listed[0].size), bytes[0][0]);
    EXPECT_EQ(std::string((const char*)listed[1].data, listed[1].size), bytes[0][1]);
    places[0] = {listed[0].data, listed[1].data};
    for (u64 k = 0; k < opened - 1; ++k)
        check(k);

    // The last archive's second member is bumped before it was ever read.
    EXPECT_EQ(bump(archives[opened - 1], "m/b"), 1u);
    archive_index_entry bumped{};
    ASSERT_EQ(g_ozk_api.ozk_archive_access_file(archives[opened - 1], "m/b", &bumped), 1);
    EXPECT_EQ(std::string((const char*)bumped.data, bumped.size), bytes[opened - 1][1]);
    EXPECT_EQ(bumped.content_hash, km_hash_s(bytes[opened - 1][1].data(), bumped.size, 1));
    EXPECT_EQ((uintptr_t)bumped.data % 16, 0u);

    for (u64 k = 0; k < opened; k += 2) {
        g_ozk_api.ozk_archive_destroy(archives[k]);
        archives[k] = nullptr;
    }
    for (u64 k = 0; k < 4; ++k)
        open_one(k, (char)('A' + k));
    places.resize(archives.size(), std::vector<const void*>(2));
    for (u64 k = 1; k < archives.size(); k += k < opened ? 2 : 1)
        check(k);
    for (ozk_archive* a : archives)
        g_ozk_api.ozk_archive_destroy(a);
}

// What is no regular file opens nothing, and at once: a pipe without a writer, an endless device.
TEST_F(OzkFiles, APipeOrADeviceOpensNothing) {
    const std::string pipe = path("pipe.ozk");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::future<ozk_archive*> opened = std::async(std::launch::async, [&] { return open({pipe}); });
    const bool in_time = opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!in_time) {
        // Lets the waiting open go, so that the test fails instead of hanging.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    ozk_archive* archive = opened.get();
    EXPECT_TRUE(in_time) << "opening the pipe waited for a writer";
    EXPECT_EQ(archive, nullptr);
    if (archive != nullptr) g_ozk_api.ozk_archive_destroy(archive);
    EXPECT_EQ(open({"/dev/zero"}), nullptr);
}

namespace {

// An archive file whose header says it holds one member "m" reaching exactly to the end of a file
// of `total` bytes. Written as the header alone and stretched without writing the rest, so even
// gigabytes take no disk space.
std::string sparse_archive_header(u64 total) {
    std::string bytes = std::string("OZKA") + std::string("\1\0\0\0\1\0\0\0", 8) +
                        std::string("\1\0\0\0m", 5) + std::string("\3\0\0\0", 4);
    const u64 size = total - bytes.size() - 8;
    for (int i = 0; i < 8; ++i)
        bytes.push_back((char)(size >> (8 * i)));
    return bytes;
}

bool write_sparse(const std::string& path, const std::string& head, u64 total) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok =
        ::write(fd, head.data(), head.size()) == (ssize_t)head.size() && ::ftruncate(fd, (off_t)total) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// The check made before a file's whole size is allocated, at its limits: the size limit itself, a
// member count the size can just hold, a member reaching to the end or one byte past it, and bytes at
// hand that end inside a header (nothing said yet) or inside a member's data.
TEST(OzkFileCheck, WhatMayBeAnArchiveBeforeItIsRead) {
    const std::string at_limit = sparse_archive_header(OZK_FILE_SIZE_LIMIT);
    const std::string past_limit = sparse_archive_header(OZK_FILE_SIZE_LIMIT + 1);
    const std::string to_1000 = sparse_archive_header(1000);
    std::vector<u8> whole;
    ASSERT_TRUE(ozk_file_build({{"a", 1, std::vector<u8>(100, 7)}, {"b", 2, {}}}, &whole));
    const std::string text(whole.begin(), whole.end());
    const std::string empty_member("\1\0\0\0a\0\0\0\0\0\0\0\0\0\0\0\0", 17);
    const std::string three_empty =
        std::string("OZKA\1\0\0\0\3\0\0\0", 12) + empty_member + empty_member + empty_member;
    const struct {
        const char* what;
        std::string bytes;
        u64 have;
        u64 size;
        bool may;
    } rows[] = {
        {"a member to the end of a file at the limit", at_limit, at_limit.size(), OZK_FILE_SIZE_LIMIT, true},
        {"the same one byte past the limit", past_limit, past_limit.size(), OZK_FILE_SIZE_LIMIT + 1, false},
        {"a member to the end", to_1000, to_1000.size(), 1000, true},
        {"a member one byte past the end", to_1000, to_1000.size(), 999, false},
        {"a member one byte short of the end", to_1000, to_1000.size(), 1001, false},
        {"zeros", std::string(4096, '\0'), 4096, 1ull << 29, false},
        {"three empty members, as many as 63 bytes hold", three_empty, 63, 63, true},
        {"the same count in two bytes fewer", three_empty, 61, 61, false},
        {"the header cut by the bytes at hand", text, 7, text.size(), true},
        {"the header cut by the file's end", text, 7, 7, false},
        {"bytes at hand ending in the first member's data", text, 40, text.size(), true},
        {"the whole file", text, text.size(), text.size(), true},
        {"the whole file and a trailing byte", text + "x", text.size() + 1, text.size() + 1, false},
        {"a second header past the bytes at hand", text, 130, text.size() + 5, true},
    };
    for (const auto& r : rows) {
        // The bytes at hand in a block of their own, so that a read past them shows under the sanitizer.
        ASSERT_LE(r.have, r.bytes.size()) << r.what;
        std::unique_ptr<u8[]> have(new u8[r.have != 0 ? r.have : 1]);
        std::memcpy(have.get(), r.bytes.data(), r.have);
        EXPECT_EQ(ozk_file_may_be_archive(have.get(), r.have, r.size), r.may) << r.what;
    }
}

// A file far too large to hold is refused before anything is allocated for it, with a report, and the
// caller goes on: whether it is all zeros or says it is an archive of that size, and whether it is
// opened or mounted. A large file whose first bytes already show it is no archive is refused the
// same way below the limit. (The old reader allocated the whole size first: 64 GiB ended the process.)
TEST_F(OzkFiles, AHugeOrSparseFileIsRefusedWithAReportBeforeItIsRead) {
    const struct {
        const char* name;
        std::string head;
        u64 size;
        const char* report;
    } rows[] = {
        {"zeros.ozk", "", 64ull << 30, "is larger than an archive may be"},
        {"claims_64_gib.ozk", sparse_archive_header(64ull << 30), 64ull << 30,
         "is larger than an archive may be"},
        {"past_limit.ozk", sparse_archive_header(OZK_FILE_SIZE_LIMIT + 1), OZK_FILE_SIZE_LIMIT + 1,
         "is larger than an archive may be"},
        {"zeros_below_limit.ozk", "", OZK_FILE_SIZE_LIMIT / 2, "is no archive"},
        {"member_past_end.ozk", sparse_archive_header(OZK_FILE_SIZE_LIMIT / 2 + 1), OZK_FILE_SIZE_LIMIT / 2,
         "is no archive"},
    };
    ASSERT_TRUE(ozk_file_write(path("good.ozk").c_str(), {member("a.bin", 1, "good")}));
    const ozk_archive_create_info nothing{};
    ozk_archive* mounted = g_ozk_api.ozk_archive_create(&nothing);
    ASSERT_NE(mounted, nullptr);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string file = path(r.name);
        ASSERT_TRUE(write_sparse(file, r.head, r.size));
        testkit::print_capture printed;
        EXPECT_EQ(open({path("good.ozk"), file}), nullptr);
        EXPECT_TRUE(printed.contains("\"" + file + "\" " + r.report + "; nothing opened")) << printed.text();
        const char* one = file.c_str();
        EXPECT_EQ(g_ozk_api.ozk_archive_add_archives(mounted, &one, 1, 0), 0);
        EXPECT_EQ(g_ozk_api.ozk_archive_is_loaded(mounted, one), 0);
        ::unlink(file.c_str());
    }
    ozk_archive* good = open({path("good.ozk")});
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(g_ozk_api.ozk_archive_access_file(good, "a.bin", nullptr), 1);
    g_ozk_api.ozk_archive_destroy(good);
    g_ozk_api.ozk_archive_destroy(mounted);
}

// What the module's functions cannot allocate ends the call with its failure, never with an exception
// into their C callers: a request for more files than memory holds, a file mounted with a size
// nothing can hold. The archive goes on as it was.
TEST_F(OzkFiles, AnAllocationThatFailsEndsTheCallNotTheProcess) {
    if (KM_TEST_ASAN || KM_TEST_TSAN) GTEST_SKIP() << "the sanitizer's allocator ends the process itself";
    const char* paths[1] = {"unused"};
    const ozk_archive_create_info too_many{paths, 1ull << 60, 0, 0};
    testkit::print_capture printed;
    ozk_archive* archive = nullptr;
    EXPECT_NO_THROW(archive = g_ozk_api.ozk_archive_create(&too_many));
    EXPECT_EQ(archive, nullptr);
    EXPECT_TRUE(printed.contains("ozk: ozk_archive_create failed")) << printed.text();

    const ozk_archive_create_info nothing{};
    archive = g_ozk_api.ozk_archive_create(&nothing);
    ASSERT_NE(archive, nullptr);
    auto mount = hook<standin_ozk_mount_fn>("ozk", "standin_ozk_mount");
    ASSERT_EQ(mount(archive, "kept.bin", 2, "kept", 4), 1);
    u8 mounted = 1;
    EXPECT_NO_THROW(mounted = mount(archive, "huge.bin", 2, "x", 1ull << 62));
    EXPECT_EQ(mounted, 0);
    archive_index_entry e{};
    ASSERT_EQ(g_ozk_api.ozk_archive_access_file(archive, "kept.bin", &e), 1);
    EXPECT_EQ(std::string((const char*)e.data, e.size), "kept");
    EXPECT_EQ(g_ozk_api.ozk_archive_access_file(archive, "huge.bin", nullptr), 0);
    g_ozk_api.ozk_archive_destroy(archive);
}

// Under a small address space, a whole archive below the size limit that still cannot be held is
// refused with a report; the process goes on (the old reader's allocation threw out of the module and
// ended it).
TEST_F(OzkFiles, AnArchiveTooLargeForTheMemoryLeftIsRefusedInALimitedProcess) {
    if (KM_TEST_ASAN || KM_TEST_TSAN)
        GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
    const std::string file = path("large.ozk");
    const u64 total = 768ull << 20;
    ASSERT_TRUE(write_sparse(file, sparse_archive_header(total), total));
    std::ifstream statm("/proc/self/statm");
    u64 pages = 0;
    statm >> pages;
    ASSERT_GT(pages, 0u);
    const u64 limit = pages * (u64)sysconf(_SC_PAGESIZE) + (256ull << 20);
    EXPECT_TRUE(testkit::in_limited_child(RLIMIT_AS, limit, [&] {
        testkit::print_capture printed;
        ozk_archive* archive = open({file});
        return archive == nullptr && printed.contains("does not fit in memory; nothing opened");
    }));
}
