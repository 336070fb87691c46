// The shared record of calls of the fakes.
#include "orfl/media/fakes/fake_log.h"

// A function-local static, so the vector is built on first use; both fake_log overloads,
// fake_log_entries and fake_log_clear share this one instance.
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
    // Also empties the posted bus messages, so one call resets both records.
    fake_posted_messages().clear();
}

std::vector<bus_message>& fake_posted_messages() {
    static std::vector<bus_message> messages;
    return messages;
}
