/*
 * Walks the corpus folder, whose path is fixed at build time by TAVRIN_CORPUS_DIR, and collects
 * its regular files at any depth.
 */
#include "support/corpus.h"

#include <algorithm>

namespace tavrin::test {

std::vector<std::filesystem::path> corpusFiles() {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    const fs::path dir(TAVRIN_CORPUS_DIR);
    // The iterator below would throw on a missing folder.
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().filename() != "README.md") files.push_back(e.path());
    }
    // Directory iteration has no specified order; sorting keeps runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace tavrin::test
