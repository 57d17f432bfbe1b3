// The user's NSS certificate database ($HOME/.pki/nssdb, where Chromium-family
// browsers on Linux keep the user's certificates and keys), opened read-only
// as a PKCS#11 module through NSS's softoken: the "CurrentUser" store.
#pragma once

#include <string>

#include "platform/linux/pkcs11.h"

namespace tavrin::p11 {

// "$HOME/.pki/nssdb"; empty when HOME is not set or not absolute.
std::string userNssDbDir();

// The softoken's initialisation text for a database folder. The folder is
// quoted, with backslashes before quotes and backslashes, so that no folder
// name can add options of its own.
std::string softokenConfig(const std::string& dir);

// Whether the folder is simply not there: a user who never had a
// certificate database (no browser made one) has no certificates in it,
// which is no failure. Anything else in the way (a file where a folder
// should be, a folder that cannot be read) is not absence.
bool nssDbAbsent(const std::string& dir);

// Loads the softoken and initialises it on the folder, read-only. A missing
// folder or a softoken that does not initialise is a failure whose text says
// why, in the system's words.
Result<LoadedModules> openNssDb(const std::string& dir);

}  // namespace tavrin::p11
