// One ordered record of calls for tests: recorders of the stand-in modules append to it, so a test
// can check the order of every call of a frame in one line-up; and the messages the presentation
// posted to the bus (the record watches gamegfx_post from the start of the program).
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
