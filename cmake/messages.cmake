# The message tables are data files (src/ui/lang/<key>.txt, one slot a line);
# they are turned into C++ at build time.
file(GLOB QN_LANG_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/ui/lang/*.txt")
set(QN_MESSAGES_CPP "${CMAKE_BINARY_DIR}/generated/message_tables.cpp")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT "${QN_MESSAGES_CPP}"
  COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/scripts/gen_messages.py"
          "${CMAKE_SOURCE_DIR}/src/ui/lang" "${QN_MESSAGES_CPP}"
  DEPENDS ${QN_LANG_FILES} "${CMAKE_SOURCE_DIR}/scripts/gen_messages.py"
  COMMENT "Generating message tables")
set(QN_GENERATED_SOURCES "${QN_MESSAGES_CPP}")
