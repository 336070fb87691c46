# FILTER is part of playfront; the chains run in the entity stand-in, loaded beside the program.
target_link_libraries(bench_property_chains PRIVATE playfront_lib ${CMAKE_DL_LIBS})
add_dependencies(bench_property_chains entity)
