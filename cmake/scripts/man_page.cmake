# cmake -DINPUT=docs/tavrelo.1 -DOUTPUT=FILE -DNAME=tavrelo -DVERSION=X.Y.Z -P man_page.cmake
# The installed manual page: the page from docs/ with the version added to
# the source field of its header line (.TH TITLE SECTION DATE "NAME" ...).
# The page in docs/ names no version, so that it never goes stale.
include(${CMAKE_CURRENT_LIST_DIR}/require.cmake)
tavrelo_require(INPUT OUTPUT NAME VERSION)
file(READ "${INPUT}" page)
set(header "^(\\.TH [^\"\n]+ )\"${NAME}\"")
if(NOT page MATCHES "${header}")
  message(FATAL_ERROR "man_page.cmake: ${INPUT} does not begin with a .TH line whose source "
                      "field is \"${NAME}\"")
endif()
string(REGEX REPLACE "${header}" "\\1\"${NAME} ${VERSION}\"" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
