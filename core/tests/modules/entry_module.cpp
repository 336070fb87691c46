// An entry module for launcher tests: its entry callback records what it was handed and returns
// the value of --tm-entry-code (0 when not given); with --tm-entry-touch it also makes a file in the
// home and the session folders.
#include <initializer_list>

#include "core/command_option.h"
#include "core/module.h"
#include "core/reactor.h"
#include "core/tests/modules/trace.h"

COMMAND_OPTION_STATIC(tm_entry_code, 0, "tm-entry-code", "Exit code of the entry test module", 0, 1,
                      COMMAND_OPTION_SIGNED);
COMMAND_OPTION_STATIC(tm_entry_touch, 0, "tm-entry-touch",
                      "Makes 'touched.txt' in the home and the session folders, as a game's files are made",
                      0, 0, COMMAND_OPTION_FLAG);

namespace {

i32 entry(i32 argc, char** argv) {
    trace_record("entry argc=%i first_argument=%u starting=%u library=%s", argc, g_core->first_argument,
                 (u32)g_core->starting, g_core->entry_library);
    for (i32 i = 1; i < argc; ++i)
        trace_record("arg %s", argv[i]);
    if (g_core->first_argument < (u32)argc)
        trace_record("first word after the options %s", argv[g_core->first_argument]);
    if (command_option_is_set(&tm_entry_touch)) {
        for (i32 base : {FILESYSTEM_BASE_HOME, FILESYSTEM_BASE_SESSION})
            filesystem_file_destroy(filesystem_file_create("touched.txt", FILESYSTEM_MODE_WRITE, base));
    }
    i64 code = 0;
    command_option_try_get_int(&tm_entry_code, &code);
    return (i32)code;
}

} // namespace

KM_EXPORT void km_init(u64, u8, const char* const**) {
    trace_record("km_init tm_entry");
    g_core->entry = entry;
}
