// The user texts of key failures (wrong PIN, blocked or missing card,
// cancelled dialog, missing key, refused algorithm). Every platform's table
// of key errors maps its own codes onto these texts, so the user reads the
// same words whatever keeps the key.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin::keytext {

inline constexpr const char* kAccessDenied = "acesso negado à chave privada";
inline constexpr const char* kCancelled = "operação cancelada pelo usuário";
inline constexpr const char* kCardMissing = "cartão ou token não encontrado; conecte o dispositivo";
inline constexpr const char* kWrongPIN = "PIN incorreto";
inline constexpr const char* kBlocked = "o cartão ou token está bloqueado";

// "algoritmo não suportado pelo provedor do certificado (0x%08X)"
std::string unsupportedAlgorithm(std::uint32_t code);
// "o certificado não tem chave privada disponível (0x%08X)"
std::string noKey(std::uint32_t code);
// "a chave privada não foi encontrada neste computador (0x%08X)"
std::string keyNotFound(std::uint32_t code);
// "parâmetro recusado pelo provedor do certificado (0x%08X)"
std::string parameterRefused(std::uint32_t code);
// A code outside the table: "<system text> (0x%08X)", or "erro 0x%08X" when
// the system has no text for it.
std::string otherCode(const std::string& systemText, std::uint32_t code);

}  // namespace tavrin::keytext
