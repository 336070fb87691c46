// Stand-in of the online-services SDK calls that tether makes: platform, connect login, lobbies
// and peer-to-peer packets, served by one in-process backend shared by every platform of the
// process. Completions and notices run only inside EOS_Platform_Tick of the platform that asked,
// on the ticking thread. Hooks prefixed standin_ let tests script outcomes and inject input.
#pragma once

#include <cstdint>

#define EOS_API extern "C" __attribute__((visibility("default")))

typedef int32_t EOS_EResult;
typedef int32_t EOS_Bool;
typedef uint64_t EOS_NotificationId;

// Results; the values the callers test are 0, 3, 10 and 18.
enum : EOS_EResult {
    EOS_Success = 0,
    EOS_NoConnection = 1,
    EOS_InvalidCredentials = 2,
    EOS_InvalidUser = 3,
    EOS_InvalidAuth = 4,
    EOS_AccessDenied = 5,
    EOS_InvalidParameters = 10,
    EOS_IncompatibleVersion = 11,
    EOS_LimitExceeded = 13,
    EOS_AlreadyConfigured = 14,
    EOS_NotConfigured = 15,
    EOS_NotFound = 18,
    EOS_AlreadyExists = 19,
    EOS_TimedOut = 21,
};

typedef struct EOS_PlatformHandle* EOS_HPlatform;
typedef struct EOS_P2PHandle* EOS_HP2P;
typedef struct EOS_ConnectHandle* EOS_HConnect;
typedef struct EOS_LobbyHandle* EOS_HLobby;
typedef struct EOS_LobbySearchHandle* EOS_HLobbySearch;
typedef struct EOS_LobbyDetailsHandle* EOS_HLobbyDetails;
// A product user: an 8-byte handle compared by value, valid for the life of the process.
typedef struct EOS_ProductUserIdDetails* EOS_ProductUserId;
typedef struct EOS_ContinuanceTokenDetails* EOS_ContinuanceToken;
typedef const char* EOS_LobbyId;

// ---- Platform -------------------------------------------------------------------------------

#define EOS_INITIALIZE_API_LATEST 4
typedef struct EOS_InitializeOptions {
    int32_t ApiVersion;
    void* AllocateMemoryFunction;
    void* ReallocateMemoryFunction;
    void* ReleaseMemoryFunction;
    const char* ProductName;
    const char* ProductVersion;
    void* Reserved;
    void* SystemInitializeOptions;
    void* OverrideThreadAffinity;
} EOS_InitializeOptions;

typedef struct EOS_Platform_ClientCredentials {
    const char* ClientId;
    const char* ClientSecret;
} EOS_Platform_ClientCredentials;

#define EOS_PLATFORM_OPTIONS_API_LATEST 11
typedef struct EOS_Platform_Options {
    int32_t ApiVersion;
    void* Reserved;
    const char* ProductId;
    const char* SandboxId;
    EOS_Platform_ClientCredentials ClientCredentials;
    EOS_Bool bIsServer;
    const char* EncryptionKey;
    const char* OverrideCountryCode;
    const char* OverrideLocaleCode;
    const char* DeploymentId;
    uint64_t Flags;
    const char* CacheDirectory;
    uint32_t TickBudgetInMilliseconds;
    const void* RTCOptions;
} EOS_Platform_Options;

EOS_API EOS_EResult EOS_Initialize(const EOS_InitializeOptions* options);
EOS_API EOS_EResult EOS_Shutdown(void);
EOS_API EOS_HPlatform EOS_Platform_Create(const EOS_Platform_Options* options);
EOS_API void EOS_Platform_Release(EOS_HPlatform platform);
EOS_API void EOS_Platform_Tick(EOS_HPlatform platform);
EOS_API EOS_HP2P EOS_Platform_GetP2PInterface(EOS_HPlatform platform);
EOS_API EOS_HConnect EOS_Platform_GetConnectInterface(EOS_HPlatform platform);
EOS_API EOS_HLobby EOS_Platform_GetLobbyInterface(EOS_HPlatform platform);

// Upper-case hexadecimal text of the bytes with a terminator. in_out_length holds the room of out
// and receives the length needed (terminator included); EOS_LimitExceeded when it does not fit.
EOS_API EOS_EResult EOS_ByteArray_ToString(const uint8_t* bytes, uint32_t length, char* out,
                                           uint32_t* in_out_length);

// ---- Connect --------------------------------------------------------------------------------

enum : int32_t {
    EOS_ECT_EPIC = 0,
    EOS_ECT_STEAM_APP_TICKET = 1,
    EOS_ECT_GOG_SESSION_TICKET = 5,
    EOS_ECT_DEVICEID_ACCESS_TOKEN = 10,
};

#define EOS_CONNECT_CREDENTIALS_API_LATEST 1
typedef struct EOS_Connect_Credentials {
    int32_t ApiVersion;
    const char* Token;
    int32_t Type;
} EOS_Connect_Credentials;

#define EOS_CONNECT_LOGIN_API_LATEST 2
typedef struct EOS_Connect_LoginOptions {
    int32_t ApiVersion;
    const EOS_Connect_Credentials* Credentials;
    const void* UserLoginInfo;
} EOS_Connect_LoginOptions;

typedef struct EOS_Connect_LoginCallbackInfo {
    EOS_EResult ResultCode;
    void* ClientData;
    EOS_ProductUserId LocalUserId;
    EOS_ContinuanceToken ContinuanceToken;
} EOS_Connect_LoginCallbackInfo;
typedef void (*EOS_Connect_OnLoginCallback)(const EOS_Connect_LoginCallbackInfo* data);

#define EOS_CONNECT_CREATEUSER_API_LATEST 1
typedef struct EOS_Connect_CreateUserOptions {
    int32_t ApiVersion;
    EOS_ContinuanceToken ContinuanceToken;
} EOS_Connect_CreateUserOptions;

typedef struct EOS_Connect_CreateUserCallbackInfo {
    EOS_EResult ResultCode;
    void* ClientData;
    EOS_ProductUserId LocalUserId;
} EOS_Connect_CreateUserCallbackInfo;
typedef void (*EOS_Connect_OnCreateUserCallback)(const EOS_Connect_CreateUserCallbackInfo* data);

#define EOS_CONNECT_ADDNOTIFYAUTHEXPIRATION_API_LATEST 1
typedef struct EOS_Connect_AddNotifyAuthExpirationOptions {
    int32_t ApiVersion;
} EOS_Connect_AddNotifyAuthExpirationOptions;

typedef struct EOS_Connect_AuthExpirationCallbackInfo {
    void* ClientData;
    EOS_ProductUserId LocalUserId;
} EOS_Connect_AuthExpirationCallbackInfo;
typedef void (*EOS_Connect_OnAuthExpirationCallback)(const EOS_Connect_AuthExpirationCallbackInfo* data);

EOS_API void EOS_Connect_Login(EOS_HConnect connect, const EOS_Connect_LoginOptions* options,
                               void* client_data, EOS_Connect_OnLoginCallback completion);
EOS_API void EOS_Connect_CreateUser(EOS_HConnect connect, const EOS_Connect_CreateUserOptions* options,
                                    void* client_data, EOS_Connect_OnCreateUserCallback completion);
EOS_API EOS_NotificationId EOS_Connect_AddNotifyAuthExpiration(
    EOS_HConnect connect, const EOS_Connect_AddNotifyAuthExpirationOptions* options, void* client_data,
    EOS_Connect_OnAuthExpirationCallback notification);
EOS_API void EOS_Connect_RemoveNotifyAuthExpiration(EOS_HConnect connect, EOS_NotificationId id);

// ---- Lobby ----------------------------------------------------------------------------------

enum : int32_t {
    EOS_LPL_PUBLICADVERTISED = 0,
    EOS_LPL_JOINVIAPRESENCE = 1,
    EOS_LPL_INVITEONLY = 2,
};

enum : int32_t {
    EOS_LMS_JOINED = 0,
    EOS_LMS_LEFT = 1,
    EOS_LMS_DISCONNECTED = 2,
    EOS_LMS_KICKED = 3,
    EOS_LMS_PROMOTED = 4,
    EOS_LMS_CLOSED = 5,
};

#define EOS_LOBBY_CREATELOBBY_API_LATEST 7
typedef struct EOS_Lobby_CreateLobbyOptions {
    int32_t ApiVersion;
    EOS_ProductUserId LocalUserId;
    uint32_t MaxLobbyMembers;
    int32_t PermissionLevel;
    EOS_Bool bPresenceEnabled;
    EOS_Bool bAllowInvites;
    const char* BucketId;
    EOS_Bool bDisableHostMigration;
    EOS_Bool bEnableRTCRoom;
    const void* LocalRTCOptions;
    EOS_LobbyId LobbyId; // null or empty: the service picks one
} EOS_Lobby_CreateLobbyOptions;

// The lobby id text is valid only during the callback.
typedef struct EOS_Lobby_CreateLobbyCallbackInfo {
    EOS_EResult ResultCode;
    void* ClientData;
    EOS_LobbyId LobbyId;
} EOS_Lobby_CreateLobbyCallbackInfo;
typedef void (*EOS_Lobby_OnCreateLobbyCallback)(const EOS_Lobby_CreateLobbyCallbackInfo* data);

#define EOS_LOBBY_JOINLOBBY_API_LATEST 3
typedef struct EOS_Lobby_JoinLobbyOptions {
    int32_t ApiVersion;
    EOS_HLobbyDetails LobbyDetailsHandle;
    EOS_ProductUserId LocalUserId;
    EOS_Bool bPresenceEnabled;
    const void* LocalRTCOptions;
} EOS_Lobby_JoinLobbyOptions;

typedef struct EOS_Lobby_JoinLobbyCallbackInfo {
    EOS_EResult ResultCode;
    void* ClientData;
    EOS_LobbyId LobbyId;
} EOS_Lobby_JoinLobbyCallbackInfo;
typedef void (*EOS_Lobby_OnJoinLobbyCallback)(const EOS_Lobby_JoinLobbyCallbackInfo* data);

#define EOS_LOBBY_DESTROYLOBBY_API_LATEST 1
typedef struct EOS_Lobby_DestroyLobbyOptions {
    int32_t ApiVersion;
    EOS_ProductUserId LocalUserId;
    EOS_LobbyId LobbyId;
} EOS_Lobby_DestroyLobbyOptions;

typedef struct EOS_Lobby_DestroyLobbyCallbackInfo {
    EOS_EResult ResultCode;
    void* ClientData;
    EOS_LobbyId LobbyId;
} EOS_Lobby_DestroyLobbyCallbackInfo;
typedef void (*EOS_Lobby_OnDestroyLobbyCallback)(const EOS_Lobby_DestroyLobbyCallbackInfo* data);

#define EOS_LOBBY_LEAVELOBBY_API_LATEST 1
typedef struct EOS_Lobby_LeaveLobbyOptions {
    int32_t ApiVersion;
    EOS_ProductUserId LocalUserId;
    EOS_LobbyId LobbyId;
} EOS_Lobby_LeaveLobbyOptions;

typedef struct EOS_Lobby_LeaveLobbyCallbackInfo {
    EOS_EResult ResultCode;
    void* ClientData;
    EOS_LobbyId LobbyId;
} EOS_Lobby_LeaveLobbyCallbackInfo;
typedef void (*EOS_Lobby_OnLeaveLobbyCallback)(const EOS_Lobby_LeaveLobbyCallbackInfo* data);

#define EOS_LOBBY_ADDNOTIFYLOBBYMEMBERSTATUSRECEIVED_API_LATEST 1
typedef struct EOS_Lobby_AddNotifyLobbyMemberStatusReceivedOptions {
    int32_t ApiVersion;
} EOS_Lobby_AddNotifyLobbyMemberStatusReceivedOptions;

typedef struct EOS_Lobby_LobbyMemberStatusReceivedCallbackInfo {
    void* ClientData;
    EOS_LobbyId LobbyId;
    EOS_ProductUserId TargetUserId;
    int32_t CurrentStatus;
} EOS_Lobby_LobbyMemberStatusReceivedCallbackInfo;
typedef void (*EOS_Lobby_OnLobbyMemberStatusReceivedCallback)(
    const EOS_Lobby_LobbyMemberStatusReceivedCallbackInfo* data);

#define EOS_LOBBY_CREATELOBBYSEARCH_API_LATEST 1
typedef struct EOS_Lobby_CreateLobbySearchOptions {
    int32_t ApiVersion;
    uint32_t MaxResults;
} EOS_Lobby_CreateLobbySearchOptions;

#define EOS_LOBBYSEARCH_SETLOBBYID_API_LATEST 1
typedef struct EOS_LobbySearch_SetLobbyIdOptions {
    int32_t ApiVersion;
    EOS_LobbyId LobbyId;
} EOS_LobbySearch_SetLobbyIdOptions;

#define EOS_LOBBYSEARCH_FIND_API_LATEST 1
typedef struct EOS_LobbySearch_FindOptions {
    int32_t ApiVersion;
    EOS_ProductUserId LocalUserId;
} EOS_LobbySearch_FindOptions;

typedef struct EOS_LobbySearch_FindCallbackInfo {
    EOS_EResult ResultCode;
    void* ClientData;
} EOS_LobbySearch_FindCallbackInfo;
typedef void (*EOS_LobbySearch_OnFindCallback)(const EOS_LobbySearch_FindCallbackInfo* data);

#define EOS_LOBBYSEARCH_GETSEARCHRESULTCOUNT_API_LATEST 1
typedef struct EOS_LobbySearch_GetSearchResultCountOptions {
    int32_t ApiVersion;
} EOS_LobbySearch_GetSearchResultCountOptions;

#define EOS_LOBBYSEARCH_COPYSEARCHRESULTBYINDEX_API_LATEST 1
typedef struct EOS_LobbySearch_CopySearchResultByIndexOptions {
    int32_t ApiVersion;
    uint32_t LobbyIndex;
} EOS_LobbySearch_CopySearchResultByIndexOptions;

#define EOS_LOBBYDETAILS_GETLOBBYOWNER_API_LATEST 1
typedef struct EOS_LobbyDetails_GetLobbyOwnerOptions {
    int32_t ApiVersion;
} EOS_LobbyDetails_GetLobbyOwnerOptions;

#define EOS_LOBBYDETAILS_GETMEMBERCOUNT_API_LATEST 1
typedef struct EOS_LobbyDetails_GetMemberCountOptions {
    int32_t ApiVersion;
} EOS_LobbyDetails_GetMemberCountOptions;

#define EOS_LOBBYDETAILS_GETMEMBERBYINDEX_API_LATEST 1
typedef struct EOS_LobbyDetails_GetMemberByIndexOptions {
    int32_t ApiVersion;
    uint32_t MemberIndex;
} EOS_LobbyDetails_GetMemberByIndexOptions;

EOS_API void EOS_Lobby_CreateLobby(EOS_HLobby lobby, const EOS_Lobby_CreateLobbyOptions* options,
                                   void* client_data, EOS_Lobby_OnCreateLobbyCallback completion);
EOS_API void EOS_Lobby_JoinLobby(EOS_HLobby lobby, const EOS_Lobby_JoinLobbyOptions* options,
                                 void* client_data, EOS_Lobby_OnJoinLobbyCallback completion);
// Only the owner may destroy a lobby; the other members are told it closed.
EOS_API void EOS_Lobby_DestroyLobby(EOS_HLobby lobby, const EOS_Lobby_DestroyLobbyOptions* options,
                                    void* client_data, EOS_Lobby_OnDestroyLobbyCallback completion);
// A member leaves; when the owner leaves, the next member is promoted.
EOS_API void EOS_Lobby_LeaveLobby(EOS_HLobby lobby, const EOS_Lobby_LeaveLobbyOptions* options,
                                  void* client_data, EOS_Lobby_OnLeaveLobbyCallback completion);
EOS_API EOS_NotificationId EOS_Lobby_AddNotifyLobbyMemberStatusReceived(
    EOS_HLobby lobby, const EOS_Lobby_AddNotifyLobbyMemberStatusReceivedOptions* options, void* client_data,
    EOS_Lobby_OnLobbyMemberStatusReceivedCallback notification);
EOS_API void EOS_Lobby_RemoveNotifyLobbyMemberStatusReceived(EOS_HLobby lobby, EOS_NotificationId id);
EOS_API EOS_EResult EOS_Lobby_CreateLobbySearch(EOS_HLobby lobby,
                                                const EOS_Lobby_CreateLobbySearchOptions* options,
                                                EOS_HLobbySearch* out_search);
EOS_API EOS_EResult EOS_LobbySearch_SetLobbyId(EOS_HLobbySearch search,
                                               const EOS_LobbySearch_SetLobbyIdOptions* options);
EOS_API void EOS_LobbySearch_Find(EOS_HLobbySearch search, const EOS_LobbySearch_FindOptions* options,
                                  void* client_data, EOS_LobbySearch_OnFindCallback completion);
EOS_API uint32_t EOS_LobbySearch_GetSearchResultCount(
    EOS_HLobbySearch search, const EOS_LobbySearch_GetSearchResultCountOptions* options);
EOS_API EOS_EResult EOS_LobbySearch_CopySearchResultByIndex(
    EOS_HLobbySearch search, const EOS_LobbySearch_CopySearchResultByIndexOptions* options,
    EOS_HLobbyDetails* out_details);
EOS_API void EOS_LobbySearch_Release(EOS_HLobbySearch search);
EOS_API EOS_ProductUserId EOS_LobbyDetails_GetLobbyOwner(
    EOS_HLobbyDetails details, const EOS_LobbyDetails_GetLobbyOwnerOptions* options);
EOS_API uint32_t EOS_LobbyDetails_GetMemberCount(EOS_HLobbyDetails details,
                                                 const EOS_LobbyDetails_GetMemberCountOptions* options);
EOS_API EOS_ProductUserId EOS_LobbyDetails_GetMemberByIndex(
    EOS_HLobbyDetails details, const EOS_LobbyDetails_GetMemberByIndexOptions* options);
EOS_API void EOS_LobbyDetails_Release(EOS_HLobbyDetails details);

// ---- Peer-to-peer ---------------------------------------------------------------------------

typedef struct EOS_P2P_SocketId {
    int32_t ApiVersion; // version 1 of the record
    char SocketName[33];
} EOS_P2P_SocketId;

enum : int32_t {
    EOS_PR_UnreliableUnordered = 0,
    EOS_PR_ReliableUnordered = 1,
    EOS_PR_ReliableOrdered = 2,
};

// Largest packet the stand-in carries.
#define STANDIN_EOS_MAX_PACKET_BYTES 1200u

#define EOS_P2P_SENDPACKET_API_LATEST 2
typedef struct EOS_P2P_SendPacketOptions {
    int32_t ApiVersion;
    EOS_ProductUserId LocalUserId;
    EOS_ProductUserId RemoteUserId;
    const EOS_P2P_SocketId* SocketId;
    uint8_t Channel;
    uint32_t DataLengthBytes;
    const void* Data;
    EOS_Bool bAllowDelayedDelivery;
    int32_t Reliability;
} EOS_P2P_SendPacketOptions;

#define EOS_P2P_GETNEXTRECEIVEDPACKETSIZE_API_LATEST 2
typedef struct EOS_P2P_GetNextReceivedPacketSizeOptions {
    int32_t ApiVersion;
    EOS_ProductUserId LocalUserId;
    const uint8_t* RequestedChannel; // null: any channel
} EOS_P2P_GetNextReceivedPacketSizeOptions;

#define EOS_P2P_RECEIVEPACKET_API_LATEST 2
typedef struct EOS_P2P_ReceivePacketOptions {
    int32_t ApiVersion;
    EOS_ProductUserId LocalUserId;
    uint32_t MaxDataSizeBytes;
    const uint8_t* RequestedChannel; // null: any channel
} EOS_P2P_ReceivePacketOptions;

#define EOS_P2P_ACCEPTCONNECTION_API_LATEST 1
typedef struct EOS_P2P_AcceptConnectionOptions {
    int32_t ApiVersion;
    EOS_ProductUserId LocalUserId;
    EOS_ProductUserId RemoteUserId;
    const EOS_P2P_SocketId* SocketId;
} EOS_P2P_AcceptConnectionOptions;

// The packet leaves at the sender's next EOS_Platform_Tick.
EOS_API EOS_EResult EOS_P2P_SendPacket(EOS_HP2P p2p, const EOS_P2P_SendPacketOptions* options);
// EOS_NotFound when no packet is waiting.
EOS_API EOS_EResult EOS_P2P_GetNextReceivedPacketSize(EOS_HP2P p2p,
                                                      const EOS_P2P_GetNextReceivedPacketSizeOptions* options,
                                                      uint32_t* out_size);
// Takes the next packet; a packet longer than MaxDataSizeBytes is cut to it (and still taken).
EOS_API EOS_EResult EOS_P2P_ReceivePacket(EOS_HP2P p2p, const EOS_P2P_ReceivePacketOptions* options,
                                          EOS_ProductUserId* out_peer, EOS_P2P_SocketId* out_socket,
                                          uint8_t* out_channel, void* out_data, uint32_t* out_bytes_written);
EOS_API EOS_EResult EOS_P2P_AcceptConnection(EOS_HP2P p2p, const EOS_P2P_AcceptConnectionOptions* options);

// ---- Test hooks -----------------------------------------------------------------------------

// One SendPacket call as the backend saw it.
typedef struct standin_eos_sent_packet {
    EOS_ProductUserId from;
    EOS_ProductUserId to;
    char socket_name[33];
    uint8_t channel;
    int32_t reliability;
    EOS_Bool delayed_delivery;
    uint32_t size;
} standin_eos_sent_packet;

typedef struct standin_eos_accepted {
    EOS_ProductUserId local;
    EOS_ProductUserId remote;
    char socket_name[33];
} standin_eos_accepted;

// Clears the scripted outcomes, the logs and every waiting packet; users, lobbies and platforms stay.
EOS_API void standin_eos_reset(void);
// The answer of the next EOS_Initialize calls (EOS_Success restores the normal behaviour).
EOS_API void standin_eos_set_initialize_result(EOS_EResult result);
// Forces the result of the next connect login (EOS_Success restores the normal behaviour).
EOS_API void standin_eos_set_login_result(EOS_EResult result);
EOS_API void standin_eos_set_create_user_result(EOS_EResult result);
EOS_API void standin_eos_set_create_lobby_result(EOS_EResult result);
EOS_API void standin_eos_set_join_lobby_result(EOS_EResult result);
EOS_API void standin_eos_set_set_lobby_id_result(EOS_EResult result);
// While off, requests are accepted but never answered.
EOS_API void standin_eos_set_answering(EOS_Bool on);
// Whether the SDK is initialised, and how often it was initialised and shut down.
EOS_API EOS_Bool standin_eos_is_initialized(void);
EOS_API uint32_t standin_eos_initialize_count(void);
EOS_API uint32_t standin_eos_shutdown_count(void);
EOS_API uint32_t standin_eos_live_platforms(void);
// The external credential of the last connect login: its type and token text ("" for none).
EOS_API int32_t standin_eos_last_login_type(void);
EOS_API const char* standin_eos_last_login_token(void);
// The product user of an external account, or null when none was created.
EOS_API EOS_ProductUserId standin_eos_find_user(int32_t type, const char* token);
// Queues a member-status notice for every member-status subscription of the platform where user
// is logged in.
EOS_API void standin_eos_inject_member_status(EOS_ProductUserId user, const char* lobby_id,
                                              EOS_ProductUserId target, int32_t status);
// Queues an auth-expiration notice for every subscription of the platform where user is logged in.
EOS_API void standin_eos_inject_auth_expiration(EOS_ProductUserId user);
// Puts a raw packet (at most STANDIN_EOS_MAX_PACKET_BYTES) at once into the receive queue of to.
EOS_API void standin_eos_inject_packet(EOS_ProductUserId to, EOS_ProductUserId from, const char* socket_name,
                                       uint8_t channel, const void* data, uint32_t size);
// The next size query, or the next receive, of any user fails with this result (once).
EOS_API void standin_eos_fail_next_size_query(EOS_EResult result);
EOS_API void standin_eos_fail_next_receive(EOS_EResult result);
// Packets waiting for user.
EOS_API uint32_t standin_eos_pending_packets(EOS_ProductUserId user);
// Log of SendPacket calls (off by default: it grows with every packet).
EOS_API void standin_eos_log_sends(EOS_Bool on);
EOS_API uint32_t standin_eos_sent_count(void);
EOS_API EOS_Bool standin_eos_sent_get(uint32_t index, standin_eos_sent_packet* out);
EOS_API uint32_t standin_eos_accepted_count(void);
EOS_API EOS_Bool standin_eos_accepted_get(uint32_t index, standin_eos_accepted* out);
// Members of a lobby held by the service (0 when it does not exist), and its owner.
EOS_API uint32_t standin_eos_lobby_member_count(const char* lobby_id);
EOS_API EOS_ProductUserId standin_eos_lobby_owner(const char* lobby_id);
// The ApiVersion mismatches seen so far (each call with a wrong version is refused and counted).
EOS_API uint32_t standin_eos_version_errors(void);
