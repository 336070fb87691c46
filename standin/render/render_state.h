// What the render stand-in's other files call of its state (render_standin.cpp): the call log, the
// present count and the state's part of the exit summary.
#pragma once

#include <string>

#include "api/outside_types.h"
#include "km_sys/types.h"

KM_EXPORT void standin_render_note(const char* entry);
KM_EXPORT u64 standin_render_log_count();
void standin_render_count_present();
// "calls=... presents=..." into `head`, and the " uploaded_<name>=..." keys into `uploads`.
void standin_render_state_summary(char* head, u64 capacity, std::string* uploads);
