/*
 * Formats the key failure texts that carry a platform code, printed with at least eight upper-case
 * hexadecimal digits, so code 5 shows as 0x00000005.
 */
#include "certs/keyerrors.h"

#include "common/text.h"

namespace tavrin::keytext {

std::string unsupportedAlgorithm(std::uint32_t code) {
    return strprintf("algoritmo não suportado pelo provedor do certificado (0x%08X)", code);
}

std::string noKey(std::uint32_t code) {
    return strprintf("o certificado não tem chave privada disponível (0x%08X)", code);
}

std::string keyNotFound(std::uint32_t code) {
    return strprintf("a chave privada não foi encontrada neste computador (0x%08X)", code);
}

std::string parameterRefused(std::uint32_t code) {
    return strprintf("parâmetro recusado pelo provedor do certificado (0x%08X)", code);
}

std::string otherCode(const std::string& systemText, std::uint32_t code) {
    if (systemText.empty()) return strprintf("erro 0x%08X", code);
    // The system text is an argument, never the format, so a percent sign in it prints as it
    // stands.
    return strprintf("%s (0x%08X)", systemText.c_str(), code);
}

}  // namespace tavrin::keytext
