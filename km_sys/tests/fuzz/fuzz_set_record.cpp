// The reader of a set's record, a file found in a folder and so outside input: it never reads past
// the bytes, accepts only names that stay in the folder and kept names of the writer's form, and
// what it accepts is exactly what the writer makes of the entries it read.
#include <cstdint>
#include <cstring>
#include <string>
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
           !hex_form(name, ".kmtmp-") && !hex_form(name, ".kmkeep-") && !hex_form(name, ".kmset-");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A block of exactly the input's size, so that a read past it is caught.
    char* bytes = new char[size ? size : 1];
    if (size) std::memcpy(bytes, data, size);
    std::vector<km_set_record_entry> entries;
    if (!km_set_record_read(bytes, size, &entries)) {
        FUZZ_CHECK(entries.empty(), "a refused record gave %zu entries", entries.size());
    } else {
        FUZZ_CHECK(!entries.empty(), "a record of no entries");
        for (const km_set_record_entry& e : entries) {
            FUZZ_CHECK(in_folder(e.target), "target '%s' leaves the folder or is the writer's",
                       e.target.c_str());
            FUZZ_CHECK(hex_form(e.kept, ".kmkeep-"), "kept name '%s'", e.kept.c_str());
        }
        FUZZ_CHECK(km_set_record_write(entries) == std::string(bytes, size), "not what the writer makes");
    }
    delete[] bytes;
    return 0;
}
