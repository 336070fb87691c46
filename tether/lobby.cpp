// One lobby at a time: create, join by id, member tracking from the service's notices, leave.
#include <cstring>

#include "km_sys/format.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "tether/tether_internal.h"

namespace {

// The context a create or join request works on, or null when it cannot be served (no object, no
// login, a lobby already active). The id goes to out as the service gets it: at most 59
// characters, padded on the left to at least four.
tether_eos_context* tether_lobby_request_prepare(const tether_lobby_request* request,
                                                 char (&out)[TETHER_LOBBY_ID_MAX + 1]) {
    // Returns null before reading the id when the request or its object is missing, and also when
    // a lobby is active, so only one lobby exists per context.
    if (!request || !request->tether) return nullptr;
    tether_eos_context* context = request->tether->eos;
    if (!context || !context->platform || !context->local_user || context->active_lobby) return nullptr;
    char id[TETHER_LOBBY_ID_MAX + 1];
    // strnlen caps the copy at TETHER_LOBBY_ID_MAX, so a lobby_id with no terminator in that range
    // is cut there rather than read past it.
    const u64 length = strnlen(request->lobby_id, TETHER_LOBBY_ID_MAX);
    std::memcpy(id, request->lobby_id, length);
    id[length] = 0;
    // "%4s" right-aligns with spaces to a width of four, so "ab" becomes "  ab"; longer ids pass
    // unchanged.
    const u64 n = sys_snprintf(out, sizeof out, "%4s", id);
    // sys_snprintf is used here as returning the untruncated length, so n is clamped before it
    // indexes out.
    out[n < sizeof out ? n : sizeof out - 1] = 0;
    return context;
}

// Runs for every member-status notice registered in tether_lobby_attach; ClientData is the context
// passed there, and notices arriving with no active lobby are ignored.
void tether_on_lobby_member_status(const EOS_Lobby_LobbyMemberStatusReceivedCallbackInfo* info) {
    auto* context = static_cast<tether_eos_context*>(info->ClientData);
    tether_lobby* lobby = context->active_lobby;
    if (!lobby) return;
    switch (info->CurrentStatus) {
    case EOS_LMS_JOINED:
        tether_lobby_add_member(lobby, info->TargetUserId);
        break;
    case EOS_LMS_LEFT:
    case EOS_LMS_DISCONNECTED:
    case EOS_LMS_KICKED:
        tether_lobby_remove_member(lobby, info->TargetUserId);
        break;
    case EOS_LMS_PROMOTED:
        tether_lobby_set_owner(lobby, info->TargetUserId);
        break;
    case EOS_LMS_CLOSED:
        // Closing frees the lobby through tether_lobby_destroy, which also clears
        // context->active_lobby.
        tether_lobby_destroy(lobby);
        break;
    default:
        break;
    }
}

// Attaches only when no lobby is already active. On success the creator becomes both owner and
// first member.
void tether_on_lobby_created(const EOS_Lobby_CreateLobbyCallbackInfo* info) {
    auto* context = static_cast<tether_eos_context*>(info->ClientData);
    if (info->ResultCode == EOS_Success && !context->active_lobby) {
        tether_lobby_attach(context, info->LobbyId);
        // tether_lobby_attach leaves active_lobby null when an allocation fails, so this check
        // guards the owner and member updates.
        if (context->active_lobby) {
            tether_lobby_set_owner(context->active_lobby, context->local_user);
            tether_lobby_add_member(context->active_lobby, context->local_user);
        }
    }
    // Set whatever the result, so the tether_eos_wait in tether_lobby_create returns on failure
    // too.
    thread_atomic_set(context->done, 1);
}

// Only attaches; owner and members are filled in by tether_lobby_join from the lobby details after
// the wait.
void tether_on_lobby_joined(const EOS_Lobby_JoinLobbyCallbackInfo* info) {
    auto* context = static_cast<tether_eos_context*>(info->ClientData);
    if (info->ResultCode == EOS_Success && !context->active_lobby)
        tether_lobby_attach(context, info->LobbyId);
    thread_atomic_set(context->done, 1);
}

// Shared completion for requests whose results are not inspected: it only ends the caller's
// tether_eos_wait.
void tether_on_request_done(void* client_data) {
    thread_atomic_set(static_cast<tether_eos_context*>(client_data)->done, 1);
}
void tether_on_lobby_search_done(const EOS_LobbySearch_FindCallbackInfo* info) {
    tether_on_request_done(info->ClientData);
}
void tether_on_lobby_destroyed(const EOS_Lobby_DestroyLobbyCallbackInfo* info) {
    tether_on_request_done(info->ClientData);
}
void tether_on_lobby_left(const EOS_Lobby_LeaveLobbyCallbackInfo* info) {
    tether_on_request_done(info->ClientData);
}

} // namespace

// Builds the lobby object and makes it the active one; if either allocation fails it returns with
// nothing freed left behind and active_lobby unchanged. A null id is stored as an empty string.
void tether_lobby_attach(tether_eos_context* context, const char* lobby_id) {
    if (!lobby_id) lobby_id = "";
    auto* lobby = static_cast<tether_lobby*>(sys_malloc(sizeof(tether_lobby)));
    if (!lobby) return;
    // The zero fill starts the member list empty and the owner null.
    std::memset(lobby, 0, sizeof *lobby);
    lobby->context = context;
    const u64 length = std::strlen(lobby_id);
    lobby->lobby_id = static_cast<char*>(sys_malloc(length + 1));
    if (!lobby->lobby_id) {
        sys_free(lobby);
        return;
    }
    std::memcpy(lobby->lobby_id, lobby_id, length + 1);

    EOS_Lobby_AddNotifyLobbyMemberStatusReceivedOptions options{};
    options.ApiVersion = EOS_LOBBY_ADDNOTIFYLOBBYMEMBERSTATUSRECEIVED_API_LATEST;
    // The context is the client data, which tether_on_lobby_member_status reads back to find the
    // active lobby.
    lobby->member_status_notification = EOS_Lobby_AddNotifyLobbyMemberStatusReceived(
        context->lobby_interface, &options, context, tether_on_lobby_member_status);
    context->active_lobby = lobby;

    char payload[TETHER_LOBBY_ID_MAX + 1];
    // The event always carries the full fixed-size buffer, with the id, cut to TETHER_LOBBY_ID_MAX
    // characters, terminated inside it.
    const u64 n = sys_snprintf(payload, sizeof payload, "%s", lobby_id);
    payload[n < sizeof payload ? n : sizeof payload - 1] = 0;
    tether_post(TETHER_EVENT_LOBBY_ENTERED, payload, sizeof payload);
}

// Linear scan over the member array; no order is kept, so every entry is checked.
bool tether_lobby_has_member(const tether_lobby* lobby, EOS_ProductUserId id) {
    for (u32 i = 0; i < lobby->members.count; ++i)
        if (lobby->members.data[i] == id) return true;
    return false;
}

void tether_lobby_add_member(tether_lobby* lobby, EOS_ProductUserId id) {
    tether_eos_context* context = lobby->context;
    // Pushes without looking for an existing entry, so a repeated notice adds the id again;
    // tether_lobby_remove_member removes every copy.
    core_array_push(&lobby->members, id);
    const u8 is_self = id == context->local_user;
    // Connections are accepted on the context's socket for other members only, never for the local
    // user.
    if (!is_self) {
        EOS_P2P_AcceptConnectionOptions options{};
        options.ApiVersion = EOS_P2P_ACCEPTCONNECTION_API_LATEST;
        options.LocalUserId = context->local_user;
        options.RemoteUserId = id;
        options.SocketId = &context->socket_id;
        EOS_P2P_AcceptConnection(context->p2p_interface, &options);
    }
    // Payload layout: the id's first 8 bytes, then 1 if the id is the local user, else 0.
    u8 payload[9];
    std::memcpy(payload, &id, 8);
    payload[8] = is_self;
    tether_post(TETHER_EVENT_MEMBER_ADDED, payload, sizeof payload);
}

void tether_lobby_remove_member(tether_lobby* lobby, EOS_ProductUserId id) {
    core_array<EOS_ProductUserId>& members = lobby->members;
    // Swap-with-last removal: i does not advance after a match, so the moved entry is checked too.
    // For [A,B,A] and A, the list becomes [A,B], then [B].
    for (u32 i = 0; i < members.count;) {
        if (members.data[i] == id) {
            members.data[i] = members.data[members.count - 1];
            --members.count;
        } else {
            ++i;
        }
    }
    // Posted even when the id was not in the list.
    tether_post(TETHER_EVENT_MEMBER_REMOVED, &id, sizeof id);
}

void tether_lobby_set_owner(tether_lobby* lobby, EOS_ProductUserId id) {
    lobby->owner = id;
    tether_post(TETHER_EVENT_OWNER_CHANGED, &id, sizeof id);
}

tether_lobby* tether_tether_get_active_lobby(tether_handle* handle) {
    return handle->eos ? handle->eos->active_lobby : nullptr;
}

// Blocks until the service answers; returns the lobby attached by tether_on_lobby_created, or null
// on any failure.
tether_lobby* tether_lobby_create(const tether_lobby_request* request) {
    char id[TETHER_LOBBY_ID_MAX + 1];
    tether_eos_context* context = tether_lobby_request_prepare(request, id);
    if (!context) return nullptr;

    EOS_Lobby_CreateLobbyOptions options{};
    options.ApiVersion = EOS_LOBBY_CREATELOBBY_API_LATEST;
    options.LocalUserId = context->local_user;
    options.MaxLobbyMembers = 64;
    options.PermissionLevel = EOS_LPL_JOINVIAPRESENCE;
    options.bPresenceEnabled = 1;
    options.bAllowInvites = 1;
    options.BucketId = "BucketId";
    options.bDisableHostMigration = 0;
    options.bEnableRTCRoom = 0;
    options.LocalRTCOptions = nullptr;
    // The padded id from tether_lobby_request_prepare; id lives on this stack frame until the wait
    // below returns.
    options.LobbyId = id;
    EOS_Lobby_CreateLobby(context->lobby_interface, &options, context, tether_on_lobby_created);
    // Waits for the done flag that tether_on_lobby_created sets.
    tether_eos_wait(context);
    return context->active_lobby;
}

tether_lobby* tether_lobby_join(const tether_lobby_request* request) {
    char id[TETHER_LOBBY_ID_MAX + 1];
    tether_eos_context* context = tether_lobby_request_prepare(request, id);
    if (!context) return nullptr;

    EOS_Lobby_CreateLobbySearchOptions search_options{};
    search_options.ApiVersion = EOS_LOBBY_CREATELOBBYSEARCH_API_LATEST;
    search_options.MaxResults = 1;
    EOS_HLobbySearch search = nullptr;
    // Nothing has been allocated yet, so returning here needs no release.
    if (EOS_Lobby_CreateLobbySearch(context->lobby_interface, &search_options, &search) != EOS_Success)
        return nullptr;

    EOS_LobbySearch_SetLobbyIdOptions id_options{};
    id_options.ApiVersion = EOS_LOBBYSEARCH_SETLOBBYID_API_LATEST;
    id_options.LobbyId = id;
    // The result is kept, not acted on: the search still runs and is released at the end on every
    // path.
    const EOS_EResult id_result = EOS_LobbySearch_SetLobbyId(search, &id_options);

    EOS_LobbySearch_FindOptions find{};
    find.ApiVersion = EOS_LOBBYSEARCH_FIND_API_LATEST;
    find.LocalUserId = context->local_user;
    EOS_LobbySearch_Find(search, &find, context, tether_on_lobby_search_done);
    tether_eos_wait(context);

    EOS_HLobbyDetails details = nullptr;
    EOS_LobbySearch_GetSearchResultCountOptions count_options{};
    count_options.ApiVersion = EOS_LOBBYSEARCH_GETSEARCHRESULTCOUNT_API_LATEST;
    EOS_LobbySearch_CopySearchResultByIndexOptions copy{};
    copy.ApiVersion = EOS_LOBBYSEARCH_COPYSEARCHRESULTBYINDEX_API_LATEST;
    copy.LobbyIndex = 0;
    // Joins only when the id was set and the search found a lobby whose details could be copied.
    if (id_result == EOS_Success && EOS_LobbySearch_GetSearchResultCount(search, &count_options) != 0 &&
        EOS_LobbySearch_CopySearchResultByIndex(search, &copy, &details) == EOS_Success && details) {
        EOS_Lobby_JoinLobbyOptions join{};
        join.ApiVersion = EOS_LOBBY_JOINLOBBY_API_LATEST;
        join.LobbyDetailsHandle = details;
        join.LocalUserId = context->local_user;
        join.bPresenceEnabled = 1;
        join.LocalRTCOptions = nullptr;
        EOS_Lobby_JoinLobby(context->lobby_interface, &join, context, tether_on_lobby_joined);
        tether_eos_wait(context);

        // Null when the join failed or tether_lobby_attach could not allocate.
        tether_lobby* lobby = context->active_lobby;
        if (lobby) {
            // The details were copied before the join: they list the members other than us.
            EOS_LobbyDetails_GetLobbyOwnerOptions owner{};
            owner.ApiVersion = EOS_LOBBYDETAILS_GETLOBBYOWNER_API_LATEST;
            // Owner and members come from the details copied before the join, not from notices.
            tether_lobby_set_owner(lobby, EOS_LobbyDetails_GetLobbyOwner(details, &owner));
            EOS_LobbyDetails_GetMemberCountOptions count{};
            count.ApiVersion = EOS_LOBBYDETAILS_GETMEMBERCOUNT_API_LATEST;
            const u32 members = EOS_LobbyDetails_GetMemberCount(details, &count);
            for (u32 i = 0; i < members; ++i) {
                EOS_LobbyDetails_GetMemberByIndexOptions member{};
                member.ApiVersion = EOS_LOBBYDETAILS_GETMEMBERBYINDEX_API_LATEST;
                member.MemberIndex = i;
                tether_lobby_add_member(lobby, EOS_LobbyDetails_GetMemberByIndex(details, &member));
            }
            // The local user goes last, after the members listed in the details.
            tether_lobby_add_member(lobby, context->local_user);
        }
    }
    // Both handles are released on every path past the search creation, whether or not the join
    // happened.
    if (details) EOS_LobbyDetails_Release(details);
    EOS_LobbySearch_Release(search);
    return context->active_lobby;
}

void tether_lobby_destroy(tether_lobby* lobby) {
    if (!lobby) return;
    tether_eos_context* context = lobby->context;
    // Removed first, so no further member notices reach this lobby while it is torn down.
    EOS_Lobby_RemoveNotifyLobbyMemberStatusReceived(context->lobby_interface,
                                                    lobby->member_status_notification);
    // Ownership is taken from the last tether_lobby_set_owner call, from creation, join or a
    // promotion notice.
    if (lobby->owner == context->local_user) {
        // The owner ends the lobby for everyone.
        EOS_Lobby_DestroyLobbyOptions options{};
        options.ApiVersion = EOS_LOBBY_DESTROYLOBBY_API_LATEST;
        options.LocalUserId = context->local_user;
        options.LobbyId = lobby->lobby_id;
        EOS_Lobby_DestroyLobby(context->lobby_interface, &options, context, tether_on_lobby_destroyed);
    } else {
        // Any other member only leaves it: the service would refuse to destroy it.
        EOS_Lobby_LeaveLobbyOptions options{};
        options.ApiVersion = EOS_LOBBY_LEAVELOBBY_API_LATEST;
        options.LocalUserId = context->local_user;
        options.LobbyId = lobby->lobby_id;
        EOS_Lobby_LeaveLobby(context->lobby_interface, &options, context, tether_on_lobby_left);
    }
    // Blocks until tether_on_lobby_destroyed or tether_on_lobby_left sets the done flag.
    tether_eos_wait(context);
    // Cleared only if this lobby is still the active one, so another active lobby is left in
    // place.
    if (context->active_lobby == lobby) context->active_lobby = nullptr;
    array_free(&lobby->members);
    sys_free(lobby->lobby_id);
    sys_free(lobby);
    // Posted after the lobby is freed, with no payload.
    tether_post(TETHER_EVENT_LOBBY_DESTROYED, nullptr, 0);
}
