// The launcher: start-up, session, log file, entry library, entry call and shut-down.
#pragma once

#include "km_sys/types.h"

// The whole run; returns the process exit code.
i32 boot_main(i32 argc, char** argv, char** envp);

constexpr u32 BOOT_SESSION_NAME_SIZE = 64;
// "<start time>_orfl_[<session>_]<six letters>", or the text of session-explicit. Returns the
// length with the terminator. <session> is the same text that names the session folder: the
// option's text cut to 31 bytes before a character. The session-explicit text is cut to 63 bytes
// the same way. Either text, when it is '.', '..' or holds a path separator, is refused and left
// out, since the name becomes a folder's or the log file's; so is an empty session-explicit text
// (the log file would be the hidden ".log").
u32 session_name_generate(char* buffer, u32 size);

// The log shows command lines without secrets: an argument that carries a login or password is
// written as its option name followed by this mark.
constexpr const char* BOOT_MASKED_VALUE = "<hidden>";
// The printable form of one argument: the argument itself, or its masked form in `scratch`.
const char* boot_loggable_argument(const char* argument, char* scratch, u64 scratch_size);
