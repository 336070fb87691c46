// Fuzz target: one session cache file as a later run finds it in its session folder. Reading its
// record list and loading it, with no sources and with the sources it claims, and reading it in
// one piece as the script bitcode does, must read only
// inside the file, size nothing by a count the file cannot hold, and never crash.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "facilitator/session_cache.h"
#include "km_sys/filesystem.h"
#include "km_sys/tests/fuzz/fuzz_check.h"

namespace {

// A home folder of the process's own under the temporary folder, made once and removed with the
// process.
const char* fuzz_home() {
    static const struct folder {
        std::string path;
        folder() : path(fuzz_make_temp_folder("km_fuzz_session_cache")) {}
        ~folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } home;
    return home.path.c_str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    filesystem_set_home_path(fuzz_home());
    char path[SESSION_CACHE_PATH_SIZE];
    if (!session_cache_path("fuzz", "input", path, sizeof(path))) return 0;
    filesystem_file* f = filesystem_file_create(path, FILESYSTEM_MODE_WRITE, FILESYSTEM_BASE_NONE);
    if (f == nullptr) return 0;
    if (size != 0) filesystem_file_write(f, data, size);
    filesystem_file_destroy(f);

    core_array<u8> payload{};
    session_cache_load(nullptr, 0, "fuzz", "input", &payload);
    array_free(&payload);

    // Header (marker and count), then the records, then the payload's size and the payload.
    const auto records_fit = [&](u64 count) { return 16 + count * sizeof(session_cache_record) <= size; };
    const auto records_are_the_files = [&](const core_array<session_cache_record>& records) {
        return records.count == 0 ||
               std::memcmp(records.data, data + 16, records.count * sizeof(session_cache_record)) == 0;
    };

    core_array<session_cache_record> records{};
    if (session_cache_read_sources("fuzz", "input", &records)) {
        FUZZ_CHECK(records_fit(records.count), "%u records read from %zu bytes", records.count, size);
        FUZZ_CHECK(records_are_the_files(records), "records differ from the file's");
        std::vector<session_cache_source> sources(records.count);
        for (u32 i = 0; i < records.count; ++i) {
            sources[i].path_hash = records.data[i].path_hash;
            sources[i].size = records.data[i].size;
            sources[i].content_hash = records.data[i].content_hash;
        }
        if (session_cache_load(sources.data(), sources.size(), "fuzz", "input", &payload))
            FUZZ_CHECK(16 + records.count * sizeof(session_cache_record) + 8 + payload.count == size,
                       "payload of %u bytes loaded from %zu bytes with %u records", payload.count, size,
                       records.count);
        array_free(&payload);
    }
    u8 whole = 0;
    if (session_cache_read_file("fuzz", "input", &records, &payload, &whole)) {
        FUZZ_CHECK(records_fit(records.count), "%u records read whole from %zu bytes", records.count, size);
        FUZZ_CHECK(records_are_the_files(records), "records read whole differ from the file's");
        FUZZ_CHECK(!whole || 16 + records.count * sizeof(session_cache_record) + 8 + payload.count == size,
                   "payload of %u bytes taken whole from %zu bytes with %u records", payload.count, size,
                   records.count);
        FUZZ_CHECK(!whole || payload.count == 0 ||
                       std::memcmp(payload.data, data + size - payload.count, payload.count) == 0,
                   "payload differs from the file's tail");
        session_cache_records_match(nullptr, 0, records.data, records.count);
    }
    array_free(&payload);
    array_free(&records);
    return 0;
}
