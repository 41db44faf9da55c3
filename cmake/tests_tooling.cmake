# The release tool's tests: its pure parts join the host unit tests (plain
# and under sanitizers), and its round trips run as Python tests against the
# built tool, with the Windows stub when it has been built.
file(GLOB_RECURSE QN_QNPACK_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tools/qnpack/*.cpp")
list(FILTER QN_QNPACK_SOURCES EXCLUDE REGEX "/qnpack/main\\.cpp$")
file(GLOB QN_QNPACK_UNIT_TESTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/unit/qnpack_*_test.cpp")
if(QN_QNPACK_SOURCES AND QN_QNPACK_UNIT_TESTS)
  foreach(variant "" "_san")
    if(TARGET qn_unit_tests${variant})
      target_sources(qn_unit_tests${variant} PRIVATE ${QN_QNPACK_SOURCES})
      target_include_directories(qn_unit_tests${variant} PRIVATE "${CMAKE_SOURCE_DIR}/tools/qnpack")
      target_link_libraries(qn_unit_tests${variant} PRIVATE qnlzma_enc divsufsort LibLZMA::LibLZMA ZLIB::ZLIB OpenSSL::Crypto Threads::Threads)
    endif()
  endforeach()
endif()

find_package(Python3 COMPONENTS Interpreter)
file(GLOB QN_TOOLING_TESTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/tooling/test_*.py")
if(TARGET qnpack AND Python3_Interpreter_FOUND AND QN_TOOLING_TESTS)
  foreach(script ${QN_TOOLING_TESTS})
    get_filename_component(name "${script}" NAME_WE)
    add_test(NAME "tooling.${name}"
             COMMAND Python3::Interpreter -m unittest -v "${name}"
             WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/tests/tooling")
    set_tests_properties("tooling.${name}" PROPERTIES
      LABELS tooling
      RESOURCE_GROUPS ${QN_TEST_WHOLE_CORE}
      TIMEOUT 900
      ENVIRONMENT "QNPACK=$<TARGET_FILE:qnpack>;QN_WIN_DIR=${QN_WIN_DIR};QN_SHIPPED_WIN_DIR=${QN_SHIPPED_WIN_DIR};QN_WIN_ARCH=${QN_WIN_ARCH};QN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endif()
