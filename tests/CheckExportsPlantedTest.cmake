# Runs the export check on LIBRARY, which exports internal symbols on
# purpose, and requires it to fail and to name each of EXPECTED (regular
# expressions over its output).
#
# Variables: CHECK (the script), LIBRARY, HEADERS (the public header list),
# ROOTS (include directories), EXPECTED.
execute_process(COMMAND ${CHECK} ${LIBRARY} ${HEADERS} ${ROOTS}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
if(result EQUAL 0)
  message(FATAL_ERROR "The export check passed a library with internal symbols exported:\n${output}")
endif()
if(NOT output MATCHES "exports symbols outside its public interface")
  message(FATAL_ERROR "The export check failed for another reason (${result}):\n${output}${errors}")
endif()
foreach(name ${EXPECTED})
  if(NOT output MATCHES "${name}")
    message(FATAL_ERROR "The export check did not name '${name}':\n${output}")
  endif()
endforeach()
