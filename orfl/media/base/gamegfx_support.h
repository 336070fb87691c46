// What the presentation's parts share below the plug-in: option readers, posting to the bus and
// the media configuration.
#pragma once

#include "km_sys/types.h"

struct bus_message;
struct command_option_handle;
struct media_base_part;

// Pass indices in registration order.
enum gamegfx_pass : u32 {
    PASS_TRANSFER = 0,
    PASS_COMPUTE = 1,
    PASS_SHADOW = 2,
    PASS_SHADOW_HIRES = 3,
    PASS_SELECT = 4,
    PASS_WORLD = 5,
    PASS_MAPMODE = 6,
    PASS_UI = 7,
    PASS_POSTFX = 8,
    PASS_SWAPCHAIN = 9,
};

// Option readers: the option's first value, or `fallback` (the option's default) when it has none.
// A bool value is true when its text is "true". The presentation's own options are read through
// their handles; options found by name (another module's, or where the name is the contract) count
// as not given when no option has that name.
u64 gamegfx_option_uint(const command_option_handle* option, u64 fallback);
bool gamegfx_option_bool(const command_option_handle* option, bool fallback);
bool gamegfx_option_bool(const char* name, bool fallback);

// Posts through the core's message bus (when there is one) and shows the message to the observer.
void gamegfx_post(const bus_message* message);
// Tests watch what the presentation posts; null (the default) watches nothing.
typedef void (*gamegfx_post_observer)(const bus_message* message);
void gamegfx_set_post_observer(gamegfx_post_observer observer);

// The media configuration the state was created with (the facilitator object), or null.
void* gamegfx_get_config(const media_base_part* state);
