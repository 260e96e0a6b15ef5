# cmake -DINPUT=FILE -DOUTPUT=FILE.gz -DGZIP=PROGRAM -P gzip.cmake
# Compresses INPUT into OUTPUT as Debian wants it: best compression and no
# name or time stamp in the header (gzip -9n), so the same input always
# gives the same bytes.
include(${CMAKE_CURRENT_LIST_DIR}/require.cmake)
tavrelo_require(INPUT OUTPUT GZIP)
execute_process(COMMAND "${GZIP}" -9n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}.part"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "gzip.cmake: ${GZIP} failed on ${INPUT}: ${status}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
