# The vegetation system's own library and the item writer.
target_link_libraries(bench_vegetation PRIVATE vegetation_lib standin_common debug_menu)
