# Runs PROGRAM with OPTION and writes what it prints on standard output to
# OUTPUT, failing the build when the program fails or prints nothing; or,
# with INPUT instead of PROGRAM, takes that file's text.
#   PREFIX, SUFFIX: text put before and after the output (optional).
#   GZIP: when true, OUTPUT is compressed with gzip -9n (no name, no time
#   stamp, so the file is the same at every build).
# Usage: cmake (-DPROGRAM=... -DOPTION=... | -DINPUT=...) -DOUTPUT=... [-DPREFIX=...] [-DSUFFIX=...] [-DGZIP=ON]
#              -P generate_file.cmake
if(DEFINED INPUT)
  file(READ "${INPUT}" text)
else()
  execute_process(COMMAND "${PROGRAM}" "${OPTION}"
                  OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR text STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} ${OPTION} failed (${status}):\n${errors}")
  endif()
endif()
if(DEFINED PREFIX)
  string(PREPEND text "${PREFIX}\n")
endif()
if(DEFINED SUFFIX)
  string(APPEND text "${SUFFIX}\n")
endif()
if(GZIP)
  file(WRITE "${OUTPUT}.plain" "${text}")
  execute_process(COMMAND gzip -9n -c "${OUTPUT}.plain" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
  file(REMOVE "${OUTPUT}.plain")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip of ${OUTPUT} failed (${status})")
  endif()
else()
  file(WRITE "${OUTPUT}" "${text}")
endif()
