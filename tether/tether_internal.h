// Records and helpers shared by tether's sources (and read by its tests).
#pragma once

#include "core/array.h"
#include "km_sys/thread.h"
#include "standin/eos/eos_sdk.h"
#include "tether/tether.h"

struct tether_eos_context;

#define TETHER_RECEIVE_ALIGN 64

struct tether_receive_buffer {
    void* storage; // the allocation; data is its first TETHER_RECEIVE_ALIGN-aligned byte
    u8* data;
    u32 length;   // bytes of the message being assembled
    u32 capacity; // bytes of storage
    u32 received; // bytes of that message received so far; 0 when none is under way
};

struct tether_lobby {
    tether_eos_context* context;
    char* lobby_id; // own copy of the id the service reported
    u64 member_status_notification;
    core_array<EOS_ProductUserId> members; // the local user included
    EOS_ProductUserId owner;
};

struct tether_eos_context {
    EOS_HPlatform platform; // null when the SDK could not be set up
    EOS_HP2P p2p_interface;
    EOS_HConnect connect_interface;
    EOS_HLobby lobby_interface;
    EOS_P2P_SocketId socket_id;
    EOS_ProductUserId local_user;
    u8 needs_reauth;
    thread_atomic* done;
    tether_lobby* active_lobby;
    tether_receive_buffer receive_buffer;
    // Sender of the message under way: every packet of one message must come from it.
    EOS_ProductUserId message_sender;
    // This object holds one share of the process-wide SDK initialisation.
    u8 sdk_share;
};

struct tether_handle {
    thread_atomic* live_http_handles;
    tether_eos_context* eos;
};

struct tether_http {
    void* easy;
    char base_url[TETHER_HTTP_BASE_URL_BYTES];
    u16 port;
    tether_handle* tether;
};

// Bounds of the waits on outside services, in milliseconds. Each has a default; tests lower them.
struct tether_limits {
    u32 eos_wait_ms;      // one asynchronous request of the online service
    u32 http_connect_ms;  // connecting to an HTTP server
    u32 http_transfer_ms; // one whole HTTP transfer
};
extern tether_limits g_tether_limits;

// Blocks until the request issued just before has completed (the flag set by its callback), or
// the bound has passed. True when it completed.
bool tether_eos_wait(tether_eos_context* context);
// Posts a message of the tether group with up to 128 payload bytes.
void tether_post(u32 number, const void* payload, u64 size);

void tether_lobby_attach(tether_eos_context* context, const char* lobby_id);
void tether_lobby_add_member(tether_lobby* lobby, EOS_ProductUserId id);
void tether_lobby_remove_member(tether_lobby* lobby, EOS_ProductUserId id);
void tether_lobby_set_owner(tether_lobby* lobby, EOS_ProductUserId id);
bool tether_lobby_has_member(const tether_lobby* lobby, EOS_ProductUserId id);

// Resizes the receive buffer to n bytes: storage grows fourfold (8 from 0) or straight to n; the
// bytes up to the old length are kept. False (nothing changed) when the storage cannot be had.
bool tether_receive_buffer_resize(tether_receive_buffer* buffer, u32 n);

// Exports (defined across tether's sources).
KM_EXPORT tether_handle* tether_tether_create(const tether_config* config);
KM_EXPORT void tether_tether_destroy(tether_handle* handle);
KM_EXPORT void tether_tether_update(tether_handle* handle);
KM_EXPORT void tether_tether_send(tether_handle* handle, const tether_message* message);
KM_EXPORT i32 tether_tether_recv(tether_handle* handle, tether_received_message* out);
KM_EXPORT tether_lobby* tether_tether_get_active_lobby(tether_handle* handle);
KM_EXPORT tether_lobby* tether_lobby_create(const tether_lobby_request* request);
KM_EXPORT void tether_lobby_destroy(tether_lobby* lobby);
KM_EXPORT tether_lobby* tether_lobby_join(const tether_lobby_request* request);
KM_EXPORT tether_http* tether_http_create(const tether_http_config* config);
KM_EXPORT void tether_http_destroy(tether_http* http);
KM_EXPORT u8 tether_http_post(tether_http* http, const tether_http_request* request);
KM_EXPORT void tether_tether_set_eos_product_user_id(tether_handle* handle, i32 type, const u8* credential,
                                                     u32 size);
KM_EXPORT u8 tether_tether_eos_product_user_id_needs_reauth(tether_handle* handle);
KM_EXPORT void km_init(u64 state, u8 reloaded, const char* const** dependencies);
KM_EXPORT u64 km_fini(u8 reloading);
