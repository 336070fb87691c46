# The session cache of the facilitator library.
target_link_libraries(bench_session_cache PRIVATE facilitator)
