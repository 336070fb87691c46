# The unchanged reload of the facilitator, over the archive, compiler and runtime modules loaded
# from the program's folder.
target_link_libraries(bench_reload PRIVATE facilitator km_api standin_common ${CMAKE_DL_LIBS})
add_dependencies(bench_reload ozk bcgen bcexe)
