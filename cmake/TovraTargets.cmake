# Shared settings of every Tovra target: warnings, sanitizers, and the helpers
# that keep one library per subsystem folder and one test program per folder.

add_library(tovra_options INTERFACE)
target_compile_options(tovra_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(TOVRA_WERROR)
  target_compile_options(tovra_options INTERFACE -Werror)
endif()
# Qt's string literals and signal plumbing rely on these being off.
target_compile_definitions(tovra_options INTERFACE QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)

if(TOVRA_SANITIZE)
  set(_tovra_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(tovra_options INTERFACE ${_tovra_san})
  target_link_options(tovra_options INTERFACE ${_tovra_san})
endif()

if(TOVRA_FUZZ)
  # Coverage for the fuzzers in every library they link. Optimised a little, as fuzzers
  # usually are: unoptimised, every container access is a call of its own with its own
  # comparison hooks, and an input costs four to five times as much. The build stays a
  # Debug build, so assertions stay in.
  target_compile_options(tovra_options INTERFACE -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(tovra_options INTERFACE -fsanitize=address,undefined)
endif()

# tovra_library(<name> SOURCES ... LIBS ...): the library of one subsystem folder.
# Its sources are the folder's .cpp files; headers are included as "folder/Header.h".
function(tovra_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB _headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  add_library(${name} STATIC ${_sources} ${_headers})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src" "${PROJECT_BINARY_DIR}/src")
  target_link_libraries(${name} PUBLIC tovra_options ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
endfunction()

# tovra_test(<name> LABEL <label> LIBS ...): one GoogleTest program of a folder.
function(tovra_test name)
  cmake_parse_arguments(ARG "" "LABEL" "LIBS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE tovra_testsupport ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  # Tests on the JACK server take turns: jackd 1.9 can crash when several clients of
  # different tests open, register ports and close on it at the same moment, and a
  # server that dies takes every test using it down with it.
  set(_lock "")
  if(ARG_LABEL STREQUAL "jack")
    set(_lock RESOURCE_LOCK jack_server)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # The test main keeps the tests off the network's service lists and away from a real
    # usbmuxd: a list of several entries does not survive the discovered tests' properties.
    PROPERTIES LABELS "${ARG_LABEL}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${_lock})
endfunction()
