// Component keys of the transform components the sync pass and the interpolation write.
#pragma once

#include "core/bus.h"
#include "km_sys/types.h"

// Keeps only the low 16 bits of core_name_hash, so two names can share a key.
constexpr u16 component_key_of(const char* name) {
    return (u16)(core_name_hash(name) & 0xFFFF);
}

constexpr u16 TRANSFORM_POSITION_KEY = component_key_of("TRANSFORM_POSITION");
constexpr u16 TRANSFORM_ROTATION_KEY = component_key_of("TRANSFORM_ROTATION");
constexpr u16 TRANSFORM_FLIP_X_KEY = component_key_of("TRANSFORM_FLIP_X");
constexpr u16 TRANSFORM_OFFSET_KEY = component_key_of("TRANSFORM_OFFSET");
constexpr u16 TRANSFORM_SCALE_KEY = component_key_of("TRANSFORM_SCALE");
constexpr u16 FIXED_POSITION_KEY = component_key_of("FIXED_POSITION");
constexpr u16 FIXED_ROTATION_KEY = component_key_of("FIXED_ROTATION");
constexpr u16 MAP_KEY = component_key_of("MAP");
// These pin the keys at compile time: a change to core_name_hash or to a name string stops the
// build.
static_assert(TRANSFORM_POSITION_KEY == 40698);
static_assert(TRANSFORM_ROTATION_KEY == 43477);
static_assert(TRANSFORM_OFFSET_KEY == 22322);
static_assert(TRANSFORM_SCALE_KEY == 28968);
static_assert(MAP_KEY == 12627);
