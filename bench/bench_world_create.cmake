# The component systems come from the presentation's own library.
target_link_libraries(bench_world_create PRIVATE playfront_lib ${CMAKE_DL_LIBS})
