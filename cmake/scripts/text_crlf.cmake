# cmake -DINPUT=FILE -DOUTPUT=FILE -P text_crlf.cmake
# Copies a text file with Windows line ends (CR LF), for readers such as an
# old Notepad that show a bare LF as nothing.
include(${CMAKE_CURRENT_LIST_DIR}/require.cmake)
tavrelo_require(INPUT OUTPUT)
file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
