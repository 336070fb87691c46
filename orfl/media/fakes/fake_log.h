// One ordered record of the calls that reach the neighbours' stand-in code linked into playfront,
// so tests can check order across them. Tests may also append to it (for example from a stand-in
// module's observer) to see every call of a frame in one line-up.
#pragma once

#include <string>
#include <vector>

#include "core/bus.h"

void fake_log(const char* name);
void fake_log(const std::string& name);
std::vector<std::string>& fake_log_entries();
void fake_log_clear();

// Messages the presentation posted to the bus, oldest first.
std::vector<bus_message>& fake_posted_messages();
