# cmake -DCHANGELOG=CHANGELOG.md -DOUTPUT=FILE -DNAME=tavrelo -DVERSION=X.Y.Z
#       -DMAINTAINER="Name <address>" -P debian_changelog.cmake
# The package's changelog in Debian's format, made from the entry of VERSION
# in CHANGELOG.md (Keep a Changelog form). The entry runs from its heading
#   ## [X.Y.Z] - YYYY-MM-DD
# to the next "## " heading (or a link definition "[...]: ..."); all of it is
# taken, whatever its subsections:
#   ### Added                      * Added:
#   - a change, which may go on    - a change, which may go on on
#     on further lines               further lines
#     - a nested point                 - a nested point
# Text is wrapped at 78 columns. A version without a dated entry is an error:
# a package must not claim a release that CHANGELOG.md does not record.
#
# Lines and words are cut with string(FIND), never through CMake lists, so
# that semicolons and brackets in the text come through as they are.
include(${CMAKE_CURRENT_LIST_DIR}/require.cmake)
tavrelo_require(CHANGELOG OUTPUT NAME VERSION MAINTAINER)
set(width 78)

function(fail text)
  message(FATAL_ERROR "debian_changelog.cmake: ${CHANGELOG}: ${text}")
endfunction()

# Splits off the first line of the variable named by rest_var.
macro(next_line rest_var line_var)
  string(FIND "${${rest_var}}" "\n" _at)
  if(_at EQUAL -1)
    set(${line_var} "${${rest_var}}")
    set(${rest_var} "")
  else()
    string(SUBSTRING "${${rest_var}}" 0 ${_at} ${line_var})
    math(EXPR _at "${_at} + 1")
    string(SUBSTRING "${${rest_var}}" ${_at} -1 ${rest_var})
  endif()
endmacro()

# Appends to the variable out_var the words of text, wrapped at the width:
# the first line starts with first_prefix, the others with next_prefix.
function(append_wrapped out_var first_prefix next_prefix text)
  string(REGEX REPLACE "[ \t]+" " " text "${text}")
  string(STRIP "${text}" text)
  set(out "${${out_var}}")
  set(line "${first_prefix}")
  set(line_has_word FALSE)
  while(NOT text STREQUAL "")
    string(FIND "${text}" " " at)
    if(at EQUAL -1)
      set(word "${text}")
      set(text "")
    else()
      string(SUBSTRING "${text}" 0 ${at} word)
      math(EXPR at "${at} + 1")
      string(SUBSTRING "${text}" ${at} -1 text)
    endif()
    string(LENGTH "${line} ${word}" length)
    if(line_has_word AND length GREATER width)
      string(APPEND out "${line}\n")
      set(line "${next_prefix}${word}")
    elseif(line_has_word)
      string(APPEND line " ${word}")
    else()
      string(APPEND line "${word}")
    endif()
    set(line_has_word TRUE)
  endwhile()
  string(APPEND out "${line}\n")
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

file(READ "${CHANGELOG}" rest)
string(REPLACE "\r\n" "\n" rest "${rest}")
string(REPLACE "." "\\." version_pattern "${VERSION}")

# ---- Find the entry --------------------------------------------------------
set(found FALSE)
while(NOT rest STREQUAL "")
  next_line(rest line)
  if(line MATCHES "^## +\\[?${version_pattern}\\]?( |$)")
    set(found TRUE)
    break()
  endif()
endwhile()
if(NOT found)
  fail("no entry for version ${VERSION} (a heading \"## [${VERSION}] - YYYY-MM-DD\")")
endif()
if(NOT line MATCHES "^## +\\[?${version_pattern}\\]? +- +([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9]) *$")
  fail("the entry for version ${VERSION} has no release date: \"${line}\" should read \
\"## [${VERSION}] - YYYY-MM-DD\"")
endif()
set(year "${CMAKE_MATCH_1}")
set(month "${CMAKE_MATCH_2}")
set(day "${CMAKE_MATCH_3}")
string(REGEX REPLACE "^0" "" month "${month}")
string(REGEX REPLACE "^0" "" day "${day}")
if(month LESS 1 OR month GREATER 12 OR day LESS 1 OR day GREATER 31)
  fail("the release date in \"${line}\" is not a date")
endif()

# ---- Its items -------------------------------------------------------------
# An item is a bullet with its continuation lines, or a paragraph; each is
# written once it is complete, at the indent of its subsection and level.
set(body "")
set(in_section FALSE)
set(item "")
set(item_level 0)
set(item_is_bullet FALSE)

macro(flush_item)
  if(NOT item STREQUAL "")
    if(in_section)
      set(_indent 4)
    else()
      set(_indent 2)
    endif()
    math(EXPR _indent "${_indent} + 2 * ${item_level}")
    string(REPEAT " " ${_indent} _lead)
    if(item_is_bullet AND NOT in_section AND item_level EQUAL 0)
      append_wrapped(body "${_lead}* " "${_lead}  " "${item}")
    elseif(item_is_bullet)
      append_wrapped(body "${_lead}- " "${_lead}  " "${item}")
    else()
      append_wrapped(body "${_lead}" "${_lead}" "${item}")
    endif()
    set(item "")
  endif()
endmacro()

while(NOT rest STREQUAL "")
  next_line(rest line)
  if(line MATCHES "^## " OR line MATCHES "^\\[[^]]+\\]: ")
    break()
  elseif(line MATCHES "^### +(.*[^ ]) *$")
    flush_item()
    set(in_section TRUE)
    string(APPEND body "  * ${CMAKE_MATCH_1}:\n")
  elseif(line MATCHES "^( *)[-*+] +(.*)$")
    flush_item()
    string(LENGTH "${CMAKE_MATCH_1}" _spaces)
    math(EXPR item_level "${_spaces} / 2")
    set(item "${CMAKE_MATCH_2}")
    set(item_is_bullet TRUE)
  elseif(line MATCHES "^[ \t]*$")
    flush_item()
  elseif(item STREQUAL "")
    set(item "${line}")
    set(item_level 0)
    set(item_is_bullet FALSE)
  else()
    string(APPEND item " ${line}")
  endif()
endwhile()
flush_item()
if(body STREQUAL "")
  fail("the entry for version ${VERSION} says nothing")
endif()

# ---- The date line: RFC 5322, as dpkg wants it ------------------------------
# Day of the week by Sakamoto's method, 0 for Sunday.
set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
math(EXPR index "${month} - 1")
list(GET offsets ${index} offset)
set(y ${year})
if(month LESS 3)
  math(EXPR y "${y} - 1")
endif()
math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
set(weekdays Sun Mon Tue Wed Thu Fri Sat)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET weekdays ${weekday} weekday_name)
list(GET months ${index} month_name)
if(day LESS 10)
  set(day "0${day}")
endif()

file(WRITE "${OUTPUT}" "${NAME} (${VERSION}) unstable; urgency=medium

${body}
 -- ${MAINTAINER}  ${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000
")
