# Build conventions shared by every area of the tree.
#
# An area (foundation, system, time, ice/protocol, ...) is one folder of
# sources. Its .cpp files are compiled once into an object library; a static
# library over those objects is what tests and other areas link, and the two
# shared deliverables take the objects themselves, so everything an area holds
# ends up in the deliverable whether or not the deliverable's own code calls it.

add_compile_options(-Wall -Wextra)
option(QUARN_WERROR "Treat warnings as errors" OFF)
if(QUARN_WERROR)
  add_compile_options(-Werror)
endif()

if(QUARN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# Fuzz builds instrument every area for coverage, not only the fuzz programs,
# so the fuzzer sees inside the code it drives. Without recovery, undefined
# behaviour aborts the run like a crash: libFuzzer stops and saves the input.
if(QUARN_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

set(QUARN_SOURCE_ROOT ${CMAKE_SOURCE_DIR})

# The system area, compiled once for both libraries, uses the mutex and the
# condition of threads/, which is compiled once per time resolution; it
# cannot name either build. An area that uses the system area names it
# through one of these instead of quarn_system, with the thread and time
# builds of its library, as a group the linker rescans (the system area needs
# the threads after it, the threads' users need the system area after them).
# Every program and library that links such an area then links the three in
# a working order, whatever it names itself. The libraries of a group lose
# their own dependencies on the link line, so the system area's (the
# foundation, ACE, Boost, the thread library: QUARN_SYSTEM_DEPS, the list
# system/ builds with) follow it by name.
set(QUARN_SYSTEM_DEPS quarn_foundation Quarn::ace Boost::headers Threads::Threads)
set(QUARN_SYSTEM_NS "$<LINK_GROUP:RESCAN,quarn_system,quarn_threads_ns,quarn_time_ns>" ${QUARN_SYSTEM_DEPS})
set(QUARN_SYSTEM_PS "$<LINK_GROUP:RESCAN,quarn_system,quarn_threads_ps,quarn_time_ps>" ${QUARN_SYSTEM_DEPS})

# QUARN_SYNTAX_ONLY turns the build into a compile check (scripts/test --clang):
# every source is parsed, instantiated and warned about as usual, but with
# -fsyntax-only no code is generated, and archiving and linking become no-ops.
# Empty files stand in for objects, libraries and programs so that ninja
# sees every output made. Nothing built this way can be run.
# The one real output is a precompiled header (see quarn_syntax_only_pch),
# which the same rule makes without -fsyntax-only.
option(QUARN_SYNTAX_ONLY "Only check that every source compiles; generate no code" OFF)
if(QUARN_SYNTAX_ONLY)
  set(CMAKE_CXX_COMPILE_OBJECT
    "<CMAKE_CXX_COMPILER> <DEFINES> <INCLUDES> <FLAGS> `expr <OBJECT> : '.*\\.pch' >/dev/null || echo -fsyntax-only` -o <OBJECT> -c <SOURCE> && touch <OBJECT>")
  foreach(rule CMAKE_CXX_ARCHIVE_CREATE CMAKE_CXX_ARCHIVE_APPEND CMAKE_CXX_ARCHIVE_FINISH
          CMAKE_CXX_LINK_EXECUTABLE CMAKE_CXX_CREATE_SHARED_LIBRARY)
    set(${rule} "touch <TARGET>")
  endforeach()
endif()

# quarn_area(<name> [DIR <folder>] [DEFINITIONS defs...] [DEPS targets...])
#
# Creates <name>_objects (OBJECT) and <name> (STATIC) from <folder>/*.cpp.
# DIR defaults to the calling folder. DEFINITIONS are public compile
# definitions; DEPS are public link dependencies (other areas or imported
# third-party targets).
function(quarn_area name)
  cmake_parse_arguments(A "" "DIR" "DEFINITIONS;DEPS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(NOT sources)
    # An area that has no code yet still yields a target others can name.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "// ${name} has no sources yet.\n")
    endif()
    set(sources ${stub})
  endif()
  add_library(${name}_objects OBJECT ${sources})
  target_include_directories(${name}_objects PUBLIC ${QUARN_SOURCE_ROOT})
  target_compile_definitions(${name}_objects PUBLIC ${A_DEFINITIONS})
  target_link_libraries(${name}_objects PUBLIC ${A_DEPS})

  add_library(${name} STATIC $<TARGET_OBJECTS:${name}_objects>)
  target_include_directories(${name} PUBLIC ${QUARN_SOURCE_ROOT})
  target_compile_definitions(${name} PUBLIC ${A_DEFINITIONS})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# QUARN_UNITY_BATCH > 0 compiles each test program as unity batches of that
# many test sources (scripts/test's build/test): most of a test source's
# compile time is parsing GoogleTest and the headers it shares with its
# neighbours, which a batch parses once. Builds that check each source on its
# own (scripts/test --clang, scripts/build) leave it at 0, so a source that
# does not include what it uses is still caught there (in scripts/test
# --clang, but for GoogleTest and the standard library headers of its
# precompiled header, see quarn_syntax_only_pch).
set(QUARN_UNITY_BATCH 0 CACHE STRING "Test sources per unity batch; 0 compiles each on its own")

# Test sources kept out of the unity batches (each compiled on its own),
# relative to the source root. Each defines file-local helpers (fixtures,
# recorders, case tables, constants) whose names clash with those of another
# source of the same program once both are in one batch. A source avoids that
# by keeping its helpers and tests in a namespace named after the file.
set(QUARN_UNITY_EXCLUDED
  # Sources under rework at present; renaming their helpers waits for that.
  cme/channel/tests/RealtimeProcessingTest.cpp
  cme/channel/tests/StrayScriptNetworkTest.cpp
)

# quarn_unity_tests(<target> sources...) turns unity batches on for a test
# program when QUARN_UNITY_BATCH asks for them, leaving out the sources of
# QUARN_UNITY_EXCLUDED.
function(quarn_unity_tests target)
  if(NOT QUARN_UNITY_BATCH GREATER 0)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUARN_UNITY_BATCH})
  foreach(f ${ARGN})
    file(RELATIVE_PATH rel ${QUARN_SOURCE_ROOT} ${f})
    if(rel IN_LIST QUARN_UNITY_EXCLUDED)
      set_source_files_properties(${f} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# quarn_area_tests(<area> [DIR <folder>] [DEFINITIONS defs...] [DEPS targets...] [SUFFIX s])
#
# Every <folder>/*Test.cpp (DIR defaults to ./tests) plus <folder>/support/*.cpp
# becomes the test program <area>_tests<SUFFIX>; the support sources are
# compiled once into the object library <area>_test_support<SUFFIX>, which
# takes further shared sources with target_sources. Files named *NetworkTest.cpp
# open sockets: they go into <area>_network_tests<SUFFIX>, labelled "network",
# which the test script runs inside a private network namespace.
function(quarn_area_tests area)
  if(NOT QUARN_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "DIR;SUFFIX" "DEFINITIONS;DEPS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  file(GLOB all_tests CONFIGURE_DEPENDS ${A_DIR}/*Test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${A_DIR}/support/*.cpp)
  set(plain)
  set(network)
  foreach(f ${all_tests})
    if(f MATCHES "NetworkTest\\.cpp$")
      list(APPEND network ${f})
    else()
      list(APPEND plain ${f})
    endif()
  endforeach()
  # The support sources are compiled once, for both programs.
  set(support_objects)
  if(support)
    set(support_objects ${area}_test_support${A_SUFFIX})
    add_library(${support_objects} OBJECT ${support})
    target_link_libraries(${support_objects} PUBLIC ${area} ${A_DEPS} GTest::gmock GTest::gtest Threads::Threads)
    target_compile_definitions(${support_objects} PUBLIC ${A_DEFINITIONS}
      QUARN_TEST_DATA_DIR="${A_DIR}/data")
  endif()
  foreach(kind plain network)
    if(NOT ${kind})
      continue()
    endif()
    if(kind STREQUAL "network")
      set(exe ${area}_network_tests${A_SUFFIX})
    else()
      set(exe ${area}_tests${A_SUFFIX})
    endif()
    add_executable(${exe} ${${kind}})
    target_link_libraries(${exe} PRIVATE ${support_objects} ${area} ${A_DEPS} GTest::gmock GTest::gtest_main
      Threads::Threads)
    target_compile_definitions(${exe} PRIVATE ${A_DEFINITIONS}
      QUARN_TEST_DATA_DIR="${A_DIR}/data")
    quarn_unity_tests(${exe} ${${kind}})
    add_test(NAME ${exe} COMMAND ${exe} --gtest_brief=1)
    if(kind STREQUAL "network")
      # Started early (ctest -j runs the costliest first): much of their time
      # is spent waiting on sockets and timers, which the other tests fill.
      set_tests_properties(${exe} PROPERTIES LABELS network COST 100)
    else()
      set_tests_properties(${exe} PROPERTIES LABELS unit)
    endif()
  endforeach()
endfunction()

# quarn_fuzz_targets(<area> [DIR <folder>] [DEPS targets...])
#
# Each <folder>/*Fuzz.cpp (DIR defaults to ./fuzz) defines LLVMFuzzerTestOneInput.
# In every build it becomes a plain program that replays the seed corpus in
# <folder>/corpus/<FileStem>/ and is registered as a test; with QUARN_FUZZ under
# clang it is also built as a libFuzzer program <stem>_fuzzer.
function(quarn_fuzz_targets area)
  if(NOT QUARN_TESTS AND NOT QUARN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "DIR" "DEPS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
  endif()
  file(GLOB targets CONFIGURE_DEPENDS ${A_DIR}/*Fuzz.cpp)
  # The replay's main depends on no area: it is compiled once for every
  # replay program of the build.
  if(QUARN_TESTS AND NOT TARGET quarn_fuzz_replay_main)
    add_library(quarn_fuzz_replay_main OBJECT ${QUARN_SOURCE_ROOT}/tests/FuzzReplayMain.cpp)
  endif()
  foreach(f ${targets})
    get_filename_component(stem ${f} NAME_WE)
    if(QUARN_TESTS)
      add_executable(${stem}_replay ${f})
      target_link_libraries(${stem}_replay PRIVATE quarn_fuzz_replay_main ${area} ${A_DEPS})
      add_test(NAME ${stem}_replay COMMAND ${stem}_replay ${A_DIR}/corpus/${stem})
      set_tests_properties(${stem}_replay PROPERTIES LABELS fuzz)
    endif()
    if(QUARN_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      add_executable(${stem}_fuzzer ${f})
      target_compile_options(${stem}_fuzzer PRIVATE -fsanitize=fuzzer)
      target_link_options(${stem}_fuzzer PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${stem}_fuzzer PRIVATE ${area} ${A_DEPS})
    endif()
  endforeach()
endfunction()

# quarn_syntax_only_pch() gives every target of the syntax-only check under
# clang a precompiled header of GoogleTest and the standard library, made
# once for objects (-fPIC) and once for programs (-fPIE): parsing those is
# about half of a test source's check. Called once, after every target is
# defined. The header is made with none of the tree's own definitions (none
# of its headers reads them). A source that forgets one of these includes is no
# longer caught here; the gcc build compiles every library source on its
# own, and scripts/build too.
function(quarn_syntax_only_pch)
  if(NOT QUARN_SYNTAX_ONLY OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set(headers <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef>
    <cstdint> <cstdio> <cstdlib> <cstring> <deque> <exception> <functional> <iostream> <limits> <map>
    <memory> <mutex> <random> <set> <sstream> <stdexcept> <string> <thread> <utility> <vector>)
  set(stub ${CMAKE_BINARY_DIR}/quarn_syntax_pch.cpp)
  file(WRITE ${stub} "// The precompiled header's own source.\n")
  add_library(quarn_syntax_pch_pic OBJECT ${stub})
  target_precompile_headers(quarn_syntax_pch_pic PRIVATE ${headers})
  add_executable(quarn_syntax_pch_pie ${stub})
  target_precompile_headers(quarn_syntax_pch_pie PRIVATE ${headers})
  foreach(pch quarn_syntax_pch_pic quarn_syntax_pch_pie)
    # GoogleTest's own definitions, which its users are given too; no time
    # stamps in the header, so that ccache finds it the same in every tree.
    target_link_libraries(${pch} PRIVATE GTest::gtest)
    target_compile_options(${pch} PRIVATE -Xclang -fno-pch-timestamp)
  endforeach()
  # ccache takes a compile that reads a precompiled header only when told
  # that the header's definitions and time macros are not its concern.
  set(launcher)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(launcher env CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(target MATCHES "^quarn_syntax_pch_" OR NOT type MATCHES "^(OBJECT_LIBRARY|STATIC_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      if(NOT sources MATCHES "\\.cpp")
        continue()
      endif()
      if(launcher)
        set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
      endif()
      if(type STREQUAL "EXECUTABLE")
        target_precompile_headers(${target} REUSE_FROM quarn_syntax_pch_pie)
      else()
        target_precompile_headers(${target} REUSE_FROM quarn_syntax_pch_pic)
      endif()
    endforeach()
  endwhile()
endfunction()
