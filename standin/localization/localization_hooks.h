// Hooks of the localization stand-in. A manager knows one text, "GAME_TITLE", and whatever tests
// add; its language-country code starts as "en-US" and is set by the module's own setter.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

constexpr const char* STANDIN_GAME_TITLE = "Orefall";
constexpr const char* STANDIN_DEFAULT_LANGUAGE = "en-US";

struct standin_localization_counts {
    u64 lookups;
    u64 misses;
    u64 language_sets;
    u64 verifies;
    u64 reloads;
};

extern "C" {
// Adds or replaces the text of a key (both copied).
typedef void standin_localization_set_text_fn(localization_manager* manager, const char* key,
                                              const char* text);
// Adds or replaces the text of a key with its parameter header (the compiled chains of its
// parameters: first byte the count), both copied; size is the header's byte count.
typedef void standin_localization_set_text_with_params_fn(localization_manager* manager, const char* key,
                                                          const char* text, const u8* header, u64 size);
typedef void standin_localization_counts_get_fn(localization_manager* manager,
                                                standin_localization_counts* out);
}
