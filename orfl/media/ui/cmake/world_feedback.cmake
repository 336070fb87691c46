# World feedback over a created presentation world with the entity stand-in; the fuzz program's
# seeds replay in the same test.
km_add_test(test_world_feedback
            SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_world_feedback.cpp
                    ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/fuzz_world_feedback.cpp
            LIBS playfront_lib standin_common ${CMAKE_DL_LIBS}
            DEPENDS entity ui game render texture ozk)
if(TARGET test_world_feedback)
  target_compile_definitions(test_world_feedback PRIVATE
                             KM_WORLD_FEEDBACK_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus/world_feedback")
endif()

# Event arguments come from the game: fuzzed.
km_add_fuzz(world_feedback SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/fuzz_world_feedback.cpp
            LIBS playfront_lib ${CMAKE_DL_LIBS})
