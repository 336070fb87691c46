// Monotonic tick clock and calendar time.
#pragma once

#include "km_sys/types.h"

// Ticks are 100 ns units of the monotonic clock; the frequency is 10,000,000 per second.
#define KM_CHRONO_FREQUENCY 10000000ll

// Tick value taken when km_sys was loaded.
KM_SYS_API i64 chrono_global_start_time(void);
// Current tick value.
KM_SYS_API i64 chrono_now(void);
// value + us * frequency / 1000000.
KM_SYS_API i64 chrono_add_microseconds(i64 value, i64 us);
// (a - b) in microseconds.
KM_SYS_API i64 chrono_microsecond_diff(i64 a, i64 b);
// Microseconds from value to now.
KM_SYS_API i64 chrono_now_microsecond_diff(i64 value);
// Microseconds from *value to now; then stores now in *value.
KM_SYS_API i64 chrono_now_microsecond_diff_and_update(i64* value);
// Microseconds since km_sys was loaded.
KM_SYS_API i64 chrono_now_microsecond_diff_global_start_time(void);

// Calendar time: seconds since 1970-01-01 00:00:00 UTC.
// Reads the calendar time, keeps it as the start and returns it.
KM_SYS_API i64 sys_time_init_start_time(void);
// The kept start, 0 before sys_time_init_start_time.
KM_SYS_API i64 sys_time_at_start(void);
KM_SYS_API i64 sys_time_now(void);
// Local time of `time` formatted with strftime rules; bytes written without the terminator,
// 0 when the text does not fit.
KM_SYS_API u64 sys_time_tostring(char* buffer, u64 size, const char* format, i64 time);
