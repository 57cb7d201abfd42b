# Installs the build into an empty folder and checks the program's layout.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/Velmora
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

set(expected VelmoraCfg/Velmora.stp VelmoraHlp/Velmora.htm udev/60-velmora.rules udev/install-udev-rule.sh
    velmora.desktop velmora.svg install-desktop-entry.sh)
if(EXPECT_EXE)
  list(APPEND expected Velmora VelmoraTrend.so)
endif()
foreach(f IN LISTS expected)
  if(NOT EXISTS ${WORK_DIR}/Velmora/${f})
    message(FATAL_ERROR "missing from the installed layout: ${f}")
  endif()
endforeach()

# Every page the manual links and every picture it shows is installed with it.
file(GLOB pages ${WORK_DIR}/Velmora/VelmoraHlp/*.htm)
foreach(page IN LISTS pages)
  file(READ ${page} html)
  string(REGEX MATCHALL "(href|src)=\"[^\":#]+" refs "${html}")
  foreach(ref IN LISTS refs)
    string(REGEX REPLACE "^(href|src)=\"" "" target "${ref}")
    if(NOT EXISTS ${WORK_DIR}/Velmora/VelmoraHlp/${target})
      message(FATAL_ERROR "${page} refers to ${target}, which is not installed")
    endif()
  endforeach()
endforeach()

# The sample setup file keeps its carriage-return line ends.
file(READ ${WORK_DIR}/Velmora/VelmoraCfg/Velmora.stp stp HEX)
file(READ ${SOURCE_DIR}/data/VelmoraCfg/Velmora.stp src HEX)
if(NOT stp STREQUAL src)
  message(FATAL_ERROR "the installed setup file differs from the sample")
endif()
message(STATUS "installed layout complete: ${expected}")
