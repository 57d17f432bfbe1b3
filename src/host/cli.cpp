/*
 * Routes a command line by its first word to the diagnosis, signing, verification or time-stamp
 * command, and prints the help text for anything else. Each command receives the arguments without
 * the command word, so its own first argument is at index 0. The certificate tests and the
 * flushing writer that the commands share are defined here too.
 */
#include "host/cli.h"

#include "common/text.h"
#include "host/cli_output.h"

namespace tavrin {

const char* const kHelpText =
    "Tavrin Sign Host 2.0.1\n"
    "\n"
    "Este programa é iniciado pelo navegador (extensão Tavrin Sign). Os comandos\n"
    "abaixo servem para diagnóstico, direto no Prompt de Comando:\n"
    "\n"
    "  TavrinSignHost.exe --version\n"
    "      Mostra a versão.\n"
    "\n"
    "  TavrinSignHost.exe --diag [arquivo.pdf]\n"
    "      Lista os certificados que o Host enxerga. Com um PDF, testa também a\n"
    "      leitura do arquivo e a geração da prévia da primeira página.\n"
    "\n"
    "  TavrinSignHost.exe --assinar arquivo.pdf [IMPRESSAO_DIGITAL]\n"
    "      Assina o PDF pela linha de comando (selo no rodapé da primeira página)\n"
    "      e salva em Downloads\\TavrinSign. Sem a impressão digital, usa o\n"
    "      certificado se houver apenas um disponível.\n"
    "\n"
    "  TavrinSignHost.exe --assinar arquivo.pdf [IMPRESSAO_DIGITAL] --perfil FORMATO\n"
    "      Assina no FORMATO pades-b (PAdES, padrão europeu ETSI) ou icp-ad-rb\n"
    "      (política AD-RB da ICP-Brasil, aceita pelo validador do ITI). Sem\n"
    "      --perfil, usa o formato padrão, compatível com todos os leitores de PDF.\n"
    "\n"
    "  TavrinSignHost.exe --assinar arquivo.pdf arquivo2.pdf ... [IMPRESSAO_DIGITAL]\n"
    "      Assina vários PDFs com o mesmo certificado, pedindo o PIN uma só vez.\n"
    "      Mostra uma linha por arquivo e um resumo no fim; termina com código 1\n"
    "      se algum arquivo falhar (os demais são assinados mesmo assim).\n"
    "\n"
    "  TavrinSignHost.exe --verificar arquivo.pdf\n"
    "      Verifica as assinaturas do PDF: quem assinou, se o documento está\n"
    "      íntegro e o que mudou nele depois de cada assinatura.\n"
    "\n"
    "  TavrinSignHost.exe --assinar arquivo.pdf ... --carimbo URL\n"
    "      Acrescenta à assinatura o carimbo do tempo da autoridade no endereço\n"
    "      URL (http:// ou https://), que prova quando ela foi feita. O formato\n"
    "      icp-ad-rt (política AD-RT da ICP-Brasil) exige o carimbo.\n"
    "\n"
    "  TavrinSignHost.exe --carimbar arquivo.pdf URL\n"
    "      Acrescenta ao PDF um carimbo do tempo de documento da autoridade no\n"
    "      endereço URL, sem certificado nem PIN, e salva a cópia em\n"
    "      Downloads\\TavrinSign. As assinaturas anteriores continuam válidas.\n";

int runCLI(const std::vector<std::string>& args, std::FILE* out) {
    // Lowercasing makes "--DIAG" work like "--diag". An empty list gives an empty command, which
    // matches no name and ends in the help text.
    const std::string command = args.empty() ? std::string() : toLowerUnicode(args[0]);
    // begin() + 1 is not valid on an empty vector, so an empty list takes the empty range from
    // end() to end(). For {"--diag", "a.pdf"} rest is {"a.pdf"}.
    const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
    if (command == "--diag") return cliDiag(rest, out);
    if (command == "--assinar") return cliSign(rest, out);
    if (command == "--verificar") return cliVerify(rest, out);
    if (command == "--carimbar") return cliTimestamp(rest, out);
    // An unknown command ends here as well, so a mistyped word prints the help and returns 0.
    cli::write(out, kHelpText);
    return 0;
}

// The first test that applies names the state: an expired certificate without a private key reads
// "sem chave privada". The ready word is reached under exactly the condition of readyToSign, so a
// change to one must be made in the other.
const char* certStateWord(const certInfo& cert) {
    if (!cert.HasPrivateKey) return "sem chave privada";
    if (cert.Expired) return "vencido";
    if (cert.Supported) return "pronto para assinar";
    return "algoritmo não suportado";
}

bool readyToSign(const certInfo& cert) { return cert.HasPrivateKey && !cert.Expired && cert.Supported; }

namespace cli {

void write(std::FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

}  // namespace cli

}  // namespace tavrin
