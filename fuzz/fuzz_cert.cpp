// Fuzz target for the certificate parsers: the strict parse with its
// lenient fallback, the lenient parse alone, the thumbprint and the
// description a certificate list shows. Whatever either parser accepts
// must hold together: the raw elements lie inside the input, and the
// description of a certificate that parses names it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "certs/certinfo.h"
#include "certs/certparse.h"
#include "cms/cms.h"

namespace {

using namespace tavrin;

void require(bool cond) {
    if (!cond) std::abort();
}

bool within(std::string_view part, std::string_view whole) { return whole.find(part) != std::string_view::npos; }

void checkParsed(const ParsedCert& c, std::string_view der) {
    require(!c.raw.empty() && der.substr(0, c.raw.size()) == c.raw);
    require(within(c.rawTBS, c.raw) && within(c.rawIssuer, c.rawTBS) && within(c.rawSubject, c.rawTBS));
    require(within(c.rawSPKI, c.rawTBS));
    require(!c.serial.absent());
    (void)c.serial.toInt64();
    (void)displayName(c.subject);
    (void)holderName(c);
    (void)isICPBrasil(c);
    (void)cms::Supported(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view der(reinterpret_cast<const char*>(data), size);

    Result<ParsedCert> cert = parseCert(der);
    if (cert) checkParsed(*cert, der);
    Result<ParsedCert> lenient = parseCertLenient(der);
    if (lenient) checkParsed(*lenient, der);
    // The strict parser falls back on the lenient one.
    if (lenient) require(cert.ok());

    const std::string print = thumbprint(der);
    require(print.size() == 40 && normalizeThumbprint(print) == print);

    // A fixed moment, so that "expired" depends on the input alone.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1772730429));
    const certInfo info = describeCert(der, "CurrentUser", true, now);
    require(info.Thumbprint == print);
    if (cert) require(info.Subject == displayName(cert->subject));
    return 0;
}
