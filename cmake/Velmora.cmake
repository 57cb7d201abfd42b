# Shared helpers for the folder CMake files.

# Tests are listed when ctest runs, so that a test binary never runs at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# velmora_add_test(NAME SOURCES a.cpp ... LIBS lib ... [ENV "A=1;B=2"] [LABELS x] [AS_USER])
# One GoogleTest executable whose cases are registered with ctest one by one.
# AS_USER runs it as an ordinary user when ctest runs as root (file modes).
# The environment is set by running the test through "cmake -E env", since
# gtest_discover_tests keeps only the first entry of a list-valued property.
# Does nothing when BUILD_TESTING is off.
function(velmora_add_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "AS_USER" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set(runner "")
  if(T_AS_USER)
    set(runner "${CMAKE_SOURCE_DIR}/scripts/as-user.sh;")
  endif()
  set(tsan "")
  if(VELMORA_TSAN)
    set(tsan "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp;")
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "${runner}${CMAKE_COMMAND};-E;env;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1;${tsan}${T_ENV}")
  set(props TIMEOUT 120)
  # The tests of the code that runs on more than one thread (the instrument's
  # thread and the front ends, the SCPI server, the USB backends and the emulated chips): the
  # thread-sanitizer run takes these.
  if(name MATCHES "^(app_core|app_logic|app_stress|remote_server|remote_metrics|remote_scpi|remote_service|emu_[a-z_]+|channels_sim|usb|usb_libftdi|bus|sim)_tests$")
    list(APPEND T_LABELS tsan)
  endif()
  if(T_LABELS)
    list(APPEND props LABELS ${T_LABELS})
  endif()
  gtest_discover_tests(${name} PROPERTIES ${props} DISCOVERY_TIMEOUT 60)
endfunction()
