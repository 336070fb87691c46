// Session cache files in a temporary home: the file's layout, what a load accepts and refuses,
// the record list, and files that are cut, foreign, hostile or could not be written whole.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/tests/support/testkit.h"
#include "facilitator/session_cache.h"
#include "km_sys/filesystem.h"
#include "km_sys/replace/file_replace.h"

namespace {

class SessionCache : public testing::Test {
  protected:
    void SetUp() override { filesystem_set_home_path(home_.path().c_str()); }
    void TearDown() override { filesystem_set_home_path(""); }

    static std::string file_of(const char* kind, const char* name) {
        char path[SESSION_CACHE_PATH_SIZE];
        EXPECT_EQ(session_cache_path(kind, name, path, sizeof(path)), 1);
        return path;
    }
    static void put_u64(std::string* bytes, u64 at, u64 value) { std::memcpy(bytes->data() + at, &value, 8); }
    static u64 get_u64(const std::string& bytes, u64 at) {
        u64 v;
        std::memcpy(&v, bytes.data() + at, 8);
        return v;
    }
    // Distinct identities per source; the other words carry noise the cache must ignore.
    static std::vector<session_cache_source> sources(u64 n) {
        std::vector<session_cache_source> out(n);
        for (u64 i = 0; i < n; ++i) {
            out[i].path = "scripts/x.cpp";
            out[i].word1 = i * 7;
            out[i].path_hash = (i * 2654435761u) % 97; // repeats, so the later words decide
            out[i].file_type = 3;
            out[i].content_hash = 1000 - i;
            out[i].size = i % 5;
            out[i].data = nullptr;
        }
        return out;
    }
    static std::string payload(u64 n) {
        std::string p(n, '\0');
        for (u64 i = 0; i < n; ++i)
            p[i] = (char)(i * 31 + 7);
        return p;
    }
    static u8 save(const std::vector<session_cache_source>& s, const std::string& bytes,
                   const char* kind = "bcexe", const char* name = "scripts_bcexe") {
        return session_cache_save(s.data(), s.size(), kind, name, (const u8*)bytes.data(), bytes.size());
    }
    static bool load(const std::vector<session_cache_source>& s, std::string* out, const char* kind = "bcexe",
                     const char* name = "scripts_bcexe") {
        core_array<u8> bytes{};
        const u8 ok = session_cache_load(s.data(), s.size(), kind, name, &bytes);
        if (out != nullptr) out->assign((const char*)bytes.data, bytes.count);
        array_free(&bytes);
        return ok != 0;
    }

    // The one-read form: whether the records were read, how many, and the payload when whole.
    struct one_read {
        bool records_read;
        u32 record_count;
        bool whole;
        std::string payload;
    };
    static one_read read_file(const char* name = "scripts_bcexe") {
        core_array<session_cache_record> records{};
        core_array<u8> bytes{};
        u8 whole = 7;
        one_read r;
        r.records_read = session_cache_read_file("bcexe", name, &records, &bytes, &whole) != 0;
        r.record_count = records.count;
        r.whole = whole != 0;
        r.payload.assign((const char*)bytes.data, bytes.count);
        array_free(&records);
        array_free(&bytes);
        return r;
    }

    testkit::temp_dir home_{"km_session_cache"};
};

TEST_F(SessionCache, PathLiesInTheSessionFolderWithoutATrailingSlash) {
    char session[SESSION_CACHE_PATH_SIZE];
    ASSERT_GT(filesystem_get_session_path(session, sizeof(session)), 0);
    EXPECT_EQ(file_of("gfx", "shader/"), std::string(session) + "cache/gfx/shader");
    EXPECT_EQ(file_of("bcexe", "a_b_bcexe"), std::string(session) + "cache/bcexe/a_b_bcexe");

    // The pipeline cache's file: written and read back under that path.
    const std::string bytes = payload(100);
    ASSERT_EQ(save({}, bytes, "gfx", "shader/"), 1);
    EXPECT_TRUE(testkit::file_exists(std::string(session) + "cache/gfx/shader"));
    std::string back;
    EXPECT_TRUE(load({}, &back, "gfx", "shader/"));
    EXPECT_EQ(back, bytes);

    // A path that would be cut is refused, not shortened into another file, and the log says so.
    const std::string long_name(SESSION_CACHE_PATH_SIZE, 'n');
    char path[SESSION_CACHE_PATH_SIZE];
    testkit::print_capture printed;
    EXPECT_EQ(session_cache_path("bcexe", long_name.c_str(), path, sizeof(path)), 0);
    EXPECT_EQ(path[0], 0);
    EXPECT_EQ(save({}, bytes, "bcexe", long_name.c_str()), 0);
    EXPECT_TRUE(printed.contains("Session cache not kept, its path is too long: bcexe/nnn"))
        << printed.text();
}

// Under any home the launcher takes, up to the longest, the cache is kept and taken up again
// under its whole path.
TEST_F(SessionCache, IsKeptUnderTheLongestHome) {
    const std::string bytes = payload(100);
    for (const u64 length : {1700u, 2047u}) {
        SCOPED_TRACE(testing::Message() << "a home of " << length << " bytes");
        // Nested folders of names the file system takes.
        std::string home = home_.path();
        while (home.size() + 102 < length)
            home += "/" + std::string(100, 'h');
        home += "/" + std::string(length - home.size() - 1, 'e');
        ASSERT_EQ(home.size(), length);
        ASSERT_TRUE(filesystem_set_home_path(home.c_str()));
        char session[SESSION_CACHE_PATH_SIZE];
        ASSERT_GT(filesystem_get_session_path(session, sizeof(session)), 0);
        EXPECT_EQ(file_of("gfx", "shader/"), std::string(session) + "cache/gfx/shader");
        ASSERT_EQ(save({}, bytes, "gfx", "shader/"), 1);
        EXPECT_TRUE(testkit::file_exists(std::string(session) + "cache/gfx/shader"));
        std::string back;
        EXPECT_TRUE(load({}, &back, "gfx", "shader/"));
        EXPECT_EQ(back, bytes);
    }
}

// A cache file whose path fits but which cannot be written is not kept either, and the log says
// why: a name longer than a folder entry takes, a file where its folder should be, and a folder near
// the system's path limit, which takes the file's name but not the temporary one written beside it.
TEST_F(SessionCache, FileThatCannotBeWrittenIsNotKeptAndSaid) {
    char session[SESSION_CACHE_PATH_SIZE];
    ASSERT_GT(filesystem_get_session_path(session, sizeof(session)), 0);
    const std::string near_limit_folder = std::string(session) + "cache/deep/";
    std::string near_limit; // ends at byte 4080 with the name "x"
    while (near_limit_folder.size() + near_limit.size() + 203 < 4080)
        near_limit += std::string(200, 'n') + "/";
    near_limit += std::string(4080 - near_limit_folder.size() - near_limit.size() - 2, 'm') + "/x";
    ASSERT_EQ(near_limit_folder.size() + near_limit.size(), 4080u);
    ASSERT_EQ(save({}, payload(10), "gfx", "shader/"), 1); // makes the cache folder
    testkit::write_file(std::string(session) + "cache/file", "x");
    struct {
        std::string kind, name, reason;
    } cases[] = {
        {"bcexe", std::string(300, 'n'), "File name too long"},
        {"file", "shader/", "Not a directory"},
        {"deep", near_limit, "File name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        testkit::print_capture printed;
        EXPECT_EQ(save({}, payload(10), c.kind.c_str(), c.name.c_str()), 0);
        // The line may be longer than a print takes: its start holds the reason.
        EXPECT_TRUE(printed.contains("Session cache not kept, its file could not be written (" + c.reason +
                                     "): " + c.kind + "/" + c.name.substr(0, 100)))
            << printed.text();
        EXPECT_FALSE(load({}, nullptr, c.kind.c_str(), c.name.c_str()));
    }
}

// A cache folder another user may not write: the log gives the system's reason, whether the kind's
// folder is missing (it cannot be made) or there (no file can be made in it), never the missing
// folder a later step finds. Run as another user in a child; skipped where the system refuses.
TEST_F(SessionCache, AFolderWithoutPermissionIsSaidWithTheSystemsReason) {
    ASSERT_EQ(save({}, payload(10), "gfx", "shader/"), 1); // the cache folders, the test user's, 0755
    char session[SESSION_CACHE_PATH_SIZE];
    ASSERT_GT(filesystem_get_session_path(session, sizeof(session)), 0);
    // The other user may pass through every folder down to the cache.
    for (std::string folder = std::string(session) + "cache/gfx"; folder.size() >= home_.path().size();
         folder = folder.substr(0, folder.rfind('/')))
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0) << folder;
    const int code = testkit::as_user(65534, [&] {
        bool held = true;
        for (const char* kind : {"bcexe", "gfx"}) {
            testkit::print_capture printed;
            const std::string said = std::string("Session cache not kept, its file could not be written "
                                                 "(Permission denied): ") +
                                     kind + "/scripts_bcexe\n";
            if (save({}, payload(10), kind) != 0 || !printed.contains(said)) {
                std::fprintf(stderr, "%s: %s", kind, printed.text().c_str());
                held = false;
            }
        }
        return held;
    });
    if (code == 77) GTEST_SKIP() << "the test cannot take another user's ids here";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(testkit::file_exists(std::string(session) + "cache/bcexe"));
}

TEST_F(SessionCache, FileLayoutWithoutSources) {
    const std::string bytes = payload(10);
    ASSERT_EQ(save({}, bytes), 1);
    const std::string file = testkit::read_file(file_of("bcexe", "scripts_bcexe"));
    ASSERT_EQ(file.size(), 24u + 10u);
    EXPECT_EQ(get_u64(file, 0), ~0ull); // complete
    EXPECT_EQ(get_u64(file, 8), 0u);    // N
    EXPECT_EQ(get_u64(file, 16), 10u);  // P
    EXPECT_EQ(file.substr(24), bytes);
    EXPECT_TRUE(load({}, nullptr));
}

TEST_F(SessionCache, RecordsAreWrittenSortedAndLoadTakesAnyOrder) {
    // 200 sources: more than the inline room, so they move to the heap.
    std::vector<session_cache_source> s = sources(200);
    const std::string bytes = payload(333);
    ASSERT_EQ(save(s, bytes), 1);
    const std::string file = testkit::read_file(file_of("bcexe", "scripts_bcexe"));
    ASSERT_EQ(file.size(), 24u + 24u * 200 + 333);
    EXPECT_EQ(get_u64(file, 8), 200u);

    // Expected order by an independent sort of the (word 2, word 5, word 4) triples.
    std::vector<std::tuple<u64, u64, u64>> expected;
    for (const session_cache_source& e : s)
        expected.emplace_back(e.path_hash, e.size, e.content_hash);
    std::sort(expected.begin(), expected.end());
    core_array<session_cache_record> records{};
    ASSERT_EQ(session_cache_read_sources("bcexe", "scripts_bcexe", &records), 1);
    ASSERT_EQ(records.count, 200u);
    for (u32 i = 0; i < 200; ++i) {
        EXPECT_EQ(get_u64(file, 16 + 24 * i), std::get<0>(expected[i])) << i;
        EXPECT_EQ(get_u64(file, 24 + 24 * i), std::get<1>(expected[i])) << i;
        EXPECT_EQ(get_u64(file, 32 + 24 * i), std::get<2>(expected[i])) << i;
        EXPECT_EQ(records.data[i].path_hash, std::get<0>(expected[i])) << i;
        EXPECT_EQ(records.data[i].size, std::get<1>(expected[i])) << i;
        EXPECT_EQ(records.data[i].content_hash, std::get<2>(expected[i])) << i;
    }
    array_free(&records);

    std::reverse(s.begin(), s.end());
    std::string back;
    EXPECT_TRUE(load(s, &back));
    EXPECT_EQ(back, bytes);
}

// Read in one piece, files around the first read's 4096 bytes come back whole: the file that
// fills it exactly, one byte more, none of payload, and a file many times that size.
TEST_F(SessionCache, ReadInOnePieceAtAnySize) {
    const std::vector<session_cache_source> s = sources(2);
    const u64 head = 24 + 24 * 2;
    for (u64 size : {u64(0), 4096 - head, 4097 - head, u64(100000)}) {
        const std::string bytes = payload(size);
        ASSERT_EQ(save(s, bytes), 1);
        const one_read one = read_file();
        EXPECT_TRUE(one.records_read) << size;
        EXPECT_EQ(one.record_count, 2u) << size;
        EXPECT_TRUE(one.whole) << size;
        EXPECT_EQ(one.payload, bytes) << size;
    }
}

TEST_F(SessionCache, OnlyTheIdentityWordsDecide) {
    const std::vector<session_cache_source> saved = sources(5);
    ASSERT_EQ(save(saved, payload(8)), 1);
    core_array<session_cache_record> records{};
    ASSERT_EQ(session_cache_read_sources("bcexe", "scripts_bcexe", &records), 1);
    struct row {
        u32 word;
        bool accepted;
    };
    for (const row& r : {row{0, true}, row{1, true}, row{2, false}, row{3, true}, row{4, false},
                         row{5, false}, row{6, true}}) {
        std::vector<session_cache_source> s = saved;
        u64 words[7];
        std::memcpy(words, &s[3], sizeof(words));
        words[r.word] += 1;
        std::memcpy((void*)&s[3], words, sizeof(words));
        EXPECT_EQ(load(s, nullptr), r.accepted) << "word " << r.word;
        EXPECT_EQ(session_cache_records_match(s.data(), s.size(), records.data, records.count) != 0,
                  r.accepted)
            << "word " << r.word;
    }
    std::vector<session_cache_source> fewer(saved.begin(), saved.end() - 1);
    EXPECT_FALSE(load(fewer, nullptr));
    EXPECT_EQ(session_cache_records_match(fewer.data(), fewer.size(), records.data, records.count), 0);
    std::vector<session_cache_source> more = sources(6);
    EXPECT_FALSE(load(more, nullptr));
    EXPECT_EQ(session_cache_records_match(more.data(), more.size(), records.data, records.count), 0);
    // One record twice in place of another: as many records as sources, yet not the same ones.
    core_array<session_cache_record> doubled{};
    core_array_push_range(&doubled, records.data, records.data + records.count);
    doubled.data[1] = doubled.data[0];
    EXPECT_EQ(session_cache_records_match(saved.data(), saved.size(), doubled.data, doubled.count), 0);
    array_free(&doubled);
    std::vector<session_cache_source> reversed(saved.rbegin(), saved.rend());
    EXPECT_EQ(session_cache_records_match(reversed.data(), reversed.size(), records.data, records.count), 1);
    array_free(&records);
    EXPECT_FALSE(load(saved, nullptr, "bcexe", "another_bcexe")); // no such file
}

TEST_F(SessionCache, IncompleteCutAndOverlongFilesAreRefused) {
    const std::vector<session_cache_source> s = sources(3);
    const std::string bytes = payload(40);
    ASSERT_EQ(save(s, bytes), 1);
    const std::string path = file_of("bcexe", "scripts_bcexe");
    const std::string whole = testkit::read_file(path);
    struct row {
        const char* what;
        std::string file;
        bool loads;
        bool sources_read;
    };
    std::string unmarked = whole;
    put_u64(&unmarked, 0, 0);
    std::string other_marker = whole;
    put_u64(&other_marker, 0, 1);
    std::vector<row> rows = {
        {"whole", whole, true, true},
        {"marker 0", unmarked, false, false},
        {"marker 1", other_marker, false, false},
        {"a byte after the payload", whole + "x", false, true},
        {"payload one byte short", whole.substr(0, whole.size() - 1), false, true},
        {"cut inside the records", whole.substr(0, 16 + 24 + 5), false, false},
        {"cut inside N", whole.substr(0, 12), false, false},
        {"empty", "", false, false},
    };
    for (const row& r : rows) {
        ASSERT_TRUE(testkit::write_file(path, r.file));
        std::string back;
        EXPECT_EQ(load(s, &back), r.loads) << r.what;
        if (r.loads) {
            EXPECT_EQ(back, bytes) << r.what;
        }
        core_array<session_cache_record> records{};
        EXPECT_EQ(session_cache_read_sources("bcexe", "scripts_bcexe", &records) != 0, r.sources_read)
            << r.what;
        if (r.sources_read) {
            EXPECT_EQ(records.count, 3u) << r.what;
        }
        array_free(&records);
        // Read in one piece: the records as above, the payload only as a load would take it.
        const one_read one = read_file();
        EXPECT_EQ(one.records_read, r.sources_read) << r.what;
        EXPECT_EQ(one.record_count, r.sources_read ? 3u : 0u) << r.what;
        EXPECT_EQ(one.whole, r.loads) << r.what;
        EXPECT_EQ(one.payload, r.loads ? bytes : "") << r.what;
    }
}

// The record count comes from the file: one larger than the file can hold is refused before
// anything is sized by it (a count near 2^40 would otherwise ask for terabytes).
TEST_F(SessionCache, RecordCountBeyondTheFileSizeIsRefused) {
    ASSERT_EQ(save(sources(2), payload(4)), 1);
    const std::string path = file_of("bcexe", "scripts_bcexe");
    const std::string whole = testkit::read_file(path);
    for (u64 n : {3ull, 1ull << 40, 0xFFFFFFFFull + 1, ~0ull}) {
        std::string forged = whole;
        put_u64(&forged, 8, n);
        ASSERT_TRUE(testkit::write_file(path, forged));
        core_array<session_cache_record> records{};
        EXPECT_EQ(session_cache_read_sources("bcexe", "scripts_bcexe", &records), 0) << n;
        EXPECT_EQ(records.count, 0u) << n;
        array_free(&records);
        EXPECT_FALSE(read_file().records_read) << n;
    }
}

// A payload size beyond the u32 count of the array is refused, even when the file really is that
// long (a sparse file): it is never cut to its low 32 bits.
TEST_F(SessionCache, PayloadAboveTheArrayLimitIsRefused) {
    ASSERT_EQ(save({}, payload(4)), 1);
    const std::string path = file_of("bcexe", "scripts_bcexe");
    std::string head = testkit::read_file(path).substr(0, 24);
    const u64 huge = 0x100000000ull + 16;
    put_u64(&head, 16, huge);
    ASSERT_TRUE(testkit::write_file(path, head));
    ASSERT_EQ(truncate(path.c_str(), (off_t)(24 + huge)), 0);
    core_array<u8> out{};
    EXPECT_EQ(session_cache_load(nullptr, 0, "bcexe", "scripts_bcexe", &out), 0);
    EXPECT_EQ(out.count, 0u);
    array_free(&out);
}

// A save whose writes fail (here the file size limit of the process) reports 0 and keeps the last
// good cache whole: the next start still takes it. Nothing of the failed save is left behind.
TEST_F(SessionCache, FailedWriteIsReportedAndKeepsTheLastGoodCache) {
    const std::string path = file_of("bcexe", "scripts_bcexe");
    const std::string good = payload(100);
    ASSERT_EQ(save({}, good), 1);
    EXPECT_TRUE(testkit::in_limited_child(RLIMIT_FSIZE, 4096, [] {
        const std::string big = payload(1 << 20);
        return session_cache_save(nullptr, 0, "bcexe", "scripts_bcexe", (const u8*)big.data(), big.size()) ==
               0;
    })) << "the failed save was reported as a success";
    std::string loaded;
    EXPECT_TRUE(load({}, &loaded));
    EXPECT_EQ(loaded, good);
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    EXPECT_EQ(filesystem_list_directory_files(folder.c_str(), nullptr, false, nullptr, nullptr, 0), 3u)
        << "only . .. and the cache file";
}

// A save replaces the cache as a whole: a cache its user made private stays private, and the
// temporary file of a writer that died before its commit is gone after the next save.
TEST_F(SessionCache, ASaveKeepsTheModeAndClearsADeadWritersTemporary) {
    const std::string path = file_of("bcexe", "scripts_bcexe");
    ASSERT_EQ(save({}, payload(4)), 1);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        km_file_replace r;
        _exit(km_file_replace_open(&r, path.c_str()) && km_file_replace_write(&r, "half", 4) &&
                      km_file_replace_flush(&r)
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const auto entries = [&] {
        return filesystem_list_directory_files(folder.c_str(), nullptr, false, nullptr, nullptr, 0);
    };
    EXPECT_EQ(entries(), 4u);

    ASSERT_EQ(save({}, payload(8)), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(entries(), 3u) << "only . .. and the cache file";
    std::string loaded;
    EXPECT_TRUE(load({}, &loaded));
    EXPECT_EQ(loaded, payload(8));
}

TEST_F(SessionCache, SaveWithoutSessionFolderOrOverAFolderFails) {
    // The cache file's place is taken by a folder: nothing can be opened there.
    const std::string path = file_of("bcexe", "taken_bcexe");
    filesystem_create_directories_in_path((path + "/").c_str());
    EXPECT_EQ(save({}, payload(4), "bcexe", "taken_bcexe"), 0);
    EXPECT_FALSE(load({}, nullptr, "bcexe", "taken_bcexe"));
    EXPECT_FALSE(read_file("taken_bcexe").records_read);
}

} // namespace
