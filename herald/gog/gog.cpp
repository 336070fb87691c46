// herald_gog: the store plug-in of herald. It signs the player in through the store client,
// reports the game language as a locale code and hands tether an encrypted application ticket
// for the account login. The store SDK delivers its notices inside ProcessData, on this thread.
// The SDK is one per process and every herald object's endpoint shares it, possibly from threads
// of their own: one lock serialises every call into it (and every login through the tether they
// may share), so one endpoint's pump never runs the listeners of another while that one is being
// destroyed, and the listeners' flags are atomic because their owner reads them between pumps.
#include <cstring>
#include <mutex>
#include <new>

#include "core/core.h"
#include "herald/gog/gog.h"
#include "km_sys/chrono.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/thread.h"

tether_api g_gog_tether_api = {};
gog_limits g_gog_limits = {30000, 30000};

namespace {

struct gog_language {
    const char* name;
    const char* locale;
};
const gog_language gog_language_locale_table[] = {
    {"french", "fr-FR"},  {"italian", "it-IT"},   {"spanish", "es-ES"},
    {"german", "de-DE"},  {"japanese", "ja-JP"},  {"schinese", "zh-CN"},
    {"russian", "ru-RU"}, {"brazilian", "pt-BR"}, {"polish", "pl-PL"},
};

bool gog_waited_too_long(i64 start, u32 limit_ms) {
    return chrono_now_microsecond_diff(start) > (i64)limit_ms * 1000;
}

// The store SDK is one per process while every endpoint (one per herald object) asks for it: it
// is set up for the first and shut down when the last goes, so destroying one endpoint leaves the
// others working. g_sdk_mutex is held around every call into the SDK.
std::mutex g_sdk_mutex;
u32 g_sdk_users = 0;

// With g_sdk_mutex held.
void gog_sdk_acquire_locked(const herald_config_gog* config) {
    if (g_sdk_users++ != 0) return;
    galaxy::api::InitOptions options{};
    options.clientID = config->client_id;
    options.clientSecret = config->client_secret;
    options.configFilePath = ".";
    galaxy::api::Init(options);
}

// With g_sdk_mutex held.
void gog_sdk_release_locked() {
    if (--g_sdk_users == 0) galaxy::api::Shutdown();
}

void gog_sdk_pump() {
    std::lock_guard<std::mutex> lock(g_sdk_mutex);
    galaxy::api::ProcessData();
}

} // namespace

void gog_auth_listener::OnSignInSuccess() {
    owner->auth_finished = 1;
}
void gog_auth_listener::OnSignInFailure(uint32_t) {
    owner->auth_finished = 1;
}
void gog_auth_listener::OnSignInLost() {
    owner->auth_finished = 1;
}

void gog_ticket_listener::OnTicketSuccess() {
    // ok before done: a waiter that sees done reads ok as it stays.
    ticket_ok = 1;
    ticket_done = 1;
}
void gog_ticket_listener::OnTicketFailure(uint32_t) {
    ticket_done = 1;
}

void gog_endpoint_destroy(void* user) {
    auto* state = static_cast<gog_endpoint_state*>(user);
    if (!state) return;
    {
        // Both listeners go before their memory does, and no pump is running them meanwhile.
        std::lock_guard<std::mutex> lock(g_sdk_mutex);
        galaxy::api::ListenerRegistrar()->Unregister(galaxy::api::LISTENER_TYPE_AUTH, &state->auth_listener);
        galaxy::api::ListenerRegistrar()->Unregister(galaxy::api::LISTENER_TYPE_ENCRYPTED_APP_TICKET,
                                                     &state->ticket_listener);
        gog_sdk_release_locked();
    }
    state->~gog_endpoint_state();
    sys_free(state);
}

u8 gog_endpoint_login(void*) {
    return 1;
}

void gog_endpoint_update(void*) {
    gog_sdk_pump();
}

const char* gog_endpoint_current_language(void*) {
    // The name is the SDK's own text: compared before another call can change it.
    std::lock_guard<std::mutex> lock(g_sdk_mutex);
    const char* name = galaxy::api::Apps()->GetCurrentGameLanguage(0);
    if (name) {
        for (const gog_language& entry : gog_language_locale_table)
            if (std::strcmp(name, entry.name) == 0) return entry.locale;
    }
    return "en-US";
}

void gog_endpoint_eos_login(void* user) {
    auto* state = static_cast<gog_endpoint_state*>(user);
    gog_ticket_listener& ticket = state->ticket_listener;
    {
        // Only notices delivered from here on answer this request: one that a pump delivered before
        // (late, for a request that was given up, or for another endpoint's request) is forgotten.
        std::lock_guard<std::mutex> lock(g_sdk_mutex);
        ticket.ticket_done = 0;
        ticket.ticket_ok = 0;
        galaxy::api::User()->RequestEncryptedAppTicket(nullptr, 0, nullptr);
    }
    const i64 start = chrono_now();
    while (!ticket.ticket_done) {
        gog_sdk_pump();
        if (ticket.ticket_done) break;
        if (gog_waited_too_long(start, g_gog_limits.ticket_ms)) {
            KM_LOG("HERALD", "HERALD_GOG", "no application ticket within %u ms\n", g_gog_limits.ticket_ms);
            break;
        }
        threadlocal_yield();
    }
    if (ticket.ticket_ok) {
        u8 buffer[GOG_TICKET_BYTES];
        u32 size = 0;
        {
            std::lock_guard<std::mutex> lock(g_sdk_mutex);
            galaxy::api::User()->GetEncryptedAppTicket(buffer, sizeof buffer, size);
        }
        if (size > sizeof buffer) size = sizeof buffer;
        tether_handle* tether = state->herald ? state->herald->tether : nullptr;
        if (tether && g_gog_tether_api.tether_tether_set_eos_product_user_id) {
            // Herald objects on other threads may share this tether, whose login state the call
            // rewrites: logins go one at a time, under the lock every endpoint already takes.
            std::lock_guard<std::mutex> lock(g_sdk_mutex);
            g_gog_tether_api.tether_tether_set_eos_product_user_id(tether, TETHER_CREDENTIAL_GOG_TICKET,
                                                                   buffer, size);
        }
    }
    ticket.ticket_done = 0;
    ticket.ticket_ok = 0;
}

void create_endpoint(herald_handle* herald, const herald_config* chain, herald_endpoint* out) {
    auto* config = reinterpret_cast<const herald_config_gog*>(herald_config_find(chain, HERALD_ENDPOINT_GOG));
    std::memset(out, 0, sizeof *out);
    if (!config) return;
    out->kind = HERALD_ENDPOINT_GOG;
    out->destroy = gog_endpoint_destroy;
    out->login = gog_endpoint_login;
    out->post_event = nullptr;
    out->update = gog_endpoint_update;
    out->current_language = gog_endpoint_current_language;
    out->eos_login = gog_endpoint_eos_login;
    void* memory = sys_malloc(sizeof(gog_endpoint_state));
    if (!memory) return;
    auto* state = new (memory) gog_endpoint_state(herald);

    {
        std::lock_guard<std::mutex> lock(g_sdk_mutex);
        gog_sdk_acquire_locked(config);
        galaxy::api::ListenerRegistrar()->Register(galaxy::api::LISTENER_TYPE_AUTH, &state->auth_listener);
        galaxy::api::ListenerRegistrar()->Register(galaxy::api::LISTENER_TYPE_ENCRYPTED_APP_TICKET,
                                                   &state->ticket_listener);
        galaxy::api::User()->SignInGalaxy(false, 0);
    }
    // Any outcome ends the wait; a client that never answers ends it at the bound.
    const i64 start = chrono_now();
    while (!state->auth_finished) {
        if (gog_waited_too_long(start, g_gog_limits.sign_in_ms)) {
            KM_LOG("HERALD", "HERALD_GOG", "no sign-in answer within %u ms\n", g_gog_limits.sign_in_ms);
            break;
        }
        threadlocal_sleep(20);
        gog_sdk_pump();
    }
    out->user = state;
}

void initialize_pointers_tether(shared_shared* library) {
    tether_api_bind(&g_gog_tether_api, library);
}
