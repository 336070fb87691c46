// What herald's sources share.
#pragma once

#include <cstring>

#include "herald/herald.h"
#include "km_sys/json.h"
#include "km_sys/text.h"

#define HERALD_PLUGIN_PREFIX "herald_"
#define HERALD_PLUGIN_SUFFIX ".so"
#define HERALD_MODULE_NAME_BYTES 256

// Whether a file beside the executable is a store plug-in ("herald_" ... ".so", exact case), and
// its module name: the text before the first '.', at most 255 characters (herald_gog.x86_64.so
// is herald_gog).
inline bool herald_plugin_module_name(const char* file, char (&module)[HERALD_MODULE_NAME_BYTES]) {
  if (!sys_strbegin(file, HERALD_PLUGIN_PREFIX) || !sys_strend(file, HERALD_PLUGIN_SUFFIX)) return false;
  u64 length = 0;
  while (file[length] && file[length] != '.' && length < sizeof module - 1) ++length;
  std::memcpy(module, file, length);
  module[length] = 0;
  return true;
}

// The built-in PlayFab endpoint.
struct playfab_endpoint_state {
  herald_handle* herald;
  small_string title_id;
  small_string base_url;
  tether_http* http;
  small_string entity_id;
  small_string entity_token_header;  // "X-EntityToken: " and the token; empty before the first login
};

void playfab_endpoint_create(herald_handle* herald, const herald_config* chain, herald_endpoint* out);
u8 playfab_endpoint_login(void* state);
void playfab_endpoint_post_event(void* state, const herald_event* events, u64 count);
void playfab_endpoint_destroy(void* state);

// A view into a token array.
struct json_cursor {
  const json_token* token;  // null for an empty cursor
  u64 count;                // tokens from token to the end of the array
  const char* text;
};
json_cursor* json_cursor_child(const json_cursor* from, json_cursor* out, const char* name);
json_cursor* json_cursor_enter(const json_cursor* from, json_cursor* out);

KM_EXPORT void initialize_pointers_tether(shared_shared* library);
KM_EXPORT herald_handle* herald_herald_create(const herald_config* chain);
KM_EXPORT void herald_herald_destroy(herald_handle* herald);
KM_EXPORT u8 herald_herald_login_to_all(herald_handle* herald);
KM_EXPORT void herald_herald_post_event(herald_handle* herald, herald_event* events, u64 count);
KM_EXPORT void herald_herald_update(herald_handle* herald);
KM_EXPORT const char* herald_herald_get_current_language(herald_handle* herald);
KM_EXPORT u32 herald_herald_get_live_endpoints(herald_handle* herald, i32* kinds, u64 max);
KM_EXPORT void herald_herald_set_eos_product_user_id(herald_handle* herald);
KM_EXPORT void km_init(u64 state, u8 reloaded, const char* const** dependencies);
KM_EXPORT u64 km_fini(u8 reloading);
