# Builds every program of the README and of docs/ against the installed
# package, as a client would, and runs those that say how: every ```cpp
# block is a program and begins with "// example: <name>.cpp"; a line
# "// run: [./]<name> <arguments>" in it makes the test run it from a fresh
# folder, its arguments that begin with "samples/" or "$Q/samples/" (Q
# being the checkout) taken from the source tree, and fail unless it exits
# with 0. A program that reads its arguments (argv[...]) must refuse to go
# on without them, and one with a run line also with a path that does not
# exist for each argument: it must print something (its usage or the
# library's error) and exit with 1, not abort. A program including a header
# of ice/ links Quarn::MorvaneCpp, one of cme/ Quarn::telquin.
#
# Included by InstallPackageTest.cmake, whose run(), client_options and jobs
# it uses, with SOURCE_DIR and WORK_DIR.

set(doc_dir ${WORK_DIR}/documentation)
set(doc_sources ${doc_dir}/sources)
file(MAKE_DIRECTORY ${doc_sources})
file(GLOB doc_pages ${SOURCE_DIR}/docs/*.md)
run(awk -v dir=${doc_sources} -f ${SOURCE_DIR}/tests/DocumentationPrograms.awk ${SOURCE_DIR}/README.md ${doc_pages})

file(GLOB programs RELATIVE ${doc_sources} ${doc_sources}/*.cpp)
list(LENGTH programs count)
if(count EQUAL 0)
  message(FATAL_ERROR "No program found in README.md and docs/")
endif()

set(lists "cmake_minimum_required(VERSION 3.24)\nproject(QuarnDocumentationPrograms LANGUAGES CXX)\n")
string(APPEND lists "find_package(Quarn 1.0 REQUIRED)\nfind_package(Threads REQUIRED)\n")
foreach(program ${programs})
  get_filename_component(name ${program} NAME_WE)
  file(READ ${doc_sources}/${program} text)
  set(libraries)
  if(text MATCHES "#include \"ice/")
    list(APPEND libraries Quarn::MorvaneCpp)
  endif()
  if(text MATCHES "#include \"cme/")
    list(APPEND libraries Quarn::telquin)
  endif()
  if(NOT libraries)
    message(FATAL_ERROR "${program} includes no header of either library")
  endif()
  string(APPEND lists "add_executable(${name} sources/${program})\n")
  string(APPEND lists "target_link_libraries(${name} PRIVATE ${libraries} Threads::Threads)\n")
  string(APPEND lists "target_compile_options(${name} PRIVATE -Wall -Wextra -Werror)\n")
endforeach()
file(WRITE ${doc_dir}/CMakeLists.txt "${lists}")

message(STATUS "Documentation programs: ${programs}")
run(${CMAKE_COMMAND} -S ${doc_dir} -B ${doc_dir}/build ${client_options})
run(${CMAKE_COMMAND} --build ${doc_dir}/build -j ${jobs})

# Runs the program `name` in `folder` with the arguments that follow and
# fails unless it prints something and exits with 1.
function(expect_refusal name folder what)
  execute_process(COMMAND ${doc_dir}/build/${name} ${ARGN} WORKING_DIRECTORY ${folder}
    RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
  if(NOT rc STREQUAL "1" OR "${output}${errors}" STREQUAL "")
    message(FATAL_ERROR "${name} ${what}: exit status '${rc}' (wanted 1 and a message), output:\n${output}\n${errors}")
  endif()
endfunction()

foreach(program ${programs})
  get_filename_component(name ${program} NAME_WE)
  file(READ ${doc_sources}/${program} text)
  file(STRINGS ${doc_sources}/${program} run_lines REGEX "^// run: ")
  set(folder ${doc_dir}/run/${name})
  file(MAKE_DIRECTORY ${folder})
  if(text MATCHES "argv\\[")
    message(STATUS "Running ${name} without arguments")
    expect_refusal(${name} ${folder} "without arguments")
  endif()
  if(NOT run_lines)
    continue()
  endif()
  list(GET run_lines 0 line)
  string(REGEX REPLACE "^// run: " "" line "${line}")
  separate_arguments(words UNIX_COMMAND "${line}")
  list(POP_FRONT words command)
  string(REGEX REPLACE "^\\./" "" command "${command}")
  if(NOT command STREQUAL name)
    message(FATAL_ERROR "${program}: the run line names ${command}, not ${name}")
  endif()
  set(arguments)
  set(missing)
  foreach(word ${words})
    string(REGEX REPLACE "^\\$Q/" "" word "${word}")
    if(word MATCHES "^samples/")
      set(word ${SOURCE_DIR}/${word})
    endif()
    list(APPEND arguments ${word})
    list(APPEND missing ${folder}/no-such-folder/no-such-file)
  endforeach()
  if(missing AND text MATCHES "argv\\[")
    message(STATUS "Running ${name} with paths that do not exist")
    expect_refusal(${name} ${folder} "with paths that do not exist" ${missing})
  endif()
  message(STATUS "Running ${name} ${words}")
  execute_process(COMMAND ${doc_dir}/build/${name} ${arguments} WORKING_DIRECTORY ${folder}
    RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  file(WRITE ${folder}/output.txt "${output}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name} failed (${rc}):\n${output}\n${errors}")
  endif()
endforeach()
