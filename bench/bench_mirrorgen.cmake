# mirrorgen's benchmark calls the generator directly and libclang for its anchor.
target_link_libraries(bench_mirrorgen PRIVATE mirrorgen_lib)
