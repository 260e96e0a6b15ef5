# cmake -DINPUT=FILE -DOUTPUT=FILE [-DNOTICE_1=FILE -DNOTICE_TITLE_1=TEXT ...] -P text_crlf.cmake
# Copies a text file with Windows line ends (CR LF), for readers such as an
# old Notepad that show a bare LF as nothing. With NOTICE_1, NOTICE_2 and so
# on, each of those files follows the text in turn, after a blank line and
# the line of its NOTICE_TITLE_N.
include(${CMAKE_CURRENT_LIST_DIR}/require.cmake)
tavrelo_require(INPUT OUTPUT)
file(READ "${INPUT}" text)
set(number 1)
while(DEFINED NOTICE_${number})
  file(READ "${NOTICE_${number}}" notice)
  string(APPEND text "\n${NOTICE_TITLE_${number}}\n\n${notice}")
  math(EXPR number "${number} + 1")
endwhile()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
