# Windows tree (mingw-w64 i686): the installer, the Windows unit tests and the
# Win32 test tools. The installer is a static GUI executable for XP SP2 and up.
# The same file builds the x86-64 tree (toolchain mingw-x86_64.cmake) where
# the Windows layers cannot run the i686 build; only the manifest's
# architecture differs, since Windows refuses, and Wine ignores, a manifest
# that names another architecture than its image.
enable_language(RC)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(QN_MANIFEST_ARCH amd64)
else()
  set(QN_MANIFEST_ARCH x86)
endif()
configure_file("${CMAKE_SOURCE_DIR}/src/ui/installer.manifest.in"
  "${CMAKE_BINARY_DIR}/generated/installer.manifest" @ONLY)
set(QN_WIN_DEFS UNICODE _UNICODE _WIN32_WINNT=0x0501 WINVER=0x0501 _WIN32_IE=0x0600 WIN32_LEAN_AND_MEAN)
set(QN_PRODUCT_CFLAGS -Os -ffunction-sections -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables
    -Wall -Wextra -Wno-unused-parameter -Wno-cast-function-type)
set(QN_PRODUCT_LDFLAGS -static -static-libgcc -static-libstdc++ -Wl,--gc-sections
    -Wl,--subsystem,windows:5.01 -Wl,--major-os-version,5 -Wl,--minor-os-version,1
    -Wl,--dynamicbase -Wl,--nxcompat -Wl,--no-insert-timestamp)
# KnownDLLs and comctl32 only; everything else (SHELL32 too, whose own imports
# are no known DLLs) is loaded at run time by full path.
set(QN_PRODUCT_LIBS comctl32 ole32 oleaut32 advapi32 user32 gdi32 kernel32 uuid)

set_source_files_properties(${QN_LZMA_C}/LzmaDec.c ${QN_LZMA_C}/Bra86.c PROPERTIES COMPILE_OPTIONS "-Os")
target_compile_options(qnlzma_dec PRIVATE -ffunction-sections -fdata-sections)

# The core: the portable sources and, for Windows, the Windows half of each
# portable header that has a host half (x_win.cpp beside x_host.cpp: block
# storage, image views, number formatting, the report's upload), with the
# Win32 helpers of src/common that they stand on. The rest of the Win32 layer
# (qnwin) sits on top of the core; the core never calls into it.
file(GLOB QN_WIN_CORE_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/common/*_win.cpp")
foreach(host_half ${QN_HOST_ONLY_SOURCES})
  string(REGEX REPLACE "_host\\.cpp$" "_win.cpp" win_half "${host_half}")
  if(win_half IN_LIST QN_WIN_SOURCES)
    list(APPEND QN_WIN_CORE_SOURCES "${win_half}")
  endif()
endforeach()
# The payload and common sources handle sizes read from outside (payload
# lengths, archive entries, file sizes, mappings); in the 32-bit installer a
# 64-bit size narrowed in silence would be a truncation, so narrowing is
# warned about there and each case is either checked or shown to fit.
file(GLOB QN_NARROW_CHECKED_SOURCES CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/src/payload/*/*.cpp" "${CMAKE_SOURCE_DIR}/src/common/*.cpp")
set_source_files_properties(${QN_NARROW_CHECKED_SOURCES} PROPERTIES COMPILE_OPTIONS "-Wconversion;-Wsign-conversion")
add_library(qncore_win STATIC ${QN_PORTABLE_SOURCES} ${QN_WIN_CORE_SOURCES} ${QN_GENERATED_SOURCES})
set(QN_ENTRY_SOURCE "${CMAKE_SOURCE_DIR}/src/control/winmain_win.cpp")
set(QN_WIN_LAYER_SOURCES ${QN_WIN_SOURCES})
list(REMOVE_ITEM QN_WIN_LAYER_SOURCES "${QN_ENTRY_SOURCE}" ${QN_WIN_CORE_SOURCES})
if(QN_WIN_LAYER_SOURCES)
  add_library(qnwin STATIC ${QN_WIN_LAYER_SOURCES})
else()
  add_library(qnwin INTERFACE)
endif()
foreach(lib qncore_win qnwin)
  get_target_property(kind ${lib} TYPE)
  if(NOT kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${lib} PUBLIC "${CMAKE_SOURCE_DIR}/src" "${CMAKE_BINARY_DIR}/generated")
    target_compile_definitions(${lib} PUBLIC ${QN_WIN_DEFS})
    target_compile_options(${lib} PRIVATE ${QN_PRODUCT_CFLAGS})
  endif()
endforeach()
target_link_libraries(qncore_win PUBLIC qnlzma_dec ${QN_PRODUCT_LIBS})
target_link_libraries(qnwin INTERFACE qncore_win ${QN_PRODUCT_LIBS})

# The installer.
add_executable(QuarnelBetaSetup WIN32 "${QN_ENTRY_SOURCE}" "${CMAKE_SOURCE_DIR}/src/ui/installer.rc")
target_link_libraries(QuarnelBetaSetup PRIVATE qnwin qncore_win ${QN_PRODUCT_LIBS})
target_compile_options(QuarnelBetaSetup PRIVATE ${QN_PRODUCT_CFLAGS})
target_link_options(QuarnelBetaSetup PRIVATE ${QN_PRODUCT_LDFLAGS})
set(QN_ICON "${CMAKE_BINARY_DIR}/generated/installer.ico")
add_custom_command(OUTPUT "${QN_ICON}"
  COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/scripts/gen_icon.py" "${QN_ICON}"
  DEPENDS "${CMAKE_SOURCE_DIR}/scripts/gen_icon.py")
set_source_files_properties("${CMAKE_SOURCE_DIR}/src/ui/installer.rc" PROPERTIES
  OBJECT_DEPENDS "${QN_ICON};${CMAKE_BINARY_DIR}/generated/installer.manifest;${CMAKE_BINARY_DIR}/generated/build_config.h")
target_include_directories(QuarnelBetaSetup PRIVATE "${CMAKE_BINARY_DIR}/generated" "${CMAKE_SOURCE_DIR}/src/ui")
# The shipped stub is stripped; the unstripped one stays for debugging.
add_custom_command(TARGET QuarnelBetaSetup POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:QuarnelBetaSetup> "${CMAKE_BINARY_DIR}/QuarnelBetaSetup.debug.exe"
  COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:QuarnelBetaSetup>
  COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:QuarnelBetaSetup> -P "${CMAKE_SOURCE_DIR}/cmake/print_size.cmake"
  VERBATIM)

# Windows tests and Win32 test tools (never shipped).
include("${CMAKE_SOURCE_DIR}/cmake/windows_programs.cmake")
file(GLOB QN_WIN_EXTRA_FILES "${CMAKE_SOURCE_DIR}/cmake/win_*.cmake")
foreach(f ${QN_WIN_EXTRA_FILES})
  include("${f}")
endforeach()
