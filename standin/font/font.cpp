// Stand-in of the engine module "font": loaded by name only; nothing binds to it.
#include "core/module.h"
