// The save browser's preview picture and sort choice. The picture alternates between two texture
// names so that the old one is gone before the new one is made.
#include "orfl/media/ui/savegame_preview.h"

#include <cstring>

#include "api/outside_api.h"
#include "api/save_records.h"
#include "km_sys/filesystem.h"
#include "km_sys/format.h"
#include "km_sys/print.h"
#include "orfl/media/ui/media_ui_part.h"
#include "api/outside_api.h"
#include "orfl/media/ui/savegame_list.h"

namespace {

constexpr u64 PATH_CAPACITY = FILESYSTEM_PATH_SIZE;

// The property language can pass any text: only a plain file name of the save folder is opened.
bool plain_save_name(const char* name) {
    return name != nullptr && std::strchr(name, '/') == nullptr && std::strstr(name, "..") == nullptr;
}

// The preview member's record, when the member holds a whole record and the whole image data the
// record announces; its data address then points behind the record.
bool preview_record(const archive_index_entry& member, u8 record[SAVEGAME_PREVIEW_RECORD_SIZE]) {
    if (member.data == nullptr || member.size < SAVEGAME_PREVIEW_RECORD_SIZE) return false;
    std::memcpy(record, member.data, SAVEGAME_PREVIEW_RECORD_SIZE);
    u32 data_size;
    std::memcpy(&data_size, record + SAVEGAME_PREVIEW_DATA_SIZE, sizeof(data_size));
    if (data_size > member.size - SAVEGAME_PREVIEW_RECORD_SIZE) return false;
    const u8* data = (const u8*)member.data + SAVEGAME_PREVIEW_RECORD_SIZE;
    std::memcpy(record + SAVEGAME_PREVIEW_DATA_ADDRESS, &data, sizeof(data));
    return true;
}

} // namespace

void savegame_preview_load(media_ui_part* state, const char* save_name) {
    if (state == nullptr) return;
    texture_manager* textures = state->texture_manager_handle;
    if (state->preview_texture_handle != 0 && g_texture_api.texture_texture_manager_unload_texture != nullptr)
        g_texture_api.texture_texture_manager_unload_texture(textures, state->preview_texture_handle);
    state->preview_texture_handle = 0;
    const char* current = state->preview_texture_name;
    state->preview_texture_name = current != nullptr && std::strcmp(current, SAVEGAME_PREVIEW_NAMES[0]) == 0
                                      ? SAVEGAME_PREVIEW_NAMES[1]
                                      : SAVEGAME_PREVIEW_NAMES[0];
    if (!plain_save_name(save_name) || g_ozk_api.ozk_archive_create == nullptr) return;

    char path[PATH_CAPACITY];
    const i32 home = filesystem_get_home_path(path, PATH_CAPACITY);
    // A path the buffer would cut names another file: nothing is opened.
    const u64 room = home > 0 ? PATH_CAPACITY - 1 - (u64)home : 0;
    const u64 length = room != 0 ? sys_snprintf(path + home, room, "save/%s.2.save", save_name) : 0;
    if (home <= 0 || length >= room) {
        KM_LOG("PLAYFRONT", "PLAYFRONT", "save preview: not shown: %s\n",
               home == 0 ? "no home folder" : "the save's path is too long");
        return;
    }
    path[home + length] = '\0';

    const char* paths[1] = {path};
    const ozk_archive_create_info request{paths, 1, 0, 0};
    ozk_archive* archive = g_ozk_api.ozk_archive_create(&request);
    if (archive == nullptr) return;
    archive_index_entry member{};
    u8 record[SAVEGAME_PREVIEW_RECORD_SIZE];
    if (g_ozk_api.ozk_archive_access_file != nullptr &&
        g_ozk_api.ozk_archive_access_file(archive, SAVEGAME_PREVIEW_MEMBER, &member) &&
        preview_record(member, record) &&
        g_texture_api.texture_texture_manager_load_texture_from_data != nullptr)
        state->preview_texture_handle = g_texture_api.texture_texture_manager_load_texture_from_data(
            textures, record, state->preview_texture_name);
    if (g_ozk_api.ozk_archive_destroy != nullptr) g_ozk_api.ozk_archive_destroy(archive);
}

void savegame_sort_toggle(media_ui_part* state, u32 column) {
    if (state == nullptr) return;
    if (column != state->savegame_sort_column) {
        state->savegame_sort_column = column;
        state->savegame_sort_reverse = 0;
    } else {
        state->savegame_sort_reverse = state->savegame_sort_reverse == 0 ? 1 : 0;
    }
    const savegame_sort_context context{savegame_localization(state), state->savegame_sort_column,
                                        state->savegame_sort_reverse};
    savegame_list_sort(&state->savegame_view, &context);
}
