// Names fixed in the source, hashed once while the module loads. Each source file that includes
// this header builds its own copies; all copies hold the same values.
#pragma once

#include "api/outside_types.h"

// The record hashed_name_init gives for the literal, from its known length.
hashed_name hashed_name_constant(const char* literal, u64 length);
u64 hash_constant(const char* literal, u64 length);

#define PLAYFRONT_HASHED_NAME(literal) hashed_name_constant(literal, sizeof(literal) - 1)
#define PLAYFRONT_HASH(literal) hash_constant(literal, sizeof(literal) - 1)

struct camera_input_actions {
    u64 hash[8]; // up, left, down, right: two alternative actions each
};
camera_input_actions camera_input_actions_make();

namespace {
[[maybe_unused]] const hashed_name g_razed_building_model = PLAYFRONT_HASHED_NAME("RAZED_BUILDING_MODEL");
[[maybe_unused]] const u64 g_kv_activity_hash = PLAYFRONT_HASH("KV_ACTIVITY");
[[maybe_unused]] const camera_input_actions g_camera_input_actions = camera_input_actions_make();
} // namespace
