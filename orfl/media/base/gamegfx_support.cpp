// What the presentation's parts share below the plug-in: option readers, posting to the bus and
// the media configuration.
#include "orfl/media/base/gamegfx_support.h"

#include "core/command_option.h"
#include "core/reactor.h"
#include "orfl/media/base/media_base_part.h"

// ---- options ----

u64 gamegfx_option_uint(const command_option_handle* option, u64 fallback) {
    u64 value = fallback;
    // The fallback is assigned again on failure, so whatever a failed read left in value is never
    // returned.
    if (option->option == nullptr || !command_option_try_get_uint(option, &value)) value = fallback;
    return value;
}

bool gamegfx_option_bool(const command_option_handle* option, bool fallback) {
    u8 value = fallback ? 1 : 0;
    // A missing option or a failed read gives the fallback itself, not what the reader may have
    // written.
    if (option->option == nullptr || !command_option_try_get_bool(option, &value)) return fallback;
    return value != 0;
}

bool gamegfx_option_bool(const char* name, bool fallback) {
    command_option_handle handle{nullptr};
    // The handle starts null, so when no option has the name and find sets nothing, the reader
    // returns the fallback.
    command_option_find(&handle, name);
    return gamegfx_option_bool(&handle, fallback);
}

// ---- bus ----

namespace {
gamegfx_post_observer g_post_observer = nullptr;
} // namespace

void gamegfx_set_post_observer(gamegfx_post_observer observer) {
    g_post_observer = observer;
}

void gamegfx_post(const bus_message* message) {
    // The observer sees each message before the bus does, and sees it even when there is no core.
    if (g_post_observer != nullptr) g_post_observer(message);
    if (g_core != nullptr) message_bus_post(&g_core->bus, message);
}

// ---- configuration ----

void* gamegfx_get_config(const media_base_part* state) {
    // Returns null both when the state has no gfx object and when that object holds no
    // configuration.
    return state->gfx ? state->gfx->config : nullptr;
}
