# Third-party libraries, all from Debian packages. Their headers are included as
# system headers so that our own warnings stay at zero.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost REQUIRED COMPONENTS iostreams date_time chrono)
# zlib makes the gzip and zlib images of the log-reader tests and of the replay
# benchmarks; no library links it (they inflate logs with ISA-L).
if(QUARN_TESTS OR QUARN_BENCH)
  find_package(ZLIB REQUIRED)
endif()

# Intel's storage acceleration library: inflating log files, with a CRC-32 by
# carry-less multiplication.
find_library(ISAL_LIBRARY NAMES isal REQUIRED)
find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h REQUIRED)
add_library(Quarn::isal INTERFACE IMPORTED)
target_link_libraries(Quarn::isal INTERFACE ${ISAL_LIBRARY})
target_include_directories(Quarn::isal SYSTEM INTERFACE ${ISAL_INCLUDE_DIR})

pkg_check_modules(ACE REQUIRED IMPORTED_TARGET ACE)
if(NOT TARGET Quarn::ace)
  add_library(Quarn::ace INTERFACE IMPORTED)
  target_link_libraries(Quarn::ace INTERFACE PkgConfig::ACE)
  target_include_directories(Quarn::ace SYSTEM INTERFACE ${ACE_INCLUDE_DIRS})
endif()

find_library(PCRECPP_LIBRARY NAMES pcrecpp REQUIRED)
find_library(PCRE_LIBRARY NAMES pcre REQUIRED)
find_path(PCRECPP_INCLUDE_DIR pcrecpp.h REQUIRED)
add_library(Quarn::pcrecpp INTERFACE IMPORTED)
target_link_libraries(Quarn::pcrecpp INTERFACE ${PCRECPP_LIBRARY} ${PCRE_LIBRARY})
target_include_directories(Quarn::pcrecpp SYSTEM INTERFACE ${PCRECPP_INCLUDE_DIR})

# Intel decimal floating-point library: the variant that takes rounding mode and
# status flags per call (no globals), built position-independent.
find_library(BID_LIBRARY NAMES libbidgcc000.a REQUIRED)
find_path(BID_INCLUDE_DIR bid_functions.h REQUIRED)
add_library(Quarn::bid INTERFACE IMPORTED)
target_link_libraries(Quarn::bid INTERFACE ${BID_LIBRARY})
target_include_directories(Quarn::bid SYSTEM INTERFACE ${BID_INCLUDE_DIR})
target_compile_definitions(Quarn::bid INTERFACE
  DECIMAL_CALL_BY_REFERENCE=0 DECIMAL_GLOBAL_ROUNDING=0 DECIMAL_GLOBAL_EXCEPTION_FLAGS=0)

add_library(Quarn::boost INTERFACE IMPORTED)
target_link_libraries(Quarn::boost INTERFACE Boost::headers Boost::iostreams Boost::date_time Boost::chrono)
