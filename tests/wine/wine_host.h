// The Windows host run under Wine, in one prefix shared by the test
// programs of this build (made on first use), with what each test process
// puts there: a Downloads folder of its own with a non-ASCII name, and the
// RSA test signer planted with a CryptoAPI key in the user's MY store.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/tempdir.h"

namespace tavrin::winetest {

using test::ProcessResult;

// Z:\ form of a Linux path (Wine maps Z: to /).
std::string windowsPath(const std::string& linuxPath);

class Wine {
public:
    // The prefix, made (or found) on first use; its wineserver is ended when
    // the test program ends.
    static Wine& get();

    // A Windows program (a Linux path of an .exe, or a program of the
    // prefix such as "reg") with these arguments and standard input.
    ProcessResult run(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = {}) const;
    // A Windows program spoken to in frames, one request at a time.
    std::unique_ptr<test::FramedProcess> converse(const std::string& program,
                                                  const std::vector<std::string>& args = {}) const;

    // The Windows host.
    ProcessResult host(const std::vector<std::string>& args, const std::string& input = {}) const {
        return run(TAVRIN_WINDOWS_HOST, args, input);
    }

    // Linux path of a file named by a Windows path (C:\ or Z:\).
    std::string linuxPath(const std::string& windowsPath) const;
    // LOCALAPPDATA and "DOMAIN\user" as Wine gives them to a program.
    const std::string& localAppData() const { return localAppData_; }
    const std::string& windowsUser() const { return user_; }
    // The host's log in that data folder, on Linux.
    std::string defaultLog() const { return linuxPath(localAppData_) + "/TavrinSign/host.log"; }

    // The user's Downloads folder, moved (as a user may, in the registry) to
    // a fresh folder of this process named "Transferências do usuário".
    struct Folder {
        std::string win;     // as the Windows host names it
        std::string onDisk;  // the same folder on Linux
    };
    const Folder& downloads();
    // Where signed files go: Downloads\TavrinSign.
    Folder output();

    // Empties the user's MY and ROOT stores, then plants the RSA test signer
    // (its CA in ROOT); returns the certificate's thumbprint. Once per
    // process.
    const std::string& planted();

    // A scratch folder of this process, with its Windows path.
    const test::TempDir& scratch() const { return scratch_; }

    // Ends the prefix's wineserver.
    static void stop();

private:
    Wine();
    void reg(const std::vector<std::string>& args, bool mustSucceed) const;

    std::string prefix_;
    test::TempDir scratch_;
    std::optional<Folder> downloads_;
    std::string thumbprint_;
    std::string user_;
    std::string localAppData_;
};

// Members of a flat JSON answer; std::nullopt when the key is missing.
std::optional<std::string> jsonString(const std::string& json, const std::string& key);
std::optional<double> jsonNumber(const std::string& json, const std::string& key);

// A protocol request with these members (values already JSON text).
std::string request(const std::vector<std::pair<std::string, std::string>>& members);
std::string quoted(const std::string& text);

// The file's bytes in base64.
std::string base64File(const std::string& path);

}  // namespace tavrin::winetest
