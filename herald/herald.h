// herald: the live-operations module. It keeps a list of endpoints (the built-in PlayFab one and
// one per store plug-in found beside the executable) and fans every call out to them in order.
// The first fields of herald_handle are read by plug-ins: their order and width are fixed.
#pragma once

#include <cstddef>

#include "core/array.h"
#include "core/small_string.h"
#include "km_sys/types.h"
#include "tether/tether.h"

// Kinds of configuration records and of endpoints.
enum {
    HERALD_CONFIG_CORE = 0,
    HERALD_ENDPOINT_PLAYFAB = 1,
    HERALD_ENDPOINT_STEAM = 2,
    HERALD_ENDPOINT_EOS = 3,
    HERALD_ENDPOINT_GOG = 4,
};

// Every record of the chain starts with these two fields; its payload follows.
struct herald_config {
    u32 kind;
    const herald_config* next;
};
static_assert(offsetof(herald_config, next) == 8 && sizeof(herald_config) == 16);

struct herald_config_core {
    herald_config header; // HERALD_CONFIG_CORE
    tether_handle* tether;
    const char* product_display_name;
};

struct herald_config_playfab {
    herald_config header; // HERALD_ENDPOINT_PLAYFAB
    const char* title_id;
    const char* base_url; // scheme included; request paths are appended directly
};

struct herald_config_gog {
    herald_config header; // HERALD_ENDPOINT_GOG
    void* unused;
    const char* client_id;
    const char* client_secret;
};
static_assert(offsetof(herald_config_core, tether) == 16 && offsetof(herald_config_playfab, base_url) == 24);
static_assert(offsetof(herald_config_gog, client_id) == 24 &&
              offsetof(herald_config_gog, client_secret) == 32);

struct herald_handle;

// Format 1: the payload as JSON object members, each followed by a comma; name and namespace
// through the out-pointers. Returns the bytes written to out.
typedef u64 (*herald_event_serializer)(herald_handle* herald, u32 format, const void* data, u64 size,
                                       char* out, u64 out_capacity, const char** out_name,
                                       const char** out_namespace);

struct herald_event {
    herald_event_serializer serialize;
    void* data; // from sys_malloc; herald frees it after the batch
    u64 size;
};
static_assert(sizeof(herald_event) == 24);

// Filled by a factory; it exists only when user is not null.
struct herald_endpoint {
    void* user;
    i32 kind;
    u32 kind_high; // the rest of the kind's pointer-size field
    void (*destroy)(void* user);
    u8 (*login)(void* user);
    void (*post_event)(void* user, const herald_event* events, u64 count);
    void (*update)(void* user);
    const char* (*current_language)(void* user);
    void (*eos_login)(void* user);
};
static_assert(sizeof(herald_endpoint) == 8 * sizeof(void*));
static_assert(offsetof(herald_endpoint, destroy) == 16);

// herald zeroes out before the call; a factory that has nothing to offer leaves user null.
typedef void (*herald_endpoint_factory)(herald_handle* herald, const herald_config* chain,
                                        herald_endpoint* out);

#define HERALD_MACHINE_GUID_BYTES 256

struct herald_handle {
    char machine_guid[HERALD_MACHINE_GUID_BYTES];
    core_array<herald_endpoint> endpoints;
    tether_handle* tether;
    small_string product_display_name;
};
static_assert(offsetof(herald_handle, endpoints) == 256);
static_assert(offsetof(herald_handle, tether) == 272);
static_assert(offsetof(herald_handle, product_display_name) == 280);

// The exports, as callers bind them.
typedef herald_handle* (*herald_herald_create_fn)(const herald_config* chain);
typedef void (*herald_herald_destroy_fn)(herald_handle* herald);
typedef u8 (*herald_herald_login_to_all_fn)(herald_handle* herald);
typedef void (*herald_herald_post_event_fn)(herald_handle* herald, herald_event* events, u64 count);
typedef void (*herald_herald_update_fn)(herald_handle* herald);
typedef const char* (*herald_herald_get_current_language_fn)(herald_handle* herald);
typedef u32 (*herald_herald_get_live_endpoints_fn)(herald_handle* herald, i32* kinds, u64 max);
typedef void (*herald_herald_set_eos_product_user_id_fn)(herald_handle* herald);

// The first record of the kind in the chain, or null.
inline const herald_config* herald_config_find(const herald_config* chain, u32 kind) {
    while (chain && chain->kind != kind)
        chain = chain->next;
    return chain;
}
