// What every fuzz program shares: a check that stops the run with the broken rule, so libFuzzer
// keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, ...)                                                                           \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #condition);               \
            std::fprintf(stderr, __VA_ARGS__);                                                               \
            std::fprintf(stderr, "\n");                                                                      \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

#include <string>
#include <vector>

// A fresh folder of the program's own under $TMPDIR (or /tmp), named `<prefix>_XXXXXX`; the
// program removes it.
inline std::string fuzz_make_temp_folder(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string path = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/" + prefix + "_XXXXXX";
    FUZZ_CHECK(mkdtemp(path.data()) != nullptr, "no temporary folder under %s", path.c_str());
    return path;
}

// Adds a libFuzzer flag from LLVMFuzzerInitialize (which runs before the flags are read), for
// programs that need one whoever starts them.
inline void fuzz_add_flag(int* argc, char*** argv, const char* flag) {
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + (args.empty() ? 0 : 1), const_cast<char*>(flag));
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
}
