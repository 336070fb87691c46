# The audio component system's own library and the audio database writer.
target_link_libraries(bench_media_audio PRIVATE media standin_common)
