// Stand-in for the save browser until it is built: calls are counted and the view is whatever the
// tests put into the log.
#include "orfl/media/savegame.h"

#include "orfl/media/fakes/fake_log.h"

savegame_fake_log g_savegame_fake;

savegame_view savegame_list_view(media_state*) {
    return g_savegame_fake.view;
}

void savegame_list_refresh(media_state*) {
    fake_log("savegame_list_refresh");
    g_savegame_fake.refreshes++;
}

void savegame_preview_load(media_state*, const char* save_name) {
    fake_log("savegame_preview_load");
    g_savegame_fake.preview_loads++;
    g_savegame_fake.last_preview_name = save_name;
}

void savegame_sort_toggle(media_state*, u32 column) {
    fake_log("savegame_sort_toggle");
    g_savegame_fake.sort_toggles++;
    g_savegame_fake.last_sort_column = column;
}
