// Files, folders and paths. Paths are UTF-8 with '/' separators.
#pragma once

#include "km_sys/types.h"

// An open file: a buffered stdio stream (opaque).
typedef struct filesystem_file filesystem_file;

// A read-only mapping of a whole file.
typedef struct filesystem_mapped_file {
    const void* memory; // the mapped bytes
    i64 file_handle;    // the file descriptor
    i64 mapping_handle; // the mapped length in bytes (needed to unmap)
} filesystem_mapped_file;

// Open modes: "rb", "wb", "ab", "r+b", "w+b", "a+b".
enum {
    FILESYSTEM_MODE_READ = 0,
    FILESYSTEM_MODE_WRITE = 1,
    FILESYSTEM_MODE_APPEND = 2,
    FILESYSTEM_MODE_READ_UPDATE = 3,
    FILESYSTEM_MODE_WRITE_UPDATE = 4,
    FILESYSTEM_MODE_APPEND_UPDATE = 5,
};
// Bases of a relative path given to filesystem_file_create.
enum {
    FILESYSTEM_BASE_NONE = 0,
    FILESYSTEM_BASE_HOME = 1,
    FILESYSTEM_BASE_TEMP = 2,
    FILESYSTEM_BASE_SESSION = 3,
};
// filesystem_get_attr bits.
enum {
    FILESYSTEM_ATTR_EXISTS = 1,
    FILESYSTEM_ATTR_FILE = 2,
    FILESYSTEM_ATTR_DIRECTORY = 4,
};
// Size of one entry filled by filesystem_list_directory_files.
#define FILESYSTEM_LIST_ENTRY_SIZE 512
// Room for a path built under the home or session folder: the folder given to
// filesystem_set_home_path is at most 2047 bytes, and what is built under it fits the rest.
#define FILESYSTEM_PATH_SIZE 4096
// filesystem_get_last_modified_time on failure.
#define FILESYSTEM_INVALID_FILETIME 0xFFFFFFFFFFFFFFFFull

// Buffer getters return the text length, -1 when it does not fit, 0 when the system call fails.
KM_SYS_API i32 filesystem_get_exe_path(char* buffer, i32 capacity);
KM_SYS_API i32 filesystem_get_exe_dir(char* buffer, i32 capacity);
KM_SYS_API i32 filesystem_get_current_directory(char* buffer, i32 capacity);
KM_SYS_API i32 filesystem_set_current_directory(const char* path);
// Makes `path` the current folder, as filesystem_set_current_directory does, except that a process
// still in the folder this call last entered under the same name stays there: every parse of one
// command line reads the same working folder, and a relative one is entered once, not again
// inside itself. 0, or -1 with errno telling why the folder cannot be entered.
KM_SYS_API i32 filesystem_enter_working_directory(const char* path);
KM_SYS_API i32 filesystem_get_temp_path(char* buffer, i32 capacity);
// The folder under which the home folder lies (null or empty: the documents folder). False, with
// the folder left as it was, when the path is too long to keep.
KM_SYS_API bool filesystem_set_home_path(const char* path);
KM_SYS_API i32 filesystem_get_home_path(char* buffer, u32 capacity);
// The relative $HOME that the home folder would be taken from (no folder given to
// filesystem_set_home_path, no absolute $XDG_DOCUMENTS_DIR) while the folder the process started in
// could not be read (removed, or deeper than the system's paths): it names no one folder, and
// filesystem_get_home_path finds no home. Null otherwise.
KM_SYS_API const char* filesystem_get_unplaced_home(void);
KM_SYS_API void filesystem_set_session(const char* option_text, const char* session_name);
KM_SYS_API const char* filesystem_get_session_uid(void);
KM_SYS_API i32 filesystem_get_session_path(char* buffer, u32 capacity);

// 0 missing, 3 file, 5 folder. Anything else that exists (a named pipe, a device) also gives 3;
// copies and mappings read regular files only.
KM_SYS_API u32 filesystem_get_attr(const char* path);
KM_SYS_API i64 filesystem_get_modified_time_utc(const char* path);
// 100 ns units since 1601-01-01 UTC; FILESYSTEM_INVALID_FILETIME on failure.
KM_SYS_API u64 filesystem_get_last_modified_time(const char* path);
// A folder held open, so that many files in it are looked at by name alone (no walk of the whole
// path each time): its descriptor, or -1 when it cannot be opened as a folder.
KM_SYS_API i32 filesystem_folder_open(const char* path);
KM_SYS_API void filesystem_folder_close(i32 folder);
// As filesystem_get_last_modified_time, for a name inside a folder from filesystem_folder_open.
KM_SYS_API u64 filesystem_get_last_modified_time_in(i32 folder, const char* name);
// Date/time pictures: yyyy MM dd HH mm ss, 'quoted literals', \escapes.
KM_SYS_API u64 filesystem_filetime_to_string(u64 filetime, char* buffer, u64 capacity,
                                             const char* date_format, const char* time_format);
// Holes of a sparse source stay holes in the copy.
KM_SYS_API bool filesystem_copy_file(const char* destination, const char* source, bool overwrite);
KM_SYS_API bool filesystem_move_file(const char* destination, const char* source, bool replace);
KM_SYS_API bool filesystem_delete_file(const char* path);
KM_SYS_API bool filesystem_delete_directory(const char* path);
KM_SYS_API void filesystem_create_directories_in_path(const char* path);
// As filesystem_create_directories_in_path, then whether files can be made in the folder the path
// names up to its last separator: 0, or the error number that says why not (that of the first
// folder that could not be made, or the folder's own: not one, not writable, a read-only system;
// ENOENT for a path that names no folder).
KM_SYS_API i32 filesystem_create_directories_checked(const char* path);
KM_SYS_API i32 filesystem_create_temp_filepath(const char* prefix, char* buffer, i32 capacity);
// entries: capacity slots of FILESYSTEM_LIST_ENTRY_SIZE bytes (may be null with capacity 0).
// Returns the number of matches, which may exceed capacity; 0 when the listing cannot be made whole
// (no handles or memory left), never a count of part of the tree. Each folder is opened inside the
// one above it, without following a link, so a tree of any depth is listed whole and a folder
// swapped for a link while the listing runs is not entered.
KM_SYS_API u64 filesystem_list_directory_files(const char* folder, const char* root, bool recursive,
                                               const char* suffix, char* entries, u64 capacity);
// Makes destination an exact copy of source (new and changed files copied, extra ones removed).
// Returns a folder-copy exit code: bit 1 files copied, bit 2 extras removed, 8 something could
// not be copied, examined or removed, 16 nothing done (source missing or unreadable, destination
// unusable, or either folder inside the other).
// Symbolic links in the source are followed: the copy holds what the link leads to, as a plain
// file or folder. A link to a folder is followed only when that folder lies inside the source and
// has not been mirrored yet in this run, so each folder is copied through a link at most once.
// A link whose target is missing is gone: nothing is copied for it. A link that cannot be
// followed (a loop, a folder outside the source, already mirrored or inside the destination, a
// target that is neither file nor folder) sets 8 and copies nothing, as does a link that takes
// the place of a file or folder while the mirror runs: only links present when a folder is listed
// are followed. Either way an entry of that name already in the destination is kept: nothing
// present in the source is removed as an extra. Links in the destination are removed, never
// followed.
KM_SYS_API i32 filesystem_mirror_directory(const char* destination, const char* source,
                                           const char* working_directory);

// Never waits: reading modes open regular files only, and no mode opens a folder or a named pipe
// (null instead).
KM_SYS_API filesystem_file* filesystem_file_create(const char* path, i32 mode, i32 base);
// A new file for writing at `path`, or, when that name is taken, at the path with "_2", "_3", ...
// put before its extension (a name near the file system's limit gives up the end of the part
// before its extension, whole characters, to make room). Each name is claimed by creating it exclusively, so
// a file of another run is never opened, emptied or replaced, however close the two runs start. The path
// taken goes to `taken` (capacity bytes). Null when no name could be claimed (a folder that cannot be
// written, a path that does not fit).
KM_SYS_API filesystem_file* filesystem_file_create_new(const char* path, char* taken, u32 capacity);
// Gives the file at `source` the first free name of the form filesystem_file_create_new claims
// (`path`, else "_2", "_3", ...), never one another file has, however close it is given; then syncs
// the folder, so a crash keeps the name. The path taken goes to `taken` (capacity bytes). 0, or
// the error number that says why the file kept its name (EEXIST: each name of the form that fits
// is taken; ENAMETOOLONG: none fits; EXDEV: the name is on another file system).
KM_SYS_API i32 filesystem_move_file_new(const char* source, const char* path, char* taken, u32 capacity);
// Whether the file at `path` can be opened for writing now: 0, or the error number that says why
// not. It never waits (a named pipe without a reader gives ENXIO) and never follows a link (ELOOP);
// nothing is created or changed.
KM_SYS_API i32 filesystem_file_check_writable(const char* path);
KM_SYS_API void filesystem_file_destroy(filesystem_file* file);
KM_SYS_API u64 filesystem_file_read(filesystem_file* file, void* buffer, u64 bytes);
KM_SYS_API u64 filesystem_file_write(filesystem_file* file, const void* data, u64 bytes);
KM_SYS_API i32 filesystem_file_flush(filesystem_file* file);
KM_SYS_API void filesystem_file_seek(filesystem_file* file, i32 offset, i32 origin);
KM_SYS_API i64 filesystem_file_tell(filesystem_file* file);
KM_SYS_API u64 filesystem_file_size(filesystem_file* file);

KM_SYS_API filesystem_mapped_file* filesystem_mapped_file_create(const char* path);
KM_SYS_API void filesystem_mapped_file_destroy(filesystem_mapped_file* file);
KM_SYS_API const void* filesystem_mapped_file_get_memory(const filesystem_mapped_file* file);

// ---- Files named from outside (argument files) ----------------------------------------------------
// filesystem_file_open_read's reason for something that is there but is no regular file (a folder,
// a named pipe, a device).
#define FILESYSTEM_NOT_REGULAR (-1)
// Opens a file for reading as filesystem_file_create(path, FILESYSTEM_MODE_READ, FILESYSTEM_BASE_NONE)
// does (regular files only, without waiting), and says why not in `reason`: 0 when it opened,
// FILESYSTEM_NOT_REGULAR, or the system's error number (ENOENT: there is none).
KM_SYS_API filesystem_file* filesystem_file_open_read(const char* path, i32* reason);
// Which file an open file is (device and inode): two names of one file give the same. False when
// the system cannot tell.
KM_SYS_API bool filesystem_file_identity(filesystem_file* file, u64* device, u64* inode);
