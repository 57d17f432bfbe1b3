// The Windows host's command line under Wine: version and help as on Linux,
// the diagnosis with the planted certificate, and signing a PDF whose name
// is not ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include "support/corpus.h"
#include "support/validators.h"
#include "wine/wine_host.h"

namespace tavrin::winetest {
namespace {

ProcessResult linuxHost(const std::vector<std::string>& args) {
    static test::TempDir data;
    test::ProcessOptions o;
    o.args = args;
    o.env["LOCALAPPDATA"] = data.path();
    o.env["HOME"] = data.path();
    return test::runProcess(TAVRIN_HOST_BINARY, o);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

// A copy of the sample contract under a name that is not ASCII.
std::string contractCopy(const Wine& wine) {
    return wine.scratch().write("Relatório ação.pdf", test::readFile(TAVRIN_SOURCE_DIR "/samples/contrato.pdf"));
}

TEST(WineCli, VersionAndHelpAsOnLinux) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::size_t lines;
    };
    // The help: the 16 lines of the original text, then the paragraphs on
    // --perfil, on several files, on --verificar, on --carimbo and on
    // --carimbar.
    const std::vector<Case> cases = {
        {{"--version"}, 0, 1}, {{"-V", "--diag"}, 0, 1}, {{"--VERSAO"}, 0, 1}, {{"--ajuda"}, 0, 40},
        {{"/?"}, 0, 40},       {{"-H"}, 0, 40},          {{"--assinar"}, 2, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProcessResult win = Wine::get().host(c.args);
        const ProcessResult lin = linuxHost(c.args);
        EXPECT_EQ(win.exitCode, c.exitCode);
        EXPECT_EQ(win.out, lin.out);
        EXPECT_EQ(win.exitCode, lin.exitCode);
        EXPECT_EQ(win.out.substr(0, 23), "Tavrin Sign Host 2.0.1\n");
        EXPECT_EQ(lines(win.out).size(), c.lines);
    }
}

// Wine has no Windows.Data.Pdf: the diagnosis reports the renderer's failure
// and notes the blank page the extension shows instead.
TEST(WineCli, DiagnosisShowsThePlantedCertificateAndTheRendererFailure) {
    Wine& wine = Wine::get();
    const std::string thumb = wine.planted();
    const std::string pdf = contractCopy(wine);
    const std::string out = wine.output().win;
    const ProcessResult win = wine.host({"--diag", windowsPath(pdf)});
    EXPECT_EQ(win.exitCode, 1);
    const std::vector<std::string> got = lines(win.out);
    ASSERT_EQ(got.size(), 14u) << win.out;
    const std::vector<std::string> head = {
        "Tavrin Sign Host 2.0.1",
        "Usuário: " + wine.windowsUser(),
        "Registro (log): " + wine.localAppData() + "\\TavrinSign\\host.log",
        "Pasta de saída: " + out,
        "",
        "Repositório CurrentUser: 1 certificado(s)",
        "Repositório LocalMachine: 0 certificado(s)",
        std::string("  - ") + validate::kRSASignerCN,
    };
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 8), head);
    EXPECT_TRUE(std::regex_match(
        got[8], std::regex(R"(    emissor: AC Raiz de Teste \| validade: \d\d/\d\d/\d{4} \d\d:\d\d \| CurrentUser \| pronto para assinar)")))
        << got[8];
    EXPECT_EQ(got[9], "    impressão digital: " + thumb);
    EXPECT_EQ(got[10], "");
    // The PDF line is the portable core's, as on Linux.
    const std::vector<std::string> lin = lines(linuxHost({"--diag", pdf}).out);
    const auto pdfLine = std::find_if(lin.begin(), lin.end(), [](const std::string& l) { return l.starts_with("PDF: "); });
    ASSERT_NE(pdfLine, lin.end());
    EXPECT_EQ(got[11], *pdfLine);
    EXPECT_EQ(got[11], "PDF: 1 página(s); primeira página com 595 × 842 pontos, rotação 0");
    EXPECT_TRUE(got[12].starts_with("Prévia: ERRO no renderizador do Windows: ")) << got[12];
    EXPECT_EQ(got[13], "        (a extensão mostrará uma página em branco; a assinatura continua funcionando)");
}

TEST(WineCli, SignsWithThePlantedCertificate) {
    Wine& wine = Wine::get();
    const std::string thumb = wine.planted();
    const std::string pdf = contractCopy(wine);
    const std::string out = wine.output().win;

    // The one certificate ready to sign is taken without a thumbprint; a
    // thumbprint typed in lower case with colons finds it too.
    std::string typed;
    for (std::size_t i = 0; i < thumb.size(); i += 2) {
        typed += (i ? ":" : "") + thumb.substr(i, 2);
    }
    std::transform(typed.begin(), typed.end(), typed.begin(), [](unsigned char c) { return std::tolower(c); });
    struct Case {
        std::vector<std::string> args;
        std::string saved;
    };
    for (const Case& c : {Case{{"--assinar", windowsPath(pdf)}, "Relatório ação_assinado.pdf"},
                          Case{{"--ASSINAR", windowsPath(pdf), typed}, "Relatório ação_assinado (2).pdf"}}) {
        SCOPED_TRACE(c.saved);
        const ProcessResult r = wine.host(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(r.out, std::string("Certificado: ") + validate::kRSASignerCN + " (CurrentUser)\nAssinado: " + out +
                             "\\" + c.saved + "\n");
        EXPECT_EQ(validate::check(wine.linuxPath(out + "\\" + c.saved), validate::kRSASignerCN).problems(), "");
    }

    // An unknown thumbprint signs nothing.
    const ProcessResult r = wine.host({"--assinar", windowsPath(pdf), std::string(40, 'A')});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, std::string("ERRO: nenhum certificado com essa impressão digital. Rode --diag para listar.\n"));

    // In the AD-RB form, named after the arguments.
    const ProcessResult adrb = wine.host({"--assinar", windowsPath(pdf), "--perfil", "icp-ad-rb"});
    const std::string saved = out + "\\Relatório ação_assinado (3).pdf";
    EXPECT_EQ(adrb.exitCode, 0) << adrb.out << adrb.err;
    EXPECT_EQ(adrb.out, std::string("Certificado: ") + validate::kRSASignerCN + " (CurrentUser)\nAssinado: " + saved + "\n");
    const std::string bytes = test::readFile(wine.linuxPath(saved));
    EXPECT_NE(bytes.find("/Filter /PBAD_PAdES /SubFilter /PBAD.PAdES"), std::string::npos);
    EXPECT_EQ(validate::check(wine.linuxPath(saved), validate::kRSASignerCN).problems(true, false), "");
}

// Checking signatures through BCrypt and the chain engine says what OpenSSL
// and the Linux trust say: the same text after the first line (which names
// the file by its own path) and the same exit code.
TEST(WineCli, VerifiesSignaturesAsOnLinux) {
    TAVRIN_SKIP_WITHOUT(TAVRIN_CORPUS_DIR);
    const std::string file = std::string(TAVRIN_CORPUS_DIR) + "/signing/minimal-signed-twice-both-created.pdf";
    const ProcessResult win = Wine::get().host({"--verificar", windowsPath(file)});
    const ProcessResult lin = linuxHost({"--verificar", file});
    EXPECT_EQ(win.exitCode, 1);
    EXPECT_EQ(win.exitCode, lin.exitCode);
    ASSERT_NE(win.out.find('\n'), std::string::npos) << win.out;
    ASSERT_NE(lin.out.find('\n'), std::string::npos) << lin.out;
    // The self-signed signer is trusted by neither system; only the
    // systems' own words about the chain differ.
    const auto withoutChainWords = [](std::string text) {
        for (std::size_t at; (at = text.find(" — ")) != std::string::npos;) text.erase(at, text.find('\n', at) - at);
        return text.substr(text.find('\n'));
    };
    EXPECT_EQ(withoutChainWords(win.out), withoutChainWords(lin.out));
    EXPECT_NE(win.out.find("Integridade: íntegra"), std::string::npos) << win.out;
}

}  // namespace
}  // namespace tavrin::winetest
