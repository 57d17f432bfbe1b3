// The real-world PDFs of the shared corpus, for tests that run over all of
// them.
#pragma once

#include <filesystem>
#include <vector>

namespace tavrin::test {

// Every file of the corpus but its README, sorted; empty when the corpus is
// not there.
std::vector<std::filesystem::path> corpusFiles();

}  // namespace tavrin::test
