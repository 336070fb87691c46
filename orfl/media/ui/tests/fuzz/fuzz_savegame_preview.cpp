// Fuzz target: the preview member of a save file as the save browser finds it in the save's
// archive. A picture reaches the texture module only when its record and all the image data the
// record announces lie in the member, and the address it is handed points at that data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/outside_api.h"
#include "api/save_records.h"
#include "km_sys/filesystem.h"
#include "km_sys/tests/fuzz/fuzz_check.h"
#include "orfl/media/gamegfx/media_state.h"
#include "api/outside_api.h"
#include "orfl/media/ui/savegame_preview.h"

namespace {

// The member's bytes live in a block of exactly their size, so any overread is caught.
std::vector<u8> g_member;
int g_archive;
u64 g_loads;

ozk_archive* open_archive(const ozk_archive_create_info*) {
    return (ozk_archive*)&g_archive;
}

void close_archive(ozk_archive*) {}

u8 access_member(ozk_archive*, const char* path, archive_index_entry* out) {
    if (std::strcmp(path, SAVEGAME_PREVIEW_MEMBER) != 0) return 0;
    out->data = g_member.empty() ? nullptr : g_member.data();
    out->size = g_member.size();
    return 1;
}

// Reads the whole picture the record announces, as the texture module does.
u16 load_texture(texture_manager*, const void* record, const char*) {
    const u8* bytes = (const u8*)record;
    const u8* data;
    u32 size;
    std::memcpy(&data, bytes + SAVEGAME_PREVIEW_DATA_ADDRESS, sizeof(data));
    std::memcpy(&size, bytes + SAVEGAME_PREVIEW_DATA_SIZE, sizeof(size));
    FUZZ_CHECK(g_member.size() >= SAVEGAME_PREVIEW_RECORD_SIZE, "a picture from a %zu-byte member",
               g_member.size());
    FUZZ_CHECK(data == g_member.data() + SAVEGAME_PREVIEW_RECORD_SIZE, "image data not behind the record");
    FUZZ_CHECK(size <= g_member.size() - SAVEGAME_PREVIEW_RECORD_SIZE, "%u image bytes in a %zu-byte member",
               size, g_member.size());
    u64 sum = 0;
    for (u32 i = 0; i < size; ++i)
        sum += data[i];
    volatile u64 sink = sum;
    (void)sink;
    ++g_loads;
    return 1;
}

void unload_texture(texture_manager*, u16) {}

media_state* fresh_state() {
    static media_state* state = [] {
        filesystem_set_home_path("/nonexistent-fuzz-home/");
        g_ozk_api.ozk_archive_create = open_archive;
        g_ozk_api.ozk_archive_destroy = close_archive;
        g_ozk_api.ozk_archive_access_file = access_member;
        g_texture_api.texture_texture_manager_load_texture_from_data = load_texture;
        g_texture_api.texture_texture_manager_unload_texture = unload_texture;
        media_state* s = (media_state*)std::calloc(1, sizeof(media_state));
        media_state_construct(s, nullptr);
        return s;
    }();
    return state;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    media_state* state = fresh_state();
    g_member.assign(data, data + size);
    g_member.shrink_to_fit();
    const u64 before = g_loads;
    savegame_preview_load(state, "fuzz");
    u32 announced = 0;
    if (size >= SAVEGAME_PREVIEW_RECORD_SIZE) std::memcpy(&announced, data + SAVEGAME_PREVIEW_DATA_SIZE, 4);
    const bool whole =
        size >= SAVEGAME_PREVIEW_RECORD_SIZE && announced <= size - SAVEGAME_PREVIEW_RECORD_SIZE;
    FUZZ_CHECK((g_loads != before) == whole, "a member of %zu bytes announcing %u image bytes %s", size,
               announced, whole ? "was not loaded" : "was loaded");
    return 0;
}
