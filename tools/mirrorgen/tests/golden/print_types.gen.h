// Generated file, DO NOT EDIT
#ifndef KM_MIRRORGEN_print_types_gen_h_print_
#define KM_MIRRORGEN_print_types_gen_h_print_

// geo::detail::vec
namespace geo { namespace detail { struct vec; } }
sys_u64                reflect_printf_vec( const geo::detail::vec* obj, sys_u64 count );
sys_u64                reflect_iprintf_vec( const geo::detail::vec* obj, sys_u64 count, sys_u16 indent );
sys_u64                reflect_snprintf_vec( char* buf, sys_u64 buf_size, const geo::detail::vec* obj, sys_u64 count );
sys_u64                reflect_isnprintf_vec( char* buf, sys_u64 buf_size, const geo::detail::vec* obj, sys_u64 count, sys_u16 indent );

// sample
struct sample;
sys_u64                reflect_printf_sample( const sample* obj, sys_u64 count );
sys_u64                reflect_iprintf_sample( const sample* obj, sys_u64 count, sys_u16 indent );
sys_u64                reflect_snprintf_sample( char* buf, sys_u64 buf_size, const sample* obj, sys_u64 count );
sys_u64                reflect_isnprintf_sample( char* buf, sys_u64 buf_size, const sample* obj, sys_u64 count, sys_u16 indent );

// word
union word;
sys_u64                reflect_printf_word( const word* obj, sys_u64 count );
sys_u64                reflect_iprintf_word( const word* obj, sys_u64 count, sys_u16 indent );
sys_u64                reflect_snprintf_word( char* buf, sys_u64 buf_size, const word* obj, sys_u64 count );
sys_u64                reflect_isnprintf_word( char* buf, sys_u64 buf_size, const word* obj, sys_u64 count, sys_u16 indent );

// handle
class handle;
sys_u64                reflect_printf_handle( const handle* obj, sys_u64 count );
sys_u64                reflect_iprintf_handle( const handle* obj, sys_u64 count, sys_u16 indent );
sys_u64                reflect_snprintf_handle( char* buf, sys_u64 buf_size, const handle* obj, sys_u64 count );
sys_u64                reflect_isnprintf_handle( char* buf, sys_u64 buf_size, const handle* obj, sys_u64 count, sys_u16 indent );

// empty_record
struct empty_record;
sys_u64                reflect_printf_empty_record( const empty_record* obj, sys_u64 count );
sys_u64                reflect_iprintf_empty_record( const empty_record* obj, sys_u64 count, sys_u16 indent );
sys_u64                reflect_snprintf_empty_record( char* buf, sys_u64 buf_size, const empty_record* obj, sys_u64 count );
sys_u64                reflect_isnprintf_empty_record( char* buf, sys_u64 buf_size, const empty_record* obj, sys_u64 count, sys_u16 indent );



#endif
