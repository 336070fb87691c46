// The render stand-in's frame end and its exit summary: what gathers the state, the recorded
// commands and the device side, which call only into the state below them.
#include <cstdio>
#include <string>

#include "api/outside_types.h"
#include "km_sys/no_throw.h"
#include "km_sys/types.h"
#include "standin/render/render_state.h"
#include "standin/common/summary_line.h"

KM_EXPORT void standin_render_device_summary(char* out, u64 capacity);
KM_EXPORT void standin_render_commands_summary(char* out, u64 capacity);
KM_EXPORT void standin_render_commands_frame_end();
KM_EXPORT void standin_render_pace_present();

KM_EXPORT void render_render_device_present(render_device*) {
    standin_render_count_present();
    standin_render_commands_frame_end();
    standin_render_pace_present();
}

namespace {

// Made as the module loads, so the summary line is printed at exit even when nothing was called.
// It makes the state first, so the state outlives it.
bool print_summary(bool at_bound) {
    char head[160];
    std::string uploads;
    if (!standin_render_state_summary(head, sizeof(head), &uploads, at_bound)) return false;
    char device[160];
    standin_render_device_summary(device, sizeof(device));
    static char commands[16384]; // a pair of keys for every pipeline drawn with
    if (!at_bound)
        standin_render_commands_summary(commands, sizeof(commands));
    else if (!standin_render_commands_summary_at_bound(commands, sizeof(commands)))
        return false;
    standin_summary_line("STANDIN render: %s%s%s%s\n", head, device, commands, uploads.c_str());
    return true;
}

struct exit_summary {
    exit_summary() { standin_render_log_count(); }
    ~exit_summary() { print_summary(false); }
};

exit_summary g_exit_summary;

} // namespace

KM_EXPORT const char* standin_summary_at_bound() {
    return sys_call_or("standin_summary_at_bound", false, [] { return print_summary(true); }) ? nullptr
                                                                                              : "render";
}
