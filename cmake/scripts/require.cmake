# Included by the scripts here, which run with cmake -D...=... -P SCRIPT:
# stops with a message naming the script when a -D setting it needs is absent.
function(tavrelo_require)
  get_filename_component(script "${CMAKE_SCRIPT_MODE_FILE}" NAME)
  foreach(name ${ARGN})
    if(NOT DEFINED ${name})
      message(FATAL_ERROR "${script}: ${name} is not set")
    endif()
  endforeach()
endfunction()
