// Homes of every length the launcher takes, and one longer than any path, for tests of the paths
// built under them.
#pragma once

#include <stdlib.h>

#include <string>

#include "km_sys/filesystem.h"
#include "km_sys/types.h"

// `base` made `length` bytes long by nested folders of names the file system takes.
inline std::string deep_folder(std::string base, u64 length) {
    while (base.size() + 102 < length)
        base += "/" + std::string(100, 'd');
    return base + "/" + std::string(length - base.size() - 1, 'e');
}

// While it lives, the home lies under a documents folder of `length` bytes below `base` (the
// home override is dropped: the caller sets it again after); the environment is put back after.
class long_documents_folder {
  public:
    long_documents_folder(const std::string& base, u64 length) {
        const char* documents = getenv("XDG_DOCUMENTS_DIR");
        had_ = documents != nullptr;
        if (had_) kept_ = documents;
        setenv("XDG_DOCUMENTS_DIR", deep_folder(base, length).c_str(), 1);
        filesystem_set_home_path(nullptr);
    }
    ~long_documents_folder() {
        if (had_)
            setenv("XDG_DOCUMENTS_DIR", kept_.c_str(), 1);
        else
            unsetenv("XDG_DOCUMENTS_DIR");
    }
    long_documents_folder(const long_documents_folder&) = delete;
    long_documents_folder& operator=(const long_documents_folder&) = delete;

  private:
    bool had_ = false;
    std::string kept_;
};
