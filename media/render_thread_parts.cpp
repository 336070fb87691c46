// The render thread's pieces that stand on their own: the batch prepend, the pipeline file reader
// and the frame clock.
#include <cstring>

#include "km_sys/memory.h"
#include "media/render_thread.h"

namespace {

// Reads by memcpy, so file bytes need no alignment.
template <class T> T read_at(const u8* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

} // namespace

// Example: batch [a,b] with held [x] becomes [x,a,b]. Capacity grows only when the batch cannot
// hold both.
void mailbox_batch_prepend(core_array<bus_message>* batch, const bus_message* held, u64 held_count) {
    if (held_count == 0) return;
    const u32 n = batch->count;
    const u32 need = n + (u32)held_count;
    // A held range inside the batch is copied out first: growing or shifting would move it.
    const bool inside = held >= batch->data && held < batch->data + n;
    bus_message* copy = nullptr;
    if (inside) {
        copy = (bus_message*)core_alloc(held_count * sizeof(bus_message));
        std::memcpy(copy, held, held_count * sizeof(bus_message));
        held = copy;
    }
    if (need > batch->capacity) core_array_reallocate(batch, core_grow_capacity(batch->capacity, need));
    // memmove, since source and target overlap when shifting the batch's own messages right by
    // held_count.
    if (n != 0) std::memmove(batch->data + held_count, batch->data, (u64)n * sizeof(bus_message));
    std::memcpy(batch->data, held, held_count * sizeof(bus_message));
    batch->count = need;
    sys_free(copy);
}

u64 gfx_check_pipeline_file(const u8* data, u64 size) {
    if (data == nullptr || size < PIPELINE_FILE_HEADER) return PIPELINE_FILE_REFUSED;
    // The record count is the first u64 of the header.
    const u64 n = read_at<u64>(data);
    // Dividing the room after the header avoids overflowing n times the record size; the count is
    // also capped at 0xFFFFFF.
    if (n > (size - PIPELINE_FILE_HEADER) / PIPELINE_RECORD_SIZE || n > 0xFFFFFFu)
        return PIPELINE_FILE_REFUSED;
    for (u64 r = 0; r < n; ++r) {
        const u8* record = data + PIPELINE_FILE_HEADER + r * PIPELINE_RECORD_SIZE;
        for (u32 p = 0; p < PIPELINE_RECORD_PAIRS; ++p) {
            const u64 offset = read_at<u64>(record + PIPELINE_RECORD_NAME + p * 16);
            const u64 count = read_at<u64>(record + PIPELINE_RECORD_NAME + p * 16 + 8);
            // Element sizes belong to the render module: at least the range must start inside
            // the file and hold one byte per element.
            if (count != 0 && (offset >= size || count > size - offset)) return PIPELINE_FILE_REFUSED;
        }
    }
    return n;
}

void gfx_copy_pipeline_records(const u8* data, u64 n, pipeline_record* out) {
    for (u64 r = 0; r < n; ++r) {
        pipeline_record* record = &out[r];
        std::memcpy(record, data + PIPELINE_FILE_HEADER + r * PIPELINE_RECORD_SIZE, PIPELINE_RECORD_SIZE);
        for (pipeline_pair& pair : record->pairs) {
            // Each offset becomes an address inside `data`; an empty pair gets 0.
            pair.offset = pair.count != 0 ? (u64)(uintptr_t)(data + pair.offset) : 0;
        }
    }
}

bool gfx_read_pipeline_file(const u8* data, u64 size, core_array<pipeline_record>* out) {
    const u64 n = gfx_check_pipeline_file(data, size);
    // Refused when the total count would not fit a u32; `out` then stays unchanged.
    if (n == PIPELINE_FILE_REFUSED || (u64)out->count + n > 0xFFFFFFFFu) return false;
    const u32 first = out->count;
    core_array_reserve(out, first + (u32)n);
    gfx_copy_pipeline_records(data, n, out->data + first);
    out->count = first + (u32)n;
    return true;
}

gfx_frame_time gfx_advance_clock(gfx_thread_context* context, i64 now_us) {
    const i64 dt_us = now_us - context->last_frame_time;
    context->last_frame_time = now_us;
    const i64 since_us = now_us - context->start_time;
    gfx_frame_time t;
    // Example: a 250 ms stall gives 0.1 seconds.
    t.seconds = (f64)dt_us * 0.000001;
    if (t.seconds > 0.1) t.seconds = 0.1;
    const i64 seconds = since_us / 1000000;
    // When the whole second changes, the frames counted in the second that ended become
    // frames_per_second.
    if (seconds != context->current_second) {
        context->frames_per_second = context->frame_count;
        context->frame_count = 0;
        context->current_second = seconds;
    }
    context->frame_count = (u16)(context->frame_count + 1);
    // Example: 2,500,000 µs gives (2<<16) + (500000<<16)/1000000 = 131072 + 32768 = 163840.
    t.since_start_16_16 = (seconds << 16) + (((since_us - seconds * 1000000) << 16) / 1000000);
    return t;
}
