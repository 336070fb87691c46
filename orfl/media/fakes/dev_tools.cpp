// Stand-in for the presentation development tools until that subsystem lands: the overlays record
// their calls.
#include <cstring>

#include "media/media_state.h"
#include "orfl/media/dev_tools.h"
#include "orfl/media/fakes/fake_log.h"
#include "standin/debug_menu/debug_menu.h"

dev_tools_calls g_dev_tools_calls;

void debug_overlays_init(debug_overlay_state* overlays, media_state* state, debug_menu_context*) {
    fake_log("debug_overlays_init");
    g_dev_tools_calls.overlays_init++;
    overlays->media = state;
}

void debug_overlays_update(debug_overlay_state* overlays, f64, i64) {
    fake_log("debug_overlays_update");
    g_dev_tools_calls.overlays_update++;
    overlays->update_count++;
}

u8 debug_overlays_on_input(void*, const u8*, const u8*, const u8*, const u8*, const media_action_list*) {
    fake_log("debug_overlays_on_input");
    return 0;
}
