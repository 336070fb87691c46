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

#include <vector>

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
