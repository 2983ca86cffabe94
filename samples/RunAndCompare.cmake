# Runs PROGRAM with DATA and a fresh WORK directory (or with PROGRAM_ARGS
# when given, possibly none) and compares its standard output with the file
# EXPECTED.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(NOT DEFINED PROGRAM_ARGS)
  set(PROGRAM_ARGS ${DATA} ${WORK})
endif()
execute_process(COMMAND ${PROGRAM} ${PROGRAM_ARGS} OUTPUT_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${result}):\n${output}")
endif()
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
  file(WRITE ${WORK}/actual.txt "${output}")
  message(FATAL_ERROR "The output differs from ${EXPECTED}; see ${WORK}/actual.txt")
endif()
