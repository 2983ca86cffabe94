# Installs the build tree into a fresh prefix, then, against that prefix
# only, compiles every public header on its own and builds each sample
# (every folder of samples/ with a CMakeLists.txt) and every program of the
# README and docs/ (DocumentationPrograms.cmake) out of tree, as a client
# would.
#
# Variables: BUILD_DIR (the build to install), SOURCE_DIR, WORK_DIR (made
# anew), CXX_COMPILER, CXX_FLAGS, LINKER_FLAGS.
cmake_minimum_required(VERSION 3.24)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Failed (${rc}): ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(client_options -G Ninja
  -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/installed -B ${WORK_DIR}/headers ${client_options}
  -DQUARN_HEADER_LISTS=${BUILD_DIR}/deliverables)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/headers -j 2)

file(GLOB samples ${SOURCE_DIR}/samples/*/CMakeLists.txt)
foreach(list ${samples})
  get_filename_component(dir ${list} DIRECTORY)
  get_filename_component(name ${dir} NAME)
  message(STATUS "Sample ${name}")
  run(${CMAKE_COMMAND} -S ${dir} -B ${WORK_DIR}/samples/${name} ${client_options})
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/samples/${name} -j 2)
endforeach()

# The programs of the README and of the guide in docs/.
include(${CMAKE_CURRENT_LIST_DIR}/DocumentationPrograms.cmake)
