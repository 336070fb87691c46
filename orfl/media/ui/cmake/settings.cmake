# Options, key bindings and the settings writer: the tables and builders in-process with the
# entity stand-in's key values, and settings.txt read back by boot with the game stand-in.
km_add_test(test_ui_settings
            SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_keybind_table.cpp
                    ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_key_bindings.cpp
                    ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_settings_writer.cpp
                    ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/fuzz_keybind_text.cpp
            LIBS playfront_lib standin_common ${CMAKE_DL_LIBS}
            DEPENDS entity boot playfront game ozk localization task bcexe window render ui texture audio font
                    image bcgen)
# Its key names and helpers are test_key_bindings.cpp's too: compiled on its own.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/tests/test_settings_writer.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
if(TARGET test_ui_settings)
  target_compile_definitions(test_ui_settings PRIVATE
                             KM_KEYBIND_TEXT_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus/keybind_text")
endif()

# Key-binding texts are read back from settings.txt: fuzzed.
km_add_fuzz(keybind_text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/fuzz_keybind_text.cpp
            LIBS playfront_lib ${CMAKE_DL_LIBS})
