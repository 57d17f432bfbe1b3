// The platform functions the host calls. The portable core reaches the
// operating system only through these (and the crypto and imagecodec seams);
// each platform backend defines them.
#pragma once

#include <string>

#include "common/error.h"

namespace tavrin {

// --- Data folder, user, output folder --------------------------------------

// The per-user data folder that holds the log ("TavrinSign" appended).
// Never fails.
std::string platformDataDir();

// "DOMAIN\user", "user" or "não identificado".
std::string platformUser();

// The folder where signed files are saved ("TavrinSign" in the user's
// Downloads folder).
Result<std::string> platformOutputDir();

// Opens, with the system's default program, a PDF the host saved: an
// existing file inside the output folder, links resolved (none may lead out
// of it), named by an absolute path without "." or ".." parts; with folder,
// opens the folder that holds it instead (the path may then also name the
// output folder itself). Anything else is refused with a sentence for the
// user. Returns once the program is started, without waiting for it.
Status platformOpenSaved(const std::string& path, bool folder);

// --- Page renderer ----------------------------------------------------------
// (declared in host/preview.h's companion platform/render.h)

// --- Certificate stores and signers -----------------------------------------
// (declared in platform/stores.h and platform/signers.h)

}  // namespace tavrin
