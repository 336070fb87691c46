# The command UI's requests and input, with the entity and game stand-ins loaded beside the test.
km_add_test(test_command_ui SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_command_ui.cpp
            LIBS playfront_lib standin_common ${CMAKE_DL_LIBS}
            DEPENDS entity game)
