# The vegetation system's own library and the item writer.
target_link_libraries(bench_vegetation PRIVATE playfront_world standin_common debug_menu)
