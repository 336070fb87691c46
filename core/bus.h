// Message bus: fixed-size messages between the threads of the process, one mailbox per thread.
#pragma once

#include <cstddef>

#include "core/array.h"
#include "km_sys/types.h"

struct thread_mutex;
struct thread_cond;
struct thread_tls;

// Message ids: the group half (high 16 bits) is the low half of core_name_hash of the group's tag.
// Walks the text from its last byte to its first: h = h * 29 + (byte - 'A') mod 256.
constexpr u32 core_name_hash(const char* text) {
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    u32 h = 0;
    while (n > 0) {
        --n;
        h = h * 29u + (u32)(u8)((u8)text[n] - (u8)'A');
    }
    return h;
}

constexpr u32 bus_message_id(const char* group_tag, u32 number) {
    return ((core_name_hash(group_tag) & 0xFFFFu) << 16) | (number & 0xFFFFu);
}

constexpr u32 BUS_GROUP_MASK = 0xFFFF0000u;
constexpr u32 CORE_MSG_GROUP = bus_message_id("CORE", 0);               // 0xB6850000
constexpr u32 MEDIA_MSG_GROUP = bus_message_id("MEDIA", 0);             // 0x04830000
constexpr u32 WINDOW_MSG_GROUP = bus_message_id("WINDOW", 0);           // 0xD5CE0000
constexpr u32 GAME_MSG_GROUP = bus_message_id("GAME", 0);               // 0xA4860000
constexpr u32 FACILITATOR_MSG_GROUP = bus_message_id("FACILITATOR", 0); // 0x0F3F0000
constexpr u32 TETHER_MSG_GROUP = bus_message_id("TETHER", 0);           // 0x99960000
constexpr u32 PLAYFRONT_MSG_GROUP = bus_message_id("PLAYFRONT", 0);     // 0xC1FA0000
constexpr u32 CORE_MSG_QUIT = CORE_MSG_GROUP | 1u;                      // 0xB6850001

// A quit's payload is all zero, or carries in its first four bytes (an i32) the exit code of a run a
// module ends as a failure; the window loop returns it.
static_assert(CORE_MSG_QUIT == 0xB6850001u);
static_assert(MEDIA_MSG_GROUP == 0x04830000u && WINDOW_MSG_GROUP == 0xD5CE0000u);
static_assert(GAME_MSG_GROUP == 0xA4860000u && FACILITATOR_MSG_GROUP == 0x0F3F0000u);

// 136 bytes, the same in every module: id, reserved word (ignored by matching), payload.
struct bus_message {
    u32 message_id;
    u32 reserved;
    u8 payload[128];
};
static_assert(sizeof(bus_message) == 136);
static_assert(offsetof(bus_message, message_id) == 0);
static_assert(offsetof(bus_message, reserved) == 4);
static_assert(offsetof(bus_message, payload) == 8);

// Subscription flags.
constexpr u8 BUS_MATCH_ID = 1;      // whole id must be equal; else only the group half
constexpr u8 BUS_MATCH_PAYLOAD = 2; // the 128 payload bytes must be equal too

struct bus_subscription {
    bus_message message; // template
    u8 flags;
};
static_assert(offsetof(bus_subscription, flags) == 136);
static_assert(sizeof(bus_subscription) == 140);

struct mailbox {
    thread_mutex* mutex;                        // guards both arrays
    core_array<bus_subscription> subscriptions; // tested in the order added
    core_array<bus_message> queue;              // oldest first
    thread_cond* wake;
};
static_assert(offsetof(mailbox, subscriptions) == 8);
static_assert(offsetof(mailbox, queue) == 24);
static_assert(offsetof(mailbox, wake) == 40);

struct message_bus {
    thread_mutex* registry_mutex;   // serialises growth of mailboxes; taken before any mailbox mutex
    thread_tls* mailbox_slot;       // the calling thread's mailbox
    core_array<mailbox*> mailboxes; // creation order; owned by the bus; posts read it without a lock
};
static_assert(sizeof(message_bus) == 32);

constexpr u32 BUS_WAIT_FOREVER = 0xFFFFFFFFu;

// Creates the registry lock and the thread-local slot; the mailbox list starts empty.
void message_bus_init(message_bus* bus);
// Frees every mailbox, then the slot and the registry lock. No thread may use the bus afterwards.
void message_bus_destroy(message_bus* bus);

// The calling thread's mailbox, created on first use and subscribed to the CORE group.
mailbox* message_bus_get_mailbox(message_bus* bus);

void mailbox_subscribe(mailbox* box, const bus_message* message_template, u32 flags);
void mailbox_subscribe_range(mailbox* box, const bus_message* first, const bus_message* end, u32 flags);

// Copies the message(s) into every mailbox with a matching subscription, in creation order.
void message_bus_post(message_bus* bus, const bus_message* message);
void message_bus_post_range(message_bus* bus, const bus_message* first, const bus_message* end);
void mailbox_deliver(mailbox* box, const bus_message* first, const bus_message* end);

// Hands the whole queue to the batch (their storages are exchanged). The wait blocks once when the
// queue is empty: without time-out for BUS_WAIT_FOREVER, else at most timeout_ms.
void mailbox_wait(mailbox* box, core_array<bus_message>* batch, u32 timeout_ms);
void mailbox_poll(mailbox* box, core_array<bus_message>* batch);

// Whether a message matches one subscription.
bool bus_subscription_matches(const bus_subscription* subscription, const bus_message* message);
