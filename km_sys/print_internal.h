// What the crash filter takes from the printing code; inside km_sys only.
#pragma once

#include "km_sys/types.h"

// Hands the text, whole and unformatted, to every print callback but km_sys's own writers of the
// standard streams (sys_printf_callback_stdout, sys_printf_callback_vs): for a text the caller has
// already written to standard error itself.
void km_sys_print_beside_standard_streams(const char* text, u64 length, bool is_error);
// While the calling thread makes a crash or assertion report: writes the text to standard error
// (or output) by the system call alone, bounded as the report's own writes there are (a stream
// nobody reads is given up for the rest of the report, and its wait takes nothing from the step
// under way), and returns true. Otherwise false, and nothing is written.
bool km_sys_report_write_console(bool is_error, const char* text, u64 length);
