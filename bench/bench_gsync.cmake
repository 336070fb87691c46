# The sync pass is part of playfront; the frame comes from the shared writer.
target_link_libraries(bench_gsync PRIVATE playfront_lib standin_common)
