# Window input handling against the presentation's key-binding defaults, and the defaults themselves.
km_add_test(test_media_window_input SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_window_input.cpp LIBS playfront_lib)
