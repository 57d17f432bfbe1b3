/*
 * Creates a password-less NSS database under the given folder, adds the root with certutil, and
 * changes HOME only once both steps have succeeded.
 */
#include "support/trusted_home.h"

#include <cstdlib>
#include <stdexcept>

namespace tavrin::test {

void trustRootInHome(const TempDir& home, const testpki::Cert& root) {
    const std::string db = home.path() + "/.pki/nssdb";
    testpki::runTool({"mkdir", "-p", db});
    const std::string pem = home.write("root.pem", root.pem());
    if (testpki::runTool({"certutil", "-N", "-d", "sql:" + db, "--empty-password"}).exitCode != 0 ||
        testpki::runTool({"certutil", "-A", "-d", "sql:" + db, "-n", "raiz", "-t", "C,,", "-i", pem}).exitCode != 0) {
        throw std::runtime_error("certutil failed");
    }
    // Nothing restores the old value; it holds for the rest of the process.
    setenv("HOME", home.path().c_str(), 1);
}

}  // namespace tavrin::test
