// Static state of the store SDK stand-in. Requests queue their notices; ProcessData delivers
// them to the listeners registered at that moment.
#include "standin/galaxy/galaxy_sdk.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace galaxy::api;

namespace {

struct state {
    std::recursive_mutex mutex;
    bool initialized = false;
    // These two fields hold a STANDIN_GALAXY_* value. It is read when the request is made, not
    // when its notice is delivered.
    int32_t sign_in = STANDIN_GALAXY_SUCCESS;
    int32_t ticket_outcome = STANDIN_GALAXY_SUCCESS;
    std::vector<uint8_t> ticket{'T', 'I', 'C', 'K', 'E', 'T'};
    bool has_language = true;
    std::string language = "english";
    uint32_t init_count = 0, shutdown_count = 0, sign_in_count = 0, ticket_requests = 0, process_count = 0;
    std::string client_id, client_secret, config_path;
    bool rest_zero = false;
    std::vector<std::pair<ListenerType, IGalaxyListener*>> listeners;
    // Each queued notice captures its outcome when it is queued, so changing the scripted outcome
    // later leaves notices already waiting unchanged.
    std::deque<std::function<void()>> notices;
    void (*delivery_hook)(void*) = nullptr;
    void* delivery_hook_user = nullptr;
};

state& st() {
    // The record is never deleted, so exports called from other statics' destructors still find
    // it.
    static state* s = new state(); // lives to the end of the process
    return *s;
}

// The targets are chosen under the lock and then called without it. A listener may therefore
// Register or Unregister inside its callback without disturbing this loop. A listener registered
// twice under the type is called twice.
template <typename L, typename F> void deliver(ListenerType type, L* extra, F call) {
    std::vector<L*> targets;
    void (*hook)(void*);
    void* hook_user;
    {
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        for (auto& [t, l] : st().listeners)
            if (t == type) targets.push_back(static_cast<L*>(l));
        hook = st().delivery_hook;
        hook_user = st().delivery_hook_user;
    }
    // The request's own listener is added only when it is not already registered under the type,
    // so a listener that is both is called once.
    if (extra && std::find(targets.begin(), targets.end(), extra) == targets.end()) targets.push_back(extra);
    // The hook runs after the targets are fixed and before any of them is called.
    if (hook) hook(hook_user);
    for (L* l : targets)
        call(l);
}

class registrar_impl final : public IListenerRegistrar {
  public:
    void Register(ListenerType type, IGalaxyListener* listener) override {
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        // A null listener is ignored, and duplicates are kept.
        if (listener) st().listeners.emplace_back(type, listener);
    }
    void Unregister(ListenerType type, IGalaxyListener* listener) override {
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        auto& v = st().listeners;
        // This removes every entry with both this type and this pointer.
        v.erase(std::remove(v.begin(), v.end(), std::make_pair(type, listener)), v.end());
    }
};

class user_impl final : public IUser {
  public:
    void SignInGalaxy(bool, uint32_t) override {
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        // Before Init or after Shutdown the request is neither counted nor answered.
        if (!st().initialized) return;
        ++st().sign_in_count;
        int32_t outcome = st().sign_in;
        // NEVER still counts the request but queues nothing.
        if (outcome == STANDIN_GALAXY_NEVER) return;
        st().notices.push_back([outcome] {
            deliver<IAuthListener>(LISTENER_TYPE_AUTH, nullptr, [outcome](IAuthListener* l) {
                // Any outcome other than SUCCESS or LOST, FAILURE included, reports
                // OnSignInFailure(1).
                if (outcome == STANDIN_GALAXY_SUCCESS)
                    l->OnSignInSuccess();
                else if (outcome == STANDIN_GALAXY_LOST)
                    l->OnSignInLost();
                else
                    l->OnSignInFailure(1);
            });
        });
    }
    void RequestEncryptedAppTicket(const void*, uint32_t, IEncryptedAppTicketListener* listener) override {
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        if (!st().initialized) return;
        ++st().ticket_requests;
        int32_t outcome = st().ticket_outcome;
        if (outcome == STANDIN_GALAXY_NEVER) return;
        st().notices.push_back([outcome, listener] {
            deliver<IEncryptedAppTicketListener>(LISTENER_TYPE_ENCRYPTED_APP_TICKET, listener,
                                                 [outcome](IEncryptedAppTicketListener* l) {
                                                     // For tickets, every outcome other than SUCCESS,
                                                     // LOST included, is a failure.
                                                     if (outcome == STANDIN_GALAXY_SUCCESS)
                                                         l->OnTicketSuccess();
                                                     else
                                                         l->OnTicketFailure(1);
                                                 });
        });
    }
    void GetEncryptedAppTicket(void* buffer, uint32_t capacity, uint32_t& size) override {
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        // With "TICKET" and capacity 4, "TICK" is copied and size becomes 4. A null buffer yields
        // size 0. Init is not checked here.
        uint32_t n = std::min<uint32_t>(capacity, (uint32_t)st().ticket.size());
        if (buffer && n) std::memcpy(buffer, st().ticket.data(), n);
        size = buffer ? n : 0;
    }
};

class apps_impl final : public IApps {
  public:
    const char* GetCurrentGameLanguage(uint64_t) override {
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        // The pointer is into the state's string, so it changes when set_language or reset changes
        // the language.
        return st().has_language ? st().language.c_str() : nullptr;
    }
};

registrar_impl g_registrar;
user_impl g_user;
apps_impl g_apps;

} // namespace

namespace galaxy {
namespace api {

void Init(const InitOptions& options) {
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    // Init leaves listeners and queued notices as they were, and a second Init counts again.
    st().initialized = true;
    ++st().init_count;
    st().client_id = options.clientID ? options.clientID : "";
    st().client_secret = options.clientSecret ? options.clientSecret : "";
    st().config_path = options.configFilePath ? options.configFilePath : "";
    // rest_zero is true only when allocator, threadFactory, host and port are all zero or null.
    st().rest_zero = !options.allocator && !options.threadFactory && !options.host && !options.port;
}

IListenerRegistrar* ListenerRegistrar() {
    return &g_registrar;
}
IUser* User() {
    return &g_user;
}
IApps* Apps() {
    return &g_apps;
}

void ProcessData() {
    // Each notice is popped under the lock and run without it. Notices that a listener queues
    // during delivery are therefore handled in the same call. Every pass counts, the last empty
    // check included: two queued notices raise process_count by 3.
    for (;;) {
        std::function<void()> notice;
        {
            std::lock_guard<std::recursive_mutex> lock(st().mutex);
            ++st().process_count;
            if (!st().initialized || st().notices.empty()) return;
            notice = std::move(st().notices.front());
            st().notices.pop_front();
        }
        notice();
    }
}

void Shutdown() {
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    // Shutdown drops queued notices and listeners but keeps the counters and scripted outcomes.
    st().initialized = false;
    ++st().shutdown_count;
    st().notices.clear();
    st().listeners.clear();
}

} // namespace api
} // namespace galaxy

// Reset leaves the initialized flag, the listeners and the queued notices untouched.
void standin_galaxy_reset(void) {
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    state& s = st();
    s.sign_in = s.ticket_outcome = STANDIN_GALAXY_SUCCESS;
    s.ticket.assign({'T', 'I', 'C', 'K', 'E', 'T'});
    s.has_language = true;
    s.language = "english";
    s.init_count = s.shutdown_count = s.sign_in_count = s.ticket_requests = s.process_count = 0;
    s.client_id.clear();
    s.client_secret.clear();
    s.config_path.clear();
    s.rest_zero = false;
    s.delivery_hook = nullptr;
    s.delivery_hook_user = nullptr;
}

void standin_galaxy_set_delivery_hook(void (*hook)(void* user), void* user) {
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().delivery_hook = hook;
    st().delivery_hook_user = user;
}

void standin_galaxy_set_sign_in(int32_t outcome) {
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().sign_in = outcome;
}

void standin_galaxy_set_ticket(int32_t outcome, const void* bytes, uint32_t size) {
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().ticket_outcome = outcome;
    // For example, 5000 bytes keep their first 4096. Null bytes leave an empty ticket whatever
    // size says.
    size = std::min<uint32_t>(size, 4096);
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    st().ticket.assign(b, b ? b + size : b);
}

void standin_galaxy_set_language(const char* name) {
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    // With a null name, GetCurrentGameLanguage returns null rather than "".
    st().has_language = name != nullptr;
    st().language = name ? name : "";
}

// Each generated function reads one counter under the lock.
#define GALAXY_COUNTER(name, field)                                                                          \
    uint32_t name(void) {                                                                                    \
        std::lock_guard<std::recursive_mutex> lock(st().mutex);                                              \
        return st().field;                                                                                   \
    }
GALAXY_COUNTER(standin_galaxy_init_count, init_count)
GALAXY_COUNTER(standin_galaxy_shutdown_count, shutdown_count)
GALAXY_COUNTER(standin_galaxy_sign_in_count, sign_in_count)
GALAXY_COUNTER(standin_galaxy_ticket_request_count, ticket_requests)
GALAXY_COUNTER(standin_galaxy_process_count, process_count)
#undef GALAXY_COUNTER

uint32_t standin_galaxy_registered(int32_t type) {
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    // A listener registered twice counts twice.
    uint32_t n = 0;
    for (auto& entry : st().listeners)
        n += entry.first == type;
    return n;
}

const char* standin_galaxy_last_client_id(void) {
    // These read without the lock. The pointer is to the stored string, which the next Init or
    // reset replaces.
    return st().client_id.c_str();
}
const char* standin_galaxy_last_client_secret(void) {
    return st().client_secret.c_str();
}
const char* standin_galaxy_last_config_path(void) {
    return st().config_path.c_str();
}
int32_t standin_galaxy_last_init_rest_zero(void) {
    return st().rest_zero;
}
