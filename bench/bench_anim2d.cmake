# The 2D animation update against a bare loop of the same sampling and products.
target_link_libraries(bench_anim2d PRIVATE playfront_entity_render standin_common debug_menu)
