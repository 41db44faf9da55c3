# Test programs of the progress window, the error dialog and the result
# report (never shipped): every tests/tools/window/*.cpp is one tool in
# test_tools/, beside the harness's tools.
#
#   window_tool  the window code as the installer links it, with the
#                installer's resources (icon 1, the manifest that selects the
#                common controls 6 with their marquee bar)
#   report_tool  the report code with the logging endpoint at a test server
#                on this machine: "localhost:" and QN_TEST_LOG_PORT, compiled
#                in as the product compiles in QN_LOG_HOST
#   trustca      adds a test certificate authority to the prefix's roots
#   urllog       a stand-in browser that logs the addresses it is given
set(QN_WINDOW_TOOLS "${CMAKE_SOURCE_DIR}/tests/tools/window")

# One port per tree, so that the trees of several developers on one machine
# do not meet; below the usual ephemeral range.
string(MD5 _qn_tree_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_qn_tree_hash}" 0 4 _qn_tree_hash)
math(EXPR _qn_port "20000 + 0x${_qn_tree_hash} % 10000")
set(QN_TEST_LOG_PORT "${_qn_port}" CACHE STRING "Port of the test logging endpoint that report_tool sends to")
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/report_test/build_config.h" CONTENT
  "// The test endpoint of report_tool.exe.\n#pragma once\n#define QN_LOG_HOST \"localhost:@QN_TEST_LOG_PORT@\"\n"
  @ONLY)

function(qn_window_tool name)
  add_executable(${name} ${ARGN})
  qn_win_program(${name})
endfunction()

qn_window_tool(window_tool "${QN_WINDOW_TOOLS}/window_tool.cpp" "${CMAKE_SOURCE_DIR}/src/ui/installer.rc")
target_include_directories(window_tool PRIVATE "${CMAKE_BINARY_DIR}/generated" "${CMAKE_SOURCE_DIR}/src/ui")
target_link_libraries(window_tool PRIVATE qnwin qncore_win ${QN_PRODUCT_LIBS})

# The tool's own copy of log_endpoint.cpp sees the test build_config.h first, and
# the library's copy is then never linked.
qn_window_tool(report_tool "${QN_WINDOW_TOOLS}/report_tool.cpp" "${CMAKE_SOURCE_DIR}/src/report/log_endpoint.cpp")
target_include_directories(report_tool BEFORE PRIVATE "${CMAKE_BINARY_DIR}/generated/report_test")
target_link_libraries(report_tool PRIVATE qnwin qncore_win ${QN_PRODUCT_LIBS})

qn_window_tool(trustca "${QN_WINDOW_TOOLS}/trustca.cpp")
target_compile_definitions(trustca PRIVATE _WIN32_WINNT=0x0601)
target_link_libraries(trustca PRIVATE crypt32)

qn_window_tool(urllog "${QN_WINDOW_TOOLS}/urllog.cpp")
target_link_options(urllog PRIVATE -mwindows)
