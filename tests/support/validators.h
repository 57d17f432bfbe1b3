// Judging signed PDFs with tools we did not write: qpdf --check, pdfsig with
// a throw-away NSS database that trusts the test CA, and openssl cms -verify
// over the byte ranges a signature names. Also the test signers (a CA with
// an RSA and an ECDSA signer, and their PFX files) these checks trust.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/pki.h"

namespace tavrin::validate {

// Password of every PFX made by signers().
inline constexpr const char* kPFXPassword = "senha de teste";
inline constexpr const char* kRSASignerCN = "Signatario RSA de Teste";
inline constexpr const char* kECSignerCN = "Signatario ECDSA de Teste";

struct TestSigners {
    testpki::Cert ca;
    testpki::Cert rsa, ec;
    std::string rsaPFX, ecPFX;  // key, certificate and the CA, kPFXPassword
    std::string caPEMPath;      // the CA alone, for openssl
    std::string nssDir;         // "sql:<folder>": NSS database trusting the CA
};

// Made on first use and kept for the whole test program (the files live in
// a temporary folder removed at exit). Call it once before starting threads.
const TestSigners& signers();

// --- qpdf ------------------------------------------------------------------

// Longest run of one tool on one file before it is stopped.
inline constexpr int kToolSeconds = 60;

struct ToolRun {
    int exitCode = -1;  // 124 when stopped for taking too long, -1 when killed
    std::string output;  // standard output, then standard error
};

// qpdf --check: 0 clean, 3 warnings only, 2 errors.
ToolRun qpdfCheck(const std::string& path);

// --- pdfsig ----------------------------------------------------------------

struct PdfsigSignature {
    std::string fieldName;
    std::string commonName;
    std::string validation;  // text after "Signature Validation: "
    std::string certificate;  // text after "Certificate Validation: "
    bool totalDocument = false;

    bool valid() const { return validation == "Signature is Valid."; }
    bool trusted() const { return certificate == "Certificate is Trusted."; }
};

struct PdfsigReport {
    ToolRun run;
    std::vector<PdfsigSignature> signatures;  // in pdfsig's order

    // The signatures made by the certificate with this common name.
    std::vector<const PdfsigSignature*> by(const std::string& commonName) const;
};

// pdfsig against the NSS database of signers(). pdfsig exits 0 for bad
// signatures too, so the verdict is read from its text.
PdfsigReport pdfsig(const std::string& path, int seconds = kToolSeconds);

// --- openssl cms -verify over the byte ranges --------------------------------

struct EmbeddedSignature {
    std::int64_t range[4] = {0, 0, 0, 0};
    bool coversWholeFile = false;
    bool hexGap = false;  // the gap between the ranges is exactly "<hex digits>"
    std::string content;  // the two ranges, joined
    std::string cmsDER;   // the /Contents bytes up to the end of their DER element
};

// Every /ByteRange of the file in file order with what it names. A range
// outside the file gives an entry with empty content.
std::vector<EmbeddedSignature> extractSignatures(std::string_view pdf);

// openssl cms -verify of one signature against the test CA.
ToolRun opensslVerify(const EmbeddedSignature& sig);

// --- the three together ------------------------------------------------------

struct Verdict {
    std::string path;
    ToolRun qpdf;
    PdfsigReport pdfsig;
    ToolRun openssl;      // over the newest (last) /ByteRange of the file
    bool newestCoversWholeFile = false;
    std::string signerCN;  // whose signature was looked for

    // What is wrong with the newest signature, one reason per line; empty
    // when qpdf is clean, pdfsig finds exactly one signature by signerCN,
    // valid, trusted, covering the whole document, and openssl verifies it.
    // Without judgeQpdf or judgePdfsig the caller judges that tool's
    // verdict itself (say, against its verdict on a damaged input).
    std::string problems(bool judgeQpdf = true, bool judgePdfsig = true) const;
};

// Runs the three tools on a file whose newest signature was made by signerCN.
Verdict check(const std::string& path, const std::string& signerCN, int seconds = kToolSeconds);

// The same for many files, jobs at a time; results in the order given.
std::vector<Verdict> checkAll(const std::vector<std::pair<std::string, std::string>>& pathAndSignerCN,
                              int jobs = 2, int seconds = kToolSeconds);

}  // namespace tavrin::validate
