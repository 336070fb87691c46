// The engine core library: core context, worker threads, message bus, module loader, task binding,
// the PCG32 generator.
#pragma once

#include "core/bus.h"
#include "core/module.h"
#include "core/reactor.h"
#include "core/reactor_random.h"
#include "core/task.h"
