// The reader of a set's record, a file found in a folder and so outside input: it never reads past
// the bytes, accepts only absolute folder paths (no path only for the one folder of a set of one;
// each folder once, each with an entry), entries
// of those folders whose names stay in them and kept names of the writer's form, and what it
// accepts is exactly what the writer makes of the record it read.
#include <limits.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "km_sys/replace/file_replace.h"
#include "km_sys/tests/fuzz/fuzz_check.h"

namespace {

bool hex_form(const std::string& name, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (name.size() != n + 16 || name.compare(0, n, prefix) != 0) return false;
    for (size_t i = n; i < name.size(); ++i)
        if (std::strchr("0123456789abcdef", name[i]) == nullptr || name[i] == 0) return false;
    return true;
}

bool in_folder(const std::string& name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos &&
           !hex_form(name, ".kmtmp-") && !hex_form(name, ".kmkeep-") && !hex_form(name, ".kmset-") &&
           !hex_form(name, ".kmtmpu-") && !hex_form(name, ".kmsetu-");
}

bool absolute(const std::string& path) {
    return !path.empty() && path[0] == '/' && path.size() < PATH_MAX && path.find('\0') == std::string::npos;
}

bool no_file(const km_set_record_file& f) {
    return f.device == 0 && f.inode == 0 && f.size == 0 && f.modified_seconds == 0 &&
           f.modified_nanoseconds == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A block of exactly the input's size, so that a read past it is caught.
    char* bytes = new char[size ? size : 1];
    if (size) std::memcpy(bytes, data, size);
    km_set_record record;
    if (!km_set_record_read(bytes, size, &record)) {
        FUZZ_CHECK(record.folders.empty() && record.entries.empty(),
                   "a refused record gave %zu folders, %zu entries", record.folders.size(),
                   record.entries.size());
    } else {
        FUZZ_CHECK(!record.folders.empty() && !record.entries.empty(),
                   "a record of no folders or no entries");
        std::set<std::pair<u64, u64>> folders;
        for (const km_set_record_folder& f : record.folders) {
            FUZZ_CHECK(absolute(f.path) || (f.path.empty() && record.folders.size() == 1), "folder path '%s'",
                       f.path.c_str());
            FUZZ_CHECK(folders.insert({f.device, f.inode}).second, "a folder twice");
        }
        std::set<u32> used;
        for (const km_set_record_entry& e : record.entries) {
            FUZZ_CHECK(e.folder < record.folders.size(), "folder index %u", e.folder);
            used.insert(e.folder);
            FUZZ_CHECK(in_folder(e.target), "target '%s' leaves the folder or is the writer's",
                       e.target.c_str());
            FUZZ_CHECK(hex_form(e.kept, ".kmkeep-"), "kept name '%s'", e.kept.c_str());
            FUZZ_CHECK(e.existed || no_file(e.old), "an old file of a target that did not exist");
            FUZZ_CHECK(e.made.modified_nanoseconds < 1000000000 && e.old.modified_nanoseconds < 1000000000,
                       "nanoseconds past a second");
        }
        FUZZ_CHECK(used.size() == record.folders.size(), "a folder without entries");
        FUZZ_CHECK(km_set_record_write(record) == std::string(bytes, size), "not what the writer makes");
    }
    delete[] bytes;
    return 0;
}
