// Archive changes come from the host's thread while the "gfx" thread lists and reads files: every
// entry it gets stays readable and whole.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

} // namespace
