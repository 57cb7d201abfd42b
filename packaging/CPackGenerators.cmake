# Read by cpack for each generator: the Debian package takes the program's
# folder as /usr/lib/velmora and adds its /usr files; archives hold the
# program's folder alone.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build_dir)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${build_dir};Velmora;program;/usr/lib/velmora;${build_dir};Velmora;debian;/usr")
endif()
