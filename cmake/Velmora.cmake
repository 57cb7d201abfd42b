# Shared helpers for the folder CMake files.

# Tests are listed when ctest runs, so that a test binary never runs at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# velmora_add_test(NAME SOURCES a.cpp ... LIBS lib ... [ENV "A=1;B=2"] [LABELS x])
# One GoogleTest executable whose cases are registered with ctest one by one.
function(velmora_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set(env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0" "UBSAN_OPTIONS=print_stacktrace=1" ${T_ENV})
  gtest_discover_tests(${name}
    PROPERTIES ENVIRONMENT "${env}" LABELS "${T_LABELS}" TIMEOUT 120
    DISCOVERY_TIMEOUT 60)
endfunction()
