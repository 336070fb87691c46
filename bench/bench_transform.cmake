# The transform system's own library.
target_link_libraries(bench_transform PRIVATE playfront_entity_render)
