# The LZMA SDK's C sources, unpacked by scripts/setup.sh (never committed).
add_library(qnlzma_dec STATIC "${QN_LZMA_C}/LzmaDec.c" "${QN_LZMA_C}/Bra86.c")
target_include_directories(qnlzma_dec SYSTEM PUBLIC "${QN_LZMA_C}")
set_target_properties(qnlzma_dec PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Encoder for the release tooling, with the multi-threaded match finder.
add_library(qnlzma_enc STATIC
  "${QN_LZMA_C}/LzmaEnc.c" "${QN_LZMA_C}/LzFind.c" "${QN_LZMA_C}/LzFindMt.c"
  "${QN_LZMA_C}/LzFindOpt.c" "${QN_LZMA_C}/Threads.c" "${QN_LZMA_C}/CpuArch.c"
  "${QN_LZMA_C}/Alloc.c" "${QN_LZMA_C}/Bra86.c")
target_include_directories(qnlzma_enc SYSTEM PUBLIC "${QN_LZMA_C}")
if(NOT WIN32)
  find_package(Threads REQUIRED)
  target_link_libraries(qnlzma_enc PUBLIC Threads::Threads)
endif()
