# cmake -DSRC=<file> -DDST=<file> -P CopyIfMissing.cmake
# Puts a default file in place once; a file already there holds the user's
# settings and is left alone.
if(NOT EXISTS "${DST}")
  get_filename_component(dir "${DST}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${SRC}" "${DST}")
endif()
