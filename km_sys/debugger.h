// Whether a debugger is attached. Declared apart from the other process services because printing
// needs it and they need printing.
#pragma once

#include "km_sys/types.h"

KM_SYS_API i32 sys_is_debugger_present(void);
