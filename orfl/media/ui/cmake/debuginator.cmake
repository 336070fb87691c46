# The debug menu's presentation side over entity and ui calls of the test's own; the settings
# file against hand-written expected files.
km_add_test(test_debuginator_ui SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_debuginator_ui.cpp
            LIBS playfront_lib ${CMAKE_DL_LIBS})
if(TARGET test_debuginator_ui)
  target_compile_definitions(test_debuginator_ui PRIVATE KM_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/golden")
endif()
