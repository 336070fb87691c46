// Path and copy helpers the file code shares with the listing and mirror code; inside km_sys only.
#pragma once

#include <string>

void km_fs_slashes_forward(std::string& s);
// The executable's folder, with its trailing '/'.
bool km_fs_exe_dir(std::string& out);
// Copies a regular file through a temporary sibling; keep_times copies the modification time.
bool km_fs_copy_file(const char* destination, const char* source, bool overwrite, bool keep_times);
