/*
 * Hands out heap blocks, guarded page regions and memory files filled with a pattern. Guarded
 * blocks are recorded with their whole mapped length in a table shared under one mutex, and
 * freeing consults that table to know how much to unmap. A memory file from
 * sys_mem_file_create_filled is meant to be mapped privately by sys_mem_pages_map, after which the
 * descriptor can be closed.
 */
#include "km_sys/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <cstdlib>
#include <cstring>

KM_SYS_API void* sys_malloc(u64 bytes) {
    // A zero-byte request returns null without calling malloc.
    if (bytes == 0) return nullptr;
    return malloc(bytes);
}

KM_SYS_API void* sys_realloc(void* block, u64 bytes) {
    if (!block) return sys_malloc(bytes);
    // realloc(p, 0) may free p; a block resized to 0 must stay a valid block.
    return realloc(block, bytes ? bytes : 1);
}

KM_SYS_API void sys_free(void* block) {
    free(block);
}

// The hash starts at address times length plus 39, and each step multiplies it by (i + 1), the
// address and the length. Bits 32 to 39 become the byte, so the same buffer and length always give
// the same bytes.
KM_SYS_API void sys_memgarble(void* buffer, u64 length) {
    const u64 a = (u64)(uintptr_t)buffer;
    const u64 n = length;
    u64 h = a * n + 39;
    u8* bytes = (u8*)buffer;
    for (u64 i = 0; i < n; ++i) {
        h = h * (i + 1) * a * n + 127;
        bytes[i] = (u8)(h >> 32);
    }
}

namespace {

std::atomic<u64> g_page_size{0};

// The page size is read from sysconf once and then cached, with 4096 used if sysconf fails.
u64 page_size() {
    u64 p = g_page_size.load(std::memory_order_relaxed);
    if (p == 0) {
        long s = sysconf(_SC_PAGESIZE);
        p = s > 0 ? (u64)s : 4096;
        g_page_size.store(p, std::memory_order_relaxed);
    }
    return p;
}

} // namespace

// The guarded regions handed out and not yet released, by block address, with their whole
// length. Releasing asks this table, so a pointer that is not a live guarded block (a heap block,
// another mapping, a block released twice) is refused instead of changing someone else's pages.
namespace {

std::mutex g_guarded_mutex;
std::unordered_map<uintptr_t, u64>& guarded_regions() {
    static auto* regions = new std::unordered_map<uintptr_t, u64>; // outlives static destructors
    return *regions;
}

} // namespace

KM_SYS_API void* sys_mem_access_malloc(u64 size) {
    const u64 p = page_size();
    // Refusing sizes above 2^62 keeps pages * p from overflowing u64.
    if (size > (u64)1 << 62) return nullptr;
    // With p = 4096 and size = 5000: 2 data pages plus 2 guards gives 16384 bytes. The block
    // starts at region + 4096, and the whole region begins inaccessible.
    const u64 pages = (size + p - 1) / p + 2;
    const u64 total = pages * p;
    void* mapped = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    u8* region = (u8*)mapped;
    // mprotect rounds size up to whole pages, so 5000 bytes open 4096..12288 and leave
    // 12288..16384 as the rear guard. A size of 0 opens nothing.
    if (mprotect(region, total, PROT_NONE) != 0 ||
        (size && mprotect(region + p, size, PROT_READ | PROT_WRITE) != 0)) {
        munmap(region, total);
        return nullptr;
    }
    // The map insert may throw on allocation; the pages are then returned so nothing leaks.
    try {
        std::lock_guard<std::mutex> lock(g_guarded_mutex);
        guarded_regions()[(uintptr_t)(region + p)] = total;
    } catch (...) {
        munmap(region, total);
        return nullptr;
    }
    return region + p;
}

// Zero for null and for anything that is not a live guarded block.
KM_SYS_API i32 sys_mem_access_free(void* block) {
    if (!block) return 0;
    std::lock_guard<std::mutex> lock(g_guarded_mutex);
    auto& regions = guarded_regions();
    const auto found = regions.find((uintptr_t)block);
    if (found == regions.end()) return 0;
    // The region starts one page before the block, and its length comes from the table rather than
    // from the caller.
    u8* region = (u8*)block - page_size();
    if (munmap(region, found->second) != 0) return 0;
    regions.erase(found);
    return 1;
}

KM_SYS_API i32 sys_mem_access_set(void* block, i32 mode, u64 size) {
    const u64 p = page_size();
    // Rounds outward to whole pages: block 0x1010 with size 0x20 and p 0x1000 gives
    // 0x1000..0x2000. An unaligned block of size 0 still covers its one page.
    const u64 start = (u64)(uintptr_t)block & ~(p - 1);
    const u64 end = ((u64)(uintptr_t)block + size + p - 1) & ~(p - 1);
    int prot = PROT_READ | PROT_WRITE;
    if (mode == SYS_MEM_ACCESS_READ_ONLY)
        prot = PROT_READ;
    else if (mode == SYS_MEM_ACCESS_NONE)
        prot = PROT_NONE;
    // Only an aligned block of size 0 yields an empty range, which counts as success without a
    // system call.
    if (end == start) return 1;
    return mprotect((void*)(uintptr_t)start, end - start, prot) == 0 ? 1 : 0;
}

KM_SYS_API void* sys_mem_pages_map(u64 bytes, i32 file) {
    if (bytes == 0) return nullptr;
    // A file mapping is MAP_PRIVATE, so writes go to private copies and the file's pattern stays
    // intact for other views.
    void* block = file < 0 ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                           : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, file, 0);
    return block != MAP_FAILED ? block : nullptr;
}

KM_SYS_API void sys_mem_pages_unmap(void* block, u64 bytes) {
    if (block != nullptr) munmap(block, bytes);
}

namespace {

bool within_file_size_limit(u64 bytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    return limit.rlim_cur == RLIM_INFINITY || bytes <= (u64)limit.rlim_cur;
}

} // namespace

KM_SYS_API i32 sys_mem_file_create_filled(u64 count, u64 size, const void* pattern) {
    // Refuses an empty pattern, zero copies, and a count whose product with size would overflow.
    if (count == 0 || size == 0 || count > ~0ull / size) return -1;
    const u64 bytes = count * size;
    // off_t is signed, so bytes must fit in INT64_MAX. The limit check comes before ftruncate,
    // which would otherwise pass the limit.
    if (bytes > (u64)INT64_MAX || !within_file_size_limit(bytes)) return -1;
    const int file = memfd_create("core_fill", MFD_CLOEXEC);
    if (file < 0) return -1;
    // MAP_SHARED makes the copies land in the file itself.
    void* view = ftruncate(file, (off_t)bytes) == 0
                     ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0)
                     : MAP_FAILED;
    if (view == MAP_FAILED) {
        close(file);
        return -1;
    }
    u8* at = (u8*)view;
    for (u64 i = 0; i < count; ++i, at += size)
        memcpy(at, pattern, size);
    // The file keeps the filled pages after this view is unmapped, and the caller owns the
    // returned descriptor.
    munmap(view, bytes);
    return file;
}

KM_SYS_API void sys_mem_file_close(i32 file) {
    if (file >= 0) close(file);
}
