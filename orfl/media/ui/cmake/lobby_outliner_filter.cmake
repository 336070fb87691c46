# The lobby record, the outliner panels and the inventory filter list model.

# The lobby record alone, fed by two tether objects over the online-service stand-in.
km_add_test(test_ui_lobby_state
            SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_lobby_state.cpp ${CMAKE_CURRENT_SOURCE_DIR}/lobby_state.cpp
                    ${CMAKE_SOURCE_DIR}/tether/tests/tether_fixture.cpp
            LIBS tether_static ${CMAKE_DL_LIBS})

# The filter model and the outliner over the entity stand-in's systems; paste requests on the
# core bus.
km_add_test(test_ui_filter_outliner
            SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_filter_model.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_outliner.cpp
            LIBS playfront_lib ${CMAKE_DL_LIBS}
            DEPENDS entity)
