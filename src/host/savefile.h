// Saving a signed PDF under a safe name that never replaces an existing file.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tavrin {

struct SavedFile {
    std::string path;    // folder, the platform's separator, name
    std::string folder;  // without a trailing separator
    std::string name;
};

// Creates folder (and parents), writes the bytes to a file without a name
// there, then gives it the first free name of "<base>_assinado.pdf",
// "<base>_assinado (2).pdf" … "(999)", never replacing a file. The file
// appears whole or not at all.
Result<SavedFile> saveSigned(const std::string& folder, std::string_view requestedName, std::string_view bytes);

// A safe base name without extension for a document name as the user knows
// it (possibly a whole path): without invisible format characters, at most
// 120 characters, and short enough in UTF-8 bytes that every name tried, up
// to "<base>_assinado (999).pdf", fits in 255 bytes; cut and trimmed only
// between whole characters as a reader sees them (grapheme clusters). A
// Windows device name before the first dot gets "_" in front.
std::string sanitizeFileName(std::string_view name);

}  // namespace tavrin
