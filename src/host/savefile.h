// Saving a signed PDF under a safe name that never replaces an existing file.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tavrin {

struct SavedFile {
    std::string path;    // folder + "/" + name
    std::string folder;  // without a trailing separator
    std::string name;
};

// Creates folder (and parents), then the first free name of
// "<base>_assinado.pdf", "<base>_assinado (2).pdf" … "(999)", exclusively,
// and writes bytes into it. A file that cannot be written whole is removed.
Result<SavedFile> saveSigned(const std::string& folder, std::string_view requestedName, std::string_view bytes);

// A safe base name without extension for a document name as the user knows
// it (possibly a whole path).
std::string sanitizeFileName(std::string_view name);

}  // namespace tavrin
