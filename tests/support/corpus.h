// The real-world PDFs of the shared corpus, for tests that run over all of
// them, and the skip of a test whose data from the shared folder (corpus,
// the peers' scripts, ICP-Brasil's policy files) is not there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

// Skips the test, naming what it lacks, when the file or folder `where` is
// missing: the shared folder beside the repository, which CI provides, is
// not there for a lone clone. Used at the top of a test body.
#define TAVRIN_SKIP_WITHOUT(where)                                                          \
    switch (0)                                                                              \
    case 0:                                                                                 \
    default:                                                                                \
        if (std::filesystem::exists(where)) {                                               \
        } else                                                                              \
            GTEST_SKIP() << "needs " << std::filesystem::path(where).lexically_normal().string() \
                         << ", which is not there (../shared is not beside the repository)"

namespace tavrin::test {

// Every file of the corpus but its README, sorted; empty when the corpus is
// not there.
std::vector<std::filesystem::path> corpusFiles();

}  // namespace tavrin::test
