// The presentation plug-in: the six callbacks through which the media runtime's "gfx" thread
// drives the presentation.
#pragma once

#include "api/messages.h"
#include "km_sys/types.h"
#include "media/media_runtime.h"
#include "orfl/media/base/gamegfx_support.h"

gfx_plugin* gamegfx_get_plugin(gfx_plugin* table);
void gamegfx_subscribe(mailbox* box);
void gamegfx_register_renderpasses(render_device* device);
media_state* gamegfx_create(gfx_context* context);
media_state* gamegfx_state_init(media_state* state, gfx_context* context);
void gamegfx_destroy(media_state* state);
void gamegfx_state_teardown(media_state* state);
void gamegfx_frame(media_state* state, f64 dt, i64 time);
void gamegfx_on_message(media_state* state, const bus_message* message);
void gamegfx_set_preview_image(void* main_handle, const void* data, u64 size);
struct renderpass_descriptor;
void gamegfx_fill_renderpasses(renderpass_descriptor passes[10]);

// The module-wide values of the frame back to their start (tests run many states in one process).
void gamegfx_frame_reset_module_values();
f32 gamegfx_focus_volume();

// Opens the device frame: prepare and begin the transfer pass without a clear colour.
void gamegfx_open_device_frame(media_state* state);
