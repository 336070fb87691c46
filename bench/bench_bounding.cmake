# The bounding queries' own library; the model and attachment getters are the benchmark's.
target_link_libraries(bench_bounding PRIVATE playfront_entity_render)
