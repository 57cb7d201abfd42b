# Fails when a file of the tree includes a header, or a target links a
# target, of a folder that the table in Layers.cmake does not let its own
# folder use.
#   cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake          the includes and the links
#   ... -DCHECK=includes                                     the includes only (no configure)
#   ... -DCHECK=links -DBUILD_DIR=<build> -DWORK_DIR=<dir>   the links, as <build> is configured
#   ... -DSELF_TEST=ON [-DCHECK=includes|links]              that the check catches what it should
# SOURCE_DIR defaults to the tree this file is in. Without BUILD_DIR the links
# are those of a default configure; without WORK_DIR that configure runs in a
# temporary folder (a few seconds), with it again in the same one (less than
# one). -D options may also follow -P here.
#
# Includes are resolved as the compiler resolves them: "x" against the
# including file's folder, then the tree (every target's include folder is the
# tree's top), <x> against the tree only; ".." and "." are followed. What
# resolves to a file of the tree is checked; what does not (system and Qt
# headers, the generated velmora/Version.hpp) is left alone. The links are the
# tree's target graph from CMake, see LayerLinks.cmake.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/LayerLinks.cmake)

# "cmake -P CheckLayers.cmake -DSOURCE_DIR=..." hands the -D after the script
# to the script unread: read them here.
set(after_script OFF)
set(define_next OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last})
  set(arg "${CMAKE_ARGV${i}}")
  if(after_script STREQUAL "next")
    set(after_script ON)
  elseif(NOT after_script)
    if(arg STREQUAL "-P")
      set(after_script next)
    endif()
  elseif(define_next OR arg MATCHES "^-D.")
    if(NOT define_next)
      string(SUBSTRING "${arg}" 2 -1 arg)
    endif()
    set(define_next OFF)
    if(arg MATCHES "^([^:=]+)(:[^=]*)?=(.*)$")
      set(${CMAKE_MATCH_1} "${CMAKE_MATCH_3}")
    endif()
  elseif(arg STREQUAL "-D")
    set(define_next ON)
  endif()
endforeach()
if(NOT SOURCE_DIR)
  set(SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
foreach(dir IN ITEMS SOURCE_DIR BUILD_DIR WORK_DIR)
  if(${dir})
    get_filename_component(${dir} "${${dir}}" ABSOLUTE)
  endif()
endforeach()
if(NOT DEFINED CHECK OR CHECK STREQUAL "all")
  set(CHECK includes links)
endif()
foreach(part IN LISTS CHECK)
  if(NOT part MATCHES "^(includes|links)$")
    message(FATAL_ERROR "CHECK is includes, links or all, not '${CHECK}'")
  endif()
endforeach()
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(temp_root "$ENV{TMPDIR}")
else()
  set(temp_root /tmp)
endif()

# The number (from 1) of the first line of <file> at or after offset <from>
# that reads <text>; sets <out>, and <out>_next to the offset to go on from.
function(_velmora_layer_line_of file text from out)
  file(READ ${file} content)
  string(SUBSTRING "${content}" ${from} -1 rest)
  string(FIND "${rest}" "${text}" at)
  if(NOT (from EQUAL 0 AND at EQUAL 0))
    string(FIND "${rest}" "\n${text}" at)
    if(at EQUAL -1)
      set(${out} "?" PARENT_SCOPE)
      set(${out}_next ${from} PARENT_SCOPE)
      return()
    endif()
    math(EXPR at "${from} + ${at} + 1")
  endif()
  string(SUBSTRING "${content}" 0 ${at} before)
  string(REGEX MATCHALL "\n" newlines "${before}")
  list(LENGTH newlines line)
  math(EXPR line "${line} + 1")
  math(EXPR next "${at} + 1")
  set(${out} ${line} PARENT_SCOPE)
  set(${out}_next ${next} PARENT_SCOPE)
endfunction()

# Lists "<file>:<line>: includes ..." for every include that breaks the table,
# and each top-level folder of sources that the table lacks.
function(velmora_layer_include_violations root out)
  file(REAL_PATH ${root} root)
  set(found)
  file(GLOB top RELATIVE ${root} ${root}/*)
  foreach(folder IN LISTS top)
    # Hidden folders and build folders (the .gitignore's build*/ and out*/, or
    # any folder configured by CMake) hold no sources of the tree.
    if(NOT IS_DIRECTORY ${root}/${folder} OR folder MATCHES "^(\\.|build|out)" OR EXISTS ${root}/${folder}/CMakeCache.txt)
      continue()
    endif()
    set(patterns)
    foreach(ext IN ITEMS cpp cc cxx hpp hh hxx h ipp inl)
      list(APPEND patterns ${root}/${folder}/*.${ext})
    endforeach()
    file(GLOB_RECURSE sources RELATIVE ${root} ${patterns})
    if(sources AND NOT folder IN_LIST VELMORA_LAYER_FOLDERS)
      list(APPEND found "${folder}/: a folder of sources missing from cmake/Layers.cmake")
      continue()
    endif()
    foreach(source IN LISTS sources)
      set(test_code FALSE)
      if(source MATCHES "/(tests|tools)/")
        set(test_code TRUE)
      endif()
      velmora_layer_uses(${folder} ${test_code} uses)
      get_filename_component(source_dir ${root}/${source} DIRECTORY)
      file(STRINGS ${root}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
      set(cursor 0)
      foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
          set(bases ${source_dir} ${root})
        elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
          set(bases ${root})
        else()
          continue()
        endif()
        set(spelt "${CMAKE_MATCH_1}")
        # The path as written must exist, as for the compiler: bus/x/../y.hpp
        # needs bus/x/.
        set(resolved)
        foreach(base IN LISTS bases)
          if(EXISTS "${base}/${spelt}" AND NOT IS_DIRECTORY "${base}/${spelt}")
            file(REAL_PATH "${base}/${spelt}" resolved)
            break()
          endif()
        endforeach()
        if(resolved STREQUAL "")
          continue()
        endif()
        cmake_path(IS_PREFIX root "${resolved}" in_tree)
        if(NOT in_tree)
          continue()
        endif()
        file(RELATIVE_PATH used_file ${root} ${resolved})
        if(used_file MATCHES "/")
          string(REGEX REPLACE "/.*" "" used "${used_file}")
        else()
          set(used .) # a file at the top of the tree: no folder's
        endif()
        if(NOT used IN_LIST uses)
          _velmora_layer_line_of(${root}/${source} "${line}" ${cursor} line_number)
          set(cursor ${line_number_next})
          set(what "${folder}/")
          if(test_code)
            set(what "test code of ${folder}/")
          endif()
          set(used_name "${used}/")
          if(used STREQUAL ".")
            set(used_name "the top of the tree")
          endif()
          list(APPEND found "${source}:${line_number}: includes ${spelt} (${used_file}), but ${what} may not use ${used_name}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Fails unless <got> is exactly the expected lines after it, in any order.
function(_velmora_layer_expect what got)
  set(expected ${ARGN})
  list(SORT got)
  list(SORT expected)
  if(NOT got STREQUAL expected)
    list(JOIN got "\n  " got_text)
    list(JOIN expected "\n  " expected_text)
    message(FATAL_ERROR "the layer check is wrong on ${what}.\nIt found:\n  ${got_text}\nIt should find:\n  ${expected_text}")
  endif()
endfunction()

if(SELF_TEST)
  string(RANDOM LENGTH 8 tag)
  set(tree ${temp_root}/velmora-layers-self-test-${tag})
  if("includes" IN_LIST CHECK)
    # A small tree in which bus/ reaches up into config/ in each way an include
    # can be written, beside includes that are allowed: exactly those must be
    # caught, and "../I2CM.hpp" from bus/tests/ (bus/I2CM.hpp) must not be.
    file(WRITE ${tree}/config/ConfigM.hpp "#pragma once\n")
    file(WRITE ${tree}/usb/USBPortM.hpp "#pragma once\n")
    file(WRITE ${tree}/sim/SimDriver.hpp "#pragma once\n")
    file(WRITE ${tree}/bus/I2CM.hpp "#pragma once\n#include <vector>\n#include <QWidget>\n#include \"velmora/Version.hpp\"\n")
    file(WRITE ${tree}/bus/I2CM.cpp
         "#include \"bus/I2CM.hpp\"\n"
         "#include \"usb/USBPortM.hpp\"\n"
         "#include \"config/ConfigM.hpp\"\n"
         "#include <config/ConfigM.hpp>\n"
         "#  include \"bus/../config/ConfigM.hpp\"\n"
         "#include \"I2CM.hpp\"\n"
         "#include \"./../bus/I2CM.hpp\"\n"
         "#include \"sim/SimDriver.hpp\"\n")
    file(WRITE ${tree}/bus/Probe.hpp "#include <config/ConfigM.hpp>\n#include <vector>\n#include <config/ConfigM.hpp>\n")
    file(WRITE ${tree}/bus/tests/I2CMTest.cpp
         "#include \"../I2CM.hpp\"\n"
         "#include <bus/I2CM.hpp>\n"
         "#include \"sim/SimDriver.hpp\"\n"
         "#include \"../../config/ConfigM.hpp\"\n"
         "#include <gtest/gtest.h>\n")
    velmora_layer_include_violations(${tree} violations)
    file(REMOVE_RECURSE ${tree})
    _velmora_layer_expect("a tree whose bus/ includes config/ and sim/" "${violations}"
      "bus/I2CM.cpp:3: includes config/ConfigM.hpp (config/ConfigM.hpp), but bus/ may not use config/"
      "bus/I2CM.cpp:4: includes config/ConfigM.hpp (config/ConfigM.hpp), but bus/ may not use config/"
      "bus/I2CM.cpp:5: includes bus/../config/ConfigM.hpp (config/ConfigM.hpp), but bus/ may not use config/"
      "bus/I2CM.cpp:8: includes sim/SimDriver.hpp (sim/SimDriver.hpp), but bus/ may not use sim/"
      "bus/Probe.hpp:1: includes config/ConfigM.hpp (config/ConfigM.hpp), but bus/ may not use config/"
      "bus/Probe.hpp:3: includes config/ConfigM.hpp (config/ConfigM.hpp), but bus/ may not use config/"
      "bus/tests/I2CMTest.cpp:4: includes ../../config/ConfigM.hpp (config/ConfigM.hpp), but test code of bus/ may not use config/")
    message(STATUS "the include check catches angle, quoted and ../ includes of config/ from bus/, and lets bus/tests/ include ../I2CM.hpp")
  endif()
  if("links" IN_LIST CHECK)
    # A small project (no compiler needed: interface libraries) in which bus/
    # links config/ and a library of bus/ links sim/, while bus/'s test target
    # links sim/ as test code may.
    file(WRITE ${tree}/CMakeLists.txt
         "cmake_minimum_required(VERSION 3.25)\nproject(LayersSelfTest LANGUAGES NONE)\n"
         "foreach(folder state usb sim config bus)\n  add_subdirectory(\${folder})\nendforeach()\n")
    file(WRITE ${tree}/state/CMakeLists.txt "add_library(velmora_state INTERFACE)\n")
    file(WRITE ${tree}/usb/CMakeLists.txt
         "add_library(velmora_usb INTERFACE)\ntarget_link_libraries(velmora_usb INTERFACE velmora_state)\n")
    file(WRITE ${tree}/sim/CMakeLists.txt
         "add_library(velmora_sim INTERFACE)\ntarget_link_libraries(velmora_sim INTERFACE velmora_usb)\n")
    file(WRITE ${tree}/config/CMakeLists.txt
         "add_library(velmora_config INTERFACE)\ntarget_link_libraries(velmora_config INTERFACE velmora_usb)\n")
    file(WRITE ${tree}/bus/CMakeLists.txt
         "add_library(velmora_bus INTERFACE)\n"
         "target_link_libraries(velmora_bus INTERFACE velmora_usb velmora_state\n"
         "                      velmora_config)\n"
         "add_library(velmora_bus_sim INTERFACE)\n"
         "target_link_libraries(velmora_bus_sim INTERFACE velmora_bus velmora_sim)\n"
         "add_library(bus_tests INTERFACE tests/I2CMTest.cpp)\n"
         "target_link_libraries(bus_tests INTERFACE velmora_bus velmora_sim)\n")
    file(WRITE ${tree}/bus/Probe.hpp "#include <config/ConfigM.hpp>\n#include <vector>\n#include <config/ConfigM.hpp>\n")
    file(WRITE ${tree}/bus/tests/I2CMTest.cpp "")
    velmora_layer_link_violations(${tree} ${tree}/build "" violations)
    file(REMOVE_RECURSE ${tree})
    _velmora_layer_expect("a project whose bus/ links config/ and sim/" "${violations}"
      "bus/CMakeLists.txt:3: velmora_bus links velmora_config, but bus/ may not use config/"
      "bus/CMakeLists.txt:5: velmora_bus_sim links velmora_sim, but bus/ may not use sim/")
    message(STATUS "the link check catches bus/ linking config/ and sim/, and lets bus/'s tests link sim/")
  endif()
  return()
endif()

set(failures)
if("includes" IN_LIST CHECK)
  velmora_layer_include_violations(${SOURCE_DIR} violations)
  if(violations)
    list(JOIN violations "\n  " text)
    string(APPEND failures "includes that reach a folder their own may not use:\n  ${text}\n")
  else()
    message(STATUS "every include points down the layers")
  endif()
endif()
if("links" IN_LIST CHECK)
  set(work_dir "${WORK_DIR}")
  if(NOT work_dir)
    string(RANDOM LENGTH 8 tag)
    set(work_dir ${temp_root}/velmora-layers-links-${tag})
  else()
    # One check at a time in a kept work folder.
    file(LOCK ${work_dir}.lock GUARD PROCESS TIMEOUT 600)
  endif()
  velmora_layer_link_violations(${SOURCE_DIR} ${work_dir} "${BUILD_DIR}" violations)
  if(NOT WORK_DIR)
    file(REMOVE_RECURSE ${work_dir})
  endif()
  if(violations)
    list(JOIN violations "\n  " text)
    string(APPEND failures "links that reach a folder their own may not use:\n  ${text}\n")
  else()
    message(STATUS "every link points down the layers")
  endif()
endif()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
