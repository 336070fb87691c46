// The records of the store plug-in herald_gog (read by its tests).
#pragma once

#include <atomic>

#include "herald/herald.h"
#include "standin/galaxy/galaxy_sdk.h"

struct gog_endpoint_state;

#define GOG_TICKET_BYTES 1024

class gog_auth_listener final : public galaxy::api::IAuthListener {
  public:
    explicit gog_auth_listener(gog_endpoint_state* state) : owner(state) {}
    void OnSignInSuccess() override;
    void OnSignInFailure(uint32_t reason) override;
    void OnSignInLost() override;
    gog_endpoint_state* owner;
};

class gog_ticket_listener final : public galaxy::api::IEncryptedAppTicketListener {
  public:
    explicit gog_ticket_listener(gog_endpoint_state* state) : owner(state) {}
    void OnTicketSuccess() override;
    void OnTicketFailure(uint32_t reason) override;
    gog_endpoint_state* owner;
    // Set by a pump that may run on another endpoint's thread; read by the waiting one.
    std::atomic<u8> ticket_done{0};
    std::atomic<u8> ticket_ok{0};
};

struct gog_endpoint_state {
    explicit gog_endpoint_state(herald_handle* owner)
        : herald(owner), auth_listener(this), ticket_listener(this) {}
    herald_handle* herald;
    gog_auth_listener auth_listener;
    gog_ticket_listener ticket_listener;
    std::atomic<u8> auth_finished{0};
};

// Bounds of the waits on the store client, in milliseconds; tests lower them.
struct gog_limits {
    u32 sign_in_ms;
    u32 ticket_ms;
};
extern gog_limits g_gog_limits;
// This plug-in's own binding of tether.
extern tether_api g_gog_tether_api;

void gog_endpoint_destroy(void* state);
u8 gog_endpoint_login(void* state);
void gog_endpoint_update(void* state);
const char* gog_endpoint_current_language(void* state);
void gog_endpoint_eos_login(void* state);

KM_EXPORT void create_endpoint(herald_handle* herald, const herald_config* chain, herald_endpoint* out);
KM_EXPORT void initialize_pointers_tether(shared_shared* library);
