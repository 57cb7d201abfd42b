# cmake -DFROM=a -DTO=b -P CopyIfMissing.cmake: copies a to b unless b exists,
# so that a file the user has edited is never replaced by the build.
if(NOT EXISTS "${TO}")
  get_filename_component(dir "${TO}" DIRECTORY)
  file(COPY "${FROM}" DESTINATION "${dir}")
endif()
