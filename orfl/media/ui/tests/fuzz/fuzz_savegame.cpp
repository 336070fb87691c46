// Fuzz target: the bytes a save file hands the save browser, taken as its version member (read
// as a record and as the history the browser takes), as a bare version history and as the front
// of the game's summary of the save. Nothing is read beyond the bytes, every text handed on ends
// inside its field, and the verdict is one of three.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "orfl/media/ui/savegame_list.h"

namespace {

void check_history(const char* history) {
    const savegame_version build = savegame_version_parse(SAVEGAME_BUILD_VERSION);
    const savegame_verdict verdict = savegame_version_check(history, build);
    if (verdict != SAVEGAME_ACCEPTED && verdict != SAVEGAME_FUTURE && verdict != SAVEGAME_DEPRECATED)
        __builtin_trap();
    savegame_version_parse(history);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes live in a block of exactly their size, so any overread is caught.
    std::vector<u8> member(data, data + size);
    savegame_version_record record;
    savegame_version_record_read(member.empty() ? nullptr : member.data(), member.size(), &record);
    if (std::memchr(record.history, 0, sizeof(record.history)) == nullptr) __builtin_trap();
    check_history(record.history);

    // The history as the save browser takes it: in the member or in the copy, ended where the
    // length says and the same text as the record read.
    savegame_version_record copy;
    u64 length = 0;
    const char* history =
        savegame_version_history(member.empty() ? nullptr : member.data(), member.size(), &copy, &length);
    const char* member_end = (const char*)member.data() + member.size();
    const bool in_member =
        !member.empty() && history >= (const char*)member.data() && history + length <= member_end;
    if (!in_member && history != copy.history) __builtin_trap();
    if (length == 0 || length > sizeof(copy.history) || history[length - 1] != '\0') __builtin_trap();
    if (std::strcmp(history, record.history) != 0) __builtin_trap();

    std::vector<char> text(data, data + size);
    text.push_back('\0');
    check_history(text.data());

    // The summary's times and names lie in its first 240 bytes: any input reaches them.
    {
        save_summary summary;
        std::memset((void*)&summary, 0, sizeof(summary));
        std::memcpy((void*)&summary, data, size < sizeof(summary) ? size : sizeof(summary));
        colony_setup_terminate_names(&summary.setup);
        if (std::strlen(summary.setup.colony_name) > 63 || std::strlen(summary.setup.mountain_name) > 63)
            __builtin_trap();
        char buffer[256];
        const u64 tenths = savegame_duration_text(summary.simulated_tenths / 10, buffer, sizeof(buffer));
        const u64 played = savegame_duration_text(summary.played_seconds, buffer, sizeof(buffer));
        if (tenths >= sizeof(buffer) || played >= sizeof(buffer) || std::strlen(buffer) != played)
            __builtin_trap();
    }
    return 0;
}
