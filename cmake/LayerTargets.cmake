# Read by the first project() call of the configure that cmake/LayerLinks.cmake
# runs in a folder of its own (through CMAKE_PROJECT_TOP_LEVEL_INCLUDES), never
# by the ordinary build. Once every CMakeLists.txt has run, it writes
# velmora-layer-targets.cmake into that build folder: each target the tree
# defines, the folder whose CMakeLists.txt defines it, and its source files,
# relative to the tree. The link graph itself comes from cmake --graphviz.
include_guard(GLOBAL)

function(_velmora_layer_targets_write)
  # Go after any other call deferred to the end of the top-level folder, so
  # that targets made there are listed too.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} GET_CALL_IDS pending)
  if(pending)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _velmora_layer_targets_write)
    return()
  endif()
  set(text "# Written by cmake/LayerTargets.cmake.\nset(VELMORA_TARGETS)\n")
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    file(RELATIVE_PATH rel_dir ${CMAKE_SOURCE_DIR} ${dir})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_property(sources TARGET ${target} PROPERTY SOURCES)
      set(files)
      foreach(source IN LISTS sources)
        if(source MATCHES "\\$<") # a generator expression, not a file of the tree
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
        cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE in_tree)
        if(in_tree)
          file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${path})
        endif()
        list(APPEND files "${path}")
      endforeach()
      string(APPEND text "list(APPEND VELMORA_TARGETS [==[${target}]==])\n"
                         "set([==[VELMORA_TARGET_DIR_${target}]==] [==[${rel_dir}]==])\n"
                         "set([==[VELMORA_TARGET_SOURCES_${target}]==] [==[${files}]==])\n")
    endforeach()
  endwhile()
  file(WRITE ${CMAKE_BINARY_DIR}/velmora-layer-targets.cmake "${text}")
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _velmora_layer_targets_write)
