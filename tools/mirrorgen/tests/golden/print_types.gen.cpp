// Generated file, DO NOT EDIT
#include "print_types.gen.h"

// vec
sys_u64
reflect_printf_vec( const geo::detail::vec* obj, sys_u64 count ) {
  char buf[4096];
  sys_u64 ret = reflect_isnprintf_vec( buf, sizeof(buf) - 1, obj, count, 0 );
  buf[ret] = 0;
  sys_printf( "%s", buf );
  return ret;
}

sys_u64
reflect_iprintf_vec( const geo::detail::vec* obj, sys_u64 count, sys_u16 indent ) {
  char buf[4096];
  sys_u64 ret = reflect_isnprintf_vec( buf, sizeof(buf) - 1, obj, count, indent );
  buf[ret] = 0;
  sys_printf( "%s", buf );
  return ret;
}

sys_u64
reflect_snprintf_vec( char* buf, sys_u64 buf_size, const geo::detail::vec* obj, sys_u64 count ) {
  return reflect_isnprintf_vec( buf, buf_size, obj, count, 0 );
}

sys_u64
reflect_isnprintf_vec( char* buf, sys_u64 buf_size, const geo::detail::vec* obj, sys_u64 count, sys_u16 indent ) {
  const sys_u8* raw = reinterpret_cast<const sys_u8*>(obj);
  sys_u64 offset = 0;
  for ( sys_u64 i = 0; i < count; ++i ) {
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*s{\n",
      static_cast<sys_i32>( indent ), "" );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*sx = %i\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_i32*>( raw + 0 ) );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*sy = %i\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_i32*>( raw + 4 ) );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*sc = %hhi\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_i8*>( raw + 8 ) );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*s},\n",
      static_cast<sys_i32>( indent ), "" );
    raw += 12;
  }
  return offset;
}



// sample
sys_u64
reflect_printf_sample( const sample* obj, sys_u64 count ) {
  char buf[4096];
  sys_u64 ret = reflect_isnprintf_sample( buf, sizeof(buf) - 1, obj, count, 0 );
  buf[ret] = 0;
  sys_printf( "%s", buf );
  return ret;
}

sys_u64
reflect_iprintf_sample( const sample* obj, sys_u64 count, sys_u16 indent ) {
  char buf[4096];
  sys_u64 ret = reflect_isnprintf_sample( buf, sizeof(buf) - 1, obj, count, indent );
  buf[ret] = 0;
  sys_printf( "%s", buf );
  return ret;
}

sys_u64
reflect_snprintf_sample( char* buf, sys_u64 buf_size, const sample* obj, sys_u64 count ) {
  return reflect_isnprintf_sample( buf, buf_size, obj, count, 0 );
}

sys_u64
reflect_isnprintf_sample( char* buf, sys_u64 buf_size, const sample* obj, sys_u64 count, sys_u16 indent ) {
  const sys_u8* raw = reinterpret_cast<const sys_u8*>(obj);
  sys_u64 offset = 0;
  for ( sys_u64 i = 0; i < count; ++i ) {
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*s{\n",
      static_cast<sys_i32>( indent ), "" );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*sflag = %s\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const bool*>( raw + 0 ) ? "true" : "false" );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*sletter = %hhi\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_i8*>( raw + 1 ) );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*sbyte = %hhu\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_u8*>( raw + 2 ) );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*ssmall = %hi\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_i16*>( raw + 4 ) );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*susmall = %hu\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_u16*>( raw + 6 ) );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*snumber = %i\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_i32*>( raw + 8 ) );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*sunumber = %u\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_u32*>( raw + 12 ) );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*swide = %li\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_i64*>( raw + 16 ) );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*suwide = %lu\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_u64*>( raw + 24 ) );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*sbig = %li\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_i64*>( raw + 32 ) );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*subig = %lu\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_u64*>( raw + 40 ) );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*sreal = %i\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_i32*>( raw + 48 ) );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*sdreal = %li\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_i64*>( raw + 56 ) );
    if ( *reinterpret_cast<const void* const*>( raw + 64 ) == nullptr ) {
      offset += sys_snprintf( buf + offset, buf_size - offset,
        "%-*sname = 0x0\n",
        static_cast<sys_i32>( indent + 2 ), "" );
    } else {
      const void* tmp = *reinterpret_cast<const void* const*>( raw + 64 );
      offset += sys_snprintf( buf + offset, buf_size - offset,
        "%-*sname = 0x%016lx (\"%s\")\n",
        static_cast<sys_i32>( indent + 2 ), "", reinterpret_cast<sys_u64>( tmp ), static_cast<const char*>( tmp ) );
    }
    if ( *reinterpret_cast<const void* const*>( raw + 72 ) == nullptr ) {
      offset += sys_snprintf( buf + offset, buf_size - offset,
        "%-*smissing = 0x0\n",
        static_cast<sys_i32>( indent + 2 ), "" );
    } else {
      const void* tmp = *reinterpret_cast<const void* const*>( raw + 72 );
      offset += sys_snprintf( buf + offset, buf_size - offset,
        "%-*smissing = 0x%016lx (\"%s\")\n",
        static_cast<sys_i32>( indent + 2 ), "", reinterpret_cast<sys_u64>( tmp ), static_cast<const char*>( tmp ) );
    }
    if ( *reinterpret_cast<const void* const*>( raw + 80 ) == nullptr ) {
      offset += sys_snprintf( buf + offset, buf_size - offset,
        "%-*stitle = 0x0\n",
        static_cast<sys_i32>( indent + 2 ), "" );
    } else {
      const void* tmp = *reinterpret_cast<const void* const*>( raw + 80 );
      offset += sys_snprintf( buf + offset, buf_size - offset,
        "%-*stitle = 0x%016lx (\"%s\")\n",
        static_cast<sys_i32>( indent + 2 ), "", reinterpret_cast<sys_u64>( tmp ), static_cast<const char*>( tmp ) );
    }
    if ( *reinterpret_cast<const void* const*>( raw + 88 ) == nullptr ) {
      offset += sys_snprintf( buf + offset, buf_size - offset,
        "%-*sbuffer = 0x0\n",
        static_cast<sys_i32>( indent + 2 ), "" );
    } else {
      const void* tmp = *reinterpret_cast<const void* const*>( raw + 88 );
    }
    if ( *reinterpret_cast<const void* const*>( raw + 96 ) == nullptr ) {
      offset += sys_snprintf( buf + offset, buf_size - offset,
        "%-*spointer = 0x0\n",
        static_cast<sys_i32>( indent + 2 ), "" );
    } else {
      const void* tmp = *reinterpret_cast<const void* const*>( raw + 96 );
    }
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*s},\n",
      static_cast<sys_i32>( indent ), "" );
    raw += 128;
  }
  return offset;
}



// word
sys_u64
reflect_printf_word( const word* obj, sys_u64 count ) {
  char buf[4096];
  sys_u64 ret = reflect_isnprintf_word( buf, sizeof(buf) - 1, obj, count, 0 );
  buf[ret] = 0;
  sys_printf( "%s", buf );
  return ret;
}

sys_u64
reflect_iprintf_word( const word* obj, sys_u64 count, sys_u16 indent ) {
  char buf[4096];
  sys_u64 ret = reflect_isnprintf_word( buf, sizeof(buf) - 1, obj, count, indent );
  buf[ret] = 0;
  sys_printf( "%s", buf );
  return ret;
}

sys_u64
reflect_snprintf_word( char* buf, sys_u64 buf_size, const word* obj, sys_u64 count ) {
  return reflect_isnprintf_word( buf, buf_size, obj, count, 0 );
}

sys_u64
reflect_isnprintf_word( char* buf, sys_u64 buf_size, const word* obj, sys_u64 count, sys_u16 indent ) {
  const sys_u8* raw = reinterpret_cast<const sys_u8*>(obj);
  sys_u64 offset = 0;
  for ( sys_u64 i = 0; i < count; ++i ) {
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*s{\n",
      static_cast<sys_i32>( indent ), "" );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*svalue = %u\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_u32*>( raw + 0 ) );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*s},\n",
      static_cast<sys_i32>( indent ), "" );
    raw += 4;
  }
  return offset;
}



// handle
sys_u64
reflect_printf_handle( const handle* obj, sys_u64 count ) {
  char buf[4096];
  sys_u64 ret = reflect_isnprintf_handle( buf, sizeof(buf) - 1, obj, count, 0 );
  buf[ret] = 0;
  sys_printf( "%s", buf );
  return ret;
}

sys_u64
reflect_iprintf_handle( const handle* obj, sys_u64 count, sys_u16 indent ) {
  char buf[4096];
  sys_u64 ret = reflect_isnprintf_handle( buf, sizeof(buf) - 1, obj, count, indent );
  buf[ret] = 0;
  sys_printf( "%s", buf );
  return ret;
}

sys_u64
reflect_snprintf_handle( char* buf, sys_u64 buf_size, const handle* obj, sys_u64 count ) {
  return reflect_isnprintf_handle( buf, buf_size, obj, count, 0 );
}

sys_u64
reflect_isnprintf_handle( char* buf, sys_u64 buf_size, const handle* obj, sys_u64 count, sys_u16 indent ) {
  const sys_u8* raw = reinterpret_cast<const sys_u8*>(obj);
  sys_u64 offset = 0;
  for ( sys_u64 i = 0; i < count; ++i ) {
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*s{\n",
      static_cast<sys_i32>( indent ), "" );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*sid = %i\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_i32*>( raw + 0 ) );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*s = %u\n",
      static_cast<sys_i32>( indent + 2 ), "", *reinterpret_cast<const sys_u32*>( raw + 4 ) );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*s},\n",
      static_cast<sys_i32>( indent ), "" );
    raw += 8;
  }
  return offset;
}



// empty_record
sys_u64
reflect_printf_empty_record( const empty_record* obj, sys_u64 count ) {
  char buf[4096];
  sys_u64 ret = reflect_isnprintf_empty_record( buf, sizeof(buf) - 1, obj, count, 0 );
  buf[ret] = 0;
  sys_printf( "%s", buf );
  return ret;
}

sys_u64
reflect_iprintf_empty_record( const empty_record* obj, sys_u64 count, sys_u16 indent ) {
  char buf[4096];
  sys_u64 ret = reflect_isnprintf_empty_record( buf, sizeof(buf) - 1, obj, count, indent );
  buf[ret] = 0;
  sys_printf( "%s", buf );
  return ret;
}

sys_u64
reflect_snprintf_empty_record( char* buf, sys_u64 buf_size, const empty_record* obj, sys_u64 count ) {
  return reflect_isnprintf_empty_record( buf, buf_size, obj, count, 0 );
}

sys_u64
reflect_isnprintf_empty_record( char* buf, sys_u64 buf_size, const empty_record* obj, sys_u64 count, sys_u16 indent ) {
  const sys_u8* raw = reinterpret_cast<const sys_u8*>(obj);
  sys_u64 offset = 0;
  for ( sys_u64 i = 0; i < count; ++i ) {
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*s{\n",
      static_cast<sys_i32>( indent ), "" );
    offset += sys_snprintf( buf + offset, buf_size - offset,
      "%-*s},\n",
      static_cast<sys_i32>( indent ), "" );
    raw += 1;
  }
  return offset;
}



