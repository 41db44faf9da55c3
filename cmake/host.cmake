# Host tree (the machine's g++): the portable logic as a library, its unit
# tests (plain and with AddressSanitizer + UndefinedBehaviorSanitizer), the
# release tooling, and the ctest registration of every other test layer.
enable_testing()
include(GoogleTest)
include(cmake/test_shares.cmake)
find_package(GTest REQUIRED)
# gzip-compressed logs (zlib); the release sets' SHA-256 (libcrypto) and parallel jobs.
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(Threads REQUIRED)
# The dictionary delta's coder (liblzma takes a preset dictionary).
find_package(LibLZMA REQUIRED)

set(QN_WARNINGS -Wall -Wextra -Wno-unused-parameter)
set(QN_HOST_SOURCES ${QN_PORTABLE_SOURCES} ${QN_HOST_ONLY_SOURCES} ${QN_GENERATED_SOURCES})

function(qn_core_library name)
  add_library(${name} STATIC ${QN_HOST_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src" "${CMAKE_BINARY_DIR}/generated")
  target_link_libraries(${name} PUBLIC qnlzma_dec)
  target_compile_options(${name} PRIVATE ${QN_WARNINGS})
endfunction()

qn_core_library(qncore)

set(QN_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
qn_core_library(qncore_san)
target_compile_options(qncore_san PUBLIC ${QN_SAN_FLAGS})
target_link_options(qncore_san PUBLIC ${QN_SAN_FLAGS})
add_library(qnlzma_dec_san STATIC "${QN_LZMA_C}/LzmaDec.c" "${QN_LZMA_C}/Bra86.c")
target_include_directories(qnlzma_dec_san SYSTEM PUBLIC "${QN_LZMA_C}")
target_compile_options(qnlzma_dec_san PUBLIC ${QN_SAN_FLAGS})
target_link_libraries(qncore_san PUBLIC qnlzma_dec_san)

# Unit tests: every tests/unit/*.cpp, once plain and once under sanitizers.
file(GLOB QN_UNIT_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/unit/*.cpp")
if(QN_UNIT_TEST_SOURCES)
  foreach(variant "" "_san")
    add_executable(qn_unit_tests${variant} ${QN_UNIT_TEST_SOURCES})
    # The LZMA encoder makes the compressed bodies of the decoding tests.
    target_link_libraries(qn_unit_tests${variant} PRIVATE qncore${variant} qnlzma_enc GTest::gtest_main)
    target_compile_definitions(qn_unit_tests${variant} PRIVATE
      QN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  endforeach()
  gtest_discover_tests(qn_unit_tests TEST_PREFIX "host." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS host RESOURCE_GROUPS ${QN_TEST_WHOLE_CORE})
  gtest_discover_tests(qn_unit_tests_san TEST_PREFIX "host_san." DISCOVERY_TIMEOUT 60 PROPERTIES LABELS san RESOURCE_GROUPS ${QN_TEST_WHOLE_CORE})
endif()

# Release tooling: every tools/<name>/ directory with C++ sources (in it or
# in its rooms, the folders below it) is one executable named after it.
file(GLOB QN_TOOL_DIRS LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/tools/*")
foreach(dir ${QN_TOOL_DIRS})
  file(GLOB_RECURSE tool_sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(IS_DIRECTORY "${dir}" AND tool_sources)
    get_filename_component(tool "${dir}" NAME)
    add_executable(${tool} ${tool_sources})
    target_link_libraries(${tool} PRIVATE qncore qnlzma_enc divsufsort LibLZMA::LibLZMA ZLIB::ZLIB OpenSSL::Crypto
      Threads::Threads)
    target_compile_options(${tool} PRIVATE ${QN_WARNINGS})
    target_include_directories(${tool} PRIVATE "${dir}")
    # The version a tool prints: the product's, as this tree was configured.
    if(EXISTS "${dir}/main.cpp")
      set_property(SOURCE "${dir}/main.cpp" APPEND PROPERTY COMPILE_DEFINITIONS
                   "QN_TOOL_VERSION=\"${QN_PRODUCT_VERSION}\"")
    endif()
  endif()
endforeach()

# Benchmarks: every bench/*.cpp is one program (never run by the tests).
file(GLOB QN_BENCH_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bench/*.cpp")
foreach(src ${QN_BENCH_SOURCES})
  get_filename_component(name "${src}" NAME_WE)
  add_executable(${name} "${src}")
  target_link_libraries(${name} PRIVATE qncore qnlzma_enc divsufsort LibLZMA::LibLZMA)
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
endforeach()

# The other layers: fuzz runs, Windows tests under Wine, end-to-end tests.
set(QN_FUZZ_DIR "${CMAKE_SOURCE_DIR}/build/fuzz" CACHE PATH "Fuzz tree")
set(QN_WIN_DIR "${CMAKE_SOURCE_DIR}/build/win" CACHE PATH "Windows tree under test")
set(QN_SHIPPED_WIN_DIR "${CMAKE_SOURCE_DIR}/build/win" CACHE PATH "Windows tree of the shipped i686 installer")
set(QN_WIN_ARCH "i686" CACHE STRING "Build that the Windows layers run: i686 (32-bit Wine) or x86_64 (wine64)")
file(GLOB QN_TEST_LAYER_FILES "${CMAKE_SOURCE_DIR}/cmake/tests_*.cmake")
foreach(f ${QN_TEST_LAYER_FILES})
  include("${f}")
endforeach()
