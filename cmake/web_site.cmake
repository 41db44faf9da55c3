# The product web site is shown to users: the error dialog sends them there
# to download the installer again, and the uninstall entry names it. A plain
# http address would let anyone on the way hand them another installer, so
# only https is accepted. Run alone (cmake -DQN_WEB_SITE=... -P this file) it
# checks the given address.
function(qn_check_web_site site)
  if(NOT site MATCHES "^https://[^/]")
    message(FATAL_ERROR "QN_WEB_SITE must be an https:// address, not \"${site}\"")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  qn_check_web_site("${QN_WEB_SITE}")
endif()
