# How much of the machine each test takes when ctest runs with
# --resource-spec-file test_resources.json (as `./run test` does): every core
# is two slots of the resource "cores". A test that computes all the time
# (unit tests, fuzzing, the release tool's round trips) takes a whole core;
# a Windows or end-to-end test, which mostly waits for Wine to start
# programs and for the programs' windows and files, takes half of one. So
# ctest runs up to two Wine tests per core beside each other, and never
# more computing tests than there are cores. Without the file (a plain
# `ctest -j2`) the shares are ignored.
cmake_host_system_information(RESULT QN_TEST_CORES QUERY NUMBER_OF_LOGICAL_CORES)
set(QN_TEST_SLOTS_PER_CORE 2)
set(QN_TEST_WHOLE_CORE "cores:${QN_TEST_SLOTS_PER_CORE}")
set(QN_TEST_HALF_CORE "cores:1")

set(_qn_cores "")
math(EXPR _qn_last "${QN_TEST_CORES} - 1")
foreach(i RANGE 0 ${_qn_last})
  if(_qn_cores)
    string(APPEND _qn_cores ", ")
  endif()
  string(APPEND _qn_cores "{\"id\": \"${i}\", \"slots\": ${QN_TEST_SLOTS_PER_CORE}}")
endforeach()
file(WRITE "${CMAKE_BINARY_DIR}/test_resources.json"
  "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"cores\": [${_qn_cores}]}]}\n")
