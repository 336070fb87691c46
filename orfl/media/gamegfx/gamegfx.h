// The presentation module's entry points, and the small callbacks its world setup registers.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"
#include "media/media_input.h"

struct bus_message;
struct debug_menu_item_ref;

KM_EXPORT void km_init(u64 state, u8 reloaded, const char* const** dependencies);
KM_EXPORT u64 km_fini(u8 reloading);

// ORFL_EVENT_SET_GFX_KEY_VALUE: a GAME entity id, then (u64 key hash, value) pairs, set as key
// values on the presentation entity of that game entity. `user` is the media state.
void gamegfx_on_set_gfx_key_value(void* user, u16 entity, const property_value* args, u64 count);
// Debug-menu change callbacks: copy the chosen value's four bytes into the item's variable.
void gamegfx_debug_set_float(debug_menu_item_ref* item, const void* value);
void gamegfx_debug_set_index(debug_menu_item_ref* item, const void* value);
// Input handler (order 2): while the overworld camera is watched, the camera takes the input.
u8 gamegfx_camera_input_handler(void* object, const u8* message_1, const u8* key, const u8* message_2,
                                const u8* mouse, const media_action_list* actions);
