// The archive file format of the ozk stand-in: what the game stand-in writes for saves and what
// tests write as fixtures, read back by the stand-in's archive. Little-endian throughout:
//   "OZKA", u32 version (1), u32 member count,
//   then per member: u32 path length (1..1023), the path's bytes (no terminator, no NUL inside),
//   u32 kind (0..0xFFFF), u64 size, the member's bytes.
// Nothing may follow the last member. Files are outside input: the reader checks every length
// against the bytes it was given and refuses the whole file on the first fault.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "km_sys/types.h"

struct ozk_file_member {
    std::string path;
    u32 kind;
    std::vector<u8> bytes;
};

constexpr u32 OZK_FILE_VERSION = 1;
constexpr u32 OZK_FILE_PATH_LIMIT = 1023;
// The block of the first read of an archive file: a file shorter than it is read in one call.
constexpr u64 OZK_FILE_FIRST_READ = 1024 * 1024;
// The largest archive file read. The format's count and size fields bound a file only by its own
// size (the members they describe must end exactly at its end, checked on the first bytes before the
// whole is allocated), not from above: a u32 member count and u64 member sizes describe files of up to
// 2^64 bytes. A file is held whole in memory while its archive is open, so the reader sets the bound:
// 1 GiB, far above any archive the game and its tools write (a save with its preview takes kilobytes).
constexpr u64 OZK_FILE_SIZE_LIMIT = 1ull << 30;

// The file's bytes for these members; false when a path is empty, too long or holds a NUL, or a
// kind is above 0xFFFF.
bool ozk_file_build(const std::vector<ozk_file_member>& members, std::vector<u8>* out);
// The members of a file's bytes, in file order; false (and `out` emptied) for a cut or garbage file.
bool ozk_file_parse(const u8* bytes, u64 size, std::vector<ozk_file_member>* out);

// One member as it lies in a file's bytes: path and data point into them.
struct ozk_file_view {
    const char* path;
    u32 path_length;
    u32 kind;
    const u8* data;
    u64 size;
};
// As ozk_file_parse, without copying: the views stay valid as long as the bytes.
bool ozk_file_parse_views(const u8* bytes, u64 size, std::vector<ozk_file_view>* out);
// Whether a file of `size` bytes that begins with `have` bytes (at most `size`) may be an archive
// the reader takes: false when the size is above OZK_FILE_SIZE_LIMIT, or when those bytes already
// show it is none (a wrong header, more members than the size can hold, a member that would end past
// the size, a trailing byte). Members whose headers lie past `have` are not looked at. Checked before
// a block of the whole size is allocated, so that a large file that is no archive costs nothing.
bool ozk_file_may_be_archive(const u8* bytes, u64 have, u64 size);
// A whole file's bytes into one block (`size` of them); false when it cannot be read, is no regular
// file or is larger than OZK_FILE_SIZE_LIMIT.
bool ozk_file_load(const char* path, std::unique_ptr<u8[]>* bytes, u64* size);
// Reads and parses an archive file into views. `first` is a block of OZK_FILE_FIRST_READ bytes the
// caller may keep for the next file: a file shorter than it is read in one call, with fewer system
// calls than the two above, and its views point into `first` (`bytes` stays empty); a longer one is
// read whole into `bytes`. False (views emptied) when it cannot be read or is no archive; `why`,
// when given, then says why in a few words.
bool ozk_file_load_views(const char* path, u8* first, std::unique_ptr<u8[]>* bytes,
                         std::vector<ozk_file_view>* members, const char** why = nullptr);

// Writes the file through a temporary file beside it and a rename, so an existing file is either
// kept whole or replaced whole; false (and the old file untouched) when any step fails, with errno
// saying why (EINVAL for members that make no archive).
bool ozk_file_write(const char* path, const std::vector<ozk_file_member>& members);
// Reads and parses a whole file; false when it cannot be read or is not a valid archive.
bool ozk_file_read(const char* path, std::vector<ozk_file_member>* out);
