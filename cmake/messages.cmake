# The message tables are data files (src/ui/lang/<key>.txt, one slot a line);
# at build time they are packed into one LZMA stream as C++ data.
file(GLOB QN_LANG_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/ui/lang/*.txt")
set(QN_MESSAGES_CPP "${CMAKE_BINARY_DIR}/generated/packed_messages.cpp")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT "${QN_MESSAGES_CPP}" "${CMAKE_BINARY_DIR}/generated/packed_messages.h"
  COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/scripts/gen_messages.py"
          "${CMAKE_SOURCE_DIR}/src/ui/lang" "${CMAKE_BINARY_DIR}/generated"
  DEPENDS ${QN_LANG_FILES} "${CMAKE_SOURCE_DIR}/scripts/gen_messages.py"
  COMMENT "Packing message tables")
set(QN_GENERATED_SOURCES "${QN_MESSAGES_CPP}" "${CMAKE_BINARY_DIR}/generated/packed_messages.h")
