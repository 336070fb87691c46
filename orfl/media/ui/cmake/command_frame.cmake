# The command UI's frame over a created presentation world with the entity, localization and game
# stand-ins.
km_add_test(test_command_frame
            SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_command_frame.cpp
            LIBS playfront_lib standin_common property_chain_compiler ${CMAKE_DL_LIBS}
            DEPENDS entity ui game render texture ozk localization)
