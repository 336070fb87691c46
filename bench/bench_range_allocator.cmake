# The range allocator's own library.
target_link_libraries(bench_range_allocator PRIVATE playfront_entity_render)
