# The tooltip panel and the map tile text, with the entity, ui, localization and window stand-ins
# loaded and bound in-process.
km_add_test(test_ui_tooltips
            SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_tile_tooltip.cpp
                    ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_tooltip_entities.cpp
            LIBS playfront_lib standin_common ${CMAKE_DL_LIBS}
            DEPENDS entity ui localization window)
