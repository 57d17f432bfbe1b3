// A throw-away home whose NSS database trusts one root, for tests of the
// system's trust on Linux: the process's HOME points at it from then on.
#pragma once

#include <string>

#include "support/pki.h"
#include "support/tempdir.h"

namespace tavrin::test {

// Makes home/.pki/nssdb trusting root for issuing (certutil) and sets HOME
// to home. Throws when certutil fails.
void trustRootInHome(const TempDir& home, const testpki::Cert& root);

}  // namespace tavrin::test
