// Extensions of a certificate that checking signatures reads: the subject
// key identifier (signers named by it), and the ICP-Brasil identifiers
// (CPF, CNPJ) in the subject's alternative names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::verify {

// The extnValue content of the extension with this identifier, or nothing.
std::optional<std::string_view> extensionValue(std::string_view certDER, std::string_view oid);

// The subjectKeyIdentifier's bytes, or nothing.
std::optional<std::string_view> subjectKeyIdentifier(std::string_view certDER);

struct IcpIdentifiers {
    std::string cpf;   // 11 digits, or empty
    std::string cnpj;  // 14 digits, or empty
};

// The CPF of a person's certificate (otherName 2.16.76.1.3.1, after the
// 8-digit birth date) and the CNPJ of a company's (otherName
// 2.16.76.1.3.3); failing those, the 11 or 14 digits after the last ":" of
// the common name, as ICP-Brasil common names end.
IcpIdentifiers icpIdentifiers(std::string_view certDER, std::string_view commonName);

}  // namespace tavrin::verify
