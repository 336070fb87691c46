// Audio commands: the senders that build FACILITATOR messages, and the "audio" thread that owns the
// audio manager and applies the commands in arrival order.
#include "media/audio.h"

#include <atomic>
#include <cstring>

#include "api/messages.h"
#include "api/outside_api.h"
#include "core/reactor.h"
#include "km_sys/format.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "km_sys/thread.h"

namespace {

// Prints the name into a 96-byte field (cut to 95 characters) and returns the hash of what was
// printed.
u64 put_name(u8* field, const char* name) {
    // The forced terminator and the strnlen bound keep the hash over exactly the stored bytes, so
    // a long name's hash is that of its cut text. A null name stores and hashes the empty text.
    char* text = (char*)field;
    sys_snprintf(text, AUDIO_NAME_FIELD, "%s", name != nullptr ? name : "");
    text[AUDIO_NAME_FIELD - 1] = 0;
    return km_hash(text, strnlen(text, AUDIO_NAME_FIELD));
}

// memcpy because payload offsets need not be aligned for T. Offsets are not checked, so each
// offset plus sizeof(T) must stay inside the payload.
template <class T> void put_field(bus_message* message, u64 offset, T value) {
    std::memcpy(message->payload + offset, &value, sizeof(T));
}

template <class T> T field_of(const bus_message* message, u64 offset) {
    T value;
    std::memcpy(&value, message->payload + offset, sizeof(T));
    return value;
}

// Zeroing the whole message leaves unused payload bytes at zero, so a name shorter than its field
// is followed by zeros.
void clear_message(bus_message* out, u32 id) {
    std::memset(out, 0, sizeof(*out));
    out->message_id = id;
}

void post_message(const bus_message* message) {
    // Without a core the message is dropped silently; senders still return the instance id they
    // drew.
    if (g_core == nullptr) return;
    message_bus_post(&g_core->bus, message);
}

// The next id of the facilitator object's counter: incremented before use, atomically, since the
// object belongs to the game side and more than one thread may draw ids.
u64 next_instance_id(void* facilitator) {
    u64& counter = ((facilitator_gamecore*)facilitator)->audio_instance_counter;
    // fetch_add returns the old count, so ids are count + 1. A counter starting at 0 yields no 0
    // before wrapping, which keeps ids apart from the 0 the senders return for a null object.
    return std::atomic_ref<u64>(counter).fetch_add(1) + 1;
}

// Puts `front` ahead of the batch, both in their order.
void batch_prepend(core_array<bus_message>* batch, const core_array<bus_message>* front) {
    // An empty front leaves the batch as it is. Otherwise joined gets front then batch and is
    // swapped into batch, so the free releases the old batch storage. Example: front [a, b] and
    // batch [c] give [a, b, c].
    if (front->count == 0) return;
    core_array<bus_message> joined{};
    core_array_reserve(&joined, front->count + batch->count);
    core_array_push_range(&joined, front->data, front->data + front->count);
    core_array_push_range(&joined, batch->data, batch->data + batch->count);
    core_array_swap(&joined, batch);
    array_free(&joined);
}

// Seven bank paths; audio_manager_record_fill copies exactly 7 and sets bank_count to 7, so the
// list and those counts change together.
const char* const audio_banks[7] = {
    "audio/desktop/ambience", "audio/desktop/elements", "audio/desktop/foley", "audio/desktop/gameplay",
    "audio/desktop/monsters", "audio/desktop/music",    "audio/desktop/ui",
};

} // namespace

// audio_func builds exactly 10 subscription templates from this table, so its size and that loop
// must agree.
const u32 audio_thread_subscriptions[10] = {
    MEDIA_MSG_RENDER_CONTEXT,
    FACILITATOR_MSG_CONFIG,
    FACILITATOR_MSG_AUDIO_TRIGGER,
    FACILITATOR_MSG_AUDIO_STOP,
    FACILITATOR_MSG_AUDIO_EVENT_3D,
    FACILITATOR_MSG_AUDIO_LISTENER,
    FACILITATOR_MSG_AUDIO_EVENT_PARAMETERS,
    FACILITATOR_MSG_AUDIO_GLOBAL_PARAMETER,
    FACILITATOR_MSG_AUDIO_BUS_VOLUME,
    FACILITATOR_MSG_AUDIO_VCA_VOLUME,
};

// ---- message builders ----

void audio_message_trigger(bus_message* out, const char* path, u64 instance_id) {
    clear_message(out, FACILITATOR_MSG_AUDIO_TRIGGER);
    // The name fills the payload from offset 0; the hash and id offsets must lie past the name
    // field, or these writes would overwrite the name.
    put_field<u64>(out, AUDIO_TRIGGER_HASH, put_name(out->payload, path));
    put_field<u64>(out, AUDIO_TRIGGER_ID, instance_id);
}

void audio_message_event_3d(bus_message* out, u64 instance_id, const f32 position[3]) {
    clear_message(out, FACILITATOR_MSG_AUDIO_EVENT_3D);
    put_field<u64>(out, 0, instance_id);
    // 12 bytes: three f32 coordinates, read back with the same size by audio_apply_message.
    std::memcpy(out->payload + AUDIO_EVENT_3D_POSITION, position, 12);
}

void audio_message_event_parameter(bus_message* out, u64 instance_id, const char* name, f32 value, u8 flag) {
    clear_message(out, FACILITATOR_MSG_AUDIO_EVENT_PARAMETERS);
    put_field<u64>(out, 0, instance_id);
    put_field<u64>(out, AUDIO_PARAMETER_HASH, put_name(out->payload + AUDIO_PARAMETER_NAME, name));
    put_field<f32>(out, AUDIO_PARAMETER_VALUE, value);
    put_field<u8>(out, AUDIO_PARAMETER_FLAG, flag);
}

void audio_message_global_parameter(bus_message* out, const char* name, f32 value, u8 flag) {
    clear_message(out, FACILITATOR_MSG_AUDIO_GLOBAL_PARAMETER);
    put_field<u64>(out, AUDIO_GLOBAL_HASH, put_name(out->payload, name));
    put_field<f32>(out, AUDIO_GLOBAL_VALUE, value);
    put_field<u8>(out, AUDIO_GLOBAL_FLAG, flag);
}

void audio_message_volume(bus_message* out, u32 message_id, const char* path, f32 volume) {
    clear_message(out, message_id);
    // The name's hash is not stored; the audio thread passes only the name text and the volume.
    put_name(out->payload, path);
    put_field<f32>(out, AUDIO_VOLUME_VALUE, volume);
}

void audio_message_stop(bus_message* out, u64 instance_id, u8 first, u8 second) {
    clear_message(out, FACILITATOR_MSG_AUDIO_STOP);
    put_field<u64>(out, 0, instance_id);
    put_field<u8>(out, AUDIO_STOP_FLAGS, first);
    // The two flag bytes sit side by side and are read back in the same order for the stop call.
    put_field<u8>(out, AUDIO_STOP_FLAGS + 1, second);
}

// ---- senders ----

void media_post_config(void* facilitator, u64 first, u32 third, u64 second) {
    bus_message message;
    clear_message(&message, FACILITATOR_MSG_CONFIG);
    // The facilitator pointer travels as a u64 at offset 0; the audio thread turns it back into a
    // pointer and reads the object's first u64 as the archive. The u32 goes last, at 24, after
    // both u64 values.
    put_field<u64>(&message, 0, (u64)(uintptr_t)facilitator);
    put_field<u64>(&message, 8, first);
    put_field<u64>(&message, 16, second);
    put_field<u32>(&message, 24, third);
    post_message(&message);
}

// The u32 and f32 arguments are not used. The id is drawn even when no core exists and the post is
// dropped.
u64 media_post_audio_event(void* config, const char* event_name, u32, f32) {
    if (config == nullptr) return 0;
    const u64 id = next_instance_id(config);
    bus_message message;
    audio_message_trigger(&message, event_name, id);
    post_message(&message);
    return id;
}

u64 media_post_audio_event_3d(void* facilitator, const char* event_path, const f32 position[3]) {
    if (facilitator == nullptr) return 0;
    // Two posts in this order: the trigger, then the position for the same id. The audio thread
    // applies a batch in order, so the position reaches an already triggered instance.
    const u64 id = media_post_audio_event(facilitator, event_path, 0, 0.0f);
    bus_message message;
    audio_message_event_3d(&message, id, position);
    post_message(&message);
    return id;
}

void media_post_audio_stop(void* facilitator, u64 instance_id, u8 first, u8 second) {
    if (facilitator == nullptr) return;
    bus_message message;
    audio_message_stop(&message, instance_id, first, second);
    post_message(&message);
}

void media_post_audio_listener(void* config, const f32 position[3]) {
    if (config == nullptr) return;
    bus_message message;
    clear_message(&message, FACILITATOR_MSG_AUDIO_LISTENER);
    // The listener position takes the first 12 payload bytes; no id goes with it.
    std::memcpy(message.payload, position, 12);
    post_message(&message);
}

void media_post_audio_event_parameter(void* facilitator, u64 instance_id, const char* name, f32 value,
                                      u8 flag) {
    if (facilitator == nullptr) return;
    bus_message message;
    audio_message_event_parameter(&message, instance_id, name, value, flag);
    post_message(&message);
}

void media_post_audio_global_parameter(void* config, const char* name, f32 value, u8 flag) {
    if (config == nullptr) return;
    bus_message message;
    audio_message_global_parameter(&message, name, value, flag);
    post_message(&message);
}

// ---- the audio thread ----

void audio_manager_record_fill(audio_manager_create_record* record, u64 archive) {
    // Zeroed first so every field not set here is 0. The bank entries point at static strings that
    // outlive the record.
    std::memset(record, 0, sizeof(*record));
    record->master_bank = "audio/desktop/master";
    record->flag = 1;
    record->archive = archive;
    for (u64 i = 0; i < 7; ++i)
        record->banks[i] = audio_banks[i];
    record->bank_count = 7;
}

bool audio_apply_message(audio_manager* manager, const bus_message* message) {
    // Quit is checked before the manager, so a thread without a manager still stops. With a null
    // manager every other message is dropped.
    if (message->message_id == CORE_MSG_QUIT) return true;
    if (manager == nullptr) return false;
    const u8* payload = message->payload;
    const audio_api& api = g_audio_api;
    switch (message->message_id) {
    case FACILITATOR_MSG_AUDIO_TRIGGER:
        api.audio_audio_manager_trigger_event(manager, (const char*)payload,
                                              field_of<u64>(message, AUDIO_TRIGGER_HASH), nullptr, nullptr,
                                              nullptr, field_of<u64>(message, AUDIO_TRIGGER_ID));
        break;
    case FACILITATOR_MSG_AUDIO_EVENT_3D: {
        f32 position[3];
        std::memcpy(position, payload + AUDIO_EVENT_3D_POSITION, 12);
        api.audio_audio_manager_set_event_3d_attributes(manager, field_of<u64>(message, 0), position, nullptr,
                                                        nullptr, nullptr);
        break;
    }
    case FACILITATOR_MSG_AUDIO_LISTENER: {
        f32 position[3];
        std::memcpy(position, payload, 12);
        api.audio_audio_manager_set_listener_attributes(manager, 0, position, nullptr, nullptr, nullptr);
        break;
    }
    case FACILITATOR_MSG_AUDIO_EVENT_PARAMETERS: {
        // One-element arrays over locals that outlive the call, matching the count of 1.
        const char* names[1] = {(const char*)payload + AUDIO_PARAMETER_NAME};
        const u64 hash = field_of<u64>(message, AUDIO_PARAMETER_HASH);
        const f32 value = field_of<f32>(message, AUDIO_PARAMETER_VALUE);
        api.audio_audio_manager_event_set_parameters(manager, field_of<u64>(message, 0), names, &hash, &value,
                                                     1);
        break;
    }
    case FACILITATOR_MSG_AUDIO_GLOBAL_PARAMETER: {
        const char* names[1] = {(const char*)payload};
        const u64 hash = field_of<u64>(message, AUDIO_GLOBAL_HASH);
        const f32 value = field_of<f32>(message, AUDIO_GLOBAL_VALUE);
        api.audio_audio_manager_set_global_parameters(manager, names, &hash, &value, 1,
                                                      field_of<u8>(message, AUDIO_GLOBAL_FLAG));
        break;
    }
    case FACILITATOR_MSG_AUDIO_BUS_VOLUME:
        api.audio_audio_manager_set_bus_volume(manager, (const char*)payload,
                                               field_of<f32>(message, AUDIO_VOLUME_VALUE));
        break;
    case FACILITATOR_MSG_AUDIO_VCA_VOLUME:
        api.audio_audio_manager_set_vca_volume(manager, (const char*)payload,
                                               field_of<f32>(message, AUDIO_VOLUME_VALUE));
        break;
    case FACILITATOR_MSG_AUDIO_STOP:
        api.audio_audio_manager_stop_event(manager, field_of<u64>(message, 0),
                                           field_of<u8>(message, AUDIO_STOP_FLAGS),
                                           field_of<u8>(message, AUDIO_STOP_FLAGS + 1));
        break;
    default:
        break; // the render context, a repeated configuration, anything else
    }
    return false;
}

u32 audio_func(void*) {
    core_context* core = g_core;
    mailbox* box = message_bus_get_mailbox(&core->bus);
    // Only message_id is set; BUS_MATCH_ID subscribes by id alone, so the zeroed payload plays no
    // part.
    bus_message templates[10];
    for (u32 i = 0; i < 10; ++i) {
        std::memset(&templates[i], 0, sizeof(bus_message));
        templates[i].message_id = audio_thread_subscriptions[i];
    }
    mailbox_subscribe_range(box, templates, templates + 10, BUS_MATCH_ID);
    reactor_worker_wait_start(core);
    KM_LOG("MEDIA", "MEDIA", "audio_func running\n");

    // Waiting for the configuration: commands are kept, in order, until the manager exists.
    core_array<bus_message> batch{};
    core_array<bus_message> buffered{};
    void* facilitator = nullptr;
    // The whole batch is scanned even after a configuration: later messages in it are still
    // buffered, and a second configuration in the same batch replaces the first.
    while (facilitator == nullptr) {
        mailbox_wait(box, &batch, BUS_WAIT_FOREVER);
        for (u32 i = 0; i < batch.count; ++i) {
            const bus_message* message = &batch.data[i];
            if (message->message_id == FACILITATOR_MSG_CONFIG) {
                facilitator = (void*)(uintptr_t)field_of<u64>(message, 0);
            } else if (message->message_id == CORE_MSG_QUIT) {
                array_free(&batch);
                array_free(&buffered);
                return 0;
            } else {
                core_array_push(&buffered, message);
            }
        }
    }

    audio_manager_create_record record;
    // The archive is the first u64 of the facilitator object sent in the configuration.
    audio_manager_record_fill(&record, *(const u64*)facilitator);
    audio_manager* manager = g_audio_api.audio_audio_manager_create(&record);
    if (manager == nullptr) {
        // Nothing can play: commands are still taken from the mailbox (so it does not grow) and dropped.
        KM_LOG("MEDIA", "MEDIA", "the audio manager could not be created: audio commands are dropped\n");
    }

    for (;;) {
        // The sleep and update below run on each pass whether or not messages came.
        mailbox_poll(box, &batch);
        // Holds data only on the first pass. Prepending puts commands that came before the
        // configuration ahead of those polled now, keeping arrival order; the test on data also
        // frees an allocated but empty array.
        if (buffered.count != 0 || buffered.data != nullptr) {
            batch_prepend(&batch, &buffered);
            array_free(&buffered);
        }
        bool quit = false;
        // A quit does not stop the loop: the rest of the batch is still applied, then the thread
        // ends.
        for (u32 i = 0; i < batch.count; ++i) {
            // A quit ends the thread after the rest of the batch.
            if (audio_apply_message(manager, &batch.data[i])) quit = true;
        }
        if (quit) {
            // The manager is destroyed only after the whole batch has been applied, and both
            // arrays are freed before the thread returns 0.
            if (manager != nullptr) g_audio_api.audio_audio_manager_destroy(manager);
            array_free(&batch);
            array_free(&buffered);
            return 0;
        }
        threadlocal_sleep(1);
        // One update per pass, after the 1 ms sleep and skipped when the manager could not be
        // created.
        if (manager != nullptr) g_audio_api.audio_audio_manager_update(manager);
    }
}
