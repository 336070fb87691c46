# Picking is part of playfront; the world runs on the entity, ui, render and texture stand-ins,
# loaded beside the program.
target_link_libraries(bench_picking PRIVATE playfront_lib standin_common ${CMAKE_DL_LIBS})
add_dependencies(bench_picking entity ui render texture)
