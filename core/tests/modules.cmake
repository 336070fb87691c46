# Test modules of the loader and the launcher. They land in bin/ beside the test programs, named
# tm_* so they never shadow a real module.
set(TM_DIR ${CMAKE_CURRENT_SOURCE_DIR}/modules)

# Modules that record the calls of the binding protocol; see trace_module.cpp.
function(tm_trace_module name deps)
  km_add_module(${name} SOURCES ${TM_DIR}/trace_module.cpp LIBS core km_sys)
  target_compile_definitions(${name} PRIVATE TRACE_NAME="${name}" "TRACE_DEPS=${deps}" ${ARGN})
  # Unique symbols would keep a module loaded after dlclose; reload tests need a fresh instance.
  # (GCC's flag; clang makes no unique symbols.)
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
endfunction()
tm_trace_module(tm_root "\"tm_beta\",\"tm_alpha\",")
tm_trace_module(tm_beta "\"tm_gamma\",\"tm_alpha\",")
tm_trace_module(tm_gamma "\"tm_alpha\"," TRACE_NO_BIND_tm_beta)
tm_trace_module(tm_alpha "")
tm_trace_module(tm_delta "\"tm_missing\",\"tm_alpha\",")
# Names a module with options of its own, so the help of a run lists a dependency's options.
tm_trace_module(tm_needs_opts "\"tm_opts\",")

km_add_module(tm_opts SOURCES ${TM_DIR}/options_module.cpp LIBS core km_sys)
km_add_module(tm_entry SOURCES ${TM_DIR}/entry_module.cpp LIBS core km_sys)
km_add_module(tm_noentry SOURCES ${TM_DIR}/noentry_module.cpp LIBS core km_sys)
# Unloaded while the end it asked to bound is still bounded: nothing of it may stay mapped.
km_add_module(tm_guard SOURCES ${TM_DIR}/guard_module.cpp LIBS core km_sys)
target_compile_options(tm_guard PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
km_add_module(tm_task_partial SOURCES ${TM_DIR}/task_partial_module.cpp LIBS km_sys)

# One module under two file names: the AVX2 build is preferred on a processor that has AVX2.
km_add_module(tm_variant_avx2 SOURCES ${TM_DIR}/variant_module.cpp LIBS km_sys)
set_target_properties(tm_variant_avx2 PROPERTIES OUTPUT_NAME "tm_variant.x86_64.avx2")
target_compile_definitions(tm_variant_avx2 PRIVATE TM_VARIANT_KIND="avx2")
km_add_module(tm_variant_x86_64 SOURCES ${TM_DIR}/variant_module.cpp LIBS km_sys)
set_target_properties(tm_variant_x86_64 PROPERTIES OUTPUT_NAME "tm_variant.x86_64")
target_compile_definitions(tm_variant_x86_64 PRIVATE TM_VARIANT_KIND="x86_64")
# Plain name only.
km_add_module(tm_plain SOURCES ${TM_DIR}/variant_module.cpp LIBS km_sys)
target_compile_definitions(tm_plain PRIVATE TM_VARIANT_KIND="plain")

# A file with a module's name that is no loadable library.
file(WRITE ${KM_BIN_DIR}/tm_broken.so "not a shared library\n")

set(TM_MODULES tm_root tm_beta tm_gamma tm_alpha tm_delta tm_needs_opts tm_opts tm_entry tm_noentry tm_guard tm_task_partial
    tm_variant_avx2 tm_variant_x86_64 tm_plain task)
set(CORE_TEST_DEPENDS_test_loader ${TM_MODULES})
set(CORE_TEST_DEPENDS_test_reactor tm_alpha tm_gamma tm_opts tm_guard)
