// The check an archive file passes before a block of its whole size is allocated: the input is the
// file's size as it claims it (u64, little-endian), then the first bytes at hand. Any such input is
// judged without reading past those bytes, a size above the limit is always refused, the verdict on a
// whole file is the parse's, and a whole archive is refused from none of its first bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "standin/common/ozk_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    u64 claimed = 0;
    for (int i = 7; i >= 0; --i)
        claimed = claimed << 8 | data[i];
    // The bytes at hand in a block of their own, so that a read past them shows.
    const std::vector<u8> bytes(data + 8, data + size);
    const u64 have = bytes.size();
    const bool may = ozk_file_may_be_archive(bytes.data(), have, claimed);
    if (may && (claimed > OZK_FILE_SIZE_LIMIT || claimed < have)) std::abort();

    std::vector<ozk_file_member> members;
    const bool whole = ozk_file_parse(bytes.data(), have, &members);
    if (ozk_file_may_be_archive(bytes.data(), have, have) != whole) std::abort();
    if (whole) {
        for (u64 cut = 0; cut < have; ++cut)
            if (!ozk_file_may_be_archive(bytes.data(), cut, have)) std::abort();
    }
    return 0;
}
