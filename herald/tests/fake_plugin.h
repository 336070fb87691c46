// The configuration record of the test plug-ins herald_zfake1 and herald_zfake2: each yields an
// endpoint for the first record of its own kind and reports every call through trace.
#pragma once

#include "herald/herald.h"

#define FAKE_KIND_1 0x7E51
#define FAKE_KIND_2 0x7E52

struct fake_config {
    herald_config header;
    u8 login_result;
    u8 no_user; // fill every slot but leave user null
    u8 bare;    // only destroy: no login, post_event, update, language or eos_login
    const char* language;
    void (*trace)(const char* line);
};
