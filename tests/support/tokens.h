// Throw-away key stores for tests: a private SoftHSM token (the system-wide
// SoftHSM module pointed at a test configuration), a user NSS database under
// a temporary HOME, and a scripted pinentry placed first on PATH.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/pki.h"
#include "support/tempdir.h"

namespace tavrin::testtokens {

// Sets (or, with nullopt, removes) an environment variable for the life of
// the object, and restores the old value afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The SoftHSM PKCS#11 library that p11-kit registers, read from its module
// file; empty when SoftHSM is not installed.
std::string softhsmModulePath();

// Objects to put on a token for one certificate.
struct TokenEntry {
    const testpki::Cert* cert = nullptr;
    std::string idHex;          // CKA_ID in hexadecimal; empty for none
    bool withKey = true;        // the private key under the same CKA_ID
    bool alwaysAuth = false;    // CKA_ALWAYS_AUTHENTICATE on the key
    std::string label = "cert";
};

// An initialised SoftHSM token in its own folder. SOFTHSM2_CONF points at
// its configuration while the object lives, so every PKCS#11 user in the
// process (p11-kit included) sees this token and no other SoftHSM token.
class SoftHsmToken {
public:
    explicit SoftHsmToken(const std::string& label = "Token de Teste", const std::string& userPin = "1234");
    ~SoftHsmToken();
    SoftHsmToken(const SoftHsmToken&) = delete;
    SoftHsmToken& operator=(const SoftHsmToken&) = delete;

    // Writes the certificate (and its key) with pkcs11-tool; fails the test
    // on error.
    void add(const TokenEntry& entry);

    const std::string& label() const { return label_; }
    const std::string& pin() const { return pin_; }

private:
    test::TempDir dir_;
    std::optional<ScopedEnv> conf_;
    std::string label_;
    std::string pin_;
    std::string module_;
};

// A user NSS database at <temporary HOME>/.pki/nssdb, HOME pointing there
// while the object lives. An empty password makes a database without one.
class NssDb {
public:
    explicit NssDb(const std::string& password = "");
    ~NssDb();
    NssDb(const NssDb&) = delete;
    NssDb& operator=(const NssDb&) = delete;

    // Imports a certificate with its key (through a PKCS #12 file).
    void importWithKey(const testpki::Cert& cert, const std::string& nickname);
    // Adds a certificate alone.
    void addCert(const testpki::Cert& cert, const std::string& nickname);

    const std::string& home() const { return home_; }
    std::string dbDir() const { return home_ + "/.pki/nssdb"; }

private:
    test::TempDir dir_;
    std::string home_;
    std::string password_;
    std::optional<ScopedEnv> homeEnv_;
};

// HOME pointing at an empty temporary folder (no NSS database), for as long
// as the object lives.
class EmptyHome {
public:
    EmptyHome();
    const std::string& path() const { return dir_.path(); }

private:
    test::TempDir dir_;
    ScopedEnv env_;
};

// A pinentry stand-in, first on PATH while the object lives. It answers the
// Assuan greeting and every command with OK, records each command line, and
// answers GETPIN as told.
class ScriptedPinentry {
public:
    ScriptedPinentry();
    ~ScriptedPinentry();
    ScriptedPinentry(const ScriptedPinentry&) = delete;
    ScriptedPinentry& operator=(const ScriptedPinentry&) = delete;

    // The PIN to hand back, written as the data line carries it
    // (%XX-escaped by the caller where needed).
    void answerPin(const std::string& escapedPin);
    // The PINs to hand back in turn, one per GETPIN, the last one again
    // and again.
    void answerPins(const std::vector<std::string>& escapedPins);
    // Answers GETPIN as a dialog closed by the user.
    void cancel();
    // Answers GETPIN as a pinentry without a display.
    void failNoDisplay();
    // Sends raw lines in answer to GETPIN (for broken pinentries).
    void answerRaw(const std::string& lines);
    // Ends without answering GETPIN.
    void vanish();
    // Forgets the commands received and answers "1234" again.
    void reset();

    // The command lines received so far, in order.
    std::vector<std::string> commands() const;
    // How many GETPIN commands were received.
    int prompts() const;

private:
    test::TempDir dir_;
    std::optional<ScopedEnv> path_;
};

}  // namespace tavrin::testtokens
