# Configures and builds the program alone (BUILD_TESTING off, g++ as
# scripts/run.sh has it) in a folder of its own, so that a test-only target
# named outside the test switch, or code only clang accepts, fails CI.
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<folder> -P BuildProgramAlone.cmake
cmake_minimum_required(VERSION 3.25)
find_program(gxx g++ REQUIRED)
if(NOT EXISTS ${WORK_DIR}/build.ninja)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env CXX=${gxx} CC=gcc
                          ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G Ninja -DCMAKE_BUILD_TYPE=Debug
                          -DBUILD_TESTING=OFF
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE ${WORK_DIR})
    message(FATAL_ERROR "configuring with BUILD_TESTING=OFF failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the program alone with g++ failed")
endif()
file(STRINGS ${WORK_DIR}/CMakeCache.txt gtest REGEX "^GTest_DIR:")
if(NOT EXISTS ${WORK_DIR}/Velmora OR gtest)
  message(FATAL_ERROR "the program alone was not built, or GoogleTest was looked for")
endif()
