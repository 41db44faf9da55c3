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
qn_win_program(web_tool)

add_executable(stand_in_setup WIN32 "${QN_WEB_TOOLS}/stand_in_setup.cpp")
target_link_libraries(stand_in_setup PRIVATE kernel32)
qn_win_program(stand_in_setup MUNICODE PRODUCT_DEFS)
