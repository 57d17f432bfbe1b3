/*
 * Reads certificates with OpenSSL and links a leaf to its issuers. Callers pass and receive DER
 * strings; parsed X509 objects live only within a call. Input that does not parse gives an empty
 * result or is passed over, and OpenSSL's error queue is cleared after parsing so that later calls
 * find no stale entries.
 */
#include "platform/linux/issuers.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "common/limits.h"

namespace tavrin::issuers {

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr fromDER(const std::string& der) {
    // d2i_X509 advances the pointer it is given, so it gets a local one.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    return x;
}

std::string toDER(X509* x) {
    // The first call only measures; the second writes and moves p past the end.
    int n = i2d_X509(x, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    if (i2d_X509(x, &p) != n) return {};
    return out;
}

}  // namespace

std::vector<std::string> readPemBundle(const std::string& path) {
    std::vector<std::string> out;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
    if (!bio) {
        ERR_clear_error();
        return out;
    }
    for (;;) {
        X509Ptr x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        // A damaged certificate also ends the loop; those read before it are kept.
        if (!x) break;
        std::string der = toDER(x.get());
        if (!der.empty()) out.push_back(std::move(der));
    }
    ERR_clear_error();  // the end of the file reads as a PEM error
    return out;
}

std::vector<std::string> buildChainDER(const std::string& leaf, const std::vector<std::string>& pool) {
    std::vector<std::string> chain;
    X509Ptr current = fromDER(leaf);
    if (!current) return chain;

    std::vector<X509Ptr> candidates;
    // Runs parallel to candidates, index for index, and points into pool.
    std::vector<const std::string*> candidateDER;
    for (const std::string& der : pool) {
        if (X509Ptr x = fromDER(der)) {
            candidates.push_back(std::move(x));
            candidateDER.push_back(&der);
        }
    }

    chain.push_back(leaf);
    while (chain.size() < limits::kMaxChainLength) {
        if (X509_check_issued(current.get(), current.get()) == X509_V_OK) break;  // a root
        int chosen = -1;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (X509_check_issued(candidates[i].get(), current.get()) != X509_V_OK) continue;
            EVP_PKEY* key = X509_get0_pubkey(candidates[i].get());
            bool verifies = key != nullptr && X509_verify(current.get(), key) == 1;
            ERR_clear_error();
            if (verifies) {
                chosen = static_cast<int>(i);
                break;
            }
            // Remembers the first match by name while the search goes on for a key that verifies:
            // if entries 2 and 5 match and only 5 verifies, 5 is chosen; if neither does, 2.
            if (chosen < 0) chosen = static_cast<int>(i);
        }
        if (chosen < 0) break;
        const std::string& der = *candidateDER[static_cast<std::size_t>(chosen)];
        bool repeats = false;
        // Two CAs that certify each other would otherwise alternate until the length limit.
        for (const std::string& have : chain) repeats = repeats || have == der;
        if (repeats) break;
        chain.push_back(der);
        current = fromDER(der);
        if (!current) break;
    }
    return chain;
}

}  // namespace tavrin::issuers
