# The extension's store packages (scripts/package-extension.py): a zip for
# the Chrome Web Store and one for Firefox Add-ons, in
# <build>/extension-packages, with the project's version. The development
# manifest (extension/manifest.json) must carry the same version.

file(READ "${CMAKE_SOURCE_DIR}/extension/manifest.json" extension_manifest)
string(JSON extension_version GET "${extension_manifest}" version)
if(NOT extension_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "extension/manifest.json has version ${extension_version}, the project "
    "${PROJECT_VERSION}: give both the same version")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/extension/manifest.json")

include(SourceDate)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TAVRIN_EXTENSION_PACKAGES "${CMAKE_BINARY_DIR}/extension-packages")
set(TAVRIN_EXTENSION_ZIPS
  "${TAVRIN_EXTENSION_PACKAGES}/tavrin-sign-${PROJECT_VERSION}-chrome.zip"
  "${TAVRIN_EXTENSION_PACKAGES}/tavrin-sign-${PROJECT_VERSION}-firefox.zip")
file(GLOB_RECURSE extension_files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/extension/*")
add_custom_command(OUTPUT ${TAVRIN_EXTENSION_ZIPS}
  COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/scripts/package-extension.py"
          --source "${CMAKE_SOURCE_DIR}/extension" --version "${PROJECT_VERSION}"
          --out "${TAVRIN_EXTENSION_PACKAGES}" --epoch "${TAVRIN_SOURCE_DATE_EPOCH}"
  DEPENDS ${extension_files} "${CMAKE_SOURCE_DIR}/scripts/package-extension.py"
  COMMENT "Packaging the extension for the Chrome Web Store and Firefox Add-ons" VERBATIM)
add_custom_target(extension-packages ALL DEPENDS ${TAVRIN_EXTENSION_ZIPS})
