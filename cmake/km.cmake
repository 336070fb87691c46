# Shared build rules.

# An engine module: <name>.so with no prefix, beside boot, resolving everything at link time.
function(km_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${M_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so")
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
endfunction()

# One GoogleTest program. THREADS marks code that runs on several threads: it is also
# built and run under ThreadSanitizer. Test programs land in bin/ with everything else. CTest runs
# each program as one test: its cases share the process, as they do when the program is run by
# hand, which spares a process start per case (`--gtest_filter` picks cases).
function(km_add_test name)
  cmake_parse_arguments(T "THREADS" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(NOT KM_BUILD_TESTS)
    return()
  endif()
  if(KM_THREADS_ONLY AND NOT T_THREADS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  # A program's test sources are compiled as one: most of their time is the test framework's
  # headers, which they share.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  # The test programs' own sources may be built lighter than the code they test, which keeps the
  # build type's flags in its libraries.
  if(KM_TEST_CODE_FLAGS)
    separate_arguments(test_flags UNIX_COMMAND "${KM_TEST_CODE_FLAGS}")
    target_compile_options(${name} PRIVATE ${test_flags})
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main km_testkit ${T_LIBS})
  target_precompile_headers(${name} REUSE_FROM km_test_pch)
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  # One label: a list would be split into further property names.
  set(labels unit)
  if(T_THREADS)
    set(labels threads)
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${KM_BIN_DIR})
  set_tests_properties(${name} PROPERTIES
    LABELS "${labels}" TIMEOUT 1200 ENVIRONMENT "STANDIN_RENDER_PRESENT_INTERVAL=0")
endfunction()

# One Google Benchmark program.
function(km_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
endfunction()

# One libFuzzer program from <component>/tests/fuzz/fuzz_<name>.cpp, built only with KM_FUZZ. Its
# seed corpus is <component>/tests/fuzz/corpus/<name>/; scripts/fuzz.sh finds both through the
# list written into the build folder.
function(km_add_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT KM_FUZZ)
    return()
  endif()
  add_executable(fuzz_${name} ${F_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  # libFuzzer's archive by hand: clang's -fsanitize=fuzzer would put libstdc++ ahead of the shared
  # sanitizer runtime, which must come first in the program's library list.
  target_link_options(fuzz_${name} PRIVATE -Wl,--whole-archive ${KM_FUZZ_LIBFUZZER} -Wl,--no-whole-archive)
  add_dependencies(km_fuzz fuzz_${name})
  set_property(GLOBAL APPEND PROPERTY KM_FUZZ_LIST
    "fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus/${name}")
endfunction()
