// The archive file format of the ozk stand-in: what the game stand-in writes for saves and what
// tests write as fixtures, read back by the stand-in's archive. Little-endian throughout:
//   "OZKA", u32 version (1), u32 member count,
//   then per member: u32 path length (1..1023), the path's bytes (no terminator, no NUL inside),
//   u32 kind (0..0xFFFF), u64 size, the member's bytes.
// Nothing may follow the last member. Files are outside input: the reader checks every length
// against the bytes it was given and refuses the whole file on the first fault.
#pragma once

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

// The file's bytes for these members; false when a path is empty, too long or holds a NUL, or a
// kind is above 0xFFFF.
bool ozk_file_build(const std::vector<ozk_file_member>& members, std::vector<u8>* out);
// The members of a file's bytes, in file order; false (and `out` emptied) for a cut or garbage file.
bool ozk_file_parse(const u8* bytes, u64 size, std::vector<ozk_file_member>* out);

// Writes the file through a temporary file beside it and a rename, so an existing file is either
// kept whole or replaced whole; false (and the old file untouched) when any step fails.
bool ozk_file_write(const char* path, const std::vector<ozk_file_member>& members);
// Reads and parses a whole file; false when it cannot be read or is not a valid archive.
bool ozk_file_read(const char* path, std::vector<ozk_file_member>* out);
