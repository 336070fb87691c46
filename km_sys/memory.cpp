#include "km_sys/memory.h"
