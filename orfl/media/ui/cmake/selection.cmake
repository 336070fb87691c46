# Picking, selection and the hover tooltip over a created presentation world with the entity, ui,
# window and game stand-ins loaded.
km_add_test(test_ui_selection
            SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_picking.cpp
                    ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_selection.cpp
                    ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_hover_tooltip.cpp
            LIBS playfront_lib standin_common ${CMAKE_DL_LIBS}
            DEPENDS entity ui game render texture window)
