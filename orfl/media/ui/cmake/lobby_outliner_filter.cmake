# The lobby record, the outliner panels and the inventory filter list model.

# The lobby record alone, fed by two tether objects over the online-service stand-in; the lobby
# event fuzz seeds replay here too.
km_add_test(test_ui_lobby_state
            SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_lobby_state.cpp ${CMAKE_CURRENT_SOURCE_DIR}/lobby_state.cpp
                    ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/fuzz_lobby_events.cpp
                    ${CMAKE_SOURCE_DIR}/tether/tests/tether_fixture.cpp
            LIBS tether_static ${CMAKE_DL_LIBS})
if(TARGET test_ui_lobby_state)
  target_compile_definitions(test_ui_lobby_state PRIVATE
                             KM_LOBBY_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus/lobby_events")
endif()

# The filter model and the outliner over the entity stand-in's systems; paste requests on the
# core bus; the placement-text fuzz seeds replay here too.
km_add_test(test_ui_filter_outliner
            SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_filter_model.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_outliner.cpp
                    ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/fuzz_outliner_placement.cpp
            LIBS playfront_lib ${CMAKE_DL_LIBS}
            DEPENDS entity)
if(TARGET test_ui_filter_outliner)
  target_compile_definitions(test_ui_filter_outliner PRIVATE
                             KM_OUTLINER_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus/outliner_placement")
endif()

# Lobby events come from the network, placement texts from settings.txt.
km_add_fuzz(lobby_events SOURCES tests/fuzz/fuzz_lobby_events.cpp lobby_state.cpp LIBS core km_sys)
km_add_fuzz(outliner_placement SOURCES tests/fuzz/fuzz_outliner_placement.cpp LIBS playfront_lib ${CMAKE_DL_LIBS})
