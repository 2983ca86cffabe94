# Installs the build tree into a fresh prefix, then, against that prefix
# only, as a client would:
# - compiles every public header on its own with strict warnings, under the
#   build's compiler and under OTHER_CXX_COMPILER;
# - builds and runs the program that uses both libraries in one target
#   (tests/installed/both-libraries), once through the CMake package and
#   once through the pkg-config files with a plain compiler command;
# - builds each sample (every folder of samples/ with a CMakeLists.txt);
# - finds every image the installed README and guide pages show where they
#   say it is;
# - builds every program of the README and docs/ (DocumentationPrograms.cmake).
#
# Variables: BUILD_DIR (the build to install), SOURCE_DIR, WORK_DIR (made
# anew), CXX_COMPILER, OTHER_CXX_COMPILER, CXX_FLAGS, LINKER_FLAGS.
cmake_minimum_required(VERSION 3.24)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Failed (${rc}): ${ARGN}")
  endif()
endfunction()

# The nested builds use every processor this test may run on.
execute_process(COMMAND nproc OUTPUT_VARIABLE jobs OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT jobs MATCHES "^[1-9][0-9]*$")
  set(jobs 2)
endif()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(client_options -G Ninja
  -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)

foreach(compiler ${CXX_COMPILER} ${OTHER_CXX_COMPILER})
  get_filename_component(name ${compiler} NAME)
  message(STATUS "Public headers, each alone, with ${name}")
  # The headers are compiled, not linked: no sanitizer flags are needed, and
  # the build's own flags may not suit another compiler.
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/installed -B ${WORK_DIR}/headers-${name} -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${compiler} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DQUARN_HEADER_LISTS=${BUILD_DIR}/deliverables)
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/headers-${name} -j ${jobs})
endforeach()

# An image a page shows by a relative path must be installed at that path
# from the page's folder; the README shows at least one.
message(STATUS "Images of the installed README and guide")
set(doc ${prefix}/share/doc/quarn)
file(GLOB pages ${doc}/README.md ${doc}/docs/*.md)
set(shown 0)
foreach(page ${pages})
  get_filename_component(folder ${page} DIRECTORY)
  file(STRINGS ${page} lines REGEX "!\\[[^]]*\\]\\([^)]+\\)")
  foreach(line ${lines})
    string(REGEX MATCHALL "!\\[[^]]*\\]\\([^)]+\\)" images "${line}")
    foreach(image ${images})
      string(REGEX REPLACE "^!\\[[^]]*\\]\\(([^)]+)\\)$" "\\1" path "${image}")
      if(path MATCHES "^[a-z]+:")
        continue()
      endif()
      math(EXPR shown "${shown} + 1")
      if(NOT EXISTS ${folder}/${path})
        message(FATAL_ERROR "${page} shows ${path}, which is not installed at ${folder}/${path}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(NOT EXISTS ${doc}/README.md OR shown EQUAL 0)
  message(FATAL_ERROR "No installed README in ${doc}, or it shows no image")
endif()

set(data ${SOURCE_DIR}/samples/data)
message(STATUS "Both libraries in one target, through the CMake package")
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/installed/both-libraries -B ${WORK_DIR}/both-cmake ${client_options})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/both-cmake)
file(MAKE_DIRECTORY ${WORK_DIR}/both-cmake/run)
run(${WORK_DIR}/both-cmake/both-libraries ${data} ${WORK_DIR}/both-cmake/run)

message(STATUS "Both libraries in one program, through pkg-config")
find_program(PKG_CONFIG pkg-config REQUIRED)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
    ${PKG_CONFIG} --cflags --libs quarn-morvanecpp quarn-telquin
  OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know quarn-morvanecpp and quarn-telquin in ${prefix}/lib/pkgconfig")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
file(MAKE_DIRECTORY ${WORK_DIR}/both-pkg-config/run)
run(${CXX_COMPILER} -std=c++17 ${cxx_flags} ${SOURCE_DIR}/tests/installed/both-libraries/main.cpp
  ${pc_flags} ${linker_flags} -pthread -o ${WORK_DIR}/both-pkg-config/both-libraries)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib
  ${WORK_DIR}/both-pkg-config/both-libraries ${data} ${WORK_DIR}/both-pkg-config/run)

# The package's components: each library alone, both, and an unknown one,
# which must leave the package not found.
message(STATUS "Components of the CMake package")
foreach(case "telquin;ok" "MorvaneCpp;ok" "MorvaneCpp telquin;ok" "telquin Nothing;fails")
  list(GET case 0 components)
  list(GET case 1 expected)
  string(MAKE_C_IDENTIFIER "${components}" name)
  set(dir ${WORK_DIR}/components/${name})
  file(WRITE ${dir}/CMakeLists.txt "cmake_minimum_required(VERSION 3.24)\nproject(Components LANGUAGES CXX)\n"
    "find_package(Quarn 1.0 REQUIRED COMPONENTS ${components})\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build ${client_options}
    RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(expected STREQUAL "ok" AND NOT rc EQUAL 0)
    message(FATAL_ERROR "find_package(Quarn COMPONENTS ${components}) failed:\n${output}\n${errors}")
  elseif(expected STREQUAL "fails" AND (rc EQUAL 0 OR NOT errors MATCHES "Nothing"))
    message(FATAL_ERROR "find_package(Quarn COMPONENTS ${components}) did not fail naming the unknown component:\n${errors}")
  endif()
endforeach()

file(GLOB samples ${SOURCE_DIR}/samples/*/CMakeLists.txt)
foreach(list ${samples})
  get_filename_component(dir ${list} DIRECTORY)
  get_filename_component(name ${dir} NAME)
  message(STATUS "Sample ${name}")
  run(${CMAKE_COMMAND} -S ${dir} -B ${WORK_DIR}/samples/${name} ${client_options})
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/samples/${name} -j ${jobs})
endforeach()

# The programs of the README and of the guide in docs/.
include(${CMAKE_CURRENT_LIST_DIR}/DocumentationPrograms.cmake)
