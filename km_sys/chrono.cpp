// Monotonic clock in 100 ns ticks and calendar time.
#include "km_sys/chrono.h"

#include <time.h>

namespace {

i64 g_global_start;
i64 g_calendar_start;

i64 read_ticks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (i64)ts.tv_sec * KM_CHRONO_FREQUENCY + ts.tv_nsec / 100;
}

// Products are taken in 128 bits so long intervals never overflow; results saturate.
i64 clamp_i64(__int128 v) {
    if (v > (__int128)INT64_MAX) return INT64_MAX;
    if (v < (__int128)INT64_MIN) return INT64_MIN;
    return (i64)v;
}

// Runs before ordinary static initialisers, so any export called from them sees the start.
__attribute__((constructor(101))) void chrono_take_global_start() {
    g_global_start = read_ticks();
}

} // namespace

i64 chrono_global_start_time(void) {
    return g_global_start;
}

i64 chrono_now(void) {
    return read_ticks();
}

i64 chrono_add_microseconds(i64 value, i64 us) {
    return clamp_i64((__int128)value + (__int128)us * KM_CHRONO_FREQUENCY / 1000000);
}

i64 chrono_microsecond_diff(i64 a, i64 b) {
    return clamp_i64(((__int128)a - (__int128)b) * 1000000 / KM_CHRONO_FREQUENCY);
}

i64 chrono_now_microsecond_diff(i64 value) {
    return chrono_microsecond_diff(read_ticks(), value);
}

i64 chrono_now_microsecond_diff_and_update(i64* value) {
    i64 now = read_ticks();
    i64 diff = chrono_microsecond_diff(now, *value);
    *value = now;
    return diff;
}

i64 chrono_now_microsecond_diff_global_start_time(void) {
    return chrono_microsecond_diff(read_ticks(), g_global_start);
}

i64 sys_time_init_start_time(void) {
    g_calendar_start = (i64)time(nullptr);
    return g_calendar_start;
}

i64 sys_time_at_start(void) {
    return g_calendar_start;
}

i64 sys_time_now(void) {
    return (i64)time(nullptr);
}

u64 sys_time_tostring(char* buffer, u64 size, const char* format, i64 time) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    if (!format) return 0;
    // localtime_r is reentrant, so no process-wide lock is needed around the conversion.
    time_t t = (time_t)time;
    struct tm local;
    if (!localtime_r(&t, &local)) return 0;
    size_t n = strftime(buffer, size, format, &local);
    if (n == 0) buffer[0] = 0; // did not fit: the contents are unspecified
    return n;
}
