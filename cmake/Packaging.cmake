# The Debian package (cpack -G DEB in the build folder): the host in
# /usr/bin, its drawing module in /usr/lib/tavrin-sign-host/modules, the
# registration command, and the system-wide manifests that
# Debian's Chromium, Google Chrome, Microsoft Edge and Firefox read.

set(TAVRIN_PACKAGE_CONTACT "Tavrin Sign <signhost@tavrin.com.br>" CACHE STRING
  "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin-sign-host)
set(CPACK_PACKAGE_VENDOR Tavrin)
set(CPACK_PACKAGE_CONTACT "${TAVRIN_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PDF signing host for the Tavrin Sign browser extension")
set(CPACK_PACKAGE_DESCRIPTION [=[
Native-messaging host that the Tavrin Sign extension starts in Chromium,
Google Chrome, Microsoft Edge, Brave and Firefox to read PDFs, preview their
pages, list the user's certificates and sign PDFs with a visible stamp, with
a PFX file or a key on a smart card or token (ICP-Brasil).
For Brave, register the host per user with tavrin-sign-host-register.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The licences of the program and of the libraries it links (DEP-5).
install(FILES "${CMAKE_SOURCE_DIR}/packaging/debian/copyright" DESTINATION share/doc/tavrin-sign-host)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so not seen by shlibdeps: p11-kit for smart cards and
# tokens, OpenSSL's legacy provider for PFX files encrypted with RC2 or 3DES,
# libcurl for time-stamp authorities.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libp11-kit0, libssl3, libcurl4")
# The PIN of a smart card or token is asked through the desktop's pinentry.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pinentry-gnome3 | pinentry-qt | pinentry-gtk2")
include(CPack)
