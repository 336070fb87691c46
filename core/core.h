// The engine core library: core context, worker threads, message bus, module loader, task binding,
// the PCG32 generator.
#pragma once

#include "core/bus.h"
#include "core/module.h"
#include "core/reactor.h"
#include "core/pcg32.h"
#include "core/task.h"
