// What a replaced file keeps: the owner, group, permission bits and access list the new file takes
// from the file it replaces, from a copy's source, or from its folder.
#include <acl/libacl.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "km_sys/print.h"
#include "km_sys/replace/file_replace_internal.h"

using namespace km_replace;

namespace {

// The calling thread's umask, read without changing it: umask() changes it for a moment for every
// thread, and a file another thread creates then gets the wrong mode. The thread's own status: the
// process's has no umask once its first thread has ended. 077 when it cannot be read: a new file
// then stays its user's alone.
mode_t current_umask() {
    const int fd = open("/proc/thread-self/status", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 077;
    char text[4096];
    size_t size = 0;
    while (size < sizeof text - 1) {
        const ssize_t n = read(fd, text + size, sizeof text - 1 - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += (size_t)n;
    }
    close(fd);
    text[size] = 0;
    const char* at = strstr(text, "\nUmask:");
    if (at == nullptr) return 077;
    at += 7;
    while (*at == ' ' || *at == '\t')
        ++at;
    if (*at < '0' || *at > '7') return 077;
    mode_t mask = 0;
    for (; *at >= '0' && *at <= '7'; ++at)
        mask = (mask << 3) | (mode_t)(*at - '0');
    return mask & 0777;
}

// An access list, freed however the commit ends.
struct acl_owner {
    acl_t acl = nullptr;
    acl_owner() = default;
    acl_owner(const acl_owner&) = delete;
    acl_owner& operator=(const acl_owner&) = delete;
    ~acl_owner() { reset(nullptr); }
    void reset(acl_t other) {
        if (acl != nullptr) acl_free(acl);
        acl = other;
    }
};

// The list of the file or folder open at `fd` (any handle, an O_PATH one too), through the calling
// thread's entry in /proc.
acl_t acl_of(int fd, acl_type_t type) {
    return acl_get_file(handle_path(fd).c_str(), type);
}

// Whether the error says that the file system keeps no such thing (owners, modes, access lists).
bool not_kept_here(int error) {
    return error == EPERM || error == EOPNOTSUPP;
}

// The entries of `acl` of the kind `tag`.
std::vector<acl_entry_t> entries_of(acl_t acl, acl_tag_t tag) {
    std::vector<acl_entry_t> found;
    acl_entry_t e;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &e) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t t;
        if (acl_get_tag_type(e, &t) == 0 && t == tag) found.push_back(e);
    }
    return found;
}

// An entry's permissions as the bits rwx (4, 2, 1).
mode_t bits_of(acl_entry_t e) {
    acl_permset_t set;
    if (acl_get_permset(e, &set) != 0) return 0;
    return (acl_get_perm(set, ACL_READ) == 1 ? 4 : 0) | (acl_get_perm(set, ACL_WRITE) == 1 ? 2 : 0) |
           (acl_get_perm(set, ACL_EXECUTE) == 1 ? 1 : 0);
}

// Takes from an entry the permissions that `bits` (rwx as 4, 2, 1) lack.
void keep_only(acl_entry_t e, mode_t bits) {
    acl_permset_t set;
    if (acl_get_permset(e, &set) != 0) return;
    if ((bits & 4) == 0) acl_delete_perm(set, ACL_READ);
    if ((bits & 2) == 0) acl_delete_perm(set, ACL_WRITE);
    if ((bits & 1) == 0) acl_delete_perm(set, ACL_EXECUTE);
    acl_set_permset(e, set);
}

// A folder's default list as the kernel gives it to a file created there with the mode 0666: the
// owner, the mask (else the owning group) and others keep only what that mode allows; no umask.
void as_created(acl_t acl) {
    constexpr mode_t CREATED = 0666;
    for (acl_entry_t e : entries_of(acl, ACL_USER_OBJ))
        keep_only(e, CREATED >> 6);
    for (acl_entry_t e : entries_of(acl, ACL_OTHER))
        keep_only(e, CREATED & 7);
    std::vector<acl_entry_t> group = entries_of(acl, ACL_MASK);
    if (group.empty()) group = entries_of(acl, ACL_GROUP_OBJ);
    for (acl_entry_t e : group)
        keep_only(e, (CREATED >> 3) & 7);
}

// Takes from the list what it gives the owning group and named groups, for a file that cannot
// keep its group: those bits would go to another group. Named users keep what they had: the mask
// may narrow, never widen, and goes with the last of them.
void drop_groups(acl_t* acl) {
    for (acl_entry_t e : entries_of(*acl, ACL_GROUP_OBJ))
        keep_only(e, 0);
    for (acl_entry_t e : entries_of(*acl, ACL_GROUP))
        acl_delete_entry(*acl, e);
    mode_t users = 0;
    for (acl_entry_t e : entries_of(*acl, ACL_USER))
        users |= bits_of(e);
    for (acl_entry_t e : entries_of(*acl, ACL_MASK)) {
        if (entries_of(*acl, ACL_USER).empty())
            acl_delete_entry(*acl, e);
        else
            keep_only(e, users & bits_of(e));
    }
}

// The permission bits that give no one more than the list: the owning group's bits within the mask.
mode_t narrowest_mode(acl_t acl) {
    mode_t owner = 0, group = 7, other = 0;
    for (acl_entry_t e : entries_of(acl, ACL_USER_OBJ))
        owner = bits_of(e);
    for (acl_entry_t e : entries_of(acl, ACL_OTHER))
        other = bits_of(e);
    for (const acl_tag_t tag : {ACL_GROUP_OBJ, ACL_MASK})
        for (acl_entry_t e : entries_of(acl, tag))
            group &= bits_of(e);
    return owner << 6 | group << 3 | other;
}

// Whether the writer may give a file the group `gid`: root may, a user one it belongs to.
bool may_give_group(gid_t gid) {
    if (geteuid() == 0 || getegid() == gid) return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups((size_t)count);
    const int got = getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The folder of the target, for the log: its path, else how the caller named the target.
std::string folder_for_log(const km_file_replace* r) {
    const int fd = r->folder != AT_FDCWD ? r->folder : open_target_folder(r);
    const std::string folder = fd >= 0 ? path_of_folder(fd) : std::string();
    if (fd >= 0 && fd != r->folder) close(fd);
    return folder.empty() ? "the folder of '" + r->target + "'" : folder;
}

// The target, for the log: the name inside its folder's path where it was opened inside a folder.
std::string target_for_log(const km_file_replace* r) {
    if (r->folder == AT_FDCWD) return "'" + r->target + "'";
    const std::string folder = path_of_folder(r->folder);
    return folder.empty() ? "'" + r->target + "' (in a folder with no path of fewer than PATH_MAX bytes)"
                          : "'" + folder + "/" + r->target + "'";
}

// Says in the log, once for each folder and each thing it keeps none of, what its file system does
// not keep of a replaced file.
void say_not_kept(const km_file_replace* r, const char* what, int error) {
    const std::string folder = folder_for_log(r);
    if (!first_saying(std::string("kept ") + what + " " + folder)) return;
    char reason[256];
    KM_LOG("KM_SYS", "KM_SYS",
           "The file system of %s keeps no %s (%s): files replaced there keep what it gives them\n",
           folder.c_str(), what, strerror_r(error, reason, sizeof reason));
}

// Says in the log, once for each, that `what` could not be read, why, and what the new file got
// instead.
void say_unread(const std::string& what, int error, const char* instead) {
    if (!first_saying("unread " + what)) return;
    char reason[256];
    KM_LOG("KM_SYS", "KM_SYS", "Couldn't read %s (%s): %s\n", what.c_str(),
           strerror_r(error, reason, sizeof reason), instead);
}

constexpr char OWNERS_ALONE[] = "the new file there is its owner's alone";

// The access list of the file open at `fd` (an O_PATH handle too) whose mode is `mode`: through the
// descriptor, else through the calling thread's entry in /proc; the mode's own where the file
// system keeps none. Null, with errno, where it cannot be read.
acl_t list_of(int fd, mode_t mode) {
    acl_t acl = acl_get_fd(fd);
    if (acl == nullptr && errno == EBADF) acl = acl_of(fd, ACL_TYPE_ACCESS);
    if (acl == nullptr && not_kept_here(errno)) return acl_from_mode(mode & 0777);
    return acl;
}

// The access list of the regular file `st` at the target's name, open at `old` (an O_PATH handle).
// Where /proc cannot be read (a chroot), through a descriptor of its own, opened for reading
// without following a link or waiting, while the name still leads to it. Its owner's bits alone
// where it cannot be read (never more than it gave), said in the log.
acl_t list_of_old(const km_file_replace* r, int old, const struct stat& st) {
    acl_t acl = list_of(old, st.st_mode);
    if (acl != nullptr) return acl;
    const int fd =
        openat(r->folder, r->target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    int error = errno;
    struct stat opened;
    if (fd >= 0 && fstat(fd, &opened) != 0) {
        error = errno;
    } else if (fd >= 0 && (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)) {
        error = ESTALE; // another file has the name now
    } else if (fd >= 0) {
        acl = list_of(fd, st.st_mode);
        error = errno;
    }
    if (fd >= 0) close(fd);
    if (acl != nullptr) return acl;
    say_unread("the access list of " + target_for_log(r), error, OWNERS_ALONE);
    return acl_from_mode(st.st_mode & 0700);
}

// What open(O_CREAT, 0666) would give a new file in the target's folder: the folder's default list,
// else 0666 less the calling thread's umask. Where the folder's list cannot be read, the owner's
// bits of that alone, said in the log.
acl_t new_file_list(const km_file_replace* r) {
    const int folder = r->folder != AT_FDCWD ? r->folder : open_target_folder(r);
    acl_t acl = folder >= 0 ? acl_of(folder, ACL_TYPE_DEFAULT) : nullptr;
    const int error = errno;
    if (folder >= 0 && folder != r->folder) close(folder);
    if (acl != nullptr && acl_entries(acl) > 0) {
        as_created(acl);
        return acl;
    }
    // None, or none that the file system keeps: the umask's.
    const bool none = acl != nullptr || not_kept_here(error);
    if (acl != nullptr) acl_free(acl);
    const mode_t mode = 0666 & ~current_umask();
    if (none) return acl_from_mode(mode);
    say_unread("the default access list of " + folder_for_log(r), error,
               "new files there are their owners' alone");
    return acl_from_mode(mode & 0700);
}

// What a file of another user's at the target's name, whose list is `old`, passes on: no more than
// both its permission bits and what a new file of the writer's gets there, with no named entries;
// its group's bits only where `same_group` (the new file has its group). Whoever may make files in
// the folder may have put it there as the replace ran, to be handed the new bytes.
acl_t within_new_file(const km_file_replace* r, acl_t old, bool same_group) {
    const acl_t made = new_file_list(r);
    if (made == nullptr) return nullptr;
    const mode_t mode = narrowest_mode(old) & narrowest_mode(made) & (same_group ? 0777 : 0707);
    acl_free(made);
    return acl_from_mode(mode);
}

// Takes write from every entry but the owner's: a copy of another user's file may be read as that
// file may, and written only by whoever made it.
void writable_by_owner_alone(acl_t acl) {
    for (const acl_tag_t tag : {ACL_USER, ACL_GROUP_OBJ, ACL_GROUP, ACL_MASK, ACL_OTHER})
        for (acl_entry_t e : entries_of(acl, tag))
            keep_only(e, bits_of(e) & 5);
}

// What the new file is to have once whole. The replaced file's owner, group and access list
// (permission bits with it, never set-id bits: the new bytes are not what was trusted with them)
// where the writer owns it, or is root; from another user's file, no more than a new file of the
// writer's would get (within_new_file), with the group such a file gets there (the temporary's):
// a group the writer shares with that user would hand that user the new bytes. A copy's source's
// group and access list (a copy belongs to whoever made it; one of another user's file is writable
// by no one else). For a new file, what open(O_CREAT, 0666) would give it there, with the owner and
// group it was created with. Only a name known to be free is a new file's: where the old file
// cannot be looked at, the new one is its owner's alone, said in the log.
bool plan_access(const km_file_replace* r, const struct stat& made, uid_t* uid, gid_t* gid, acl_owner* acl) {
    *uid = made.st_uid;
    *gid = made.st_gid;
    struct stat st;
    if (r->source >= 0) {
        if (fstat(r->source, &st) != 0) return false;
        *gid = st.st_gid;
        acl->reset(list_of(r->source, st.st_mode));
        if (acl->acl == nullptr) {
            const int error = errno;
            say_unread("the access list of the source of " + target_for_log(r), error, OWNERS_ALONE);
            acl->reset(acl_from_mode(st.st_mode & 0700));
        }
        if (acl->acl != nullptr && st.st_uid != geteuid()) writable_by_owner_alone(acl->acl);
        return acl->acl != nullptr;
    }
    const int old = openat(r->folder, r->target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const bool seen = old >= 0 && fstat(old, &st) == 0;
    const int error = errno;
    if (!seen && (old >= 0 || error != ENOENT)) {
        say_unread("the old file at " + target_for_log(r), error, OWNERS_ALONE);
        // Its owner's bits as its name shows them, where they are to be had without a descriptor.
        const bool named = fstatat(r->folder, r->target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        acl->reset(acl_from_mode(named && S_ISREG(st.st_mode) ? st.st_mode & 0700 : 0600));
    } else if (!seen || !S_ISREG(st.st_mode)) {
        acl->reset(new_file_list(r));
    } else {
        acl->reset(list_of_old(r, old, st));
        if (st.st_uid == geteuid() || geteuid() == 0) {
            *uid = st.st_uid;
            *gid = st.st_gid;
        } else if (acl->acl != nullptr) {
            acl->reset(within_new_file(r, acl->acl, st.st_gid == made.st_gid));
        }
    }
    if (old >= 0) close(old);
    return acl->acl != nullptr;
}

} // namespace

// Gives the temporary its final owner, group, permission bits and access list once its bytes are
// whole, just before it takes the target's name; until then only its user could open it (an
// access list it took from its folder has an empty mask). The owner and group go where the writer
// may give them; a group that cannot be kept takes its bits and list entries with it, rather than
// hand them to the group the file has. Where the file system keeps no owners, modes or access
// lists, the file keeps what it gives, and the log says so once for each.
bool km_replace::give_final_access(const km_file_replace* r) {
    struct stat made;
    uid_t uid;
    gid_t gid;
    acl_owner acl;
    if (fstat(r->fd, &made) != 0 || !plan_access(r, made, &uid, &gid, &acl)) return false;
    bool group_kept = made.st_gid == gid;
    if (made.st_uid != uid && geteuid() == 0) {
        if (fchown(r->fd, uid, gid) == 0)
            group_kept = true;
        else if (not_kept_here(errno) || errno == EINVAL)
            say_not_kept(r, "owners", errno);
        else
            return false;
    }
    if (!group_kept && may_give_group(gid)) {
        if (fchown(r->fd, (uid_t)-1, gid) == 0)
            group_kept = true;
        else if (not_kept_here(errno) || errno == EINVAL)
            say_not_kept(r, "groups", errno);
        else
            return false;
    }
    if (!group_kept) drop_groups(&acl.acl);
    // The whole list, the mode's own too: it replaces one the file took from its folder.
    if (acl_set_fd(r->fd, acl.acl) == 0) return true;
    const int error = errno;
    if (!not_kept_here(error)) return false;
    mode_t mode = 0;
    if (acl_equiv_mode(acl.acl, &mode) != 0) say_not_kept(r, "access lists", error);
    if (fchmod(r->fd, narrowest_mode(acl.acl)) == 0) return true;
    if (!not_kept_here(errno)) return false;
    say_not_kept(r, "permission bits", errno);
    return true;
}
