# Fuzz layer: every tests/fuzz/fuzz_*.cpp target of the fuzz tree runs for a
# bounded time (QN_FUZZ_SECONDS, default 15) over its seed corpus; any finding
# fails the test. See tests/harness/run_fuzz.py.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB QN_FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp")
foreach(src ${QN_FUZZ_TARGET_SOURCES})
  get_filename_component(target "${src}" NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" short "${target}")
  add_test(NAME fuzz.${short}
           COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/harness/run_fuzz.py" "${target}")
  set_tests_properties(fuzz.${short} PROPERTIES
    LABELS fuzz
    RESOURCE_GROUPS ${QN_TEST_WHOLE_CORE}
    TIMEOUT 900
    ENVIRONMENT "QN_SOURCE_DIR=${CMAKE_SOURCE_DIR};QN_HOST_DIR=${CMAKE_BINARY_DIR};QN_WIN_DIR=${QN_WIN_DIR};QN_SHIPPED_WIN_DIR=${QN_SHIPPED_WIN_DIR};QN_WIN_ARCH=${QN_WIN_ARCH};QN_FUZZ_DIR=${QN_FUZZ_DIR}")
endforeach()
