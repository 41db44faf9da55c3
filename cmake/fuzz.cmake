# Fuzz tree (clang with libFuzzer): every tests/fuzz/fuzz_*.cpp is one target,
# linked with the portable logic built with the fuzzer's coverage and ASan.
set(QN_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g -O1)
add_library(qncore_fuzz STATIC ${QN_PORTABLE_SOURCES} ${QN_HOST_ONLY_SOURCES} ${QN_GENERATED_SOURCES}
  "${QN_LZMA_C}/LzmaDec.c" "${QN_LZMA_C}/Bra86.c")
target_include_directories(qncore_fuzz PUBLIC "${CMAKE_SOURCE_DIR}/src" "${CMAKE_BINARY_DIR}/generated")
# The release tool's reader of collected result reports takes outside input too.
target_sources(qncore_fuzz PRIVATE "${CMAKE_SOURCE_DIR}/tools/qnpack/reports/access_log.cpp"
  "${CMAKE_SOURCE_DIR}/tools/qnpack/reports/report_decode.cpp"
  "${CMAKE_SOURCE_DIR}/tools/qnpack/reports/report_text.cpp")
target_include_directories(qncore_fuzz PUBLIC "${CMAKE_SOURCE_DIR}/tools/qnpack")
target_include_directories(qncore_fuzz SYSTEM PUBLIC "${QN_LZMA_C}")
target_compile_options(qncore_fuzz PUBLIC ${QN_FUZZ_FLAGS})
# The SDK reads unaligned 32-bit words on x86 by design (its x86 filter scans
# four bytes at a time); only that check is left out for its sources.
set_source_files_properties("${QN_LZMA_C}/LzmaDec.c" "${QN_LZMA_C}/Bra86.c" PROPERTIES
  COMPILE_OPTIONS "-fno-sanitize=alignment")
file(GLOB QN_FUZZ_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp")
foreach(src ${QN_FUZZ_SOURCES})
  get_filename_component(name "${src}" NAME_WE)
  add_executable(${name} "${src}")
  target_link_libraries(${name} PRIVATE qncore_fuzz)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
# Recovery runs on every journal the fuzzer makes, and the manifest is loaded
# from a folder, against the in-memory file system.
foreach(name fuzz_txn_journal fuzz_install_manifest)
  target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests/unit/txn_fake_system.cpp")
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests/unit")
endforeach()
