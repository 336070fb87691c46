// The launcher tests' entry module: stores an entry callback, starts a worker, trades bus messages with
// it and returns the exit code given as --demo-exit-code.
#include <cstring>

#include "api/messages.h"
#include "core/bus.h"
#include "core/command_option.h"
#include "core/module.h"
#include "core/reactor.h"
#include "km_sys/print.h"

// The signed exit code that demo_main returns; when it is absent or not a number the default of 0
// holds, and the tests see -1 end the process with status 255.
COMMAND_OPTION_STATIC(demo_option_exit_code, 0, "demo-exit-code", "Exit code of the demo run", 0, 1,
                      COMMAND_OPTION_SIGNED);
// How many ping/pong exchanges demo_main makes; when it is absent or not a number it stays 3.
COMMAND_OPTION_STATIC(demo_option_rounds, 0, "demo-rounds",
                      "Round trips between the main thread and the worker", 0, 1, COMMAND_OPTION_UNSIGNED);

namespace {

constexpr u32 WAIT_MS = 1000;
// wait_for gives up after this many empty waits, so about 10 × 1000 ms of silence; batches holding
// only other ids do not count.
constexpr u32 MAX_IDLE_WAITS = 10;

// The whole message is zeroed first, so payload bytes past the value are always 0; the value fills
// the first 8 payload bytes.
bus_message make(u32 id, u64 value) {
    bus_message m;
    std::memset(&m, 0, sizeof(m));
    m.message_id = id;
    std::memcpy(m.payload, &value, sizeof(value));
    return m;
}

// Copies the bytes out rather than casting the payload, so its alignment does not matter.
u64 value_of(const bus_message& m) {
    u64 v;
    std::memcpy(&v, m.payload, sizeof(v));
    return v;
}

u32 demo_worker(void*) {
    reactor_worker_wait_start(g_core);
    mailbox* box = message_bus_get_mailbox(&g_core->bus);
    const bus_message ping = make(DEMO_MSG_PING, 0);
    mailbox_subscribe(box, &ping, BUS_MATCH_ID);
    const bus_message ready = make(DEMO_MSG_READY, 0);
    // READY goes out only after the PING subscription, so no ping sent in answer to it can be
    // missed.
    message_bus_post(&g_core->bus, &ready);

    core_array<bus_message> batch{};
    bool quit = false;
    while (!quit) {
        // A timeout returns an empty batch and the loop waits again; only CORE_MSG_QUIT ends it.
        mailbox_wait(box, &batch, WAIT_MS);
        for (u32 i = 0; i < batch.count; ++i) {
            const bus_message& m = batch.data[i];
            // No break: pings later in the same batch are still answered before the loop ends.
            if (m.message_id == CORE_MSG_QUIT) quit = true;
            if (m.message_id == DEMO_MSG_PING) {
                const bus_message pong = make(DEMO_MSG_PONG, value_of(m) + 1);
                message_bus_post(&g_core->bus, &pong);
            }
        }
    }
    array_free(&batch);
    return 0;
}

// Waits for one message with the given id; false when none comes in time.
bool wait_for(mailbox* box, core_array<bus_message>* batch, u32 id, u64* value) {
    for (u32 idle = 0; idle < MAX_IDLE_WAITS;) {
        mailbox_wait(box, batch, WAIT_MS);
        if (batch->count == 0) ++idle;
        for (u32 i = 0; i < batch->count; ++i) {
            if (batch->data[i].message_id != id) continue;
            *value = value_of(batch->data[i]);
            return true;
        }
    }
    return false;
}

i32 demo_main(i32, char**) {
    i64 exit_code = 0;
    command_option_try_get_int(&demo_option_exit_code, &exit_code);
    u64 rounds = 3;
    command_option_try_get_uint(&demo_option_rounds, &rounds);

    // Subscribed in km_init, before the worker was released: its first answer cannot be missed.
    mailbox* box = message_bus_get_mailbox(&g_core->bus);
    core_array<bus_message> batch{};
    u64 value = 0;
    bool ok = wait_for(box, &batch, DEMO_MSG_READY, &value);
    u64 done = 0;
    for (; ok && done < rounds; ++done) {
        // Round n sends n × 10 and expects n × 10 + 1 back, e.g. 20 then 21.
        const bus_message ping = make(DEMO_MSG_PING, done * 10);
        message_bus_post(&g_core->bus, &ping);
        ok = wait_for(box, &batch, DEMO_MSG_PONG, &value) && value == done * 10 + 1;
    }
    // Sent on success and on failure alike, so the worker always leaves its loop.
    const bus_message quit = make(CORE_MSG_QUIT, 0);
    message_bus_post(&g_core->bus, &quit);
    array_free(&batch);

    if (!ok) {
        sys_printf("demo: the worker did not answer\n");
        return -1;
    }
    sys_printf("demo: %lu round trips with the worker, exit code %li\n", done, exit_code);
    return (i32)exit_code;
}

} // namespace

KM_EXPORT void km_init(u64, u8, const char* const**) {
    // km_init runs on the main thread, which later makes the entry call.
    mailbox* box = message_bus_get_mailbox(&g_core->bus);
    const bus_message subscriptions[] = {make(DEMO_MSG_PONG, 0), make(DEMO_MSG_READY, 0)};
    mailbox_subscribe_range(box, subscriptions, subscriptions + 2, BUS_MATCH_ID);
    // Nothing is called here; the launcher makes the entry call later.
    g_core->entry = demo_main;
    reactor_spawn_worker(g_core, demo_worker, nullptr, "demo_worker");
}
