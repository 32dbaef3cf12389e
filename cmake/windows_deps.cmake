# The Windows build's libraries that Debian has no mingw-w64 package of:
# OpenSSL, libmosquitto and the nlohmann/json headers, in the prefix
# TABLICA_WINDOWS_DEPS that scripts/windows_deps.sh fills. Targets:
#   windows_deps::crypto, windows_deps::ssl   OpenSSL's static libraries
#   windows_deps::mosquitto                   libmosquitto's, with both
#   nlohmann_json::nlohmann_json              the headers (find_package works too)
set(TABLICA_WINDOWS_DEPS ${CMAKE_BINARY_DIR}/deps CACHE PATH
  "The Windows build's OpenSSL and libmosquitto (scripts/windows_deps.sh)")
set(windows_deps_script ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows_deps.sh)
if(TABLICA_WINDOWS_DEPS STREQUAL "${CMAKE_BINARY_DIR}/deps")
  # Every configure: the script returns at once when its stamp matches, and
  # only it knows the versions; a changed script configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${windows_deps_script})
  execute_process(COMMAND bash ${windows_deps_script} ${CMAKE_BINARY_DIR} ${CMAKE_SYSTEM_PROCESSOR}
    RESULT_VARIABLE windows_deps_status)
  if(NOT windows_deps_status EQUAL 0)
    message(FATAL_ERROR "scripts/windows_deps.sh could not build the Windows libraries "
      "(${windows_deps_status}); its output is above")
  endif()
elseif(NOT EXISTS ${TABLICA_WINDOWS_DEPS}/.built)
  message(FATAL_ERROR "TABLICA_WINDOWS_DEPS ${TABLICA_WINDOWS_DEPS} holds no built libraries: "
    "scripts/windows_deps.sh DIR ${CMAKE_SYSTEM_PROCESSOR} fills DIR/deps")
endif()

# What OpenSSL and libmosquitto call of Windows, for the static link.
set(windows_deps_system ws2_32 gdi32 crypt32)
add_library(windows_deps::crypto STATIC IMPORTED)
set_target_properties(windows_deps::crypto PROPERTIES
  IMPORTED_LOCATION ${TABLICA_WINDOWS_DEPS}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${TABLICA_WINDOWS_DEPS}/include
  INTERFACE_LINK_LIBRARIES "${windows_deps_system}")
add_library(windows_deps::ssl STATIC IMPORTED)
set_target_properties(windows_deps::ssl PROPERTIES
  IMPORTED_LOCATION ${TABLICA_WINDOWS_DEPS}/lib/libssl.a
  INTERFACE_INCLUDE_DIRECTORIES ${TABLICA_WINDOWS_DEPS}/include
  INTERFACE_LINK_LIBRARIES windows_deps::crypto)
add_library(windows_deps::mosquitto STATIC IMPORTED)
set_target_properties(windows_deps::mosquitto PROPERTIES
  IMPORTED_LOCATION ${TABLICA_WINDOWS_DEPS}/lib/libmosquitto_static.a
  INTERFACE_INCLUDE_DIRECTORIES ${TABLICA_WINDOWS_DEPS}/include
  # Without it mosquitto.h declares the functions as a DLL's.
  INTERFACE_COMPILE_DEFINITIONS LIBMOSQUITTO_STATIC
  INTERFACE_LINK_LIBRARIES "windows_deps::ssl;windows_deps::crypto;${windows_deps_system}")

# The headers' own package configuration, found here and by any later
# find_package(nlohmann_json) through the cached nlohmann_json_DIR.
find_package(nlohmann_json REQUIRED CONFIG
  PATHS ${TABLICA_WINDOWS_DEPS}/json/share/cmake/nlohmann_json NO_DEFAULT_PATH)
