# cmake -DLICENSE=LICENSE -DOUTPUT=FILE -DNAME=tavrelo -P debian_copyright.cmake
# The package's machine-readable copyright file, made from LICENSE (the MIT
# licence, which Debian calls Expat): its "Copyright (c) ..." line becomes
# the Copyright field, the text after it the licence text.
include(${CMAKE_CURRENT_LIST_DIR}/require.cmake)
tavrelo_require(LICENSE OUTPUT NAME)
file(READ "${LICENSE}" text)
string(REPLACE "\r\n" "\n" text "${text}")
if(NOT text MATCHES "\nCopyright \\([cC]\\) ([^\n]+)\n+(.+)$")
  message(FATAL_ERROR "debian_copyright.cmake: ${LICENSE} has no \"Copyright (c) ...\" line "
                      "followed by the licence text")
endif()
set(holders "${CMAKE_MATCH_1}")
set(body "${CMAKE_MATCH_2}")

# The licence text as a field's continuation lines: each line indented by one
# space, an empty line written " .".
string(REGEX REPLACE "\n+$" "" body "${body}")
string(REPLACE "\n" "\n " body " ${body}")
string(REPLACE "\n \n" "\n .\n" body "${body}")
string(REPLACE "\n \n" "\n .\n" body "${body}")

file(WRITE "${OUTPUT}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${NAME}

Files: *
Copyright: ${holders}
License: Expat
${body}
")
