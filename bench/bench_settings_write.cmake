# The settings writer is part of playfront; the key values live in the entity stand-in, loaded
# beside the program.
target_link_libraries(bench_settings_write PRIVATE playfront_lib standin_common ${CMAKE_DL_LIBS})
add_dependencies(bench_settings_write entity)
