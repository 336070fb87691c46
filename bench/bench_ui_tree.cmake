# The tree functions are part of playfront; the tables live in the entity stand-in, loaded beside
# the program.
target_link_libraries(bench_ui_tree PRIVATE playfront_lib ${CMAKE_DL_LIBS})
add_dependencies(bench_ui_tree entity)
