// Archive files come from the user's folder: any bytes parse or are refused whole, and what parses
// builds back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "standin/common/ozk_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<ozk_file_member> members;
    if (!ozk_file_parse(data, size, &members)) {
        if (!members.empty()) std::abort();
        return 0;
    }
    std::vector<u8> again;
    if (!ozk_file_build(members, &again) || again != std::vector<u8>(data, data + size)) std::abort();
    return 0;
}
