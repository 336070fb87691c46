# The include check on two small trees written here: one that keeps the layering (it must pass and
# write its stamp) and one with a fault of each kind (it must fail, name exactly those lines and
# write no stamp). Run as `cmake -DCHECK=<include_check.cmake> -DWORK=<scratch folder> -P ...`.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})

function(write_tree root)
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET pairs ${i} path)
    list(GET pairs ${j} text)
    string(REPLACE "|" "\n" text "${text}")
    file(WRITE ${root}/${path} "${text}\n")
  endforeach()
endfunction()

# Runs the check on `root`; sets <prefix>_rc, <prefix>_faults (the listed lines) and <prefix>_stamp.
function(run_check root prefix)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DSTAMP=${root}.stamp -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX MATCHALL "[^\n]*: (includes|in none) [^\n]*" faults "${out}")
  set(${prefix}_rc ${rc} PARENT_SCOPE)
  set(${prefix}_faults "${faults}" PARENT_SCOPE)
  set(${prefix}_out "${out}" PARENT_SCOPE)
  if(EXISTS ${root}.stamp)
    set(${prefix}_stamp TRUE PARENT_SCOPE)
  else()
    set(${prefix}_stamp FALSE PARENT_SCOPE)
  endif()
endfunction()

set(errors "")

# What each place may include: the core every library, a library the lower ones (also by a path
# beside it), what lies below the presentation only itself, the stand-ins their own set, and tests
# anything.
write_tree(${WORK}/clean
  orfl/media/gamegfx/frame.cpp "#include \"orfl/media/gamegfx/frame.h\"|#include \"orfl/media/dev_tools/panel.h\"|#include <vector>"
  orfl/media/base/ids.h "#pragma once|#include \"api/outside_api.h\"|#include \"km_sys/types.h\""
  orfl/media/ui/lobby.cpp "#include \"orfl/media/ui/lobby.h\"|#include \"orfl/media/world/map.h\"|#include \"orfl/media/base/ids.h\"|#include \"core/bus.h\"|#include \"media/camera.h\"|#include \"facilitator/facilitator.h\"|#include <sys/stat.h>"
  orfl/media/ui/lobby.h "#pragma once|#include \"lobby_state.h\"|#include \"./lobby_state.h\"|#include \"../world/map.h\"|#include \"../base/ids.h\""
  orfl/media/ui/lobby_state.h "#pragma once"
  orfl/media/world/map.h "#pragma once|#include \"../entity_render/model.h\""
  api/outside_api.h "#pragma once|#include \"km_sys/types.h\""
  core/bus.cpp "#include \"core/bus.h\"|#include \"../km_sys/types.h\"|#include \"api/outside_api.h\""
  km_sys/print.cpp "#include \"km_sys/print.h\"|#include <stdio.h>"
  facilitator/gamecore.cpp "#include \"facilitator/gamecore.h\"|#include \"core/bus.h\"|#include \"media/camera.h\""
  orfl/media/base/tests/test_ids.cpp "#include \"orfl/media/gamegfx/media_state.h\"|#include \"standin/entity/standin_entity.h\""
  media/camera.cpp "#include \"media/camera.h\"|#include \"api/outside_api.h\"|#include \"facilitator/facilitator.h\""
  standin/game/game_run.cpp "#include \"standin/game/game_run.h\"|#include \"facilitator/facilitator.h\"|#include \"core/bus.h\""
  standin/entity/entity.cpp "#include \"standin/entity/entity.h\"|#include \"api/outside_api.h\"")
run_check(${WORK}/clean clean)
if(NOT clean_rc EQUAL 0 OR clean_faults OR NOT clean_stamp)
  string(APPEND errors "the clean tree did not pass (rc ${clean_rc}, stamp ${clean_stamp}):\n${clean_out}\n")
endif()

# One fault of each kind, among lines that are allowed.
write_tree(${WORK}/faulty
  orfl/media/base/ids.cpp "// ids|#include \"orfl/media/base/ids.h\"|#include \"orfl/media/world/map.h\"|#include <vector>"
  orfl/media/world/map.h "#pragma once|#include \"orfl/media/entity_render/model.h\"|#include \"orfl/media/gamegfx/media_state.h\"||  #  include <orfl/media/ui/lobby.h>|#include \"standin/debug_menu/debug_menu.h\"|#include \"orfl/media/gamegfx/tests/env.h\""
  orfl/media/ui/lobby.cpp "#include \"orfl/media/property/ui_property.h\"|#include \"orfl/media/ui/lobby.h\""
  orfl/media/gamegfx/gsync.cpp "#include \"orfl/media/gamegfx/gsync.h\"|#include \"standin/entity/standin_entity.h\""
  orfl/media/extra/tool.cpp "#include \"api/outside_api.h\"|#include \"orfl/media/base/ids.h\""
  orfl/media/stray.cpp "#include <vector>"
  orfl/media/world/rope.cpp "#include \"../ui/lobby.h\"|#include \"./../gamegfx/media_state.h\"|#include \"../world/rope.h\"|#include \"../../../../outside.h\"|#include \"rope.h\"|#include \"../tests/env.h\""
  orfl/media/world/rope.h "#pragma once"
  orfl/media/base/names.cpp "#include \"names.h\"|#include \"../entity_render/model.h\""
  orfl/media/base/names.h "#pragma once"
  api/outside_api.h "#pragma once|#include \"km_sys/types.h\"|#include \"orfl/media/ui/lobby.h\""
  core/bus.cpp "#include \"core/bus.h\"|#include \"../orfl/media/base/ids.h\""
  km_sys/print.cpp "#include <stdio.h>|#include <orfl/media/world/map.h>"
  facilitator/gamecore.cpp "#include \"core/bus.h\"|#include \"orfl/media/gamegfx/gsync.h\""
  media/camera.cpp "#include \"media/camera.h\"|#include \"orfl/media/base/ids.h\""
  standin/entity/entity.cpp "#include \"api/outside_api.h\"|#include \"facilitator/facilitator.h\"|#include \"orfl/media/base/ids.h\"")
run_check(${WORK}/faulty faulty)
set(layers "base, entity_render, world, ui, property, dev_tools, gamegfx")
set(expected
  "api/outside_api.h:3: includes orfl/media/ui/lobby.h (api/ lies below the presentation and includes nothing of orfl/)"
  "core/bus.cpp:2: includes ../orfl/media/base/ids.h (core/ lies below the presentation and includes nothing of orfl/)"
  "facilitator/gamecore.cpp:2: includes orfl/media/gamegfx/gsync.h (facilitator/ lies below the presentation and includes nothing of orfl/)"
  "km_sys/print.cpp:2: includes orfl/media/world/map.h (km_sys/ lies below the presentation and includes nothing of orfl/)"
  "media/camera.cpp:2: includes orfl/media/base/ids.h (the media runtime includes nothing of orfl/)"
  "orfl/media/base/ids.cpp:3: includes orfl/media/world/map.h (library world is above library base)"
  "orfl/media/base/names.cpp:2: includes ../entity_render/model.h (library entity_render is above library base)"
  "orfl/media/extra/tool.cpp: in none of the presentation's libraries (orfl/media/ holds only their folders: ${layers})"
  "orfl/media/gamegfx/gsync.cpp:2: includes standin/entity/standin_entity.h (outside what library gamegfx may include: its own, the lower presentation libraries, api/, core/, km_sys/, media/, facilitator/)"
  "orfl/media/stray.cpp: in none of the presentation's libraries (orfl/media/ holds only their folders: ${layers})"
  "orfl/media/ui/lobby.cpp:1: includes orfl/media/property/ui_property.h (library property is above library ui)"
  "orfl/media/world/map.h:3: includes orfl/media/gamegfx/media_state.h (library gamegfx is above library world)"
  "orfl/media/world/map.h:5: includes orfl/media/ui/lobby.h (library ui is above library world)"
  "orfl/media/world/map.h:6: includes standin/debug_menu/debug_menu.h (outside what library world may include: its own, the lower presentation libraries, api/, core/, km_sys/, media/, facilitator/)"
  "orfl/media/world/map.h:7: includes orfl/media/gamegfx/tests/env.h (a test header, included by product code)"
  "orfl/media/world/rope.cpp:1: includes ../ui/lobby.h (library ui is above library world)"
  "orfl/media/world/rope.cpp:2: includes ./../gamegfx/media_state.h (library gamegfx is above library world)"
  "orfl/media/world/rope.cpp:4: includes ../../../../outside.h (a path outside the source tree)"
  "orfl/media/world/rope.cpp:6: includes ../tests/env.h (a test header, included by product code)"
  "standin/entity/entity.cpp:2: includes facilitator/facilitator.h (a stand-in includes only api/, core/, km_sys/, standin/)"
  "standin/entity/entity.cpp:3: includes orfl/media/base/ids.h (a stand-in includes only api/, core/, km_sys/, standin/)")
if(faulty_rc EQUAL 0 OR faulty_stamp)
  string(APPEND errors "the faulty tree passed (rc ${faulty_rc}, stamp ${faulty_stamp})\n")
endif()
if(NOT "${faulty_faults}" STREQUAL "${expected}")
  list(JOIN expected "\n" expected_text)
  string(APPEND errors "the faulty tree's lines differ; expected:\n${expected_text}\ngot:\n${faulty_out}\n")
endif()

if(errors)
  message(FATAL_ERROR "${errors}")
endif()
message(STATUS "include check: the clean tree passes, the faulty tree names each faulty line")
