# The attachment system's own library; its neighbours' getters are the benchmark's.
target_link_libraries(bench_attach PRIVATE playfront_entity_render)
