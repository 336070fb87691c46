// Tables of functions bound by name from another module's library, generated from a list file.
//
// A list file holds rows in the order the table is filled, grouped by table:
//   KM_API_TABLE_BEGIN(table)
//   KM_API_FN(table, name, ret, params)   a slot with its signature; params parenthesised
//   KM_API_NAME(table, name)              a slot not typed yet (an untyped function pointer)
//   KM_API_TABLE_END(table)
// A list opens with core/api_list_begin.h, which defaults every macro its includer leaves
// undefined, so a pass may define only the rows it needs (also from the assembler), and closes
// with core/api_list_end.h.
//
// Declaring the tables of a list (in a header, once per list):
//   #define KM_API_LIST "api/outside_api.def"
//   #include "core/api_table.h"
// gives, per table, `struct <table>_api` with one member per row named as the export,
// `extern <table>_api g_<table>_api`, the names in fill order `<table>_api_names` and
// `<table>_api_bind(<table>_api*, shared_shared*)`, which fills every slot by exact export name
// (a slot whose name the library lacks becomes null).
// Declaring the typed rows as the C functions a library exports (so a definition of another type
// does not compile):
//   #define KM_API_LIST "api/outside_api.def"
//   #define KM_API_DECLARE_EXPORTS
//   #include "core/api_table.h"
// Defining the globals (in exactly one source file, after the header):
//   #define KM_API_LIST "api/outside_api.def"
//   #define KM_API_DEFINE_GLOBALS
//   #include "core/api_table.h"
// Every slot is one pointer and the rows follow the list, so a table is laid out as an array of
// pointers in list order.

#ifndef KM_CORE_API_TABLE_H
#define KM_CORE_API_TABLE_H

#include "km_sys/shared.h"
#include "km_sys/types.h"

typedef void (*km_api_untyped)(void);

#endif

#ifdef KM_API_LIST

#ifdef KM_API_DEFINE_GLOBALS

#define KM_API_TABLE_BEGIN(table) table##_api g_##table##_api;
#include KM_API_LIST
#undef KM_API_DEFINE_GLOBALS

#elif defined(KM_API_DECLARE_EXPORTS)

#define KM_API_FN(table, name, ret, params) extern "C" ret name params;
#include KM_API_LIST
#undef KM_API_DECLARE_EXPORTS

#else

#define KM_API_TABLE_BEGIN(table) struct table##_api {
#define KM_API_FN(table, name, ret, params) ret(*name) params;
#define KM_API_NAME(table, name) km_api_untyped name;
#define KM_API_TABLE_END(table)                                                                              \
    }                                                                                                        \
    ;                                                                                                        \
    extern table##_api g_##table##_api;
#include KM_API_LIST

#define KM_API_TABLE_BEGIN(table) inline constexpr const char* table##_api_names[] = {
#define KM_API_FN(table, name, ret, params) #name,
#define KM_API_NAME(table, name) #name,
#define KM_API_TABLE_END(table)                                                                              \
    }                                                                                                        \
    ;                                                                                                        \
    static_assert(sizeof(table##_api_names) / sizeof(const char*) * sizeof(void*) == sizeof(table##_api));
#include KM_API_LIST

#define KM_API_TABLE_BEGIN(table) inline void table##_api_bind(table##_api* api, shared_shared* library) {
#define KM_API_FN(table, name, ret, params)                                                                  \
    api->name = (decltype(api->name))shared_shared_load_function(library, #name);
#define KM_API_NAME(table, name) api->name = (km_api_untyped)shared_shared_load_function(library, #name);
#define KM_API_TABLE_END(table) }
#include KM_API_LIST

#endif

#undef KM_API_LIST
#endif
