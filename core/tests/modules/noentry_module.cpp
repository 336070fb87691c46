// Starts a worker that serves its mailbox until the quit message, but stores no entry callback.
#include <cstring>

#include "core/bus.h"
#include "core/module.h"
#include "core/reactor.h"
#include "core/tests/modules/trace.h"

namespace {

u32 worker(void*) {
    reactor_worker_wait_start(g_core);
    mailbox* box = message_bus_get_mailbox(&g_core->bus);
    core_array<bus_message> batch{};
    bool quit = false;
    while (!quit) {
        mailbox_wait(box, &batch, 50);
        for (u32 i = 0; i < batch.count; ++i)
            quit |= batch.data[i].message_id == CORE_MSG_QUIT;
    }
    array_free(&batch);
    trace_record("worker quit");
    return 0;
}

} // namespace

KM_EXPORT void km_init(u64, u8, const char* const**) {
    reactor_spawn_worker(g_core, worker, nullptr, "tm_noentry");
    trace_record("km_init tm_noentry");
}
