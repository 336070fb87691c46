// Fixed-width names and export macros shared by every module.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;
typedef float f32;
typedef double f64;

// The integer names that generated code spells out.
typedef u8 sys_u8;
typedef u16 sys_u16;
typedef u32 sys_u32;
typedef u64 sys_u64;
typedef i8 sys_i8;
typedef i16 sys_i16;
typedef i32 sys_i32;
typedef i64 sys_i64;

// Plain C exports of km_sys.
#define KM_SYS_API extern "C" __attribute__((visibility("default")))
// The few km_sys exports that keep their typed (mangled) names.
#define KM_SYS_CPP_API __attribute__((visibility("default")))
// Plain C exports of any other module.
#define KM_EXPORT extern "C" __attribute__((visibility("default")))
