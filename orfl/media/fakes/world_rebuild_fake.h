// What the model reload fake answers (1: the model files changed).
#pragma once

#include "km_sys/types.h"

extern u8 g_fake_models_changed;
