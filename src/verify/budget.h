// What one verification may spend, all revisions and signatures together,
// so that a small hostile file cannot make it take gigabytes or minutes.
#pragma once

#include <algorithm>
#include <cstddef>

namespace tavrin::verify {

// Decoded bytes of cross-reference and object streams for every reader of
// the file: the whole verification stays within twice the file and a
// little more.
inline constexpr std::size_t kVerifyDecodedFloor = std::size_t{32} << 20;  // 32 MiB
// Objects parsed to compare the revisions of one file with the whole.
inline constexpr std::size_t kVerifyComparedObjects = 2000000;
// Signature values (/Contents) read for all signatures together; a value
// that several dictionaries share counts once.
inline constexpr std::size_t kVerifySignatureBytes = std::size_t{32} << 20;  // 32 MiB

struct VerifyBudget {
    explicit VerifyBudget(std::size_t fileSize) : decoded(std::max(kVerifyDecodedFloor, fileSize)) {}
    std::size_t decoded;
    std::size_t objects = kVerifyComparedObjects;
    std::size_t signatureBytes = kVerifySignatureBytes;
    // Set once anything was left unread for lack of budget.
    bool exceeded = false;
};

}  // namespace tavrin::verify
