// Stand-in of the store SDK calls that herald_gog makes: initialisation, listeners, sign-in,
// encrypted application ticket, game language, the notice pump and shut-down. Notices are queued
// by the requests and delivered only inside ProcessData, on the calling thread. Hooks prefixed
// standin_ let tests script the outcomes and read back what was asked.
#pragma once

#include <cstdint>

#define GALAXY_API __attribute__((visibility("default")))

namespace galaxy {
namespace api {

// The listener kinds herald_gog registers.
enum ListenerType : int32_t {
    LISTENER_TYPE_AUTH = 7,
    LISTENER_TYPE_ENCRYPTED_APP_TICKET = 24,
};

struct InitOptions {
    const char* clientID;
    const char* clientSecret;
    const char* configFilePath;
    void* allocator;
    void* threadFactory;
    const char* host;
    uint16_t port;
};

class GALAXY_API IGalaxyListener {
  public:
    virtual ~IGalaxyListener() {}
};

// Outcome of the sign-in: exactly one of the three notices per request.
class GALAXY_API IAuthListener : public IGalaxyListener {
  public:
    virtual void OnSignInSuccess() = 0;
    virtual void OnSignInFailure(uint32_t reason) = 0;
    virtual void OnSignInLost() = 0;
};

class GALAXY_API IEncryptedAppTicketListener : public IGalaxyListener {
  public:
    virtual void OnTicketSuccess() = 0;
    virtual void OnTicketFailure(uint32_t reason) = 0;
};

class GALAXY_API IListenerRegistrar {
  public:
    virtual ~IListenerRegistrar() {}
    virtual void Register(ListenerType type, IGalaxyListener* listener) = 0;
    virtual void Unregister(ListenerType type, IGalaxyListener* listener) = 0;
};

class GALAXY_API IUser {
  public:
    virtual ~IUser() {}
    // Signs in through the running store client; the outcome goes to the auth listeners.
    virtual void SignInGalaxy(bool requireOnline, uint32_t timeoutSeconds) = 0;
    // Asks for a ticket; the outcome goes to the ticket listeners (and to listener, when given).
    virtual void RequestEncryptedAppTicket(const void* data, uint32_t dataSize,
                                           IEncryptedAppTicketListener* listener) = 0;
    // Copies the last ticket received (cut to capacity); size receives the bytes copied.
    virtual void GetEncryptedAppTicket(void* buffer, uint32_t capacity, uint32_t& size) = 0;
};

class GALAXY_API IApps {
  public:
    virtual ~IApps() {}
    virtual const char* GetCurrentGameLanguage(uint64_t productID) = 0;
};

GALAXY_API void Init(const InitOptions& options);
GALAXY_API IListenerRegistrar* ListenerRegistrar();
GALAXY_API IUser* User();
GALAXY_API IApps* Apps();
GALAXY_API void ProcessData();
GALAXY_API void Shutdown();

} // namespace api
} // namespace galaxy

// ---- Test hooks -----------------------------------------------------------------------------

enum {
    STANDIN_GALAXY_SUCCESS = 0,
    STANDIN_GALAXY_FAILURE = 1,
    STANDIN_GALAXY_LOST = 2,  // sign-in only
    STANDIN_GALAXY_NEVER = 3, // the request is never answered
};

// Back to the defaults: sign-in and ticket succeed, ticket bytes "TICKET", language "english";
// counters, records and the delivery hook cleared.
extern "C" GALAXY_API void standin_galaxy_reset(void);
extern "C" GALAXY_API void standin_galaxy_set_sign_in(int32_t outcome);
// Called inside ProcessData for each notice, on the pumping thread, once the listeners to notify
// are chosen and before any is called (null: none). Reset clears it.
extern "C" GALAXY_API void standin_galaxy_set_delivery_hook(void (*hook)(void* user), void* user);
// At most 4096 bytes are kept.
extern "C" GALAXY_API void standin_galaxy_set_ticket(int32_t outcome, const void* bytes, uint32_t size);
// Null makes the SDK report no language.
extern "C" GALAXY_API void standin_galaxy_set_language(const char* name);
extern "C" GALAXY_API uint32_t standin_galaxy_init_count(void);
extern "C" GALAXY_API uint32_t standin_galaxy_shutdown_count(void);
extern "C" GALAXY_API uint32_t standin_galaxy_sign_in_count(void);
extern "C" GALAXY_API uint32_t standin_galaxy_ticket_request_count(void);
extern "C" GALAXY_API uint32_t standin_galaxy_process_count(void);
// Listeners registered now under the type.
extern "C" GALAXY_API uint32_t standin_galaxy_registered(int32_t type);
// The options of the last Init ("" for a null text).
extern "C" GALAXY_API const char* standin_galaxy_last_client_id(void);
extern "C" GALAXY_API const char* standin_galaxy_last_client_secret(void);
extern "C" GALAXY_API const char* standin_galaxy_last_config_path(void);
// Whether every field of the last Init after the three texts was zero.
extern "C" GALAXY_API int32_t standin_galaxy_last_init_rest_zero(void);
