// The "gfx" render thread.
#include "media/render_thread.h"

#include <cstring>

#include "api/messages.h"
#include "api/outside_api.h"
#include "core/command_option.h"
#include "core/reactor.h"
#include "facilitator/facilitator.h"
#include "facilitator/gamecore.h"
#include "facilitator/session_cache.h"
#include "km_sys/chrono.h"
#include "km_sys/print.h"
#include "km_sys/process.h"
#include "km_sys/thread.h"
#include "api/outside_api.h"

// gfx_func reads this once at start and calls through it with no null test, so it must point at a
// plug-in before the thread starts.
const gfx_plugin* media_gfx_plugin = nullptr;

namespace {

// The default frame clock, reached through gfx_clock_microseconds so that tests can swap in their
// own clock.
i64 chrono_clock_microseconds() {
    return chrono_now_microsecond_diff_global_start_time();
}

// The kind and name under which the device's pipeline cache is loaded from and saved to the
// session cache around each pipeline load.
constexpr const char CACHE_KIND[] = "gfx";
constexpr const char CACHE_NAME[] = "shader/";
// Archive entry kinds passed to the directory listing; shaders are always registered before the
// pipelines that use them are created.
constexpr u32 KIND_SHADER = 12;
constexpr u32 KIND_PIPELINE = 13;

// The archive-change link: lives as long as the process, since the facilitator never forgets its
// callbacks. It points at the running render thread's context, or nowhere.
struct gfx_change_link {
    // Each change callback holds this for its whole run, so gfx_func taking it to clear `context`
    // waits until a running callback has returned.
    std::mutex mutex;
    gfx_thread_context* context = nullptr;
};
gfx_change_link g_change_link;

// Goes through memcpy so payload bytes need no particular alignment.
template <class T> T read_at(const u8* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// view.config holds the word that came with FACILITATOR_MSG_CONFIG, read here as a
// facilitator_gamecore to reach its archive.
ozk_archive* archive_of(const gfx_thread_context* context) {
    return ((const facilitator_gamecore*)context->view.config)->archive;
}

// Lists the archive's entries of one kind.
void list_entries(const gfx_thread_context* context, u32 kind, archive_entry_list* out) {
    ozk_archive* archive = archive_of(context);
    // First call with no buffer returns only the entry count; the second fills the zeroed list,
    // which shrinks if fewer came back, for example 5 counted but 3 filled leaves 3.
    const u64 n = g_ozk_api.ozk_archive_index_directory(archive, "", kind, nullptr, 0);
    small_vector_resize(out, (u32)n);
    if (n == 0) return;
    std::memset((void*)small_vector_data(out), 0, n * sizeof(archive_index_entry));
    const u64 filled = g_ozk_api.ozk_archive_index_directory(archive, "", kind, small_vector_data(out), n);
    if (filled < n) small_vector_resize(out, (u32)filled);
}

// Frames wait while an archive reload runs; a reload waits for the frame in progress.
void enter_frame(gfx_thread_context* context) {
    std::unique_lock<std::mutex> lock(context->gate);
    // Marked before waiting so that a change callback that finds the gate open lets this frame in
    // before it shuts the gate.
    context->frame_waiting = true;
    context->gate_changed.wait(lock, [context] { return !context->reloading; });
    context->frame_waiting = false;
    // Set under the gate lock, so a reload waiting for !in_frame cannot start while this frame
    // runs.
    context->in_frame = true;
}

void leave_frame(gfx_thread_context* context) {
    {
        std::lock_guard<std::mutex> lock(context->gate);
        context->in_frame = false;
    }
    // Wakes a change callback that is waiting for the frame to end.
    context->gate_changed.notify_all();
}

void post_done() {
    // Only the id is set; the rest of the message is zero. Both exit paths of gfx_func post it.
    bus_message done;
    std::memset(&done, 0, sizeof(done));
    done.message_id = MEDIA_MSG_GFX_DONE;
    message_bus_post(&g_core->bus, &done);
}

void publish_pipelines(gfx_thread_context* context) {
    // The view points into `pipelines`, so this must run again after any resize of that array,
    // which may move it.
    context->view.pipelines = context->pipelines.data;
    context->view.pipeline_count = context->pipelines.count;
}

} // namespace

i64 (*gfx_clock_microseconds)() = chrono_clock_microseconds;

void gfx_load_shaders(gfx_thread_context* context) {
    archive_entry_list entries;
    small_vector_init(&entries);
    list_entries(context, KIND_SHADER, &entries);
    render_device* device = context->view.device;
    const archive_index_entry* e = small_vector_data(&entries);
    for (u32 i = 0; i < small_vector_size(&entries); ++i) {
        g_render_api.render_render_device_register_shader(device, e[i].data, e[i].size, e[i].path,
                                                          e[i].content_hash);
    }
    small_vector_destroy(&entries);
}

void gfx_load_pipelines(gfx_thread_context* context) {
    render_device* device = context->view.device;
    archive_entry_list entries;
    small_vector_init(&entries);
    list_entries(context, KIND_PIPELINE, &entries);
    pipeline_record_list records;
    small_vector_init(&records);
    const archive_index_entry* e = small_vector_data(&entries);
    for (u32 i = 0; i < small_vector_size(&entries); ++i) {
        const u8* data = (const u8*)e[i].data;
        // A damaged file is skipped whole while the other files still load; the records of good
        // files are appended in archive order.
        const u64 n = gfx_check_pipeline_file(data, e[i].size);
        if (n == PIPELINE_FILE_REFUSED) {
            KM_LOG("GFX", "MEDIA-GFX", "pipeline file %.255s is damaged and was skipped\n",
                   e[i].path ? e[i].path : "");
            continue;
        }
        const u32 first = small_vector_size(&records);
        small_vector_resize(&records, first + (u32)n);
        gfx_copy_pipeline_records(data, n, small_vector_data(&records) + first);
    }
    const u32 record_count = small_vector_size(&records);
    const pipeline_record* record = small_vector_data(&records);

    core_array<u8> cache{};
    // An empty cache is passed as null with count 0.
    session_cache_load(nullptr, 0, CACHE_KIND, CACHE_NAME, &cache);
    g_render_api.render_render_device_create_pipeline_cache(device, cache.count != 0 ? cache.data : nullptr,
                                                            cache.count);

    // Handles of an earlier load stay valid for whoever holds them; they are destroyed at shut-down.
    if (context->pipelines.count != 0) {
        // The earlier handles are kept in `retired` and destroyed at shut-down.
        core_array_push_range(&context->retired, context->pipelines.data,
                              context->pipelines.data + context->pipelines.count);
    }
    core_array_resize(&context->pipelines, record_count);
    for (u32 i = 0; i < record_count; ++i) {
        // Pair pointers in each record point into the archive entry's data, so each record's
        // pipeline is created from the archive's own bytes.
        context->pipelines.data[i] =
            g_render_api.render_render_thread_create_pipeline(context->view.thread, &record[i]);
    }
    publish_pipelines(context);

    // Asks for the size first, then fetches the zeroed bytes. The cache is saved even when it is
    // empty, and the device cache is destroyed after every load.
    const u32 size = g_render_api.render_render_device_get_pipeline_cache(device, nullptr, 0);
    core_array_resize(&cache, size);
    if (size != 0) {
        std::memset(cache.data, 0, size);
        g_render_api.render_render_device_get_pipeline_cache(device, cache.data, size);
    }
    session_cache_save(nullptr, 0, CACHE_KIND, CACHE_NAME, cache.data, cache.count);
    g_render_api.render_render_device_destroy_pipeline_cache(device);
    array_free(&cache);
    small_vector_destroy(&records);
    small_vector_destroy(&entries);
}

void gfx_on_archives_changed(void* link_value, u8 phase) {
    gfx_change_link* link = (gfx_change_link*)link_value;
    std::lock_guard<std::mutex> link_lock(link->mutex);
    // The callback runs on the host's thread; a null context means no render thread is running.
    gfx_thread_context* context = link->context;
    if (context == nullptr) return; // the render thread has ended
    // Frames stop at phase 1 (and at a phase 0 that came without one).
    {
        std::unique_lock<std::mutex> lock(context->gate);
        // A change that shuts an open gate first lets a waiting frame through.
        if (!context->reloading)
            context->gate_changed.wait(lock, [context] { return !context->frame_waiting || context->ended; });
        context->reloading = true;
        // With `reloading` set, no new frame enters; this waits for the frame in progress to
        // leave.
        context->gate_changed.wait(lock, [context] { return !context->in_frame; });
        if (context->ended) return;
        // The last callback is registered inside a frame-guarded step, so it cannot join the
        // list while the gate is shut: if it is not there now, it misses this change.
        if (phase == 1) context->held_for_last = context->last_registered;
    }
    if (phase == 1) {
        // Phase 1 leaves the gate shut and only lets the device go idle; phase 0 then reloads
        // shaders and pipelines.
        g_render_api.render_render_device_wait_idle(context->view.device);
        return;
    }
    gfx_load_shaders(context);
    gfx_load_pipelines(context);
    {
        std::lock_guard<std::mutex> lock(context->gate);
        // When gfx_after_archives_changed was registered by phase 1, the gate stays shut for the
        // media state's own refresh and opens only in that later callback.
        if (context->held_for_last) return; // the callbacks after this one still refresh
        // A phase 0 that came without phase 1, or before the last callback was registered, opens
        // the gate itself.
        context->reloading = false;
    }
    context->gate_changed.notify_all();
}

void gfx_after_archives_changed(void* link_value, u8 phase) {
    if (phase != 0) return;
    gfx_change_link* link = (gfx_change_link*)link_value;
    std::lock_guard<std::mutex> link_lock(link->mutex);
    gfx_thread_context* context = link->context;
    if (context == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(context->gate);
        // Opens the gate only when phase 1 left it held for this callback.
        if (context->ended || !context->held_for_last) return;
        context->held_for_last = false;
        context->reloading = false;
    }
    context->gate_changed.notify_all();
}

u32 gfx_func(void*) {
    core_context* core = g_core;
    const gfx_plugin* plugin = media_gfx_plugin;
    mailbox* box = message_bus_get_mailbox(&core->bus);
    bus_message templates[5];
    std::memset(templates, 0, sizeof(templates));
    templates[0].message_id = MEDIA_MSG_RENDER_CONTEXT;
    templates[1].message_id = FACILITATOR_MSG_CONFIG;
    templates[2].message_id = WINDOW_MSG_RESIZE;
    templates[3].message_id = WINDOW_MSG_FOCUS;
    templates[4].message_id = TETHER_MSG_LOBBY_CREATE_REQUESTED;
    // The first four templates are subscribed with BUS_MATCH_ID and the last with match flags 0.
    mailbox_subscribe_range(box, templates, templates + 4, BUS_MATCH_ID);
    mailbox_subscribe_range(box, templates + 4, templates + 5, 0);
    plugin->subscribe(box);

    reactor_worker_wait_start(core);
    KM_LOG("GFX", "MEDIA-GFX", "gfx_func running\n");

    core_array<bus_message> batch{};
    core_array<bus_message> held{};
    render_ctx* rctx = nullptr;
    void* facilitator = nullptr;
    // Waits for both the render context and the facilitator object, each the first payload word of
    // its message; null words are ignored.
    while (rctx == nullptr || facilitator == nullptr) {
        mailbox_wait(box, &batch, BUS_WAIT_FOREVER);
        for (u32 i = 0; i < batch.count; ++i) {
            const bus_message* m = &batch.data[i];
            void* word = (void*)(uintptr_t)read_at<u64>(m->payload);
            if (m->message_id == MEDIA_MSG_RENDER_CONTEXT) {
                if (word != nullptr) rctx = (render_ctx*)word;
            } else if (m->message_id == FACILITATOR_MSG_CONFIG) {
                if (word != nullptr) facilitator = word;
            } else if (m->message_id == CORE_MSG_QUIT) {
                // A quit that comes before both have arrived ends the thread without creating a
                // device context.
                post_done();
                array_free(&held);
                array_free(&batch);
                return 0;
            } else {
                // Any other message is kept and handed to the first frame, ahead of that frame's
                // own batch.
                core_array_push(&held, m);
            }
        }
    }

    render_device* device = g_render_api.render_render_ctx_get_default_device(rctx);
    plugin->setup_device(device);
    // Value-initialised, so every gate flag starts false and both pipeline arrays start empty.
    gfx_thread_context context{};
    context.context = rctx;
    context.view.device = g_render_api.render_render_ctx_get_default_device(rctx);
    context.view.config = facilitator;
    context.view.thread = g_render_api.render_render_device_register_thread(context.view.device);
    // Loaded while the link still points nowhere, so no change notice touches this first load.
    gfx_load_shaders(&context);
    gfx_load_pipelines(&context);
    context.start_time = gfx_clock_microseconds();
    context.last_frame_time = context.start_time;
    {
        std::lock_guard<std::mutex> lock(g_change_link.mutex);
        g_change_link.context = &context;
    }
    facilitator_add_change_callback(facilitator, gfx_on_archives_changed, &g_change_link);
    // The state is created inside a frame, so a change waits until the state and the last callback
    // are both in place; last_registered is set under the gate before the frame ends.
    enter_frame(&context);
    context.state = plugin->create(&context.view);
    // The state registers its own refresh while it is created; this one comes after it.
    facilitator_add_change_callback(facilitator, gfx_after_archives_changed, &g_change_link);
    {
        std::lock_guard<std::mutex> lock(context.gate);
        context.last_registered = true;
    }
    leave_frame(&context);

    command_option_handle power_save;
    command_option_find(&power_save, "power-save-dev");
    const bool power_save_dev = power_save.option != nullptr && command_option_is_set(&power_save);
    bool first = true;
    for (;;) {
        mailbox_poll(box, &batch);
        if (first) {
            first = false;
            // Only on the first pass, the messages held before start-up go in front of this batch.
            if (held.count != 0) mailbox_batch_prepend(&batch, held.data, held.count);
            array_free(&held);
        }
        // Polling happens outside the gate; handling messages, the frame and a reload never
        // overlap.
        enter_frame(&context);
        bool quit = false;
        for (u32 i = 0; i < batch.count; ++i) {
            const bus_message* m = &batch.data[i];
            if (m->message_id == CORE_MSG_QUIT) {
                quit = true;
                // The remaining messages of the batch are still handled before the loop ends.
                continue;
            }
            if (m->message_id == WINDOW_MSG_RESIZE) {
                g_render_api.render_render_device_set_width_height(
                    context.view.device, read_at<u16>(m->payload), read_at<u16>(m->payload + 2));
            } else if (m->message_id == WINDOW_MSG_FOCUS) {
                g_render_api.render_render_device_window_focus_changed(context.view.device, m->payload[0]);
            }
            plugin->on_message(context.state, m);
        }
        // The frame stays marked in progress, so a change callback keeps waiting at the gate until
        // `ended` is set below.
        if (quit) break; // the shut-down below keeps the frame: no archive change meets it
        if (power_save_dev && power_conserve()) {
            threadlocal_sleep(10);
        }
        const gfx_frame_time t = gfx_advance_clock(&context, gfx_clock_microseconds());
        plugin->frame(context.state, t.seconds, t.since_start_16_16);
        leave_frame(&context);
    }

    // The device goes idle before the state and then all pipelines, current and retired, are
    // destroyed.
    g_render_api.render_render_device_wait_idle(context.view.device);
    plugin->destroy(context.state);
    context.state = nullptr;
    for (u32 i = 0; i < context.pipelines.count; ++i)
        g_render_api.render_render_thread_destroy_pipeline(context.view.thread, context.pipelines.data[i]);
    for (u32 i = 0; i < context.retired.count; ++i)
        g_render_api.render_render_thread_destroy_pipeline(context.view.thread, context.retired.data[i]);
    array_free(&context.pipelines);
    array_free(&context.retired);
    // A notice waiting for this last frame finds the thread gone; none reaches the context later.
    {
        std::lock_guard<std::mutex> lock(context.gate);
        // This must come before taking the link mutex: a callback waiting at the gate holds that
        // mutex, and only `ended` lets it return.
        context.ended = true;
        context.in_frame = false;
    }
    context.gate_changed.notify_all();
    {
        std::lock_guard<std::mutex> lock(g_change_link.mutex);
        // After this, later notices stop at the null check, and nothing keeps a pointer to the
        // stack context once the function returns.
        g_change_link.context = nullptr;
    }
    post_done();
    array_free(&held);
    array_free(&batch);
    return 0;
}
