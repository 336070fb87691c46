// The tether object: its platform of the online service, the account login, the bounded wait on
// the service's answers, the bus messages, and the module frame.
#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "core/core.h"
#include "km_sys/chrono.h"
#include "km_sys/format.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/text.h"
#include "tether/tether_internal.h"

// The fixture saves these limits before each test and restores them afterwards. eos_wait_ms bounds
// tether_eos_wait.
tether_limits g_tether_limits = {30000, 10000, 30000};

namespace {

// The SDK is initialised once per process but each object asks for it: the last object to go
// shuts it down, so destroying one object leaves the others working.
std::mutex g_sdk_mutex;
// Counts the contexts whose EOS_Initialize call did not return EOS_InvalidParameters. It is read
// and changed only under g_sdk_mutex.
u32 g_sdk_users = 0;

// Runs inside EOS_Platform_Tick. The flag it sets is what
// tether_tether_eos_product_user_id_needs_reauth reports until the next login.
void tether_on_auth_expiration(const EOS_Connect_AuthExpirationCallbackInfo* info) {
    auto* context = static_cast<tether_eos_context*>(info->ClientData);
    context->needs_reauth = 1;
}

void tether_on_create_user(const EOS_Connect_CreateUserCallbackInfo* info) {
    auto* context = static_cast<tether_eos_context*>(info->ClientData);
    if (info->ResultCode == EOS_Success) context->local_user = info->LocalUserId;
    thread_atomic_set(context->done, 1);
}

void tether_on_connect_login(const EOS_Connect_LoginCallbackInfo* info) {
    auto* context = static_cast<tether_eos_context*>(info->ClientData);
    if (info->ResultCode == EOS_Success) {
        context->local_user = info->LocalUserId;
    } else if (info->ResultCode == EOS_InvalidUser) {
        // No product user exists for this external account yet: create one.
        EOS_Connect_CreateUserOptions options{};
        options.ApiVersion = EOS_CONNECT_CREATEUSER_API_LATEST;
        options.ContinuanceToken = info->ContinuanceToken;
        EOS_Connect_CreateUser(context->connect_interface, &options, context, tether_on_create_user);
        tether_eos_wait(context);
    }
    thread_atomic_set(context->done, 1);
}

// Builds the name from the version followed by the product name, with dots turned into 'x':
// "1.2.0" and "Game" give "1x2x0Game". If the text is too long, or n points past the buffer, it is
// cut at the last byte.
void tether_make_socket_id(EOS_P2P_SocketId* socket, const tether_config* config) {
    char name[32];
    const u64 n =
        sys_snprintf(name, sizeof name, "%s%s", config->product_version ? config->product_version : "",
                     config->product_name ? config->product_name : "");
    name[n < sizeof name ? n : sizeof name - 1] = 0;
    sys_strreplace(name, '.', 'x');
    std::memset(socket, 0, sizeof *socket);
    socket->ApiVersion = 1;
    std::memcpy(socket->SocketName, name, std::strlen(name) + 1);
}

// needs_reauth starts at 1 because no login has happened yet. If EOS_Initialize returns
// EOS_InvalidParameters, or platform creation fails, the context keeps a null platform. Updates
// then do nothing, and every wait returns false.
tether_eos_context* tether_eos_context_create(const tether_config* config) {
    auto* context = static_cast<tether_eos_context*>(sys_malloc(sizeof(tether_eos_context)));
    if (!context) return nullptr;
    std::memset(context, 0, sizeof *context);
    context->needs_reauth = 1;
    context->done = thread_atomic_create();
    tether_make_socket_id(&context->socket_id, config);

    EOS_InitializeOptions init{};
    init.ApiVersion = EOS_INITIALIZE_API_LATEST;
    init.ProductName = config->product_name;
    init.ProductVersion = config->product_version;
    EOS_EResult result;
    {
        std::lock_guard<std::mutex> lock(g_sdk_mutex);
        result = EOS_Initialize(&init);
        // Any other result, including a repeated initialisation by a second object, counts as a
        // share. The last destroy then shuts the SDK down.
        if (result != EOS_InvalidParameters) {
            ++g_sdk_users;
            context->sdk_share = 1;
        }
    }
    if (result == EOS_InvalidParameters) return context;

    EOS_Platform_Options options{};
    options.ApiVersion = EOS_PLATFORM_OPTIONS_API_LATEST;
    options.ProductId = config->product_id;
    options.SandboxId = config->sandbox_id;
    options.ClientCredentials.ClientId = config->client_id;
    options.ClientCredentials.ClientSecret = config->client_secret;
    options.DeploymentId = config->deployment_id;
    context->platform = EOS_Platform_Create(&options);
    if (context->platform) {
        EOS_Platform_Tick(context->platform);
        context->p2p_interface = EOS_Platform_GetP2PInterface(context->platform);
        context->connect_interface = EOS_Platform_GetConnectInterface(context->platform);
        context->lobby_interface = EOS_Platform_GetLobbyInterface(context->platform);
    }
    return context;
}

// The lobby is destroyed before the platform is released. EOS_Shutdown runs whenever the count is
// zero after this context's share is removed.
void tether_eos_context_destroy(tether_eos_context* context) {
    if (!context) return;
    if (context->active_lobby) {
        tether_lobby_destroy(context->active_lobby);
        context->active_lobby = nullptr;
    }
    EOS_Platform_Release(context->platform);
    {
        std::lock_guard<std::mutex> lock(g_sdk_mutex);
        if (context->sdk_share) --g_sdk_users;
        if (g_sdk_users == 0) EOS_Shutdown();
    }
    sys_free(context->receive_buffer.storage);
    thread_atomic_destroy(context->done);
    sys_free(context);
}

} // namespace

// Callbacks run only inside EOS_Platform_Tick, so clearing done after the caller has issued its
// request cannot lose the answer. The limit is widened before multiplying: 30000 ms becomes
// 30,000,000 µs, and larger settings do not wrap a u32.
bool tether_eos_wait(tether_eos_context* context) {
    thread_atomic_set(context->done, 0);
    if (!context->platform) return false;
    const i64 start = chrono_now();
    const i64 limit_us = (i64)g_tether_limits.eos_wait_ms * 1000;
    for (;;) {
        EOS_Platform_Tick(context->platform);
        if (thread_atomic_get(context->done) != 0) return true;
        if (chrono_now_microsecond_diff(start) > limit_us) {
            KM_LOG("TETHER", "TETHER", "the online service did not answer within %u ms\n",
                   g_tether_limits.eos_wait_ms);
            return false;
        }
        threadlocal_yield();
    }
}

// The id keeps the group in its high half and the number in its low 16 bits, which is how the test
// mailbox splits it. Payloads longer than the message are cut. Without g_core nothing is posted.
void tether_post(u32 number, const void* payload, u64 size) {
    bus_message message;
    std::memset(&message, 0, sizeof message);
    message.message_id = TETHER_MSG_GROUP | number;
    if (size > sizeof message.payload) size = sizeof message.payload;
    if (payload && size) std::memcpy(message.payload, payload, size);
    if (g_core) message_bus_post(&g_core->bus, &message);
}

// The created event carries the handle pointer's own bytes. It is posted even when allocation
// failed, in which case it carries null. A null config leaves the object with no online context.
tether_handle* tether_tether_create(const tether_config* config) {
    auto* handle = static_cast<tether_handle*>(sys_malloc(sizeof(tether_handle)));
    if (handle) {
        handle->live_http_handles = thread_atomic_create();
        handle->eos = config ? tether_eos_context_create(config) : nullptr;
    }
    tether_post(TETHER_EVENT_CREATED, &handle, sizeof handle);
    return handle;
}

// Polls until the count of live HTTP handles reaches zero. A handle that is never destroyed keeps
// this call waiting.
void tether_tether_destroy(tether_handle* handle) {
    if (!handle) return;
    // HTTP handles point at this object: it stays until the last one is destroyed.
    while (thread_atomic_get(handle->live_http_handles) != 0)
        threadlocal_sleep(10);
    tether_eos_context_destroy(handle->eos);
    thread_atomic_destroy(handle->live_http_handles);
    sys_free(handle);
}

void tether_tether_update(tether_handle* handle) {
    if (handle && handle->eos && handle->eos->platform) EOS_Platform_Tick(handle->eos->platform);
}

// The re-auth flag and the old user are cleared first, so a failed or timed-out login leaves
// local_user null.
void tether_tether_set_eos_product_user_id(tether_handle* handle, i32 type, const u8* credential, u32 size) {
    tether_eos_context* context = handle->eos;
    if (!context) return;
    context->needs_reauth = 0;
    context->local_user = nullptr;
    if (!context->platform) return;

    char text[8192];
    text[0] = 0;
    EOS_Connect_Credentials credentials{};
    credentials.ApiVersion = EOS_CONNECT_CREDENTIALS_API_LATEST;
    switch (type) {
    case TETHER_CREDENTIAL_STEAM_TICKET:
    case TETHER_CREDENTIAL_GOG_TICKET: {
        credentials.Type =
            type == TETHER_CREDENTIAL_STEAM_TICKET ? EOS_ECT_STEAM_APP_TICKET : EOS_ECT_GOG_SESSION_TICKET;
        // length starts as the buffer size. EOS_ByteArray_ToString uses it to know how much text
        // it may write.
        u32 length = sizeof text;
        // A ticket too long for the text leaves it empty, which the service refuses.
        if (EOS_ByteArray_ToString(credential, size, text, &length) != EOS_Success) text[0] = 0;
        credentials.Token = text;
        break;
    }
    // The token is used as a terminated string and size is ignored, so the tests pass 0.
    case TETHER_CREDENTIAL_EPIC_TOKEN:
        credentials.Type = EOS_ECT_EPIC;
        credentials.Token = reinterpret_cast<const char*>(credential);
        break;
    default:
        credentials.Type = EOS_ECT_DEVICEID_ACCESS_TOKEN;
        credentials.Token = nullptr;
        break;
    }
    EOS_Connect_LoginOptions options{};
    options.ApiVersion = EOS_CONNECT_LOGIN_API_LATEST;
    options.Credentials = &credentials;
    options.UserLoginInfo = nullptr;
    EOS_Connect_Login(context->connect_interface, &options, context, tether_on_connect_login);
    tether_eos_wait(context);

    // Expiry notices are registered only after a login that produced a user.
    if (context->local_user) {
        EOS_Connect_AddNotifyAuthExpirationOptions notify{};
        notify.ApiVersion = EOS_CONNECT_ADDNOTIFYAUTHEXPIRATION_API_LATEST;
        EOS_Connect_AddNotifyAuthExpiration(context->connect_interface, &notify, context,
                                            tether_on_auth_expiration);
    }
}

// An object without an online context always reports that it needs re-authentication.
u8 tether_tether_eos_product_user_id_needs_reauth(tether_handle* handle) {
    return handle->eos ? handle->eos->needs_reauth : 1;
}

void km_init(u64, u8, const char* const**) {
    curl_global_init(CURL_GLOBAL_ALL);
}

// curl's global state is kept across a reload and released only on a final unload.
u64 km_fini(u8 reloading) {
    if (!reloading) curl_global_cleanup();
    return 0;
}
