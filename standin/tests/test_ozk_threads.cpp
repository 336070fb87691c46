// Archive changes come from the host's thread while the "gfx" thread lists and reads files: every
// entry it gets stays readable and whole. Archive files opened on several threads at once each hold
// their own file.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/support/testkit.h"
#include "standin/common/ozk_file.h"
#include "standin/ozk/ozk_hooks.h"
#include "standin/tests/standin_test_env.h"

namespace {

class OzkThreads : public StandinTest {
  protected:
    void SetUp() override { load({"ozk"}); }
};

TEST_F(OzkThreads, ReaderSeesWholeFilesWhileAnotherThreadRemounts) {
    const ozk_archive_create_info nothing{};
    ozk_archive* archive = g_ozk_api.ozk_archive_create(&nothing);
    auto mount = hook<standin_ozk_mount_fn>("ozk", "standin_ozk_mount");
    const std::string a(4096, 'a'), b(8192, 'b');
    ASSERT_EQ(mount(archive, "gfx_data/light_flicker/f.bin", 2, a.data(), a.size()), 1);

    std::atomic<bool> stop{false};
    std::thread host([&] {
        for (int i = 0; i < 200; ++i) {
            const std::string& next = i % 2 ? a : b;
            mount(archive, "gfx_data/light_flicker/f.bin", 2, next.data(), next.size());
        }
        stop = true;
    });
    u64 checked = 0;
    while (!stop || checked == 0) {
        archive_index_entry e{};
        ASSERT_EQ(g_ozk_api.ozk_archive_index_directory(archive, "gfx_data/light_flicker/", 2, &e, 1), 1u);
        const std::string& expect = e.size == a.size() ? a : b;
        ASSERT_EQ(e.size, expect.size());
        ASSERT_EQ(std::memcmp(e.data, expect.data(), e.size), 0);
        ++checked;
    }
    host.join();
    g_ozk_api.ozk_archive_destroy(archive);
}

// The first reads of archive files go into blocks the threads share (fewer are kept than there are
// threads here): each archive holds the bytes of its own file, whichever block they passed through.
TEST_F(OzkThreads, ArchivesOpenedOnSeveralThreadsAtOnceHoldTheirOwnFiles) {
    testkit::temp_dir dir{"km_ozk_threads"};
    constexpr int THREADS = 6;
    std::vector<std::string> files, contents;
    for (int t = 0; t < THREADS; ++t) {
        contents.push_back(std::string(20000 + 1000 * t, (char)('a' + t)));
        files.push_back(dir.path() + "/f" + std::to_string(t) + ".ozk");
        const ozk_file_member m{"m", 1, std::vector<u8>(contents[t].begin(), contents[t].end())};
        ASSERT_TRUE(ozk_file_write(files[t].c_str(), {m}));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            const char* paths[1] = {files[t].c_str()};
            const ozk_archive_create_info request{paths, 1, 0, 0};
            for (int i = 0; i < 40; ++i) {
                ozk_archive* archive = g_ozk_api.ozk_archive_create(&request);
                archive_index_entry e{};
                if (archive == nullptr || g_ozk_api.ozk_archive_access_file(archive, "m", &e) != 1 ||
                    e.size != contents[t].size() || std::memcmp(e.data, contents[t].data(), e.size) != 0)
                    ++wrong;
                g_ozk_api.ozk_archive_destroy(archive);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
