# The forwarder benchmark loads playfront.so and the game stand-in beside it.
target_link_libraries(bench_playfront PRIVATE playfront_lib ${CMAKE_DL_LIBS})
add_dependencies(bench_playfront playfront game)
