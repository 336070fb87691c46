# The particle editor is part of playfront.
target_link_libraries(bench_particle_fields PRIVATE playfront_lib ${CMAKE_DL_LIBS})
