// tether: the networking module. One object wraps an online-services platform with an account
// login, one lobby with its members, peer-to-peer messages and a blocking HTTP POST (libcurl).
// Every call blocks its caller while it waits; nothing runs on a thread of its own.
#pragma once

#include <cstddef>

#include "km_sys/shared.h"
#include "km_sys/types.h"

struct tether_handle;
struct tether_lobby;
struct tether_http;
struct EOS_ProductUserIdDetails;
// A product user of the online service: an 8-byte handle compared by value.
typedef struct EOS_ProductUserIdDetails* tether_user_id;

// Handed in by the caller; nothing of it is kept after creation.
struct tether_config {
  const char* product_name;
  const char* product_version;
  const char* product_id;
  const char* sandbox_id;
  const char* deployment_id;
  const char* client_id;
  const char* client_secret;
};
static_assert(sizeof(tether_config) == 56);

// Lobby ids longer than this many characters are cut.
#define TETHER_LOBBY_ID_MAX 59

// The id text lives in the request itself.
struct tether_lobby_request {
  tether_handle* tether;
  char lobby_id[TETHER_LOBBY_ID_MAX + 1];
};
static_assert(offsetof(tether_lobby_request, lobby_id) == 8);

// Messages: bytes 4 to 7 hold the total length (header included, little-endian u32).
#define TETHER_MESSAGE_HEADER_BYTES 8u
// Packets carry at most this many bytes.
#define TETHER_PACKET_BYTES 1024u
// Messages longer than this are neither sent nor accepted.
#define TETHER_MESSAGE_MAX_BYTES (16u * 1024u * 1024u)

// Reliability of every packet of a message.
enum {
  TETHER_UNRELIABLE = 0,
  TETHER_RELIABLE_UNORDERED = 1,
  TETHER_RELIABLE_ORDERED = 2,
};

struct tether_message {
  const u8* data;
  u8 channel;
  i32 reliability;
  tether_user_id target;  // null: every other member of the active lobby
};
static_assert(offsetof(tether_message, channel) == 8 && offsetof(tether_message, reliability) == 12);
static_assert(offsetof(tether_message, target) == 16);

struct tether_received_message {
  const u8* data;  // null when nothing was delivered; valid until the next receive
  u8 channel;
  tether_user_id sender;
};
static_assert(offsetof(tether_received_message, sender) == 16);

// Login credential types.
enum {
  TETHER_CREDENTIAL_STEAM_TICKET = 0,
  TETHER_CREDENTIAL_GOG_TICKET = 1,
  TETHER_CREDENTIAL_EPIC_TOKEN = 2,
};

struct tether_http_config {
  tether_handle* tether;
  const char* base_url;
  u16 port;  // 0: the URL's own
};

#define TETHER_HTTP_BASE_URL_BYTES 256

struct tether_http_response {
  u64 received_length;
  u64 reserved;
  i64 http_status;
};
static_assert(sizeof(tether_http_response) == 24);

struct tether_http_request {
  const char* path;
  const char* const* headers;
  u64 header_count;
  const u8* body;
  u64 body_length;
  u8* response;
  u64 response_capacity;
  tether_http_response* result;
};
static_assert(sizeof(tether_http_request) == 64);

// Messages of the tether group: ((core_name_hash("TETHER") & 0xFFFF) << 16) | number.
enum {
  TETHER_EVENT_CREATED = 1,
  TETHER_EVENT_LOBBY_CREATE_REQUESTED = 2,
  TETHER_EVENT_LOBBY_DESTROY_REQUESTED = 3,
  TETHER_EVENT_LOBBY_ENTERED = 4,
  TETHER_EVENT_LOBBY_DESTROYED = 5,
  TETHER_EVENT_MEMBER_ADDED = 6,
  TETHER_EVENT_MEMBER_REMOVED = 7,
  TETHER_EVENT_OWNER_CHANGED = 8,
};

// The table that herald and herald_gog fill through their initialize_pointers_tether: tether_api,
// each module's own g_tether_api (every slot null until bound), tether_api_names in slot order and
// tether_api_bind, made from the list.
#define KM_API_LIST "tether/tether_api.def"
#include "core/api_table.h"
