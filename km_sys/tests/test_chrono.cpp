// Monotonic ticks, microsecond arithmetic and calendar text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "km_sys/chrono.h"

namespace {

// Sets TZ and calls tzset so that later local-time conversions in this process use the new zone.
// The setting is process-wide, so the calendar tests put UTC0 back when they finish.
void set_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// Must run before anything calls sys_time_init_start_time in this program.
TEST(CalendarStart, IsZeroBeforeInitThenKeepsTheInitTime) {
    // Zero means no start time has been recorded yet.
    EXPECT_EQ(sys_time_at_start(), 0);
    // Reading time() before and after the init call brackets its result. This shows the start time
    // is wall-clock seconds taken during the call.
    i64 before = (i64)time(nullptr);
    i64 start = sys_time_init_start_time();
    EXPECT_GE(start, before);
    EXPECT_LE(start, (i64)time(nullptr));
    EXPECT_EQ(sys_time_at_start(), start);
    EXPECT_GE(sys_time_now(), start);
}

TEST(Chrono, MicrosecondArithmetic) {
    struct Case {
        // Each case expects chrono_microsecond_diff(a, b) == us, and the cases imply ten ticks per
        // microsecond: 1010 - 1000 = 10 ticks is 1 us, and 19 ticks still truncates to 1. The last
        // case spans INT64_MAX - INT64_MIN = 2^64 - 1 ticks, and (2^64 - 1) / 10 =
        // 1844674407370955161, which is INT64_MAX / 10 * 2 + 1.
        i64 a, b, us;
    } cases[] = {
        {1000, 1000, 0},
        {1010, 1000, 1},
        {1000, 1010, -1},
        {1019, 1000, 1}, // truncates toward zero
        {1000, 1019, -1},
        {KM_CHRONO_FREQUENCY, 0, 1000000},
        // 20 days of ticks: the tick difference times 1000000 is beyond 64 bits.
        {20ll * 86400 * KM_CHRONO_FREQUENCY, 0, 20ll * 86400 * 1000000},
        {INT64_MAX, INT64_MIN, INT64_MAX / 10 * 2 + 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chrono_microsecond_diff(c.a, c.b), c.us) << c.a << " " << c.b;
    }
    // Adding 5 us to tick 100 gives 100 + 5 * 10 = 150. Near INT64_MAX the sum clamps instead of
    // wrapping.
    EXPECT_EQ(chrono_add_microseconds(100, 5), 150);
    EXPECT_EQ(chrono_add_microseconds(100, -5), 50);
    EXPECT_EQ(chrono_add_microseconds(0, 1000000), KM_CHRONO_FREQUENCY);
    EXPECT_EQ(chrono_add_microseconds(INT64_MAX - 5, 1), INT64_MAX); // saturates
}

TEST(Chrono, ClockMovesWithRealTime) {
    i64 start = chrono_global_start_time();
    i64 a = chrono_now();
    EXPECT_GE(a, start);
    EXPECT_GE(chrono_now_microsecond_diff_global_start_time(), 0);
    // Sleeping 20 ms sets a floor on the measured gap, and the 5 s ceiling leaves room for a
    // loaded machine.
    usleep(20000);
    i64 b = chrono_now();
    i64 us = chrono_microsecond_diff(b, a);
    EXPECT_GE(us, 20000);
    EXPECT_LT(us, 5000000);
    // This reading is taken after b, so it can only be at least as large.
    EXPECT_GE(chrono_now_microsecond_diff(a), us);
    EXPECT_EQ(chrono_microsecond_diff(a, b), -us);
}

TEST(Chrono, DiffAndUpdateMeasuresFromThePreviousCall) {
    i64 mark = chrono_now();
    usleep(20000);
    // The call returns the microseconds since mark and moves mark forward to the current tick, so
    // the next call measures only from here.
    i64 first = chrono_now_microsecond_diff_and_update(&mark);
    EXPECT_GE(first, 20000);
    i64 after_first = mark;
    EXPECT_GT(after_first, 0);
    i64 second = chrono_now_microsecond_diff_and_update(&mark);
    EXPECT_GE(second, 0);
    // The second gap excludes the 20 ms sleep, so it is shorter than the first.
    EXPECT_LT(second, first);
    EXPECT_GE(mark, after_first);
}

TEST(CalendarText, FormatsLocalTime) {
    struct Case {
        const char* zone;
        const char* format;
        i64 time;
        const char* text;
    } cases[] = {
        {"UTC0", "%Y-%m-%d_%H-%M-%S", 0, "1970-01-01_00-00-00"},
        {"UTC0", "%Y-%m", 0, "1970-01"},
        {"EST5", "%Y-%m", 0, "1969-12"}, // west of Greenwich
        {"UTC0", "%Y-%m-%d %H:%M:%S", 1709658249, "2024-03-05 17:04:09"},
        {"CET-1", "%H", 1709658249, "18"},
    };
    // Each case is formatted under its own zone. EST5 is five hours west of UTC, so time 0 falls
    // on the previous day; CET-1 is one hour east, so hour 17 in UTC reads 18.
    for (const Case& c : cases) {
        set_zone(c.zone);
        char buf[64];
        u64 n = sys_time_tostring(buf, sizeof buf, c.format, c.time);
        EXPECT_STREQ(buf, c.text) << c.zone << " " << c.format;
        // The returned count is the text length without the terminator.
        EXPECT_EQ(n, strlen(c.text));
    }
    // Restores UTC so that later tests do not inherit the last case's zone.
    set_zone("UTC0");
}

TEST(CalendarText, TooSmallOrMissingGivesZeroAndEmptyText) {
    set_zone("UTC0");
    char buf[8];
    // Filling the buffer with 'x' makes an emptied buffer visible.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(sys_time_tostring(buf, sizeof buf, "%Y-%m-%d", 0), 0u); // 10 bytes + terminator
    // The 8-byte buffer cannot hold the 11 bytes needed, so the call gives 0 and still leaves an
    // empty string.
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(sys_time_tostring(buf, sizeof buf, nullptr, 0), 0u);
    // With zero capacity only the result is checked.
    EXPECT_EQ(sys_time_tostring(buf, 0, "%Y", 0), 0u);
    EXPECT_EQ(sys_time_tostring(buf, sizeof buf, "%Y", 0), 4u); // exactly fits with room to spare
    EXPECT_STREQ(buf, "1970");
}

} // namespace
