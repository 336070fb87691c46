// Stand-in for the game interaction UI until it is built: each call is counted, the selection
// keeps its list, and a posted request is held (and freed) here in place of the game.
#include "orfl/media/game_ui.h"

#include <cstring>

#include "core/bus.h"
#include "core/reactor.h"
#include "km_sys/memory.h"
#include "media/media_state.h"
#include "orfl/media/fakes/fake_log.h"
#include "orfl/media/gamegfx_support.h"

game_ui_fake_log g_game_ui_fake;

void game_ui_fake_reset() {
    g_game_ui_fake = game_ui_fake_log{};
}

void command_ui_init(command_ui_state* ui, media_state* state) {
    fake_log("command_ui_init");
    ui->media = state;
    g_game_ui_fake.command_ui_inits++;
}
void command_ui_update(command_ui_state* ui, f64, i64) {
    fake_log("command_ui_update");
    (void)ui;
    g_game_ui_fake.command_ui_updates++;
}

void world_feedback_register_listeners(media_state*) {
    fake_log("world_feedback_register_listeners");
    g_game_ui_fake.feedback_registrations++;
}


// No command texts until the command UI keeps them.
void command_ui_get_texts(command_ui_state*, const char** first, const char** second) {
    *first = "";
    *second = "";
}
