# How browsers find the host: its native-messaging manifests, the commands
# that register it for the current user, and its installation.

# The extension IDs allowed to start the host are set in the top-level
# CMakeLists.txt, shared with the Windows installers.
option(TAVRIN_INSTALL_SYSTEM_MANIFESTS
  "Install the system-wide manifests (/etc/chromium, /etc/opt/chrome, /etc/opt/edge, /usr/lib/mozilla)" ON)

include(TavrinManifests)
tavrin_check_manifest_values("${TAVRIN_HOST_NAME}" "/" "${TAVRIN_CHROMIUM_EXTENSION_IDS}"
  "${TAVRIN_FIREFOX_EXTENSION_ID}")
if(TAVRIN_CHROMIUM_EXTENSION_IDS STREQUAL "" AND TAVRIN_FIREFOX_EXTENSION_ID STREQUAL "")
  message(STATUS "No extension IDs set (TAVRIN_CHROMIUM_EXTENSION_IDS, TAVRIN_FIREFOX_EXTENSION_ID): "
    "the manifests will let no extension start the host")
endif()

# Manifests naming a host binary of this build tree. The path is a generator
# expression, so the files are written once more at generation time.
function(tavrin_build_tree_manifests dir chromium_ids firefox_id)
  string(MAKE_C_IDENTIFIER "${dir}" draft_name)
  set(draft "${CMAKE_BINARY_DIR}/CMakeFiles/manifest-drafts/${draft_name}")
  tavrin_write_manifests("${draft}" "${TAVRIN_HOST_NAME}" "$<TARGET_FILE:TavrinSignHost>"
    "${chromium_ids}" "${firefox_id}")
  foreach(kind chromium firefox)
    file(GENERATE OUTPUT "${dir}/${kind}/${TAVRIN_HOST_NAME}.json"
      INPUT "${draft}/${kind}/${TAVRIN_HOST_NAME}.json")
  endforeach()
endfunction()

set(TAVRIN_BUILD_MANIFESTS "${CMAKE_BINARY_DIR}/browser-manifests")
tavrin_build_tree_manifests("${TAVRIN_BUILD_MANIFESTS}" "${TAVRIN_CHROMIUM_EXTENSION_IDS}"
  "${TAVRIN_FIREFOX_EXTENSION_ID}")

# Developers register the host of this build tree for their own browsers.
add_custom_target(register-browsers
  COMMAND "${CMAKE_SOURCE_DIR}/scripts/register-browsers.sh" --manifests "${TAVRIN_BUILD_MANIFESTS}"
  DEPENDS TavrinSignHost USES_TERMINAL VERBATIM)
add_custom_target(unregister-browsers
  COMMAND "${CMAKE_SOURCE_DIR}/scripts/register-browsers.sh" --unregister --manifests "${TAVRIN_BUILD_MANIFESTS}"
  USES_TERMINAL VERBATIM)

# Installed manifests name the host where it is installed, which is only
# known at install time (a --prefix, or the package's /usr).
set(TAVRIN_MANIFEST_MODULE "${CMAKE_CURRENT_LIST_DIR}/TavrinManifests.cmake")
configure_file("${CMAKE_CURRENT_LIST_DIR}/InstallManifests.cmake.in"
  "${CMAKE_BINARY_DIR}/InstallManifests.cmake" @ONLY)
install(SCRIPT "${CMAKE_BINARY_DIR}/InstallManifests.cmake")
install(PROGRAMS "${CMAKE_SOURCE_DIR}/scripts/register-browsers.sh"
  DESTINATION bin RENAME tavrin-sign-host-register)

# The extension itself, for "Load unpacked" (Chromium) and "Load Temporary
# Add-on" (Firefox).
install(DIRECTORY "${CMAKE_SOURCE_DIR}/extension/"
  DESTINATION share/tavrin-sign-host/extension
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
