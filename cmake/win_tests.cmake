# Windows unit tests and Win32 test tools; neither is shipped.
#
# GoogleTest is built from Debian's sources (package googletest) with the
# -posix compilers of this tree. Every tests/win/*.cpp goes into one binary,
# qn_win_tests.exe, linked with the Win32 layer and the portable logic as the
# installer links them. Every tests/tools/*.cpp is one console tool of its own
# name, placed in test_tools/.
set(QN_GTEST_SRC "/usr/src/googletest/googletest" CACHE PATH "GoogleTest sources")

file(GLOB QN_WIN_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/win/*.cpp")
if(QN_WIN_TEST_SOURCES)
  if(NOT EXISTS "${QN_GTEST_SRC}/src/gtest-all.cc")
    message(FATAL_ERROR "GoogleTest sources missing under ${QN_GTEST_SRC}: run scripts/setup.sh")
  endif()
  add_library(qn_gtest STATIC "${QN_GTEST_SRC}/src/gtest-all.cc" "${QN_GTEST_SRC}/src/gtest_main.cc")
  target_include_directories(qn_gtest SYSTEM PUBLIC "${QN_GTEST_SRC}/include")
  target_include_directories(qn_gtest PRIVATE "${QN_GTEST_SRC}")

  add_executable(qn_win_tests ${QN_WIN_TEST_SOURCES})
  # The tests compare with the shell's own answers, which the installer no
  # longer imports.
  target_link_libraries(qn_win_tests PRIVATE qn_gtest qnwin qncore_win ${QN_PRODUCT_LIBS} shell32)
  qn_win_program(qn_win_tests OUT "${CMAKE_BINARY_DIR}")
endif()

file(GLOB QN_TEST_TOOL_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/tools/*.cpp")
foreach(src ${QN_TEST_TOOL_SOURCES})
  get_filename_component(tool "${src}" NAME_WE)
  add_executable(${tool} "${src}")
  # The tools use Vista-level token queries; the product's XP definitions
  # are not theirs.
  target_compile_definitions(${tool} PRIVATE UNICODE _UNICODE _WIN32_WINNT=0x0601 WINVER=0x0601)
  target_link_libraries(${tool} PRIVATE version shell32 user32 advapi32 kernel32)
  qn_win_program(${tool} MUNICODE)
endforeach()
