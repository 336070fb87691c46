# The start-up benchmark runs the real boot with ten modules and a bare program that dlopens the
# same ten files (bm_bare_loader: a helper, named so that the bench_* loop leaves it out).
foreach(i RANGE 0 9)
  km_add_module(bm_mod${i} SOURCES ${CMAKE_SOURCE_DIR}/boot/bench/bench_module.cpp LIBS core km_sys)
  target_compile_definitions(bm_mod${i} PRIVATE BM_INDEX=${i})
  add_dependencies(bench_boot bm_mod${i})
endforeach()
add_executable(bm_bare_loader ${CMAKE_SOURCE_DIR}/boot/bench/bare_loader.cpp)
target_link_libraries(bm_bare_loader PRIVATE km_sys ${CMAKE_DL_LIBS})
add_dependencies(bench_boot boot bm_bare_loader)
target_compile_definitions(bench_boot PRIVATE KM_BIN_DIR="${KM_BIN_DIR}")
