# The model system's own library and the model file writer.
target_link_libraries(bench_media_model PRIVATE playfront_entity_render standin_common)
