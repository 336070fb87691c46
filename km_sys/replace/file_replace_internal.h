// What the parts of the replace share: its rename and set code and the code that gives a new file
// its owner, group, mode and access list. Inside the replace's library only.
#pragma once

#include <string>

#include "km_sys/replace/file_replace.h"

namespace km_replace {

// A handle of its own on the folder that holds the target. It allocates nothing: the folder is
// synced after the rename, when the new file is already in place and no failure may be reported.
int open_target_folder(const km_file_replace* r);
// The path through which the calling thread reaches what is open at `fd` (any handle, an O_PATH
// one too): the thread's own entry in /proc, as the process's (/proc/self) has no file table once
// the process's first thread has ended.
std::string handle_path(int fd);
// The absolute path of an open folder; empty when the system does not say.
std::string path_of_folder(int folder);
// Whether `what` (a kind of message and what it names) is new to the log of this process.
bool first_saying(const std::string& what);

// Gives the temporary its final owner, group, permission bits and access list once its bytes are
// whole, just before it takes the target's name.
bool give_final_access(const km_file_replace* r);

} // namespace km_replace
