# cmake -DINPUT=FILE -DOUTPUT=FILE [-DNOTICE=FILE -DNOTICE_TITLE=TEXT]
#       [-DNOTICE2=FILE -DNOTICE2_TITLE=TEXT] -P text_crlf.cmake
# Copies a text file with Windows line ends (CR LF), for readers such as an
# old Notepad that show a bare LF as nothing. With NOTICE, the file NOTICE
# follows the text, after a blank line and the line NOTICE_TITLE; NOTICE2
# follows that in the same way.
include(${CMAKE_CURRENT_LIST_DIR}/require.cmake)
tavrelo_require(INPUT OUTPUT)
file(READ "${INPUT}" text)
if(NOTICE)
  file(READ "${NOTICE}" notice)
  string(APPEND text "\n${NOTICE_TITLE}\n\n${notice}")
endif()
if(NOTICE2)
  file(READ "${NOTICE2}" notice)
  string(APPEND text "\n${NOTICE2_TITLE}\n\n${notice}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
