// Replacing a file whole. The new bytes go to a temporary file created beside the target under a
// fresh name (never one that exists: a planted link or file there is not followed or reused),
// every write is checked, the file is synced and closed, renamed over the target and the folder
// synced, so after a crash the target holds either the old bytes or all of the new ones. On any
// failure the temporary file is removed and the old file is left as it was, and errno says why.
// The temporary file is its user's alone while it is written (no permission for group or others,
// whatever the umask): another user cannot open it and keep the descriptor. It gets its final
// owner, group, permission bits and access list once its bytes are written, just before it takes
// the target's name: those of the file it replaces where the writer may give them (a group that
// cannot be kept takes its permissions with it), or for a new file what open(O_CREAT, 0666) would
// give it in that folder (its default access list, else 0666 less the calling thread's umask). A
// file of another user's at the name passes on no more than both its permission bits and what a
// new file would get, with no named entries (root's replace carries any file's whole). The old file
// and the folder are read through their own descriptors or the calling thread's /proc entry; where
// the old file cannot be looked at (other than for being absent), the new one is its owner's alone,
// and the log says why. Where the file system keeps no owners, modes or access lists, the file
// keeps what it gives, and the log says so once for each.
//
// A writer holds a lock on its temporary file until the file has its final name. A writer that
// was killed leaves its temporary behind; the next replace in that folder removes every
// temporary of its user's whose lock it can take (a live writer's it cannot). Every lock on a file
// of ours is taken through a descriptor open for writing, as an NFS client needs (it emulates
// these locks with byte-range locks); a lock refused other than by its holder is said once in the
// log. Only names of exactly the form a
// writer makes are taken for temporaries: a user's file whose name merely starts so stays.
// Where the file system takes no file locks, replaces and sets work all the same, but no process
// can tell a live writer from a dead one: a temporary made there gets a name of another form,
// which no replace removes, and so does a set's record (never acted on: left, and said once in the
// log); temporaries and records found there are left as they are, and sets there do not wait for
// each other. A folder that cannot be locked while its files can (NFS) is said once in the log:
// sets there do not wait for each other either, but keep their records' locks, so a killed one is
// handled as on a local disk.
//
// A set of replacements (km_file_replace_commit_all) keeps each old file under a second name of
// its own until every target is new, and the same record of the whole set in each of its folders,
// locked for the set's life. A record appears whole or not at all: it is written under a temporary
// name and renamed into place, and only its user may read or write it (mode 0600, whatever the
// umask). The next replace or set in any folder of a set whose writer is gone handles the whole set
// at once, without waiting, when it reaches every folder of the set (by its recorded path, still
// the recorded folder): when every target holds its new file the kept files go, otherwise each is
// put back. A set with a folder it cannot reach (moved, replaced by a link, made anew) is left as
// it is, said once in the log, until a replace reaches them all: one in the moved folder reaches
// the others by their paths. It acts only on a record of the process's own user that no one else
// could have written (one link, no write permission for group or others), and on regular files of
// that user that are exactly the ones the record names (identity, size and modification time);
// anything else is left as it is and said once in the log. Where the file system refuses links,
// each old file is moved to its second name just before its replacement. A kept file that cannot
// be removed once its set is done is said in the log.
//
// A set that fails, or the next replace that finds it killed, undoes a target only where the name
// still holds the set's new file (or, for an old file moved aside, no file): a file another writer
// committed there since stays, and the old file keeps its second name, said in the log. The look
// and the step are as one (a swap of the two names, undone when what it took is not the set's);
// where the file system cannot swap names (NFS), a file renamed to an old target just between the
// look and the put-back's rename is lost.
//
// A static library that km_sys and the modules that write files link; it adds no export.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <compare>
#include <string>
#include <utility>
#include <vector>

#include "km_sys/types.h"

struct km_file_replace;
void km_file_replace_abandon(km_file_replace* r);

struct km_file_replace {
    int fd = -1;           // open, and locked, until the temporary file has its final name
    bool failed = false;   // a write failed: the commit refuses
    int folder = AT_FDCWD; // the target's folder (borrowed, see km_file_replace_open_at)
    // A copy's source, open: the new file takes its group (where the writer may give it), its
    // permission bits (never set-id bits) and its access list at the commit, less write for anyone
    // but the writer where the source is another user's. -1: the replaced
    // file's owner, group, bits and list, or for a new file what open(O_CREAT, 0666) would give it
    // in that folder. Set after the open; borrowed until the commit or the abandon.
    int source = -1;
    std::string target;
    std::string temporary;
    std::string pending; // small writes gathered before they go to the file
    // After a failed set, where this target's old file is when it could not be put back (the
    // next replace in that folder tries again), or was not because another writer's file has the
    // target's name since; empty otherwise.
    std::string kept;

    km_file_replace() = default;
    // A replacement left by an exception (memory ran out while writing) is given up, so neither
    // its descriptor nor its locked temporary file outlives it.
    ~km_file_replace() { km_file_replace_abandon(this); }
    km_file_replace(km_file_replace&& other) noexcept
        : fd(other.fd), failed(other.failed), folder(other.folder), source(other.source),
          target(std::move(other.target)), temporary(std::move(other.temporary)),
          pending(std::move(other.pending)), kept(std::move(other.kept)) {
        other.fd = -1;
        other.temporary.clear();
    }
    km_file_replace& operator=(km_file_replace&&) = delete;
    km_file_replace(const km_file_replace&) = delete;
    km_file_replace& operator=(const km_file_replace&) = delete;
};

// Creates the temporary file beside `target` (with `make_folders`, missing folders of the path are
// created), first removing the temporaries that killed writers left in that folder. Only its user
// may open it until the commit, which gives it the owner, group, permission bits (never set-id
// bits) and access list of the file it replaces, so who may read or write it stays as it was; for
// a new file, what a new file gets in that folder. False, with errno, when it cannot be created.
bool km_file_replace_open(km_file_replace* r, const char* target, bool make_folders = true);
// As km_file_replace_open, for the entry `name` inside an open folder: the temporary file, the
// rename and the sync all go through that folder's handle, so a folder of the path swapped for a
// link meanwhile cannot send the file elsewhere. The caller keeps the folder open until the commit
// or the abandon; no folders are made, and the folder is not searched for stale temporaries or
// dead sets (the caller owns the folder and clears it).
bool km_file_replace_open_at(km_file_replace* r, int folder, const char* name);
// Writes every byte (small writes are gathered, short writes retried); false, and the replacement
// failed, otherwise.
bool km_file_replace_write(km_file_replace* r, const void* bytes, u64 size);
// Writes the gathered bytes out, for a caller that sets the file's times before the commit (its
// source, if it copies one, in `source`); false when that write fails.
bool km_file_replace_flush(km_file_replace* r);
// Gives the temporary file its final owner, group, mode and access list and syncs it, renames it over the
// target (`replace` false: only when no entry of the target's name exists) and closes it, then syncs the
// folder. True when the target now holds the new bytes; false, with the temporary file removed, the target
// untouched and errno saying why, otherwise.
bool km_file_replace_commit(km_file_replace* r, bool replace = true);
// Commits several replacements as one: every temporary file is written out and synced before
// the first rename, and when a rename fails the ones done are undone (where the target still holds
// this set's new file). True when every target holds its new bytes; false when any target keeps
// its old bytes (or stays absent) and every temporary file is removed, with the index of the one
// that failed in `failed`. Entries that were never opened are passed over. Sets in one folder commit one at a
// time (where the file system takes file locks): a set waits about ten seconds at most in all for others,
// however many of its folders are busy, then fails with nothing changed and `error` naming the folder that
// stayed busy. A set over several folders needs each folder's absolute path (shorter than
// PATH_MAX); a set in one folder needs none. A failed set
// always says in `error` what failed (the entry or folder) and the system's reason; empty on
// success. Should putting an old file back fail too, or another writer have replaced the target
// since, that entry's `kept` names where the old file is, and so does `error`.
bool km_file_replace_commit_all(km_file_replace* files, u64 count, u64* failed = nullptr,
                                std::string* error = nullptr);
// Gives the replacement up: closes and removes the temporary file. Harmless when nothing is open;
// the destructor does it too.
void km_file_replace_abandon(km_file_replace* r);

// A file as a set's record knows it: which file it is, and a stamp of its bytes. A rename changes
// a file's change time, so the stamp is its size and modification time.
struct km_set_record_file {
    u64 device = 0;
    u64 inode = 0;
    u64 size = 0;
    i64 modified_seconds = 0;
    u32 modified_nanoseconds = 0;
    auto operator<=>(const km_set_record_file&) const = default;
};
// The file `st` describes, as a record knows a file.
km_set_record_file km_set_record_file_of(const struct stat& st);
// A folder of the set: which folder it is, and its absolute path when the set was written (empty
// for the one folder of a set whose folder had no path shorter than PATH_MAX).
struct km_set_record_folder {
    u64 device = 0;
    u64 inode = 0;
    std::string path;
};
// One target of the set: its folder's index, its name there, the name its old file is kept
// under, whether it existed (and then which file the old one is), and the new file meant for it.
struct km_set_record_entry {
    u32 folder = 0;
    std::string target;
    std::string kept;
    bool existed = false;
    km_set_record_file made;
    km_set_record_file old; // all zero when the target did not exist
};
struct km_set_record {
    std::vector<km_set_record_folder> folders;
    std::vector<km_set_record_entry> entries;
};
// The record's bytes, and back. A record on disk is outside input: the reader accepts only
// absolute folder paths (no zero byte, shorter than PATH_MAX; no path only for a set of one
// folder), each folder once and with an
// entry, target names that stay in their folder (no separator, not "." or "..", not of the
// writer's own forms), kept names of the writer's form, and exactly the bytes the writer makes;
// false for anything else, which it never reads past.
std::string km_set_record_write(const km_set_record& record);
bool km_set_record_read(const void* bytes, u64 size, km_set_record* record);

// Creates the missing folders of `path` up to its last separator ('/' or '\\'); folders that exist
// or cannot be made are passed over.
void km_make_parent_folders(const char* path);

// The whole of it for bytes held in memory.
bool km_file_replace_with(const char* target, const void* bytes, u64 size);

// Whether replacing `target` would replace the file that `path` leads to: the two name one file
// (a link named `target` is itself replaced, so it is not followed). False when either is absent.
bool km_file_replace_hits(const char* target, const char* path);

// Renames without replacing an existing destination (EEXIST). Where the system refuses that flag
// for any other reason (a file system without it, a sandbox's filter), the check-then-rename form.
bool km_rename_no_replace(const char* from, const char* to);
