/*
 * Keeps the call log and the record of bus messages as function-local statics, so both exist on
 * first use whatever order static objects start in. fake_log_clear empties both, and a static
 * initializer installs record_post as the post observer, so each posted message is copied into the
 * record.
 */
#include "orfl/media/tests/support/call_log.h"

#include "orfl/media/base/gamegfx_support.h"

static std::vector<std::string>& log_storage() {
    static std::vector<std::string> entries;
    return entries;
}

void fake_log(const char* name) {
    log_storage().push_back(name);
}

void fake_log(const std::string& name) {
    log_storage().push_back(name);
}

std::vector<std::string>& fake_log_entries() {
    return log_storage();
}

void fake_log_clear() {
    log_storage().clear();
    fake_posted_messages().clear();
}

std::vector<bus_message>& fake_posted_messages() {
    static std::vector<bus_message> messages;
    return messages;
}

namespace {
void record_post(const bus_message* message) {
    fake_posted_messages().push_back(*message);
}
// Installed while the program starts, before any test posts.
[[maybe_unused]] const bool g_watching = (gamegfx_set_post_observer(record_post), true);
} // namespace
