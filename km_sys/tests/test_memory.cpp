// The heap, the garble pattern and page-guarded blocks.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "km_sys/memory.h"

namespace {

// Every layout check below is in units of this size, so the tests hold for any page size the
// system reports.
u64 page() {
    return (u64)sysconf(_SC_PAGESIZE);
}

// Access of the page holding addr as /proc/self/maps shows it ("rw-p", "---p"...), or "" when
// the address is not mapped.
std::string page_access(const void* addr) {
    // The maps file is reopened on every call, so the answer reflects protections and unmappings
    // made since the last query.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const u64 a = (u64)(uintptr_t)addr;
    // Each line starts with "lo-hi perms", both bounds in hex, so reading two words is enough.
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms;
        in >> range >> perms;
        const size_t dash = range.find('-');
        const u64 lo = std::stoull(range.substr(0, dash), nullptr, 16);
        const u64 hi = std::stoull(range.substr(dash + 1), nullptr, 16);
        // The range is half-open: hi is the first byte past the mapping, so an address equal to hi
        // belongs to the next line, if any.
        if (a >= lo && a < hi) return perms;
    }
    // An empty result is how the tests see that a whole region, guard pages included, was given
    // back.
    return "";
}

TEST(Memory, HeapBlocks) {
    // A zero-size request gives null from both calls, and freeing null does nothing.
    EXPECT_EQ(sys_malloc(0), nullptr);
    EXPECT_EQ(sys_realloc(nullptr, 0), nullptr);
    sys_free(nullptr);

    char* block = (char*)sys_malloc(16);
    ASSERT_NE(block, nullptr);
    memcpy(block, "0123456789abcdef", 16);
    // Growing to 100000 bytes must carry the first 16 bytes over, and shrinking to 4 keeps only
    // the first 4 to compare.
    block = (char*)sys_realloc(block, 100000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(memcmp(block, "0123456789abcdef", 16), 0);
    block = (char*)sys_realloc(block, 4);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(memcmp(block, "0123", 4), 0);
    // Resized to 0 it stays a block that must still be freed (the leak checker would tell).
    block = (char*)sys_realloc(block, 0);
    ASSERT_NE(block, nullptr);
    // The non-null block returned for size 0 can be grown again like any other block.
    block = (char*)sys_realloc(block, 8);
    ASSERT_NE(block, nullptr);
    sys_free(block);

    // With a null pointer, realloc behaves as a fresh allocation that is freed normally.
    void* fresh = sys_realloc(nullptr, 32);
    ASSERT_NE(fresh, nullptr);
    sys_free(fresh);
}

// The expected bytes are rebuilt here. h starts at a*n+39, and for byte i it becomes
// h*(i+1)*a*n+127 in wrapping 64-bit arithmetic, with bits 32..39 stored. For n=1, byte 0 is bits
// 32..39 of (a+39)*a+127. Because a is the buffer's own address, the check must use the same
// buffer that was garbled.
TEST(Memory, GarbleFollowsItsFormula) {
    std::vector<u8> buffer(257, 0);
    // n=0 writes nothing, and n=257 covers the whole buffer, so both ends of the length range are
    // checked.
    for (u64 n : {(u64)0, (u64)1, (u64)7, (u64)257}) {
        std::fill(buffer.begin(), buffer.end(), 0xAA);
        sys_memgarble(buffer.data(), n);
        const u64 a = (u64)(uintptr_t)buffer.data();
        u64 h = a * n + 39;
        for (u64 i = 0; i < n; ++i) {
            h = h * (i + 1) * a * n + 127;
            ASSERT_EQ(buffer[i], (u8)(h >> 32)) << "n " << n << " i " << i;
        }
        // Bytes past n keep their 0xAA fill, which shows the write stops exactly at n.
        for (u64 i = n; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xAA);
    }
    // The same buffer at the same address always gets the same bytes.
    std::vector<u8> first(64), second(64);
    sys_memgarble(first.data(), 64);
    std::memcpy(second.data(), first.data(), 64);
    // The second pass runs over bytes that are already garbled. It still matches the copy because
    // the formula uses only the address and the length, never the old contents.
    sys_memgarble(first.data(), 64);
    EXPECT_EQ(first, second);
}

// Each case lists a size and the whole pages it must take. For example, size p+1 needs two
// read-write pages. A no-access page sits directly before and after them.
TEST(Memory, GuardedBlockLayout) {
    const u64 p = page();
    struct {
        u64 size;
        u64 block_pages;
    } cases[] = {{1, 1}, {p, 1}, {p + 1, 2}, {3 * p, 3}};
    for (const auto& c : cases) {
        u8* block = (u8*)sys_mem_access_malloc(c.size);
        ASSERT_NE(block, nullptr);
        // The block starts on a page boundary, so block-1 is the last byte of the front guard
        // page.
        ASSERT_EQ((u64)(uintptr_t)block % p, 0u);
        block[0] = 1;
        // Writing the first and last requested bytes shows that the whole requested span is
        // writable.
        block[c.size - 1] = 2;
        EXPECT_EQ(page_access(block - 1), "---p") << c.size;
        for (u64 i = 0; i < c.block_pages; ++i)
            EXPECT_EQ(page_access(block + i * p), "rw-p") << c.size;
        EXPECT_EQ(page_access(block + c.block_pages * p), "---p") << c.size;
        // A nonzero return means success. After it, the front guard, the block pages and the back
        // guard are all unmapped.
        EXPECT_NE(sys_mem_access_free(block), 0);
        EXPECT_EQ(page_access(block), "");
        EXPECT_EQ(page_access(block - p), "");
        EXPECT_EQ(page_access(block + c.block_pages * p), "");
    }
}

TEST(Memory, GuardedBlockTooLargeIsRefused) {
    // Sizes whose page count would overflow, or that no address space holds, give null.
    EXPECT_EQ(sys_mem_access_malloc(~(u64)0), nullptr);
    // 2^64 - p is already page-aligned. Rounding leaves it as is, yet the request still has to
    // give null.
    EXPECT_EQ(sys_mem_access_malloc(~(u64)0 - page() + 1), nullptr);
    // 1<<60 bytes does not overflow the arithmetic but is larger than any mapping the system
    // grants.
    EXPECT_EQ(sys_mem_access_malloc((u64)1 << 60), nullptr);
}

TEST(Memory, GuardedBlockModes) {
    const u64 p = page();
    u8* block = (u8*)sys_mem_access_malloc(2 * p);
    ASSERT_NE(block, nullptr);
    struct {
        i32 mode;
        const char* access;
    } cases[] = {{1, "r--p"}, {2, "---p"}, {0, "rw-p"}, {1, "r--p"}, {3, "rw-p"}, {-7, "rw-p"}};
    for (const auto& c : cases) {
        // One byte into the second page: only that page changes.
        EXPECT_NE(sys_mem_access_set(block + p + 10, c.mode, 1), 0);
        EXPECT_EQ(page_access(block + p), c.access) << c.mode;
        EXPECT_EQ(page_access(block), "rw-p") << c.mode;
    }
    // Starting at block with length 2*p covers both pages at once.
    EXPECT_NE(sys_mem_access_set(block, 1, 2 * p), 0);
    EXPECT_EQ(page_access(block), "r--p");
    EXPECT_EQ(page_access(block + p), "r--p");
    // Freeing still succeeds while the pages are read-only.
    EXPECT_NE(sys_mem_access_free(block), 0);
}

TEST(Memory, FreeRefusesWhatIsNotALiveGuardedBlock) {
    const u64 p = page();
    // A page-aligned heap block: its pages keep their access and it stays usable.
    void* heap = nullptr;
    ASSERT_EQ(posix_memalign(&heap, p, 2 * p), 0);
    memset(heap, 7, 2 * p);
    // Another mapping whose first page holds what looks like a length.
    u8* mapping = (u8*)mmap(nullptr, 3 * p, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    const u64 length = 3 * p;
    memcpy(mapping, &length, sizeof length);
    // A 16-byte block has one page, so block + p is the start of its back guard and block - p the
    // start of its front guard.
    u8* block = (u8*)sys_mem_access_malloc(16);
    ASSERT_NE(block, nullptr);

    struct {
        void* pointer;
        const char* what;
    } refused[] = {{nullptr, "null"},
                   {(u8*)heap + p, "heap block"},
                   {mapping + p, "other mapping"},
                   {block + p, "inside a guarded region"},
                   {block - p, "front of a guarded region"}};
    for (const auto& c : refused)
        EXPECT_EQ(sys_mem_access_free(c.pointer), 0) << c.what;
    // The refused calls must not touch anything: heap pages stay read-write and keep their
    // contents, and all three mapping pages stay mapped.
    EXPECT_EQ(page_access(heap), "rw-p");
    EXPECT_EQ(page_access((u8*)heap + p), "rw-p");
    EXPECT_EQ(((u8*)heap)[p], 7);
    for (u64 i = 0; i < 3; ++i)
        EXPECT_EQ(page_access(mapping + i * p), "rw-p") << i;
    EXPECT_EQ(page_access(block), "rw-p");

    EXPECT_NE(sys_mem_access_free(block), 0);
    // The block is no longer live after the first release, so the second call gives 0.
    EXPECT_EQ(sys_mem_access_free(block), 0); // released twice
    // The posix_memalign block goes back through plain free, not the guarded release.
    free(heap);
    munmap(mapping, 3 * p);
}

TEST(Memory, GuardedBlocksFromManyThreads) {
    // The table of live blocks is shared: blocks made and released on several threads at once are
    // each released once.
    std::vector<std::thread> threads;
    std::atomic<int> released{0};
    // 4 threads × 20 rounds × 10 blocks gives the 800 successful releases expected. A block that
    // fails to allocate is skipped, so the count would fall short.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                std::vector<u8*> blocks;
                for (int i = 0; i < 10; ++i) {
                    u8* block = (u8*)sys_mem_access_malloc(64);
                    if (!block) continue;
                    // Writing the last of the 64 bytes touches each block before it is released.
                    block[63] = (u8)i;
                    blocks.push_back(block);
                }
                for (u8* block : blocks)
                    released += sys_mem_access_free(block) != 0;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(released.load(), 800);
}

TEST(MemoryDeathTest, GuardPagesFault) {
    // With this style, each death statement runs in a newly started child, so the threads started
    // by earlier tests play no part.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const u64 p = page();
    // A 1-byte block has one page, so block[p] is the first byte of the back guard, and the write
    // must kill the child.
    EXPECT_DEATH(
        {
            volatile u8* block = (volatile u8*)sys_mem_access_malloc(1);
            block[p] = 1;
        },
        "");
    // block[-1] is the last byte of the front guard page.
    EXPECT_DEATH(
        {
            volatile u8* block = (volatile u8*)sys_mem_access_malloc(p);
            block[-1] = 1;
        },
        "");
    // After the block is made read-only, the read must succeed and the write that follows must
    // kill the child. volatile keeps both accesses in the code.
    EXPECT_DEATH(
        {
            volatile u8* block = (volatile u8*)sys_mem_access_malloc(16);
            sys_mem_access_set((void*)block, 1, 16);
            (void)block[0];
            block[0] = 1;
        },
        "");
}

} // namespace
