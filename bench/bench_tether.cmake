# The peer-to-peer benchmark reaches inside tether (its records) and runs over the service stand-in.
target_link_libraries(bench_tether PRIVATE tether_static)
