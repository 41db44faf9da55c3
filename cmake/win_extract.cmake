# The extraction's test program and benchmark program (never shipped).
#
#   extract_tool   extracts an installer file's payload into a directory and
#                  ends with the result code (tests/tools/extract/), in
#                  test_tools/ beside the other tools
#   extract_bench  times the bare decoding or the whole extraction of an
#                  installer and reports the process's peak memory (bench/win/;
#                  built by bench/extract.sh, not by default)
function(qn_extract_program name source)
  add_executable(${name} "${source}")
  target_link_libraries(${name} PRIVATE qnwin qncore_win ${QN_PRODUCT_LIBS} psapi)
  qn_win_program(${name} MUNICODE)
endfunction()

qn_extract_program(extract_tool "${CMAKE_SOURCE_DIR}/tests/tools/extract/extract_tool.cpp")
qn_extract_program(extract_bench "${CMAKE_SOURCE_DIR}/bench/win/extract_bench.cpp")
set_target_properties(extract_bench PROPERTIES EXCLUDE_FROM_ALL ON)
