# Two modules that each register options, for the merge tests of test_command_option.
if(KM_BUILD_TESTS AND NOT KM_THREADS_ONLY)
  foreach(letter a b)
    km_add_module(option_module_${letter}
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/option_module_${letter}.cpp ${CMAKE_CURRENT_LIST_DIR}/option_module_common.cpp
      LIBS core km_sys)
  endforeach()
  set(CORE_TEST_DEPENDS_test_command_option option_module_a option_module_b)
endif()
