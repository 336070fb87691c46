#include "core/bus.h"

#include <cstring>

#include "km_sys/memory.h"
#include "km_sys/thread.h"

namespace {

// Matching indices are gathered in chunks of this many messages, so any range length works.
constexpr u32 DELIVER_CHUNK = 1024;

} // namespace

bool bus_subscription_matches(const bus_subscription* subscription, const bus_message* message) {
    const u32 want = subscription->message.message_id;
    const u32 got = message->message_id;
    if (subscription->flags & BUS_MATCH_ID) {
        if (want != got) return false;
    } else if ((want & BUS_GROUP_MASK) != (got & BUS_GROUP_MASK)) {
        return false;
    }
    if (subscription->flags & BUS_MATCH_PAYLOAD) {
        return std::memcmp(subscription->message.payload, message->payload, sizeof(message->payload)) == 0;
    }
    return true;
}

// Appends n messages; `first` may lie inside the queue, whose block may move while it grows.
static void queue_append(core_array<bus_message>* queue, const bus_message* first, u32 n) {
    const bool inside = queue->data != nullptr && first >= queue->data && first < queue->data + queue->count;
    const u64 index = inside ? (u64)(first - queue->data) : 0;
    core_array_reserve(queue, queue->count + n);
    if (inside) first = queue->data + index;
    std::memcpy(queue->data + queue->count, first, (u64)n * sizeof(bus_message));
    queue->count += n;
}

static bool mailbox_matches(const mailbox* box, const bus_message* message) {
    const bus_subscription* s = box->subscriptions.data;
    for (u32 i = 0, n = box->subscriptions.count; i < n; ++i) {
        if (bus_subscription_matches(s + i, message)) return true;
    }
    return false;
}

// The mailbox list is read by posts without the registry lock. It only grows, under the lock; a
// grown block keeps the old one alive (its address sits in the slot in front of the elements) until
// the bus is destroyed, so a post that read the list just before it grew still walks valid memory.
// The count is published after the element and the block it lives in.
static void mailbox_list_append(core_array<mailbox*>* list, mailbox* box) {
    if (list->count == list->capacity) {
        const u32 capacity = core_grow_capacity(list->capacity, list->count + 1);
        mailbox** block = (mailbox**)sys_malloc(((u64)capacity + 1) * sizeof(mailbox*)) + 1;
        block[-1] = (mailbox*)list->data;
        if (list->count != 0) std::memcpy(block, list->data, (u64)list->count * sizeof(mailbox*));
        __atomic_store_n(&list->data, block, __ATOMIC_RELEASE);
        list->capacity = capacity;
    }
    list->data[list->count] = box;
    __atomic_store_n(&list->count, list->count + 1, __ATOMIC_RELEASE);
}

void message_bus_init(message_bus* bus) {
    bus->registry_mutex = thread_mutex_create();
    bus->mailbox_slot = thread_tls_create();
    array_init(&bus->mailboxes);
}

void message_bus_destroy(message_bus* bus) {
    for (u32 i = 0; i < bus->mailboxes.count; ++i) {
        mailbox* box = bus->mailboxes.data[i];
        thread_cond_destroy(box->wake);
        array_free(&box->queue);
        array_free(&box->subscriptions);
        thread_mutex_destroy(box->mutex);
        sys_free(box);
    }
    // Every block the list ever had, newest first (see mailbox_list_append).
    mailbox** block = bus->mailboxes.data;
    while (block != nullptr) {
        mailbox** previous = (mailbox**)block[-1];
        sys_free(block - 1);
        block = previous;
    }
    array_init(&bus->mailboxes);
    if (bus->mailbox_slot) thread_tls_destroy(bus->mailbox_slot);
    if (bus->registry_mutex) thread_mutex_destroy(bus->registry_mutex);
    bus->mailbox_slot = nullptr;
    bus->registry_mutex = nullptr;
}

mailbox* message_bus_get_mailbox(message_bus* bus) {
    mailbox* box = (mailbox*)thread_tls_get(bus->mailbox_slot);
    if (box) return box;

    thread_mutex_lock(bus->registry_mutex);
    box = (mailbox*)sys_malloc(sizeof(mailbox));
    box->mutex = thread_mutex_create();
    array_init(&box->subscriptions);
    array_init(&box->queue);
    box->wake = thread_cond_create();
    mailbox_list_append(&bus->mailboxes, box);
    thread_tls_set(bus->mailbox_slot, box);

    // Every mailbox hears the whole CORE group, so the quit message reaches every thread.
    bus_subscription core{};
    core.message.message_id = CORE_MSG_GROUP;
    core.flags = 0;
    thread_mutex_lock(box->mutex);
    core_array_push(&box->subscriptions, &core);
    thread_mutex_unlock(box->mutex);
    thread_mutex_unlock(bus->registry_mutex);
    return box;
}

void mailbox_subscribe(mailbox* box, const bus_message* message_template, u32 flags) {
    mailbox_subscribe_range(box, message_template, message_template + 1, flags);
}

void mailbox_subscribe_range(mailbox* box, const bus_message* first, const bus_message* end, u32 flags) {
    thread_mutex_lock(box->mutex);
    for (const bus_message* m = first; m < end; ++m) {
        bus_subscription s;
        std::memset(&s, 0, sizeof(s));
        std::memcpy(&s.message, m, sizeof(bus_message));
        s.flags = (u8)flags;
        core_array_push(&box->subscriptions, &s);
    }
    thread_mutex_unlock(box->mutex);
}

void mailbox_deliver(mailbox* box, const bus_message* first, const bus_message* end) {
    if (end <= first) return;
    const u64 total = (u64)(end - first);

    thread_mutex_lock(box->mutex);
    core_array<bus_message>* queue = &box->queue;
    // The range may lie inside this very queue, whose block moves as it grows: address it by index.
    const bool inside = queue->data != nullptr && first >= queue->data && first < queue->data + queue->count;
    const u64 base = inside ? (u64)(first - queue->data) : 0;
    auto source = [&](u64 i) -> const bus_message* { return inside ? queue->data + base + i : first + i; };

    // Waiters block only on an empty queue, and the append that fills it wakes them all.
    const bool was_empty = queue->count == 0;
    bool any = false;
    u16 matched[DELIVER_CHUNK];
    for (u64 start = 0; start < total; start += DELIVER_CHUNK) {
        const u32 n = (u32)((total - start) < DELIVER_CHUNK ? (total - start) : DELIVER_CHUNK);
        u32 m = 0;
        for (u32 i = 0; i < n; ++i) {
            if (mailbox_matches(box, source(start + i))) matched[m++] = (u16)i;
        }
        if (m == 0) continue;
        any = true;
        if (m == n) {
            queue_append(queue, source(start), n);
        } else {
            for (u32 k = 0; k < m; ++k)
                queue_append(queue, source(start + matched[k]), 1);
        }
    }
    if (any && was_empty) thread_cond_wake_all(box->wake);
    thread_mutex_unlock(box->mutex);
}

void message_bus_post_range(message_bus* bus, const bus_message* first, const bus_message* end) {
    // Count first, then the block: a block read after the count holds at least that many entries.
    const u32 count = __atomic_load_n(&bus->mailboxes.count, __ATOMIC_ACQUIRE);
    mailbox* const* boxes = __atomic_load_n(&bus->mailboxes.data, __ATOMIC_ACQUIRE);
    for (u32 i = 0; i < count; ++i)
        mailbox_deliver(boxes[i], first, end);
}

void message_bus_post(message_bus* bus, const bus_message* message) {
    message_bus_post_range(bus, message, message + 1);
}

void mailbox_wait(mailbox* box, core_array<bus_message>* batch, u32 timeout_ms) {
    batch->count = 0;
    thread_mutex_lock(box->mutex);
    if (box->queue.count == 0) {
        if (timeout_ms == BUS_WAIT_FOREVER) {
            thread_cond_wait(box->wake, box->mutex);
        } else {
            thread_cond_wait_time(box->wake, box->mutex, timeout_ms);
        }
    }
    core_array_swap(&box->queue, batch);
    thread_mutex_unlock(box->mutex);
}

void mailbox_poll(mailbox* box, core_array<bus_message>* batch) {
    batch->count = 0;
    thread_mutex_lock(box->mutex);
    if (box->queue.count != 0) core_array_swap(&box->queue, batch);
    thread_mutex_unlock(box->mutex);
}
