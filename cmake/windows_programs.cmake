# The settings that every test program, test tool and fixture of the Windows
# tree shares (none is shipped): small code, the warnings, and a static
# runtime, so that each runs in a Wine prefix without the compiler's DLLs.
#
#   qn_win_program(TARGET [OUT DIR] [MUNICODE] [PRODUCT_DEFS])
#
# OUT is the output folder (default test_tools/), MUNICODE links the wide
# entry point wmain, PRODUCT_DEFS compiles with the installer's own Windows
# definitions (UNICODE, XP as the target version).
function(qn_win_program target)
  cmake_parse_arguments(P "MUNICODE;PRODUCT_DEFS" "OUT" "" ${ARGN})
  target_compile_options(${target} PRIVATE -Os -Wall -Wextra -Wno-unused-parameter -Wno-cast-function-type)
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  if(P_MUNICODE)
    target_link_options(${target} PRIVATE -municode)
  endif()
  if(P_PRODUCT_DEFS)
    target_compile_definitions(${target} PRIVATE ${QN_WIN_DEFS})
  endif()
  if(NOT P_OUT)
    set(P_OUT "${CMAKE_BINARY_DIR}/test_tools")
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${P_OUT}")
endfunction()
