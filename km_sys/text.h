#pragma once

#include "km_sys/types.h"
