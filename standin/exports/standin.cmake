# Stand-in of an outside engine module or the game library:
#   km_add_outside_standin(<name> TABLES <table>... [EXCLUDE <export>] [SOURCES ...] [LIBS ...])
# builds <name>.so exporting every name of the given tables of api/outside_api.def (weak, returning
# 0, unless a source defines it) plus what its sources export. Without TABLES it binds nothing;
# EXCLUDE leaves one name out.
function(km_add_outside_standin name)
  cmake_parse_arguments(S "" "EXCLUDE" "TABLES;SOURCES;LIBS" ${ARGN})
  set(sources ${S_SOURCES})
  if(S_TABLES)
    list(APPEND sources ${CMAKE_SOURCE_DIR}/standin/exports/weak_exports.S)
  endif()
  km_add_module(${name} SOURCES ${sources} LIBS ${S_LIBS})
  target_compile_options(${name} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_SOURCE_DIR}/standin/exports/export_types.h>")
  if(S_TABLES)
    string(REPLACE ";" "," tables "${S_TABLES}")
    target_compile_definitions(${name} PRIVATE "$<$<COMPILE_LANGUAGE:ASM>:KM_STANDIN_TABLES=${tables}>")
    if(S_EXCLUDE)
      target_compile_definitions(${name} PRIVATE "$<$<COMPILE_LANGUAGE:ASM>:KM_STANDIN_EXCLUDE=${S_EXCLUDE}>")
    endif()
  endif()
  # playfront exports the game library's entity functions too: each binds to its own names.
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic)
endfunction()
