# Test programs of the download and the web install (never shipped), in
# test_tools/ beside the other tools:
#
#   web_tool          DownloadToFile and one RunWebInstall as the installer
#                     links them, with its resources (the manifest selects the
#                     common controls of the progress window)
#   stand_in_setup    a downloaded "full installer" that logs how it was
#                     started and ends with a chosen exit code
set(QN_WEB_TOOLS "${CMAKE_SOURCE_DIR}/tests/tools/web")

add_executable(web_tool "${QN_WEB_TOOLS}/web_tool.cpp" "${CMAKE_SOURCE_DIR}/src/ui/installer.rc")
target_include_directories(web_tool PRIVATE "${CMAKE_BINARY_DIR}/generated" "${CMAKE_SOURCE_DIR}/src/ui")
target_link_libraries(web_tool PRIVATE qnwin qncore_win ${QN_PRODUCT_LIBS})
target_compile_options(web_tool PRIVATE -Os -Wall -Wextra -Wno-unused-parameter -Wno-cast-function-type)
target_link_options(web_tool PRIVATE -static -static-libgcc -static-libstdc++)
set_target_properties(web_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/test_tools")

add_executable(stand_in_setup WIN32 "${QN_WEB_TOOLS}/stand_in_setup.cpp")
target_compile_definitions(stand_in_setup PRIVATE ${QN_WIN_DEFS})
target_compile_options(stand_in_setup PRIVATE -Os -Wall -Wextra -Wno-unused-parameter)
target_link_options(stand_in_setup PRIVATE -municode -static -static-libgcc -static-libstdc++)
target_link_libraries(stand_in_setup PRIVATE kernel32)
set_target_properties(stand_in_setup PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/test_tools")
