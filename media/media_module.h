// The media side of playfront on the process's main thread: module start-up (the worker threads,
// the crash dialog), the window loop that owns the window and the render context, and the window
// options.
#pragma once

#include <cstddef>

#include "api/outside_types.h"
#include "facilitator/facilitator.h"
#include "km_sys/types.h"
#include "media/media_runtime.h"

// Where the window loop reads the facilitator object the game posts with the media configuration.
constexpr u64 FACILITATOR_ARCHIVE_OFFSET = offsetof(facilitator_gamecore, archive);
constexpr u64 FACILITATOR_LOCALIZATION_OFFSET = offsetof(facilitator_gamecore, localization);

// The presentation's callbacks, copied once by media_init before any worker starts; the "gfx" thread
// calls the presentation only through this copy. The pointer lives with the render thread.
extern const gfx_plugin* media_gfx_plugin;

// Thread bodies started by media_init (the render thread and the audio thread).
u32 gfx_func(void* argument);
u32 audio_func(void* argument);

// The presentation hands its plug-in's callbacks; the runtime keeps a copy.
void media_init(const gfx_plugin* plugin, u64 state, u8 reloaded, const char* const** dependencies);
i32 media_fini(void);
// The entry callback: 0 when the run ends normally (also on a quit before the configuration);
// non-zero when the window or the render context could not be made; the exit code a quit carried
// (the first non-zero one) when a module ended the run as a failure.
i32 media_main(i32 argc, char** argv);
// Assertion callback: shows the crash text once per process (printed when no window module is bound).
void media_crash_dialog(void* user, const char* condition, const char* file, u32 line, const char* report);

// Window placement from the options media-fullscreen, -width, -height, -x and -y.
struct media_window_settings {
    u32 mode; // 0 windowed, 1 fullscreen, 2 borderless
    u8 centred;
    i64 x;
    i64 y;
    u64 width;
    u64 height;
};
void media_read_window_settings(media_window_settings* out);

constexpr u64 MEDIA_CRASH_CAPTION_SIZE = 256;
constexpr u64 MEDIA_CRASH_TEXT_SIZE = 4096;
// Formats the crash caption and text; the text always ends with its closing fence.
void media_crash_format(char caption[MEDIA_CRASH_CAPTION_SIZE], char text[MEDIA_CRASH_TEXT_SIZE],
                        const char* condition, const char* file, u32 line, const char* report);
// Lets the next assertion show the dialog again (tests run many in one process).
void media_crash_dialog_rearm();
