# BOUNDS_SET_X is part of playfront; the entry lives in the entity stand-in and the bounds in the
# ui stand-in, both loaded beside the program.
target_link_libraries(bench_bounds_layout PRIVATE playfront_lib ${CMAKE_DL_LIBS})
add_dependencies(bench_bounds_layout entity ui)
