#include "standin/game/game_facilitator.h"

#include "api/outside_api.h"
#include "core/module.h"
#include "core/reactor.h"
#include "facilitator/gamecore.h"
#include "facilitator/ozk_monitor.h"
#include "standin/game/game_archive.h"

// The tables the facilitator calls through, bound here since the game is its host.
ozk_api g_ozk_api;
localization_api g_localization_api;
bcgen_api g_bcgen_api;
bcexe_api g_bcexe_api;

namespace {

facilitator_gamecore* g_created;

// Only modules loaded now: a module that has gone leaves its slots empty.
void bind_tables() {
    g_ozk_api = {};
    g_localization_api = {};
    g_bcgen_api = {};
    g_bcexe_api = {};
    if (g_core == nullptr) return;
    if (shared_shared* ozk = library_find(&g_core->libraries, "ozk")) ozk_api_bind(&g_ozk_api, ozk);
    if (shared_shared* localization = library_find(&g_core->libraries, "localization"))
        localization_api_bind(&g_localization_api, localization);
    if (shared_shared* bcgen = library_find(&g_core->libraries, "bcgen")) bcgen_api_bind(&g_bcgen_api, bcgen);
    if (shared_shared* bcexe = library_find(&g_core->libraries, "bcexe")) bcexe_api_bind(&g_bcexe_api, bcexe);
}

} // namespace

void game_facilitator_create(facilitator_gamecore* f) {
    if (g_created != nullptr) game_facilitator_release(); // a run before this one in the same library
    bind_tables();
    ozk_monitor_init(f);
    auto mount =
        (standin_game_mount_fn*)library_find_function(&g_core->libraries, "ozk", "standin_ozk_mount");
    if (f->archive != nullptr && mount != nullptr) standin_game_mount_files(f->archive, mount);
    facilitator_create(f, nullptr, nullptr, 0);
    g_created = f;
}

void game_facilitator_release() {
    if (g_created == nullptr) return;
    bind_tables();
    facilitator_destroy(g_created);
    g_created = nullptr;
}
