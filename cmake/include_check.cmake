# Include check, run as `cmake -DROOT=<source tree> [-DSTAMP=<file>] -P include_check.cmake`.
# The presentation's libraries are layered for includes as they are for calls and links, lowest
# first: base, entity_render, world, ui, property, dev_tools, and the core (gamegfx) on top. Each is
# one folder of orfl/media, which holds no source of its own: a source anywhere else below it is in
# no library, and fails the check. A library's sources and headers include only its own headers,
# those of the libraries below it, and api/, core/, km_sys/, media/ and facilitator/ (which the
# media runtime links); the core may include every library.
# What lies below the presentation (api/, core/, km_sys/, facilitator/ and the media runtime,
# media/) includes nothing of orfl/, so no library reaches up through it; a stand-in includes only
# api/, core/, km_sys/ and standin/ (the game stand-in also facilitator/). An include in quotes is
# read as the compiler finds it: beside the including file first (always so for ./ and ../), then
# from the tree's root. Tests are not checked. Every offending line is listed as
# `file:line: includes X (why)`, every misplaced file as `file: ...`, and the check fails; on
# success STAMP is written.

# The checked files, relative to `root`: sources and headers of orfl/media, what lies below it and
# standin, tests left out. Also read by the build, which reruns the check when one of them changes.
function(km_include_check_files root out)
  set(globs)
  foreach(dir orfl/media media api core km_sys facilitator standin)
    foreach(ext cpp h c S def inl)
      list(APPEND globs ${root}/${dir}/*.${ext})
    endforeach()
  endforeach()
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB_RECURSE files RELATIVE ${root} ${globs})
  else()
    file(GLOB_RECURSE files RELATIVE ${root} CONFIGURE_DEPENDS ${globs})
  endif()
  list(FILTER files EXCLUDE REGEX "(^|/)tests/")
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Included by the build: only the file list above.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "include check: ROOT (the source tree to check) is not set")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
if(STAMP)
  file(REMOVE ${STAMP})
endif()

set(KM_PRESENTATION_LAYERS base entity_render world ui property dev_tools gamegfx)

# The library (its folder's name) of a path below orfl/media/, and its rank in the layers; rank -1
# when the path is no presentation library's (tests, an unknown folder, or orfl/media/ itself).
function(km_presentation_layer path out_name out_rank)
  set(name "")
  set(rank -1)
  if(path MATCHES "^orfl/media/([^/]+)/")
    set(name ${CMAKE_MATCH_1})
    list(FIND KM_PRESENTATION_LAYERS ${name} rank)
  endif()
  set(${out_name} ${name} PARENT_SCOPE)
  set(${out_rank} ${rank} PARENT_SCOPE)
endfunction()

# Why `file` may not include `target` (both relative to ROOT), or empty when it may.
function(km_include_fault file target out)
  set(fault "")
  string(REGEX MATCH "^[^/]+" top "${target}")
  if(target MATCHES "(^|/)tests/")
    set(fault "a test header, included by product code")
  elseif(file MATCHES "^orfl/media/")
    km_presentation_layer(${file} lib lib_rank)
    if(top MATCHES "^(api|core|km_sys|media|facilitator)$")
      # The layers below the presentation.
    elseif(target MATCHES "^orfl/media/")
      km_presentation_layer(${target} to to_rank)
      if(to_rank LESS 0)
        set(fault "not a presentation library")
      elseif(to_rank GREATER lib_rank)
        set(fault "library ${to} is above library ${lib}")
      endif()
    else()
      set(fault "outside what library ${lib} may include: its own, the lower presentation libraries, api/, core/, km_sys/, media/, facilitator/")
    endif()
  elseif(file MATCHES "^media/")
    if(top STREQUAL "orfl")
      set(fault "the media runtime includes nothing of orfl/")
    endif()
  elseif(file MATCHES "^(api|core|km_sys|facilitator)/")
    if(top STREQUAL "orfl")
      set(fault "${CMAKE_MATCH_1}/ lies below the presentation and includes nothing of orfl/")
    endif()
  elseif(file MATCHES "^standin/")
    set(allowed api core km_sys standin)
    if(file MATCHES "^standin/game/")
      list(APPEND allowed facilitator)
    endif()
    list(FIND allowed "${top}" found)
    if(found LESS 0)
      list(JOIN allowed "/, " allowed_text)
      set(fault "a stand-in includes only ${allowed_text}/")
    endif()
  endif()
  set(${out} "${fault}" PARENT_SCOPE)
endfunction()

km_include_check_files(${ROOT} files)

list(JOIN KM_PRESENTATION_LAYERS ", " layers_text)
set(include_re "(^|\n)[ \t]*#[ \t]*include[ \t]*([\"<][^\"<>\n]*[\">])")
set(faults 0)
foreach(file ${files})
  # A source of orfl/media outside the libraries' folders would be built into none of them.
  if(file MATCHES "^orfl/media/")
    km_presentation_layer(${file} lib lib_rank)
    if(lib_rank LESS 0)
      message("${file}: in none of the presentation's libraries (orfl/media/ holds only their folders: ${layers_text})")
      math(EXPR faults "${faults} + 1")
      continue()
    endif()
  endif()
  get_filename_component(file_dir ${file} DIRECTORY)
  file(READ ${ROOT}/${file} text)
  set(line 1)
  while(TRUE)
    string(REGEX MATCH "${include_re}" match "${text}")
    if(match STREQUAL "")
      break()
    endif()
    set(name "${CMAKE_MATCH_2}")
    string(FIND "${text}" "${match}" at)
    string(LENGTH "${match}" length)
    string(SUBSTRING "${text}" 0 ${at} before)
    string(REGEX REPLACE "[^\n]" "" newlines "${before}${match}")
    string(LENGTH "${newlines}" count)
    math(EXPR line "${line} + ${count}")
    math(EXPR rest "${at} + ${length}")
    string(SUBSTRING "${text}" ${rest} -1 text)

    string(SUBSTRING "${name}" 1 -1 target)
    string(REGEX REPLACE ".$" "" target "${target}")
    # Within <>, only a path below one of the tree's top folders is the project's.
    string(REGEX MATCH "^[^/]+" top "${target}")
    if(name MATCHES "^<" AND (NOT target MATCHES "/" OR NOT IS_DIRECTORY ${ROOT}/${top}))
      continue()
    endif()
    # In quotes, a path beside the including file comes first; ./ and ../ always start there.
    if(name MATCHES "^\"")
      cmake_path(SET beside NORMALIZE "${file_dir}/${target}")
      if(target MATCHES "^\\.\\.?/" OR EXISTS ${ROOT}/${beside})
        if(beside MATCHES "^\\.\\./")
          message("${file}:${line}: includes ${target} (a path outside the source tree)")
          math(EXPR faults "${faults} + 1")
          continue()
        endif()
        set(target_checked "${beside}")
      else()
        set(target_checked "${target}")
      endif()
    else()
      set(target_checked "${target}")
    endif()
    km_include_fault(${file} "${target_checked}" fault)
    if(fault)
      message("${file}:${line}: includes ${target} (${fault})")
      math(EXPR faults "${faults} + 1")
    endif()
  endwhile()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "include check: ${faults} include line(s) or file(s) break the layering (listed above)")
endif()
if(STAMP)
  file(WRITE ${STAMP} "")
endif()
