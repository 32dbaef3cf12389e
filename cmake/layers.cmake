# The command's layers (app -> board -> link -> os, with d2xx beside them)
# may use only what their target_link_libraries names. Two checks hold each
# layer to that, both part of every build, the layer's own included:
#
# - Includes: every file of the layer's folder that this build compiles may
#   include project files only from its own folder and from the folders of
#   the targets it links directly (check_includes.cmake); every header and
#   list there, from those of any layer of that folder. Another platform's
#   half is checked by that platform's build.
# - Calls: the layer's archive is linked whole into a shared library of its
#   own, <target>_alone, with --no-undefined and only what it links, so a
#   call into a layer it does not link is an undefined symbol there. Left out
#   under the sanitizers, whose runtime is not linked into shared libraries.
#
# Tools and the libraries beside the layers (probe, emulator, driver, fill,
# board/display, ...) are held to the same include rule, read from every
# target of their folders, so one tool uses another only where its
# target_link_libraries says so; and no layer links one of them
# (tablica_enforce_tools). tests/ and the programs the root list copies are
# not checked.

set(TABLICA_LAYER_FOLDER ${CMAKE_BINARY_DIR}/layers)

function(tablica_folder_of target out)
  get_target_property(folder ${target} SOURCE_DIR)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# The project targets a target links directly, imported ones left out.
function(tablica_direct_links target out)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL INTERFACE_LIBRARY)
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(links ${target} LINK_LIBRARIES)
  endif()
  set(direct "")
  foreach(link IN LISTS links)
    if(TARGET ${link})
      get_target_property(imported ${link} IMPORTED)
      if(NOT imported)
        list(APPEND direct ${link})
      endif()
    endif()
  endforeach()
  set(${out} ${direct} PARENT_SCOPE)
endfunction()

# The folder that defines it and those its own sources are in.
function(tablica_target_folders target out)
  tablica_folder_of(${target} own)
  set(folders "${own}")
  tablica_compiled_files(${target} files)
  foreach(file IN LISTS files)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${file}" NORMALIZE inTree)
    if(inTree)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${file})
      cmake_path(GET relative PARENT_PATH folder)
      list(APPEND folders "${folder}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# Its own folder and the folders of the targets it links directly.
function(tablica_allowed_folders target out)
  tablica_folder_of(${target} own)
  set(folders ${own})
  tablica_direct_links(${target} links)
  foreach(link IN LISTS links)
    tablica_target_folders(${link} linked)
    list(APPEND folders ${linked})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# The files this build compiles for the target, as absolute paths.
function(tablica_compiled_files target out)
  get_target_property(base ${target} SOURCE_DIR)
  set(files "")
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source AND NOT source MATCHES "^\\$<")
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${base})
      list(APPEND files ${source})
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# A folder's headers: all of them, or those its CMakeLists.txt named as the
# only ones of this build (the GLOBAL property TABLICA_HEADERS_<folder>), as
# the console's module builds chain/'s table rules alone.
function(tablica_folder_headers folder out)
  string(MAKE_C_IDENTIFIER "${folder}" key)
  get_property(named GLOBAL PROPERTY TABLICA_HEADERS_${key})
  if(named)
    set(${out} ${named} PARENT_SCOPE)
    return()
  endif()
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h
       ${PROJECT_SOURCE_DIR}/${folder}/*.def)
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

# A check named <name>_includes that FILES include only from FOLDERS, run
# before each of the BEFORE targets is built.
function(tablica_add_include_check name)
  cmake_parse_arguments(PARSE_ARGV 1 CHECK "" "" "FILES;FOLDERS;BEFORE")
  set(files ${CHECK_FILES})
  list(REMOVE_DUPLICATES files)
  # Lists go to the script joined by |, as -D would split them at ;.
  list(JOIN files "|" fileArgument)
  list(JOIN CHECK_FOLDERS "|" folderArgument)
  set(stamp ${TABLICA_LAYER_FOLDER}/${name}.includes)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${name} -DROOT=${PROJECT_SOURCE_DIR}
            -DFILES=${fileArgument} -DFOLDERS=${folderArgument} -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking what ${name} includes"
    VERBATIM)
  add_custom_target(${name}_includes ALL DEPENDS ${stamp})
  foreach(target IN LISTS CHECK_BEFORE)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL INTERFACE_LIBRARY)
      add_dependencies(${target} ${name}_includes)
    endif()
  endforeach()
endfunction()

function(tablica_check_layer_includes layer)
  tablica_allowed_folders(${layer} folders)
  tablica_compiled_files(${layer} files)
  tablica_add_include_check(${layer} FILES ${files} FOLDERS ${folders} BEFORE ${layer})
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

# tablica_enforce_layers(target ...): a folder's headers are held to what
# its layers link between them, as a folder may hold a pure layer beside
# the one that talks to the system (board/: tablica_frame, tablica_board).
function(tablica_enforce_layers)
  set(folders "")
  foreach(layer IN LISTS ARGN)
    tablica_folder_of(${layer} folder)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    tablica_allowed_folders(${layer} allowed)
    list(APPEND folders "${folder}")
    list(APPEND allowed_${key} ${allowed})
    list(APPEND owners_${key} ${layer})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    list(REMOVE_DUPLICATES allowed_${key})
    tablica_folder_headers(${folder} headers)
    if(headers)
      tablica_add_include_check(${key}_layer_headers FILES ${headers} FOLDERS ${allowed_${key}}
        BEFORE ${owners_${key}})
    endif()
  endforeach()
  foreach(layer IN LISTS ARGN)
    tablica_check_layer_includes(${layer})
    get_target_property(type ${layer} TYPE)
    if(NOT type STREQUAL INTERFACE_LIBRARY AND NOT TABLICA_FUZZ
       AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
      tablica_check_layer_calls(${layer})
    endif()
  endforeach()
endfunction()

# Every target the folder and the folders under it define.
function(tablica_targets_under folder out)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    tablica_targets_under(${subfolder} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Every target the source tree defines that builds something: no checks.
function(tablica_built_targets out)
  tablica_targets_under(${PROJECT_SOURCE_DIR} targets)
  set(built "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL UTILITY)
      list(APPEND built ${target})
    endif()
  endforeach()
  set(${out} ${built} PARENT_SCOPE)
endfunction()

# tablica_enforce_tools(layer ...): after every folder is added. Each target
# outside the layers, tests/ and the root list is held to the include rule:
# its sources by what it links, the headers of a folder that is no layer's
# by what any target of that folder links. A layer that links one of them
# stops the configure.
function(tablica_enforce_tools)
  set(layers ${ARGN})
  tablica_built_targets(targets)
  set(layerFolders "")
  foreach(layer IN LISTS layers)
    tablica_folder_of(${layer} folder)
    list(APPEND layerFolders "${folder}")
    string(MAKE_C_IDENTIFIER "${folder}" key)
    tablica_allowed_folders(${layer} allowed)
    list(APPEND layerAllowed_${key} ${allowed})
  endforeach()
  set(toolFolders "")
  foreach(target IN LISTS targets)
    tablica_folder_of(${target} folder)
    if(target IN_LIST layers)
      tablica_direct_links(${target} links)
      foreach(link IN LISTS links)
        if(NOT link IN_LIST layers)
          tablica_folder_of(${link} linkFolder)
          message(FATAL_ERROR "${target} links ${link} (${linkFolder}/), which is not a layer: "
            "a layer links only layers below it, and tools use layers, never the reverse.")
        endif()
      endforeach()
      continue()
    endif()
    if("${folder}" STREQUAL "" OR "${folder}" MATCHES "^tests(/|$)")
      continue()
    endif()
    tablica_allowed_folders(${target} allowed)
    # A program in a layer's folder, such as tablica in app/, is of that layer.
    string(MAKE_C_IDENTIFIER "${folder}" key)
    list(APPEND allowed ${layerAllowed_${key}})
    tablica_compiled_files(${target} files)
    # Sources of another folder (a copy of a program) are that folder's to check.
    list(FILTER files INCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${folder}/[^/]*$")
    tablica_add_include_check(${target} FILES ${files} FOLDERS ${allowed} BEFORE ${target})
    if("${folder}" IN_LIST layerFolders)
      continue()  # a layer's headers are its own check's
    endif()
    list(APPEND toolFolders ${folder})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TABLICA_FOLDER_${key}_ALLOWED ${allowed})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TABLICA_FOLDER_${key}_TARGETS ${target})
  endforeach()
  list(REMOVE_DUPLICATES toolFolders)
  foreach(folder IN LISTS toolFolders)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    get_property(allowed DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY TABLICA_FOLDER_${key}_ALLOWED)
    get_property(owners DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY TABLICA_FOLDER_${key}_TARGETS)
    list(REMOVE_DUPLICATES allowed)
    tablica_folder_headers(${folder} headers)
    if(headers)
      tablica_add_include_check(${key}_headers FILES ${headers} FOLDERS ${allowed} BEFORE ${owners})
    endif()
  endforeach()
endfunction()

# tablica_enforce_programs(PROGRAMS folder ... LIBRARIES folder ...): the
# folders of the programs (a program and the libraries only it uses) and
# those of the libraries below every program. No target of a program's
# folder links one of another program's, and no target of a library folder
# links one of a program's; with the include rule, a program's folder never
# includes from another's, and rates/ and chain/ from none.
function(tablica_enforce_programs)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "" "PROGRAMS;LIBRARIES")
  tablica_built_targets(targets)
  foreach(target IN LISTS targets)
    tablica_folder_of(${target} folder)
    if(NOT folder IN_LIST ARG_PROGRAMS AND NOT folder IN_LIST ARG_LIBRARIES)
      continue()
    endif()
    tablica_direct_links(${target} links)
    foreach(link IN LISTS links)
      tablica_folder_of(${link} linkFolder)
      if(linkFolder IN_LIST ARG_PROGRAMS AND NOT linkFolder STREQUAL folder)
        message(FATAL_ERROR "${target} (${folder}/) links ${link} (${linkFolder}/), a program's: "
          "what two programs share is a library below both (rates/, chain/), and a "
          "program's own folder is no other's to use.")
      endif()
    endforeach()
  endforeach()
endfunction()
