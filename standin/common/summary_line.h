// The stand-ins' summary lines, "STANDIN <name>: key=value ...", one per stand-in at exit. They
// are the stand-ins' report to whoever runs them, not the system's log: written straight to
// standard output, so that every run prints them (--silent takes the print callbacks away) and a
// static destructor that runs after the callbacks are gone prints them the same way.
#pragma once

#include <cstdarg>
#include <cstdio>

__attribute__((format(printf, 1, 2))) inline void standin_summary_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}
