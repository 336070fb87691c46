// A process core context for tests that load playfront and the stand-ins with the real loader.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/module.h"
#include "core/reactor.h"
#include "km_sys/process.h"
#include "km_sys/shared.h"
#include "orfl/media/gamegfx/tests/elf_symbols.h"

class PlayfrontLoaderTest : public testing::Test {
  protected:
    void SetUp() override {
        static char program[] = "test_playfront";
        static char* argv[] = {program, nullptr};
        sys_set_argc_argv(1, argv);
        core_context_init(&context_);
        g_core = &context_;
        // Hosted by the archive tool: playfront starts no threads and names no modules.
        context_.entry_library = "ozk";
    }
    void TearDown() override {
        core_context_destroy(&context_);
        g_core = nullptr;
    }
    bool load(const char* name, u8 reload = 0) {
        const char* const* dependencies = nullptr;
        return library_load_one(&context_.libraries, name, reload, &dependencies);
    }
    shared_shared* library(const char* name) { return library_find(&context_.libraries, name); }
    void* function(const char* library_name, const char* name) {
        return library_find_function(&context_.libraries, library_name, name);
    }
    // playfront's own table g_<table>_api, seen as its slots.
    void** playfront_table(const std::string& table) {
        void* anchor = function("playfront", "init_gfx_api");
        if (anchor == nullptr) return nullptr;
        return (void**)elf_local_symbol(anchor, ("g_" + table + "_api").c_str());
    }

    core_context context_{};
};

// Directory of the running test program, which holds every module.
inline std::string bin_dir() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "";
    path[n] = 0;
    std::string s(path);
    return s.substr(0, s.rfind('/') + 1);
}
