// Everything km_sys offers; modules include this or a single area header.
#pragma once

#include "km_sys/types.h"
#include "km_sys/memory.h"
#include "km_sys/format.h"
#include "km_sys/print.h"
#include "km_sys/text.h"
#include "km_sys/filesystem.h"
#include "km_sys/thread.h"
#include "km_sys/chrono.h"
#include "km_sys/assertion.h"
#include "km_sys/hash.h"
#include "km_sys/json.h"
#include "km_sys/compress.h"
#include "km_sys/debugger.h"
#include "km_sys/process.h"
#include "km_sys/shared.h"
