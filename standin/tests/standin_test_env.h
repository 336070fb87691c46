// A test core context with some stand-ins loaded by the module loader, the way playfront finds
// them, and their tables bound as playfront binds them.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "api/outside_api.h"
#include "core/module.h"
#include "core/reactor.h"
#include "core/task.h"
#include "km_sys/process.h"

// Fixture whose tests call load in SetUp before anything else. TearDown undoes only what load set
// up, and it also empties every bound table, so each test starts with none bound.
class StandinTest : public testing::Test {
  protected:
    // The arguments are set before core_context_init, and g_core points at this context before any
    // library loads. A failed load ends load at that name through ASSERT_TRUE, so no table is
    // bound.
    void load(std::initializer_list<const char*> names) {
        // Static, so argv and its string stay valid after load returns.
        static char program[] = "test_standins";
        static char* argv[] = {program, nullptr};
        sys_set_argc_argv(1, argv);
        core_context_init(&context_);
        g_core = &context_;
        for (const char* name : names) {
            const char* const* dependencies = nullptr;
            ASSERT_TRUE(library_load_one(&context_.libraries, name, 0, &dependencies)) << name;
        }
        // Only loaded libraries are bound; a test that loads "entity" alone leaves every other
        // table empty.
        bind_if_loaded("ozk", [](shared_shared* l) { ozk_api_bind(&g_ozk_api, l); });
        bind_if_loaded("texture", [](shared_shared* l) { texture_api_bind(&g_texture_api, l); });
        bind_if_loaded("localization",
                       [](shared_shared* l) { localization_api_bind(&g_localization_api, l); });
        bind_if_loaded("ui", [](shared_shared* l) { ui_api_bind(&g_ui_api, l); });
        bind_if_loaded("render", [](shared_shared* l) { render_api_bind(&g_render_api, l); });
        bind_if_loaded("entity", [](shared_shared* l) { entity_api_bind(&g_entity_api, l); });
        bind_if_loaded("task", [](shared_shared* l) { task_api_bind(&g_task_api, l); });
    }
    void TearDown() override {
        // Skipped when load never ran, so a test that failed before load does not destroy a
        // context it never set up.
        if (g_core == &context_) {
            core_context_destroy(&context_);
            g_core = nullptr;
        }
        g_ozk_api = {};
        g_texture_api = {};
        g_localization_api = {};
        g_ui_api = {};
        g_render_api = {};
        g_entity_api = {};
        g_task_api = {};
    }
    // A missing export is a non-fatal failure: the test goes on and the caller gets null back.
    template <class F> F* hook(const char* library, const char* name) {
        void* f = library_find_function(&context_.libraries, library, name);
        EXPECT_NE(f, nullptr) << name;
        return (F*)f;
    }

  private:
    void bind_if_loaded(const char* name, void (*bind)(shared_shared*)) {
        shared_shared* library = library_find(&context_.libraries, name);
        if (library != nullptr) bind(library);
    }
    // Value-initialised; core_context_init fills it in load.
    core_context context_{};
};
