// The core library's growable arrays, and the instances the core library itself uses.
// Records built on small_string live beside it (core/small_string.h, core/render_resource_list.h).
#pragma once

#include "core/array.h"

typedef small_vector<char*, 8> small_vector_words8; // the words of one argument file
