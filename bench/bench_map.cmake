# The map system's own library and the database rows writer.
target_link_libraries(bench_map PRIVATE playfront_world standin_common)
