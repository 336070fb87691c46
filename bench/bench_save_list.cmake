# The save list is part of playfront; the archives, the localization and the game's summaries come
# from the ozk, localization and game stand-ins loaded beside the program.
target_link_libraries(bench_save_list PRIVATE playfront_lib standin_common ${CMAKE_DL_LIBS})
add_dependencies(bench_save_list ozk localization game)
