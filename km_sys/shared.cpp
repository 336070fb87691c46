// Loading module libraries: <exe dir><name><suffix>.so with dlopen.
#include "km_sys/shared.h"

#include <dlfcn.h>
#include <link.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "km_sys/compress.h"
#include "km_sys/filesystem.h"
#include "km_sys/memory.h"
#include "km_sys/process.h"
#include "km_sys/text.h"

namespace {

constexpr u64 kNameSize = 255;
constexpr u64 kPathSize = 256;
constexpr char kLibraryExtension[] = ".so";

// Why the calling thread's last shared_shared_create found no library, on one line: the file
// looked for and the system's reason.
thread_local char t_create_error[kPathSize + 128];

void note_create_error(const char* path, int code) {
    char reason[128];
    const char* text = strerror_r(code, reason, sizeof(reason));
    snprintf(t_create_error, sizeof(t_create_error), "%s: %s", path, text ? text : "Unknown error");
}

} // namespace

struct shared_shared {
    void* handle;
    char name[kNameSize];
    u8 owned; // 1: this handle loaded the library and unloads it
};

namespace {

// The suffixes to try, best first; only the bare name when suffixes are not wanted.
u64 candidate_suffixes(bool try_suffixes, const char** suffixes) {
    if (!try_suffixes) {
        suffixes[0] = "";
        return 1;
    }
    u64 count = 0;
    if (cpu_supports(CPU_FEATURE_AVX2)) suffixes[count++] = ".x86_64.avx2";
    suffixes[count++] = ".x86_64";
    suffixes[count++] = "";
    return count;
}

// Joins the pieces into path (kPathSize bytes); false, with nothing written past the buffer,
// when they do not fit.
bool join_path(char* path, const char* folder, const char* name, const char* suffix) {
    const char* pieces[] = {folder, name, suffix, kLibraryExtension};
    u64 length = 0;
    for (const char* piece : pieces) {
        const u64 piece_length = strlen(piece);
        if (length + piece_length >= kPathSize) return false;
        memcpy(path + length, piece, piece_length);
        length += piece_length;
    }
    path[length] = '\0';
    return true;
}

shared_shared* make_handle(void* handle, const char* name, u8 owned) {
    auto* shared = static_cast<shared_shared*>(sys_malloc(sizeof(shared_shared)));
    shared->handle = handle;
    sys_strncpy(shared->name, name, sizeof(shared->name));
    shared->owned = owned;
    return shared;
}

struct loaded_search {
    const char* file_name;
    char path[4096];
    bool found;
};

int match_loaded(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<loaded_search*>(data);
    if (!info->dlpi_name || !info->dlpi_name[0]) return 0;
    const char* slash = strrchr(info->dlpi_name, '/');
    const char* base = slash ? slash + 1 : info->dlpi_name;
    if (strcmp(base, search->file_name) != 0) return 0;
    if (strlen(info->dlpi_name) >= sizeof(search->path)) return 0;
    strcpy(search->path, info->dlpi_name);
    search->found = true;
    return 1;
}

} // namespace

KM_SYS_API shared_shared* shared_shared_create(const char* name, bool try_suffixes,
                                               const shared_init_context* context) {
    t_create_error[0] = 0;
    if (!name) return nullptr;
    char folder[kPathSize];
    errno = 0;
    const i32 folder_length = filesystem_get_exe_dir(folder, sizeof(folder));
    if (folder_length <= 0) {
        note_create_error("the executable's folder", folder_length < 0 ? ENAMETOOLONG
                                                     : errno != 0      ? errno
                                                                       : ENOENT);
        return nullptr;
    }

    const char* suffixes[3];
    const u64 count = candidate_suffixes(try_suffixes, suffixes);
    char path[kPathSize];
    bool found = false;
    for (u64 i = 0; i < count && !found; ++i) {
        // A path too long for the buffer is no candidate.
        if (!join_path(path, folder, name, suffixes[i])) {
            snprintf(t_create_error, sizeof(t_create_error), "%s%s%s: %s", name, suffixes[i],
                     kLibraryExtension, strerror(ENAMETOOLONG));
            continue;
        }
        errno = 0;
        const u32 attributes = filesystem_get_attr(path);
        found = attributes == (FILESYSTEM_ATTR_EXISTS | FILESYSTEM_ATTR_FILE);
        // The last file looked for is the plain name's, the one a user would put there.
        if (!found) note_create_error(path, attributes != 0 ? EISDIR : errno != 0 ? errno : ENOENT);
    }
    if (!found) return nullptr;

    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        if (!reason) reason = sys_get_last_error();
        // Said once: the exit's report also reaches the log. The name came from the command line,
        // so its control bytes are shown escaped, in the path and in the loader's reason alike.
        const u64 path_length = strlen(path), reason_length = strlen(reason);
        char* shown_path = (char*)sys_malloc(path_length * 4 + 4);
        char* shown_reason = (char*)sys_malloc(reason_length * 4 + 4);
        sys_strshow(path, path_length, shown_path);
        sys_strshow(reason, reason_length, shown_reason);
        sys_exit(-1, "Couldn't load library: %s, error: %s", shown_path, shown_reason);
    }

    shared_shared* shared = make_handle(handle, name, 1);
    auto init = reinterpret_cast<shared_init_function>(shared_shared_load_function(shared, "shared_init"));
    if (init) {
        // The module gets a copy that lives only for the call.
        shared_init_context copy = {};
        if (context) copy = *context;
        init(&copy);
    }
    return shared;
}

KM_SYS_API void shared_shared_destroy(shared_shared* shared) {
    if (!shared) return;
    if (shared->owned) {
        auto fini =
            reinterpret_cast<shared_fini_function>(shared_shared_load_function(shared, "shared_fini"));
        if (fini) fini();
        dlclose(shared->handle);
    }
    sys_free(shared);
}

KM_SYS_API void* shared_shared_load_function(shared_shared* shared, const char* name) {
    void* address = dlsym(shared->handle, name);
    if (!address) return nullptr;
    // dlsym also searches the library's dependencies; only the library's own exports count.
    link_map* own = nullptr;
    if (dlinfo(shared->handle, RTLD_DI_LINKMAP, &own) != 0 || !own) return nullptr;
    Dl_info info;
    link_map* owner = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != own)
        return nullptr;
    return address;
}

KM_SYS_API const char* shared_shared_get_name(shared_shared* shared) {
    return shared->name;
}

KM_SYS_API const char* shared_shared_get_create_error(void) {
    if (t_create_error[0] != 0) return t_create_error;
    return sys_get_last_error();
}

KM_SYS_API shared_shared* shared_shared_get_loaded_library(const char* name, bool try_suffixes) {
    if (!name) return nullptr;
    const char* suffixes[3];
    const u64 count = candidate_suffixes(try_suffixes, suffixes);
    char file_name[kPathSize];
    for (u64 i = 0; i < count; ++i) {
        if (!join_path(file_name, "", name, suffixes[i])) continue;
        loaded_search search = {};
        search.file_name = file_name;
        dl_iterate_phdr(match_loaded, &search);
        if (!search.found) continue;
        void* handle = dlopen(search.path, RTLD_NOW | RTLD_NOLOAD);
        if (!handle) continue;
        // No reference is kept: the handle stays valid while the owner keeps the library loaded.
        dlclose(handle);
        return make_handle(handle, name, 0);
    }
    return nullptr;
}
