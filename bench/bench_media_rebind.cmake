# The re-binding is part of the media runtime's render library.
target_link_libraries(bench_media_rebind PRIVATE media)
