# World feedback over a created presentation world with the entity stand-in.
km_add_test(test_world_feedback SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_world_feedback.cpp
            LIBS playfront_lib standin_common ${CMAKE_DL_LIBS}
            DEPENDS entity ui game render texture ozk)
