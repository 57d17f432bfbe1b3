#include "host/cli.h"

#include <cstdio>

#include "common/text.h"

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
    "      certificado se houver apenas um disponível.\n";

int runCLI(const std::vector<std::string>& args) {
    const std::string command = args.empty() ? std::string() : toLowerUnicode(args[0]);
    std::fputs(kHelpText, stdout);
    std::fflush(stdout);
    // Diagnosis and signing from the terminal are not available yet.
    if (command == "--diag" || command == "--assinar") return 2;
    return 0;
}

}  // namespace tavrin
