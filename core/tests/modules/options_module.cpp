// A module with options of its own: they are merged into the process list and filled by the
// lenient parse in shared_init while the process starts.
#include "core/command_option.h"
#include "core/module.h"
#include "core/reactor.h"
#include "core/tests/modules/trace.h"

COMMAND_OPTION_STATIC(tm_opts_level, 0, "tm-opts-level", "Level of the options test module", 0, 1,
                      COMMAND_OPTION_UNSIGNED);
COMMAND_OPTION_STATIC(tm_opts_flag, 'q', "tm-opts-flag", "Flag of the options test module", 0, 0,
                      COMMAND_OPTION_FLAG);

KM_EXPORT void km_init(u64, u8, const char* const**) {
    u64 level = 0;
    const bool has_level = command_option_try_get_uint(&tm_opts_level, &level);
    trace_record("km_init tm_opts level=%lu given=%u flag=%u", level, (u32)has_level,
                 (u32)command_option_is_set(&tm_opts_flag));
}

// The values as this module sees them now.
KM_EXPORT u64 tm_opts_get_level() {
    u64 level = 0;
    return command_option_try_get_uint(&tm_opts_level, &level) ? level : ~0ull;
}
