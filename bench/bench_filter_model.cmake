# The filter model is part of playfront; the classification, modifier, filter and property
# systems live in the entity stand-in, loaded beside the program.
target_link_libraries(bench_filter_model PRIVATE playfront_lib ${CMAKE_DL_LIBS})
add_dependencies(bench_filter_model entity)
