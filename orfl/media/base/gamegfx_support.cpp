// What the presentation's parts share below the plug-in: option readers, posting to the bus and
// the media configuration.
#include "orfl/media/base/gamegfx_support.h"

#include "core/command_option.h"
#include "core/reactor.h"
#include "orfl/media/base/media_base_part.h"

// ---- options ----

u64 gamegfx_option_uint(const char* name, u64 fallback) {
    command_option_handle handle;
    command_option_find(&handle, name);
    u64 value = fallback;
    if (handle.option != nullptr && !command_option_try_get_uint(&handle, &value)) value = fallback;
    return value;
}

bool gamegfx_option_true(const char* name) {
    command_option_handle handle;
    command_option_find(&handle, name);
    return handle.option != nullptr && command_option_is_set(&handle) &&
           command_option_get_count(&handle) > 0 && command_option_get_bool(&handle, 0);
}

bool gamegfx_option_true_or_absent(const char* name) {
    command_option_handle handle;
    command_option_find(&handle, name);
    if (handle.option == nullptr || !command_option_is_set(&handle) ||
        command_option_get_count(&handle) == 0) {
        return true;
    }
    return command_option_get_bool(&handle, 0);
}

// ---- bus ----

namespace {
gamegfx_post_observer g_post_observer = nullptr;
} // namespace

void gamegfx_set_post_observer(gamegfx_post_observer observer) {
    g_post_observer = observer;
}

void gamegfx_post(const bus_message* message) {
    if (g_post_observer != nullptr) g_post_observer(message);
    if (g_core != nullptr) message_bus_post(&g_core->bus, message);
}

// ---- configuration ----

void* gamegfx_get_config(const media_base_part* state) {
    return state->gfx ? state->gfx->config : nullptr;
}
