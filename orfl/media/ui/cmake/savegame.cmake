# The save browser: its list, version check, sort and preview over save files written by the game
# stand-in, with the ozk, localization, texture and game stand-ins loaded beside the test. Save
# files are outside input: their parsing is fuzzed, and the seeds replay in the test.
km_add_test(test_savegame SOURCES tests/test_savegame.cpp tests/fuzz/fuzz_savegame.cpp
            LIBS playfront_lib standin_common ${CMAKE_DL_LIBS}
            DEPENDS ozk localization texture game)
if(TARGET test_savegame)
  target_compile_definitions(test_savegame PRIVATE
                             KM_SAVEGAME_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus/savegame")
endif()
km_add_fuzz(savegame SOURCES tests/fuzz/fuzz_savegame.cpp LIBS playfront_lib ${CMAKE_DL_LIBS})

# The preview member of a save file is outside input too: its record and image data are fuzzed
# with the archive and texture module stood in by the program itself.
km_add_test(test_savegame_preview_corpus
            SOURCES tests/test_savegame_preview_corpus.cpp tests/fuzz/fuzz_savegame_preview.cpp
            LIBS playfront_lib ${CMAKE_DL_LIBS})
if(TARGET test_savegame_preview_corpus)
  target_compile_definitions(test_savegame_preview_corpus PRIVATE
                             KM_SAVEGAME_PREVIEW_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus/savegame_preview")
endif()
km_add_fuzz(savegame_preview SOURCES tests/fuzz/fuzz_savegame_preview.cpp LIBS playfront_lib ${CMAKE_DL_LIBS})
