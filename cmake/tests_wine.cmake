# Windows and end-to-end layers under Wine (see tests/README.md).
#
#   wine.template  makes the template prefix once per test run (a fixture
#                  that every test below requires)
#   win.<Suite>    one GoogleTest suite of qn_win_tests.exe (tests/win/*.cpp)
#   e2e.<name>     tests/e2e/test_<name>.py, a unittest module
#   e2e.<name>.<k> shard k of a module that names its shard count in a line
#                  "CTEST_SHARDS = N": each runs with QN_SHARD=k/N
#
# Labels: wine (every test here), win, e2e. ctest starts the tests of higher
# cost first: a module's line "CTEST_COST = S" (its seconds, of each shard
# where it has shards) where it has one, so that a fresh tree, too, starts
# the longest modules first and does not end on a long tail; for every other
# test the time it took in the last run (ctest uses its measured times only
# for tests without a COST property).
#
# Each test clones its own prefix from the template, with its own wineserver
# and (without a DISPLAY) its own Xvfb.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QN_HARNESS "${CMAKE_SOURCE_DIR}/tests/harness")
set(QN_WINE_TEST_ENV
  "QN_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "QN_HOST_DIR=${CMAKE_BINARY_DIR}"
  "QN_WIN_DIR=${QN_WIN_DIR}" "QN_SHIPPED_WIN_DIR=${QN_SHIPPED_WIN_DIR}" "QN_WIN_ARCH=${QN_WIN_ARCH}"
  "QN_FUZZ_DIR=${QN_FUZZ_DIR}"
  "PYTHONPATH=${QN_HARNESS}" "PYTHONDONTWRITEBYTECODE=1")

add_test(NAME wine.template COMMAND "${Python3_EXECUTABLE}" "${QN_HARNESS}/make_template.py")
set_tests_properties(wine.template PROPERTIES
  FIXTURES_SETUP wine_template LABELS wine RESOURCE_GROUPS ${QN_TEST_WHOLE_CORE} TIMEOUT 1200 ENVIRONMENT "${QN_WINE_TEST_ENV}")

# Suites are found in the sources: TEST(Suite, ...), TEST_F, TEST_P and the
# typed forms. The sources are configure dependencies, so a new suite is
# registered at the next build.
file(GLOB QN_WIN_TEST_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/win/*.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QN_WIN_TEST_FILES})
set(QN_WIN_SUITES "")
foreach(src ${QN_WIN_TEST_FILES})
  file(STRINGS "${src}" lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\(")
  foreach(line ${lines})
    if(line MATCHES "^[ \t]*[A-Z_]+[ \t]*\\([ \t]*([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND QN_WIN_SUITES "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES QN_WIN_SUITES)
foreach(suite ${QN_WIN_SUITES})
  add_test(NAME win.${suite} COMMAND "${Python3_EXECUTABLE}" "${QN_HARNESS}/run_gtest.py" "${suite}")
  set_tests_properties(win.${suite} PROPERTIES
    FIXTURES_REQUIRED wine_template LABELS "wine;win" RESOURCE_GROUPS ${QN_TEST_HALF_CORE} TIMEOUT 900 ENVIRONMENT "${QN_WINE_TEST_ENV}")
endforeach()

file(GLOB QN_E2E_TESTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/e2e/test_*.py")
foreach(script ${QN_E2E_TESTS})
  get_filename_component(name "${script}" NAME_WE)
  string(REGEX REPLACE "^test_" "" name "${name}")
  file(STRINGS "${script}" shard_line REGEX "^CTEST_SHARDS = [0-9]+$")
  file(STRINGS "${script}" cost_line REGEX "^CTEST_COST = [0-9]+$")
  set(cost "")
  if(cost_line)
    string(REGEX REPLACE "^CTEST_COST = " "COST;" cost "${cost_line}")
  endif()
  if(shard_line)
    string(REGEX REPLACE "^CTEST_SHARDS = " "" shards "${shard_line}")
    foreach(k RANGE 1 ${shards})
      add_test(NAME e2e.${name}.${k} COMMAND "${Python3_EXECUTABLE}" "${script}")
      set_tests_properties(e2e.${name}.${k} PROPERTIES
        FIXTURES_REQUIRED wine_template LABELS "wine;e2e" RESOURCE_GROUPS ${QN_TEST_HALF_CORE} ${cost} TIMEOUT 1800
        ENVIRONMENT "${QN_WINE_TEST_ENV};QN_SHARD=${k}/${shards}")
    endforeach()
  else()
    add_test(NAME e2e.${name} COMMAND "${Python3_EXECUTABLE}" "${script}")
    set_tests_properties(e2e.${name} PROPERTIES
      FIXTURES_REQUIRED wine_template LABELS "wine;e2e" RESOURCE_GROUPS ${QN_TEST_HALF_CORE} ${cost} TIMEOUT 1800 ENVIRONMENT "${QN_WINE_TEST_ENV}")
  endif()
endforeach()
