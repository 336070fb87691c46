// What the render stand-in's other files call of its state (render_standin.cpp): the call log, the
// present count and the state's part of the exit summary.
#pragma once

#include <string>

#include "api/outside_types.h"
#include "km_sys/types.h"

KM_EXPORT void standin_render_note(const char* entry);
// Adds an entry formatted as printf does. It is formatted on the stack (cut at 511 bytes, past the
// names entries hold), so only keeping it takes memory and a call goes on without that. False when
// memory ran out keeping it.
bool standin_render_notef(const char* format, ...) __attribute__((format(printf, 1, 2)));
KM_EXPORT u64 standin_render_log_count();
void standin_render_count_present();
// Counts one piece of the presentation's work: a draw or dispatch, or a creation
// (standin/common/work_count.h).
void standin_render_note_work();
// "calls=... presents=..." into `head`, and the " uploaded_<name>=..." keys into `uploads`; with
// `at_bound` (standin/common/summary_line.h) false when the state's lock could not be had.
bool standin_render_state_summary(char* head, u64 capacity, std::string* uploads, bool at_bound);
// The commands' keys (standin_render_commands_summary) at an end by the bound: false when their
// lock could not be had.
bool standin_render_commands_summary_at_bound(char* out, u64 capacity);
