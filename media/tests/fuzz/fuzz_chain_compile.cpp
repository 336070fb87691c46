// Chain texts come from entity files: any bytes must compile cleanly or fail, and a compiled
// record must read back as self-consistent with every entry inside it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "media/chain_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text((const char*)data, size); // the compiler reads up to the first NUL
    chain_bytes out;
    small_vector_init(&out);
    const u8* header = property_chain_compile(text.c_str(), &out);
    if (header != nullptr) {
        const u64 bytes = small_vector_size(&out);
        if (chain_header_record_count(header) != 1) std::abort();
        const void* record = chain_header_record(header, 0, bytes);
        chain_record_view view;
        if (record == nullptr || !chain_record_read(record, &view)) std::abort();
        if (6 + chain_record_size(&view) > bytes) std::abort();
        for (u32 i = 0; i < view.entry_count; ++i) {
            const chain_entry_view e = chain_record_entry(&view, i);
            const u8* args = nullptr;
            const u32 n = chain_record_arguments(&view, &e, &args);
            for (u32 a = 0; a < n; ++a)
                if (args[a] >= i) std::abort();
        }
    } else if (small_vector_size(&out) != 0) {
        std::abort();
    }
    small_vector_destroy(&out);
    return 0;
}
