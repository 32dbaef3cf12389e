# cmake -DLAYER=check -DROOT=source-root -DFILES=a|b -DFOLDERS=x|y -DSTAMP=file
#   -P check_includes.cmake
# Fails, naming each file and include, when one of FILES includes a project
# file from a folder that is not one of FOLDERS; else touches STAMP. A
# project file is any "quoted" include, and any <bracketed> one that names a
# file of the source tree (the root is on every include path); the other
# bracketed ones are the platform's.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" files "${FILES}")
string(REPLACE "|" ";" folders "${FOLDERS}")
set(faults "")
foreach(file IN LISTS files)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*)[\">].*" "\\1" opener "${line}")
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*)[\">].*" "\\2" included "${line}")
    if(opener STREQUAL "<" AND NOT EXISTS ${ROOT}/${included})
      continue()
    endif()
    cmake_path(GET included PARENT_PATH folder)
    if(NOT folder IN_LIST folders)
      file(RELATIVE_PATH shown ${ROOT} ${file})
      string(REGEX MATCH "[\">]" closer "${line}")
      list(APPEND faults "${shown} includes ${opener}${included}${closer}")
    endif()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n  " listed)
  list(JOIN folders "/, " allowed)
  message(FATAL_ERROR "${LAYER} includes from a folder whose target it does not link:\n  ${listed}\n"
    "${LAYER} may include only from ${allowed}/: its own folder and those of the targets "
    "its target_link_libraries names.")
endif()
# The folder is made here: in a build without the link checks nothing else makes it.
cmake_path(GET STAMP PARENT_PATH stampFolder)
file(MAKE_DIRECTORY ${stampFolder})
file(TOUCH ${STAMP})
