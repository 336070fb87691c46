// Save files of the game stand-in. A save's summary lies in a member of its own, read back only
// when it has exactly the summary's size: save files come from the user's folder.
#include "standin/game/game_saves.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/reactor.h"
#include "standin/common/ozk_file.h"

namespace {

typedef u8 access_file_fn(ozk_archive* archive, const char* path, archive_index_entry* out);

// The member reader of the loaded ozk module: through the process's loader when it loaded the
// module, else the module file already loaded beside this one (as tests load it).
access_file_fn* find_ozk_access_file() {
    if (g_core != nullptr) {
        void* f = library_find_function(&g_core->libraries, "ozk", "ozk_archive_access_file");
        if (f != nullptr) return (access_file_fn*)f;
    }
    Dl_info self{};
    if (dladdr((void*)&find_ozk_access_file, &self) == 0 || self.dli_fname == nullptr) return nullptr;
    std::string folder = self.dli_fname;
    folder.erase(folder.rfind('/') + 1);
    for (const char* file : {"ozk.x86_64.avx2.so", "ozk.x86_64.so", "ozk.so"}) {
        void* module = dlopen((folder + file).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (module == nullptr) continue;
        void* f = dlsym(module, "ozk_archive_access_file");
        // The module stays loaded by whoever loaded it; this look-up only borrowed it.
        dlclose(module);
        if (f != nullptr) return (access_file_fn*)f;
    }
    return nullptr;
}

// The reader found last time, while the same module file is still mapped at the same place (a
// module unloaded meanwhile fails the check, and the reader is looked up afresh).
access_file_fn* ozk_access_file() {
    static std::mutex mutex;
    static access_file_fn* cached;
    static std::string cached_file;
    static void* cached_base;
    static dl_find_object cached_object;
    std::lock_guard<std::mutex> lock(mutex);
    // While the loader's lock-free look-up finds the very mapping checked last time, dladdr (which
    // searches the loaded objects) need not confirm the file again.
    dl_find_object found{};
    if (cached != nullptr && _dl_find_object((void*)cached, &found) == 0 &&
        found.dlfo_map_start == cached_object.dlfo_map_start &&
        found.dlfo_map_end == cached_object.dlfo_map_end &&
        found.dlfo_link_map == cached_object.dlfo_link_map)
        return cached;
    Dl_info where{};
    if (cached != nullptr && dladdr((void*)cached, &where) != 0 && where.dli_fbase == cached_base &&
        where.dli_fname != nullptr && cached_file == where.dli_fname) {
        cached_object = found;
        return cached;
    }
    cached_object = {};
    cached = find_ozk_access_file();
    if (cached == nullptr || dladdr((void*)cached, &where) == 0 || where.dli_fname == nullptr) return cached;
    cached_file = where.dli_fname;
    cached_base = where.dli_fbase;
    return cached;
}

std::vector<u8> bytes_of(const void* p, u64 n) {
    return n != 0 ? std::vector<u8>((const u8*)p, (const u8*)p + n) : std::vector<u8>();
}

} // namespace

// Fills the summary from the save's archive: 1 when it did, 0 (summary untouched) for a null
// archive, a save without a summary or one of another size.
KM_EXPORT u8 main_main_get_save_info(game_main*, ozk_archive* archive, save_summary* summary) {
    if (archive == nullptr || summary == nullptr) return 0;
    access_file_fn* access = ozk_access_file();
    archive_index_entry member{};
    if (access == nullptr || !access(archive, SAVEGAME_SUMMARY_MEMBER, &member)) return 0;
    if (member.data == nullptr || member.size != sizeof(save_summary)) return 0;
    std::memcpy((void*)summary, member.data, sizeof(save_summary));
    return 1;
}

KM_EXPORT u8 standin_game_write_save(const char* path, const standin_game_save* save) {
    if (path == nullptr || save == nullptr) return 0;
    std::vector<ozk_file_member> members;
    if (save->summary != nullptr)
        members.push_back({SAVEGAME_SUMMARY_MEMBER, 0, bytes_of(save->summary, sizeof(save_summary))});
    if (save->version_history != nullptr) {
        savegame_version_record record;
        std::memset((void*)&record, 0, sizeof(record));
        record.tag = SAVEGAME_VERSION_TAG;
        std::strncpy(record.history, save->version_history, sizeof(record.history) - 1);
        members.push_back({SAVEGAME_VERSION_MEMBER, 0, bytes_of(&record, sizeof(record))});
    }
    if (save->preview != nullptr)
        members.push_back({SAVEGAME_PREVIEW_MEMBER, 0, bytes_of(save->preview, save->preview_size)});
    return ozk_file_write(path, members) ? 1 : 0;
}
