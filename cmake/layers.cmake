# The command's layers (app -> board -> link -> os, with d2xx beside them)
# may use only what their target_link_libraries names. Two checks hold each
# layer to that, both part of every build, the layer's own included:
#
# - Includes: every file of the layer's folder that this build compiles, and
#   every header and list there, may include project files only from its own
#   folder and from the folders of the targets it links directly
#   (check_includes.cmake). Another platform's half is checked by that
#   platform's build.
# - Calls: the layer's archive is linked whole into a shared library of its
#   own, <target>_alone, with --no-undefined and only what it links, so a
#   call into a layer it does not link is an undefined symbol there. Left out
#   under the sanitizers, whose runtime is not linked into shared libraries.
#
# Tools (probe, emulator, driver, ...) are not layers: they may use any.

set(TABLICA_LAYER_FOLDER ${CMAKE_BINARY_DIR}/layers)

function(tablica_folder_of target out)
  get_target_property(folder ${target} SOURCE_DIR)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

function(tablica_check_layer_includes layer)
  tablica_folder_of(${layer} own)
  set(folders ${own})
  get_target_property(type ${layer} TYPE)
  if(type STREQUAL INTERFACE_LIBRARY)
    get_target_property(links ${layer} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(links ${layer} LINK_LIBRARIES)
  endif()
  foreach(link IN LISTS links)
    if(TARGET ${link})
      tablica_folder_of(${link} folder)
      list(APPEND folders ${folder})
    endif()
  endforeach()

  set(files "")
  get_target_property(sources ${layer} SOURCES)
  foreach(source IN LISTS sources)
    if(source)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR}/${own})
      list(APPEND files ${source})
    endif()
  endforeach()
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${own}/*.h
       ${PROJECT_SOURCE_DIR}/${own}/*.def)
  list(APPEND files ${headers})
  list(REMOVE_DUPLICATES files)

  # Lists go to the script joined by |, as -D would split them at ;.
  list(JOIN files "|" fileArgument)
  list(JOIN folders "|" folderArgument)
  set(stamp ${TABLICA_LAYER_FOLDER}/${layer}.includes)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} -DROOT=${PROJECT_SOURCE_DIR}
            -DFILES=${fileArgument} -DFOLDERS=${folderArgument} -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking what ${own}/ includes"
    VERBATIM)
  add_custom_target(${layer}_includes ALL DEPENDS ${stamp})
  if(NOT type STREQUAL INTERFACE_LIBRARY)
    add_dependencies(${layer} ${layer}_includes)
  endif()
endfunction()

function(tablica_check_layer_calls layer)
  set(empty ${TABLICA_LAYER_FOLDER}/empty.cpp)
  file(CONFIGURE OUTPUT ${empty} CONTENT "// The archive linked whole is all there is.\n")
  add_library(${layer}_alone SHARED ${empty})
  target_link_libraries(${layer}_alone PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${layer}>")
  target_link_options(${layer}_alone PRIVATE LINKER:--no-undefined)
  set_target_properties(${layer}_alone PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${TABLICA_LAYER_FOLDER}
    RUNTIME_OUTPUT_DIRECTORY ${TABLICA_LAYER_FOLDER}
    ARCHIVE_OUTPUT_DIRECTORY ${TABLICA_LAYER_FOLDER})
endfunction()

# tablica_enforce_layers(target ...)
function(tablica_enforce_layers)
  foreach(layer IN LISTS ARGN)
    tablica_check_layer_includes(${layer})
    get_target_property(type ${layer} TYPE)
    if(NOT type STREQUAL INTERFACE_LIBRARY AND NOT TABLICA_FUZZ
       AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
      tablica_check_layer_calls(${layer})
    endif()
  endforeach()
endfunction()
