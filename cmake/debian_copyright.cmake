# Writes OUTPUT, the package's copyright file in Debian's machine-readable
# format, around the licence text of INPUT (the project's LICENSE, whose first
# two paragraphs are its title and the copyright line).
cmake_policy(SET CMP0007 NEW)
file(STRINGS ${INPUT} lines)
list(GET lines 2 holder)
string(REGEX REPLACE "^Copyright \\(c\\) " "" holder "${holder}")
list(SUBLIST lines 4 -1 terms)
set(text "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
string(APPEND text "Upstream-Name: tablica\n\nFiles: *\nCopyright: ${holder}\nLicense: Expat\n")
foreach(line IN LISTS terms)
  if(line STREQUAL "")
    string(APPEND text " .\n")
  else()
    string(APPEND text " ${line}\n")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${text}")
