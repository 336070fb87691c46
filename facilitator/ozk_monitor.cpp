#include "facilitator/ozk_monitor.h"

#include <cstring>

#include "api/outside_api.h"
#include "facilitator/gamecore.h"
#include "km_sys/filesystem.h"
#include "km_sys/format.h"
#include "km_sys/print.h"

namespace {

constexpr const char* LOG_TYPE = "FACILITATOR";
constexpr const char* MAIN_ARCHIVE = "game.ozk";
constexpr const char* COPY_FOLDER = "temp_archives/";

struct found_path {
    char text[FILESYSTEM_LIST_ENTRY_SIZE];
};
static_assert(sizeof(found_path) == 512);

// A changed archive to copy: its entry, the found file, the copy counter that names the copy, and
// what the entry had before, so a copy that fails can be tried again at the next refresh.
struct pending_copy {
    ozk_monitor_entry* entry;
    const char* source;
    u64 counter;
    u64 previous_modified;
    u64 previous_counter;
};

bool same_text(const small_string* s, const char* text, u64 length) {
    return small_string_size(s) == length && std::memcmp(small_string_cstr(s), text, length) == 0;
}

ozk_monitor_entry* find_entry(facilitator_gamecore* f, const char* name) {
    const u64 length = std::strlen(name);
    for (u32 i = 0; i < f->monitor_entries.count; ++i) {
        if (same_text(&f->monitor_entries.data[i].name, name, length)) return &f->monitor_entries.data[i];
    }
    return nullptr;
}

void notify(facilitator_gamecore* f, u8 phase) {
    // Other threads may register while the walk runs, and so may a listener itself: each step
    // reads one entry under the lock and calls it with the lock free.
    facilitator_change_callback c;
    for (u32 i = 0; facilitator_change_callback_at(f, i, &c); ++i)
        c.fn(c.user, phase);
}

// The files directly in each root whose names end in ".ozk", root after root. A root is listed
// into room for as many files as are watched (at least 16); only a root holding more is listed a
// second time, into exactly the count the first listing gave. Slots start empty, so a slot a
// listing leaves unfilled (a file gone in between, a path too long for its slot) stays empty.
void list_archive_files(facilitator_gamecore* f, small_vector<found_path, 16>* found) {
    const u64 room = f->monitor_entries.count > 16 ? f->monitor_entries.count : 16;
    for (u32 r = 0; r < f->archive_roots.count; ++r) {
        const char* root = small_string_cstr(&f->archive_roots.data[r]);
        const u32 first = small_vector_size(found);
        if (room > 0xFFFFFFFFull - first) continue;
        small_vector_resize(found, first + (u32)room);
        std::memset((void*)(small_vector_data(found) + first), 0, room * sizeof(found_path));
        const u64 n = filesystem_list_directory_files(root, nullptr, false, ".ozk",
                                                      small_vector_data(found)[first].text, room);
        if (n <= room) {
            small_vector_resize(found, first + (u32)n);
            continue;
        }
        if (n > 0xFFFFFFFFull - first) {
            small_vector_resize(found, first);
            continue;
        }
        small_vector_resize(found, first + (u32)n);
        found_path* slots = small_vector_data(found) + first;
        std::memset((void*)slots, 0, n * sizeof(found_path));
        filesystem_list_directory_files(root, nullptr, false, ".ozk", slots->text, n);
    }
}

// The copy path of the counter-th change: "temp_archives/<name less .ozk>_<NN>.ozk"; false when it
// would not fit the mount path whole.
bool numbered_copy_path(const char* name, u64 counter, char* out) {
    const u64 length = std::strlen(name);
    const u64 stem = length >= 4 ? length - 4 : length;
    char number[16];
    const u64 digits = sys_snprintf(number, sizeof(number) - 1, "_%02hu.ozk", (u32)(u16)counter);
    number[digits] = 0;
    const u64 folder = std::strlen(COPY_FOLDER);
    if (folder + stem + digits >= OZK_MONITOR_PATH_SIZE) return false;
    std::memcpy(out, COPY_FOLDER, folder);
    std::memcpy(out + folder, name, stem);
    std::memcpy(out + folder + stem, number, digits + 1);
    return true;
}

// Where an entry is mounted from after `counter` copies: the main archive under its own name, any
// other by its plain name until its first copy, then by the numbered copy. False when it does not fit.
bool mount_path_of(const ozk_monitor_entry* e, u64 counter, char* out) {
    const char* name = small_string_cstr(&e->name);
    if (std::strcmp(name, MAIN_ARCHIVE) != 0 && counter != 0) return numbered_copy_path(name, counter, out);
    const u64 length = std::strlen(name);
    if (length >= OZK_MONITOR_PATH_SIZE) return false;
    std::memcpy(out, name, length + 1);
    return true;
}

} // namespace

facilitator_gamecore* ozk_monitor_init(facilitator_gamecore* f) {
    f->archive = nullptr;
    array_init(&f->archive_roots);
    array_init(&f->monitor_entries);
    array_init(&f->change_callbacks);
    f->change_callbacks_lock = 0;
    const ozk_archive_create_info nothing{};
    if (g_ozk_api.ozk_archive_create != nullptr) f->archive = g_ozk_api.ozk_archive_create(&nothing);
    return f;
}

void ozk_monitor_add_root(facilitator_gamecore* f, const char* directory) {
    if (directory == nullptr) return;
    small_string root;
    small_string_init_cstr(&root, directory);
    const u32 size = small_string_size(&root);
    if (size == 0 || small_string_cstr(&root)[size - 1] != '/') {
        const char slash = '/';
        small_string_insert(&root, size, &slash, &slash + 1); // before the terminator
    }
    for (u32 i = 0; i < f->archive_roots.count; ++i) {
        if (same_text(&f->archive_roots.data[i], small_string_cstr(&root), small_string_size(&root))) {
            small_string_destroy(&root);
            return;
        }
    }
    core_array_push(&f->archive_roots, &root);
    small_string_destroy(&root);
}

void ozk_monitor_add_archives(facilitator_gamecore* f, const char* const* names, const u8* optional_flags,
                              u64 count) {
    if (count == 0 || names == nullptr) return;
    bool added = false;
    for (u64 i = 0; i < count; ++i) {
        const char* name = names[i];
        if (name == nullptr || name[0] == 0 || find_entry(f, name) != nullptr) continue;
        // The plain name is the first mount path: one that does not fit is not watched at all.
        if (std::strlen(name) >= OZK_MONITOR_PATH_SIZE) {
            KM_LOG(LOG_TYPE, LOG_TYPE, "Archive name of %lu bytes is too long to mount; not watched\n",
                   (u64)std::strlen(name));
            continue;
        }
        ozk_monitor_entry entry;
        std::memset((void*)&entry, 0, sizeof(entry));
        core_array_push(&f->monitor_entries, &entry);
        ozk_monitor_entry* e = &f->monitor_entries.data[f->monitor_entries.count - 1];
        small_string_init_cstr(&e->name, name);
        e->optional = optional_flags != nullptr ? optional_flags[i] : 0;
        e->last_modified = OZK_MONITOR_NOT_SEEN;
        e->copy_counter = 0;
        std::memcpy(e->last_copy_path, name, std::strlen(name) + 1);
        added = true;
    }
    if (added) ozk_monitor_refresh(f);
}

void ozk_monitor_refresh(facilitator_gamecore* f) {
    small_vector<found_path, 16> found;
    small_vector_init(&found);
    list_archive_files(f, &found);

    // Changes: a watched file whose write time differs from the one seen last.
    small_vector<pending_copy, 16> copies;
    small_vector_init(&copies);
    const found_path* paths = small_vector_data(&found);
    for (u32 p = 0; p < small_vector_size(&found); ++p) {
        const char* path = paths[p].text;
        if (path[0] == 0) continue;
        const char* slash = std::strrchr(path, '/');
        const char* name = slash != nullptr ? slash + 1 : path;
        // The main archive found again in a later root: its copy is already under way.
        bool under_way = false;
        for (u32 c = 0; c < small_vector_size(&copies); ++c) {
            char mount[OZK_MONITOR_PATH_SIZE];
            const pending_copy& other = small_vector_data(&copies)[c];
            under_way = under_way ||
                        (mount_path_of(other.entry, other.counter, mount) && std::strcmp(mount, name) == 0);
        }
        if (under_way) continue;
        ozk_monitor_entry* e = find_entry(f, name);
        if (e == nullptr) continue;
        const u64 t = filesystem_get_last_modified_time(path);
        if (t == e->last_modified) continue;
        const bool main = std::strcmp(name, MAIN_ARCHIVE) == 0;
        const u64 counter = main ? e->copy_counter : e->copy_counter + 1;
        char next[OZK_MONITOR_PATH_SIZE];
        if (!mount_path_of(e, counter, next)) {
            KM_LOG(LOG_TYPE, LOG_TYPE, "Copy path of '%s' does not fit; not copied\n", name);
            continue;
        }
        const pending_copy copy{e, path, counter, e->last_modified, e->copy_counter};
        e->copy_counter = counter;
        e->last_modified = t;
        std::memcpy(e->last_copy_path, next, std::strlen(next) + 1);
        small_vector_push(&copies, &copy);
    }

    notify(f, 1);

    // A copy that fails leaves its entry as it was before that change, so the next refresh sees the
    // change again; what it would have mounted is not mounted now. (A later copy of the same entry in
    // this refresh, from another root, has taken its place already.)
    small_vector<ozk_monitor_entry*, 16> failed;
    small_vector_init(&failed);
    pending_copy* pending = small_vector_data(&copies);
    for (u32 c = 0; c < small_vector_size(&copies); ++c) {
        ozk_monitor_entry* e = pending[c].entry;
        char mount[OZK_MONITOR_PATH_SIZE];
        mount_path_of(e, pending[c].counter, mount);
        filesystem_create_directories_in_path(mount);
        if (filesystem_copy_file(mount, pending[c].source, true)) continue;
        KM_LOG(LOG_TYPE, LOG_TYPE, "Copying '%s' to '%s' failed; tried again at the next refresh\n",
               pending[c].source, mount);
        if (e->copy_counter != pending[c].counter) continue;
        e->last_modified = pending[c].previous_modified;
        e->copy_counter = pending[c].previous_counter;
        mount_path_of(e, e->copy_counter, e->last_copy_path);
        small_vector_push(&failed, &e);
    }

    u64 k = 0;
    for (u32 i = 0; i < f->monitor_entries.count; ++i) {
        ozk_monitor_entry* e = &f->monitor_entries.data[i];
        bool skip = false;
        for (u32 j = 0; j < small_vector_size(&failed); ++j)
            skip = skip || small_vector_data(&failed)[j] == e;
        if (skip || g_ozk_api.ozk_archive_is_loaded == nullptr ||
            g_ozk_api.ozk_archive_add_archives == nullptr)
            continue;
        if (g_ozk_api.ozk_archive_is_loaded(f->archive, e->last_copy_path) != 0) continue;
        if (e->optional != 0 && (filesystem_get_attr(e->last_copy_path) & FILESYSTEM_ATTR_EXISTS) == 0)
            continue;
        const char* path = e->last_copy_path;
        g_ozk_api.ozk_archive_add_archives(f->archive, &path, 1, k);
        ++k;
    }

    notify(f, 0);

    for (u32 i = 0; i < f->monitor_entries.count; ++i) {
        const ozk_monitor_entry* e = &f->monitor_entries.data[i];
        if (e->optional != 0) continue;
        if (g_ozk_api.ozk_archive_is_loaded != nullptr &&
            g_ozk_api.ozk_archive_is_loaded(f->archive, e->last_copy_path) != 0)
            continue;
        KM_LOG(LOG_TYPE, LOG_TYPE, "Required archive '%s' not mounted, last_copy_path = %s\n",
               small_string_cstr(&e->name), e->last_copy_path);
    }

    small_vector_destroy(&failed);
    small_vector_destroy(&copies);
    small_vector_destroy(&found);
}
