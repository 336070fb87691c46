# The map tile system's own library and the tile item writer.
target_link_libraries(bench_map_tiles PRIVATE playfront_world standin_common)
