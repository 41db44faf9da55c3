# Test fixtures, built in the Windows tree and never shipped: the stand-in
# client "QuarnelBeta.exe" in several version variants (fixtures/<variant>/),
# the stand-in HTTPS listener (fixtures/listener/) and the machine probe
# (fixtures/probe/), a console program over the Win32 layer, and the marker
# DLL (fixtures/marker/).
set(QN_FIXTURES_OUT "${CMAKE_BINARY_DIR}/fixtures")
set(QN_FIXTURES_SRC "${CMAKE_SOURCE_DIR}/tests/fixtures")

function(qn_fixture_exe target outdir outname)
  add_executable(${target} ${ARGN})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${outname}")
  qn_win_program(${target} OUT "${outdir}" PRODUCT_DEFS)
endfunction()

# Writes a version resource: BLOCKS holds "langcp|name|text" items in file
# order (one string block per distinct langcp), TRANSLATION the values of the
# translation table ("0x0409, 1200, ...").
function(qn_version_rc out)
  cmake_parse_arguments(V "" "TRANSLATION" "BLOCKS" ${ARGN})
  set(blocks "")
  set(open "")
  foreach(item ${V_BLOCKS})
    string(REPLACE "|" ";" parts "${item}")
    list(GET parts 0 code)
    list(GET parts 1 name)
    list(GET parts 2 text)
    if(NOT code STREQUAL open)
      if(open)
        string(APPEND blocks "    END\n")
      endif()
      string(APPEND blocks "    BLOCK \"${code}\"\n    BEGIN\n")
      set(open "${code}")
    endif()
    string(APPEND blocks "      VALUE \"${name}\", \"${text}\"\n")
  endforeach()
  if(open)
    string(APPEND blocks "    END\n")
  endif()
  set(QN_FIXTURE_BLOCKS "${blocks}")
  set(QN_FIXTURE_TRANSLATION "${V_TRANSLATION}")
  configure_file("${QN_FIXTURES_SRC}/client_version.rc.in" "${out}" @ONLY)
endfunction()

# One stand-in client variant; without version arguments it has no version
# resource at all.
function(qn_stand_in_client variant)
  set(sources "${QN_FIXTURES_SRC}/stand_in_client.cpp")
  if(ARGN)
    set(rc "${QN_FIXTURES_OUT}/src/client_${variant}.rc")
    qn_version_rc("${rc}" ${ARGN})
    list(APPEND sources "${rc}")
  endif()
  qn_fixture_exe(fixture_client_${variant} "${QN_FIXTURES_OUT}/${variant}" QuarnelBeta WIN32 ${sources})
  target_link_libraries(fixture_client_${variant} PRIVATE user32 kernel32)
endfunction()

qn_stand_in_client(v1 BLOCKS "040904b0|ProductVersion|1.0.0.1093.gabc" TRANSLATION "0x0409, 1200")
qn_stand_in_client(v2 BLOCKS "040904b0|ProductVersion|2.0.0.5.g1234567" TRANSLATION "0x0409, 1200")
# The first translation is German; its string block stands second in the
# file, so a reader that took the first block would find the other text.
qn_stand_in_client(twolang
  BLOCKS "040904b0|ProductVersion|9.9.9.9.gsecond" "040704b0|ProductVersion|1.1.0.0.gfirst"
  TRANSLATION "0x0407, 1200, 0x0409, 1200")
# A ProductVersion only in the second translation's block.
qn_stand_in_client(nopv
  BLOCKS "040904b0|FileDescription|stand-in client" "040704b0|ProductVersion|3.0.0.0.gabc"
  TRANSLATION "0x0409, 1200, 0x0407, 1200")
qn_stand_in_client(noversion)

qn_fixture_exe(fixture_listener "${QN_FIXTURES_OUT}/listener" QuarnelHttpsListener WIN32
  "${QN_FIXTURES_SRC}/stand_in_listener.cpp")
target_link_libraries(fixture_listener PRIVATE user32 kernel32)

# The firewall stand-in, an in-process COM server that tests register in
# their own prefix in place of the system's classes.
add_library(fixture_fake_firewall SHARED "${QN_FIXTURES_SRC}/fake_firewall.cpp")
set_target_properties(fixture_fake_firewall PROPERTIES PREFIX "" OUTPUT_NAME fake_firewall)
qn_win_program(fixture_fake_firewall OUT "${QN_FIXTURES_OUT}/firewall" PRODUCT_DEFS)
# Undecorated export names, as COM looks them up.
target_link_options(fixture_fake_firewall PRIVATE -Wl,--kill-at)
target_link_libraries(fixture_fake_firewall PRIVATE ole32 oleaut32 uuid kernel32)

# The marker DLL, copied by tests under the names of system DLLs.
add_library(fixture_marker_dll SHARED "${QN_FIXTURES_SRC}/marker_dll.cpp")
set_target_properties(fixture_marker_dll PROPERTIES PREFIX "" OUTPUT_NAME marker)
qn_win_program(fixture_marker_dll OUT "${QN_FIXTURES_OUT}/marker" PRODUCT_DEFS)
target_link_libraries(fixture_marker_dll PRIVATE kernel32)

# The machine probe: the Win32 layer of the install directory, versions,
# registration and process helpers in a console process of its own, with a
# version resource of its own.
set(QN_PROBE_RC "${QN_FIXTURES_OUT}/src/machine_probe.rc")
qn_version_rc("${QN_PROBE_RC}" BLOCKS "040904b0|ProductVersion|1.5.0.1.gabcdef0" TRANSLATION "0x0409, 1200")
qn_fixture_exe(fixture_machine_probe "${QN_FIXTURES_OUT}/probe" machine_probe
  "${QN_FIXTURES_SRC}/machine_probe.cpp" "${QN_PROBE_RC}")
target_link_libraries(fixture_machine_probe PRIVATE qnwin qncore_win ${QN_PRODUCT_LIBS})
