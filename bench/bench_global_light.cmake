# The light pools on their own.
target_link_libraries(bench_global_light PRIVATE playfront_world)
