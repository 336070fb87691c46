// A store plug-in for the tests of herald's fan-out (built twice, under two names and kinds).
#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "herald/tests/fake_plugin.h"
#include "km_sys/memory.h"

namespace {

struct fake_state {
    fake_config config;
};

// An n of all ones means no number is added; lines longer than 127 characters are cut short, and
// the configured trace is called with no null check, so each fake_config handed in needs one.
void say(fake_state* state, const char* what, u64 n = ~0ull) {
    char line[128];
    if (n == ~0ull)
        std::snprintf(line, sizeof line, "%s %s", FAKE_NAME, what);
    else
        std::snprintf(line, sizeof line, "%s %s %llu", FAKE_NAME, what, (unsigned long long)n);
    state->config.trace(line);
}

void fake_destroy(void* user) {
    say(static_cast<fake_state*>(user), "destroy");
    sys_free(user);
}
u8 fake_login(void* user) {
    say(static_cast<fake_state*>(user), "login");
    return static_cast<fake_state*>(user)->config.login_result;
}
// The reported number shows both the count and that each event's data could be read: two events
// whose first bytes are 3 and 4 give "post 2007".
void fake_post_event(void* user, const herald_event* events, u64 count) {
    // The data must still be readable during the call.
    u64 sum = 0;
    for (u64 i = 0; i < count; ++i)
        if (events[i].data) sum += static_cast<const u8*>(events[i].data)[0];
    say(static_cast<fake_state*>(user), "post", count * 1000 + sum);
}
void fake_update(void* user) {
    say(static_cast<fake_state*>(user), "update");
}
const char* fake_language(void* user) {
    say(static_cast<fake_state*>(user), "language");
    return static_cast<fake_state*>(user)->config.language;
}
void fake_eos_login(void* user) {
    say(static_cast<fake_state*>(user), "eos_login");
}

} // namespace

// Only the first record of FAKE_KIND counts; without one, out is left exactly as the caller passed
// it. With bare set, only destroy is filled in. With no_user set, the slots are filled but user is
// never written.
KM_EXPORT void create_endpoint(herald_handle*, const herald_config* chain, herald_endpoint* out) {
    auto* config = reinterpret_cast<const fake_config*>(herald_config_find(chain, FAKE_KIND));
    if (!config) return;
    out->kind = (i32)FAKE_KIND;
    out->destroy = fake_destroy;
    if (!config->bare) {
        out->login = fake_login;
        out->post_event = fake_post_event;
        out->update = fake_update;
        out->current_language = fake_language;
        out->eos_login = fake_eos_login;
    }
    if (config->no_user) return;
    auto* state = static_cast<fake_state*>(sys_malloc(sizeof(fake_state)));
    // The record is copied, so the caller's fake_config need not outlive this call.
    state->config = *config;
    out->user = state;
}
