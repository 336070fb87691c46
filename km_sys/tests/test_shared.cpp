// Loading, finding and unloading shared libraries (the km_test_* modules built beside this test).
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "km_sys/compress.h"
#include "km_sys/filesystem.h"
#include "km_sys/print.h"
#include "km_sys/shared.h"

namespace {

struct km_test_lib_probe {
    int init_calls;
    int fini_calls;
    const shared_init_context* seen_context;
    struct core_context* seen_core;
};

std::string exe_dir() {
    char buffer[4096];
    const i32 length = filesystem_get_exe_dir(buffer, sizeof(buffer));
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// Whether a library of that file name is mapped into the process.
bool is_loaded(const char* file_name) {
    struct search_t {
        const char* name;
        bool found;
    } search = {file_name, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* search = static_cast<search_t*>(data);
            const char* slash = std::strrchr(info->dlpi_name, '/');
            if (std::strcmp(slash ? slash + 1 : info->dlpi_name, search->name) == 0) search->found = true;
            return 0;
        },
        &search);
    return search.found;
}

std::string variant_of(shared_shared* shared) {
    auto variant =
        reinterpret_cast<const char* (*)()>(shared_shared_load_function(shared, "km_test_lib_variant"));
    return variant ? variant() : "";
}

class Shared : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        probe = {};
        context.core = reinterpret_cast<struct core_context*>(&fake_core);
        context.options = &probe;
    }
    km_test_lib_probe probe = {};
    int fake_core = 0;
    shared_init_context context = {};
};

TEST_F(Shared, CreateLoadsTheBestVariantAndCallsInitWithACopy) {
    ASSERT_FALSE(is_loaded("km_test_lib.x86_64.avx2.so"));
    shared_shared* shared = shared_shared_create("km_test_lib", true, &context);
    ASSERT_NE(shared, nullptr);
    const std::string expected =
        cpu_supports(CPU_FEATURE_AVX2) ? "km_test_lib.x86_64.avx2" : "km_test_lib.x86_64";
    EXPECT_EQ(variant_of(shared), expected);
    EXPECT_STREQ(shared_shared_get_name(shared), "km_test_lib");
    EXPECT_EQ(probe.init_calls, 1);
    EXPECT_EQ(probe.seen_core, context.core);
    EXPECT_NE(probe.seen_context, &context); // the module gets a copy
    EXPECT_TRUE(is_loaded((expected + ".so").c_str()));

    shared_shared_destroy(shared);
    EXPECT_EQ(probe.fini_calls, 1);
    EXPECT_FALSE(is_loaded((expected + ".so").c_str()));
}

TEST_F(Shared, WithoutSuffixesOnlyTheBareNameIsTried) {
    shared_shared* shared = shared_shared_create("km_test_lib", false, &context);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(variant_of(shared), "km_test_lib");
    shared_shared_destroy(shared);
}

TEST_F(Shared, SuffixesFallBackToTheBareName) {
    shared_shared* shared =
        shared_shared_create("km_test_plain", true, nullptr); // no record: init gets zeros
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(variant_of(shared), "km_test_plain");
    shared_shared_destroy(shared);
}

TEST_F(Shared, MissingOrOverlongNamesGiveNull) {
    EXPECT_EQ(shared_shared_create("km_test_missing", true, &context), nullptr);
    EXPECT_GT(std::strlen(shared_shared_get_create_error()), 0u);
    const std::string long_name(300, 'n');
    EXPECT_EQ(shared_shared_create(long_name.c_str(), true, &context), nullptr);
    EXPECT_EQ(shared_shared_get_loaded_library(long_name.c_str(), true), nullptr);
    EXPECT_EQ(probe.init_calls, 0);
}

// The reason a library was not found is one line that names the file looked for.
TEST_F(Shared, CreateErrorNamesTheFileOnOneLine) {
    EXPECT_EQ(shared_shared_create("km_test_missing", true, &context), nullptr);
    EXPECT_EQ(std::string(shared_shared_get_create_error()),
              exe_dir() + "km_test_missing.so: No such file or directory");
    const std::string long_name(300, 'n');
    EXPECT_EQ(shared_shared_create(long_name.c_str(), false, &context), nullptr);
    EXPECT_EQ(std::string(shared_shared_get_create_error()), long_name + ".so: File name too long");
}

TEST_F(Shared, LoadFunctionFindsOnlyTheLibrarysOwnExports) {
    shared_shared* shared = shared_shared_create("km_test_lib", false, &context);
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(shared_shared_load_function(shared, "km_test_lib_count"), nullptr);
    EXPECT_EQ(shared_shared_load_function(shared, "km_test_lib_coun"), nullptr);
    EXPECT_EQ(shared_shared_load_function(shared, "no_such_export"), nullptr);
    EXPECT_EQ(shared_shared_load_function(shared, "sys_malloc"), nullptr); // km_sys's, not the library's
    shared_shared_destroy(shared);
}

TEST_F(Shared, LoadedLibraryIsFoundWithoutTakingAReference) {
    EXPECT_EQ(shared_shared_get_loaded_library("km_test_lib", true), nullptr); // the file exists, not loaded

    shared_shared* owner = shared_shared_create("km_test_lib", true, &context);
    ASSERT_NE(owner, nullptr);
    shared_shared* found = shared_shared_get_loaded_library("km_test_lib", true);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(shared_shared_get_name(found), "km_test_lib");
    EXPECT_EQ(variant_of(found), variant_of(owner));
    auto count = reinterpret_cast<int (*)()>(shared_shared_load_function(found, "km_test_lib_count"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(probe.init_calls, 1); // finding calls no shared_init

    // Destroying the non-owning handle neither unloads nor calls shared_fini.
    shared_shared_destroy(found);
    EXPECT_EQ(probe.fini_calls, 0);
    EXPECT_EQ(count(), 2);

    // Without suffixes only "km_test_lib.so" counts, which is not the one loaded.
    if (variant_of(owner) != "km_test_lib") {
        EXPECT_EQ(shared_shared_get_loaded_library("km_test_lib", false), nullptr);
    }

    // The owner's destroy really unloads: nobody else holds a reference.
    shared_shared_destroy(owner);
    EXPECT_EQ(probe.fini_calls, 1);
    EXPECT_EQ(shared_shared_get_loaded_library("km_test_lib", true), nullptr);
}

TEST_F(Shared, ExistingFileThatDoesNotLoadEndsTheProcess) {
    // A fixed name: the death test's child runs this body again and must make the same file.
    const std::string name = "km_test_broken";
    const std::string path = exe_dir() + name + ".so";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("this is not a library", file);
    std::fclose(file);
    // The message reaches the print callbacks: the log line and the exit message.
    EXPECT_EXIT(
        {
            sys_printf_add_callback(sys_printf_callback_stdout, nullptr);
            shared_shared_create(name.c_str(), true, &context);
        },
        ::testing::ExitedWithCode(255), "Couldn't load library: [^\n]*" + name + "\\.so, error: [^\n]+\n$");
    std::remove(path.c_str());
}

} // namespace
