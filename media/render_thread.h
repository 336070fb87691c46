// The render thread "gfx": owns the render device, loads shaders and pipelines from the archive,
// drives the presentation plug-in frame after frame and shuts down in a fixed order.
#pragma once

#include <condition_variable>
#include <mutex>

#include "api/messages.h"
#include "api/outside_types.h"
#include "api/render_records.h"
#include "core/array.h"
#include "core/bus.h"
#include "km_sys/types.h"
#include "core/containers.h"
#include "media/media_runtime.h"

// The render thread's context. `view` is what the presentation's create callback receives: the
// device, the facilitator object, the render thread and the loaded pipelines.
struct gfx_thread_context {
    gfx_context view;
    render_ctx* context;
    i64 start_time;      // microseconds of the frame clock
    i64 last_frame_time; // microseconds of the frame clock
    i64 current_second;
    u16 frame_count;
    u16 frames_per_second;                  // frames of the last whole second, read by the debug overlay
    core_array<render_pipeline*> pipelines; // one per pipeline record, in record order
    // Handles replaced by an archive change: holders may still use them, so they are destroyed
    // only at shut-down.
    core_array<render_pipeline*> retired;
    media_state* state;

    // Keeps an archive change (notices on the host's thread) apart from frames: no frame runs from
    // the notice before the change until every callback of the notice after it has run, the media
    // state's refresh included.
    std::mutex gate;
    std::condition_variable gate_changed;
    bool reloading;
    bool in_frame;
    // A frame waiting at the gate: the next change lets it in first, so a host that changes the
    // archives without pause cannot keep every frame out.
    bool frame_waiting;
    // Set once gfx_after_archives_changed (registered after the state's) is in the facilitator's list.
    bool last_registered;
    // The gate stays shut through the notice after the change until gfx_after_archives_changed opens it.
    bool held_for_last;
    // The shut-down is done: a notice that waited for it leaves the context alone.
    bool ended;
};

// The plug-in the render thread drives (set before the thread starts).
extern const gfx_plugin* media_gfx_plugin;

// The frame clock in microseconds; tests put their own clock here.
extern i64 (*gfx_clock_microseconds)();

u32 gfx_func(void* argument);
void gfx_load_shaders(gfx_thread_context* context);
void gfx_load_pipelines(gfx_thread_context* context);
// The facilitator's change callback. Its user value is a link that outlives the thread: a notice
// that comes after the thread has ended does nothing.
void gfx_on_archives_changed(void* link, u8 phase);
// Registered after the presentation state is created, so it is the last callback of each notice:
// after the change it lets frames run again. Same link as above.
void gfx_after_archives_changed(void* link, u8 phase);

// Puts `held` in front of the batch; the batch's own messages keep their order behind them. The
// held range may lie inside the batch itself.
void mailbox_batch_prepend(core_array<bus_message>* batch, const bus_message* held, u64 held_count);

// Appends the records of one pipeline file to `out`, turning each pair's offset into a pointer
// into `data` (null for a count of 0). A file whose size does not match its record count, or a pair
// that leaves the file, is refused whole: false, `out` unchanged.
bool gfx_read_pipeline_file(const u8* data, u64 size, core_array<pipeline_record>* out);
// The same in two steps: the file's record count after checking it whole (PIPELINE_FILE_REFUSED
// when it is refused), then the copy of its records with their pairs made pointers.
constexpr u64 PIPELINE_FILE_REFUSED = ~0ull;
u64 gfx_check_pipeline_file(const u8* data, u64 size);
void gfx_copy_pipeline_records(const u8* data, u64 count, pipeline_record* out);

// Shader and pipeline lists keep 128 entries in place before they move to the heap.
typedef small_vector<archive_index_entry, 128> archive_entry_list;
typedef small_vector<pipeline_record, 128> pipeline_record_list;

// One frame's timing: dt capped at 0.1 s, fps counters, 16.16 time since start.
struct gfx_frame_time {
    f64 seconds;
    i64 since_start_16_16;
};
gfx_frame_time gfx_advance_clock(gfx_thread_context* context, i64 now_us);
