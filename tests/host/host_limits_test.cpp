// The host at its limits, driven whole: the largest frame full of nesting,
// the largest PDF holding a million objects, a decompression bomb in an
// object stream, and all of it again in 1 GiB of address space. Each
// request gets its answer or a clear failure, and the host goes on serving.
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>

#include "common/text.h"
#include "host/base64.h"
#include "host/json.h"
#include "pdfcore/pdf_builder.h"
#include "pdfcore/sign_fixture.h"
#include "support/frames.h"
#include "support/process.h"
#include "support/sanitizers.h"
#include "support/tempdir.h"
#include "support/validators.h"


namespace tavrin {
namespace {

constexpr std::size_t kMaxFrame = 0x6000000;  // 96 MiB
constexpr std::size_t kMaxPDF = 0x4000000;    // 64 MiB
const std::string kInvalid = R"({"error":"Mensagem inválida recebida da extensão.","ok":false})";
const std::string kPing = R"({"host_name":"br.com.tavrin.signhost","host_version":"2.0.1","ok":true})";
const std::string kDamaged =
    R"({"error":"a estrutura interna deste PDF está danificada; salve-o novamente (por exemplo, com Imprimir → )"
    R"(Salvar como PDF) e tente outra vez","ok":false})";
const std::string kPingFrame = test::frame(R"({"operation":"ping"})");

// A ping whose unknown member "x" holds nested arrays, the whole message
// exactly size bytes: one nest as deep as the message allows, or nests of
// the given depth one after another.
std::string nestedPing(std::size_t depth = 0, std::size_t size = kMaxFrame) {
    std::string body = R"({"operation":"ping","x":)";
    body.reserve(size);
    if (depth == 0) {
        const std::size_t n = (size - body.size() - 1) / 2;
        body.append(n, '[');
        body.append(n, ']');
    } else {
        const std::string nest = std::string(depth, '[') + std::string(depth, ']') + ',';
        body += '[';
        while (body.size() + nest.size() + 2 <= size) body += nest;
        body += "0]";
    }
    body.append(size - 1 - body.size(), ' ');
    body += '}';
    return body;
}

// A request for the document given in base64: written by hand, since
// base64 needs no escaping and the JSON writer would copy 85 MiB through
// its escaper.
std::string withPDF(const std::string& pdfBase64, const std::string& operation, const std::string& rest = "") {
    std::string body;
    body.reserve(pdfBase64.size() + rest.size() + 64);
    body += R"({"operation":")" + operation + R"(","pdf_base64":")";
    body += pdfBase64;
    body += '"';
    body += rest;
    body += '}';
    return body;
}

std::string pdfInfo(const std::string& pdf) { return withPDF(base64Encode(pdf), "pdf_info"); }

// The catalog, the page tree and one page, as objects 1 to 3.
const char* const kPageObjects[] = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
};

// The one page, then extraObjects small objects, with a classic table; with
// a size, comment lines fill it out to exactly that many bytes.
std::string onePage(int extraObjects = 0, std::size_t size = 0) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (const char* body : kPageObjects) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    }
    for (int i = 0; i < extraObjects; i++) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n(objeto pequeno)\nendobj\n";
    }
    const std::size_t entries = offsets.size() + 1;
    std::string table = "xref\n0 " + std::to_string(entries) + "\n0000000000 65535 f\r\n";
    table.reserve(table.size() + 20 * offsets.size() + 64);
    for (std::size_t off : offsets) {
        char row[] = "0000000000 00000 n\r\n";
        for (int d = 9; d >= 0 && off > 0; d--, off /= 10) row[d] = static_cast<char>('0' + off % 10);
        table.append(row, 20);
    }
    table += "trailer\n<< /Size " + std::to_string(entries) + " /Root 1 0 R >>\nstartxref\n";
    const std::string eof = "\n%%EOF\n";
    if (size != 0) {
        // The table's own offset takes 8 digits here.
        const std::size_t tableAt = size - table.size() - 8 - eof.size();
        if (tableAt < out.size() || std::to_string(tableAt).size() != 8) throw std::logic_error("size");
        for (std::size_t left = tableAt - out.size(); left > 0;) {
            const std::size_t line = std::min<std::size_t>(left, 4096);
            out += line == 1 ? std::string("\n") : "%" + std::string(line - 2, 'p') + "\n";
            left -= line;
        }
    }
    const std::size_t tableAt = out.size();
    return out + table + std::to_string(tableAt) + eof;
}

// The largest PDF the host takes, holding a million small objects.
const std::string& largestPDF() {
    static const std::string pdf = onePage(1000000, kMaxPDF);
    return pdf;
}

// The page's objects in an object stream that also inflates to bombBytes
// of spaces, before or behind the objects: a few hundred kilobytes in the
// file.
std::string bombInObjectStream(std::size_t bombBytes, bool objectsFirst) {
    std::string head, objects;
    const std::size_t before = objectsFirst ? 0 : bombBytes;
    for (int i = 0; i < 3; i++) {
        head += strprintf("%d %zu ", i + 1, before + objects.size());
        objects += std::string(kPageObjects[i]) + "\n";
    }

    const std::string packed = objectsFirst ? pdftest::zlibCompressPadded(head + objects, bombBytes, "")
                                             : pdftest::zlibCompressPadded(head, bombBytes, objects);

    pdf::fixture::PdfBuilder b;
    for (int i = 0; i < 3; i++) b.compressed[i + 1] = {4, i};
    b.stream(4, strprintf("/Type /ObjStm /N 3 /First %zu /Filter /FlateDecode", head.size()), packed);
    return b.withXrefStream(5, "/Root 1 0 R");
}

struct Pressure {
    const char* what;
    std::string body;
    std::string answer;  // the whole answer, or its start when ending is set
    std::string ending;  // the end of the answer, when only its ends are known
};

std::vector<Pressure> pressures() {
    test::ProcessOptions o;
    o.env = {{"LOCALAPPDATA", std::nullopt}};
    o.input = test::frame(pdfInfo(onePage()));
    const std::string smallInfo = test::splitFrames(test::runProcess(TAVRIN_HOST_BINARY, o).out).at(0);
    EXPECT_NE(smallInfo.find("\"ok\":true"), std::string::npos) << smallInfo;

    const std::string largest = base64Encode(largestPDF());
    const std::size_t kBomb = std::size_t{160} << 20;  // above the 128 MiB one stream may inflate to
    const std::string bombed = bombInObjectStream(kBomb, true);
    EXPECT_LT(bombed.size(), 1u << 20);
    std::string pfx;
    json::writeString(pfx, base64Encode(validate::signers().rsaPFX));
    std::string password;
    json::writeString(password, validate::kPFXPassword);
    // Pushed one by one: the bodies are large, and a list would copy them.
    std::vector<Pressure> cases;
    cases.push_back({"the largest frame, one nest as deep as it goes", nestedPing(), kInvalid, ""});
    cases.push_back({"4 MiB of nests 5000 deep one after another", nestedPing(5000, 4u << 20), kPing, ""});
    cases.push_back({"the largest PDF, a million small objects", withPDF(largest, "pdf_info"), smallInfo, ""});
    cases.push_back({"the largest PDF previewed", withPDF(largest, "pdf_render"), R"({"image_base64":"/9j/)",
                     R"(","ok":true,"page":0,"rendered":true})"});
    cases.push_back({"the largest PDF signed",
                     withPDF(largest, "sign_pdf_a1",
                             R"(,"pdf_name":"Grande.pdf","pfx_base64":)" + pfx + R"(,"password":)" + password +
                                 R"(,"placement":{"page":0,"x":0.5,"y":0.8,"w":0.4,"h":0.1})"),
                     R"({"file_name":"Grande_assinado.pdf","ok":true,)", R"(/Grande_assinado.pdf"})"});
    cases.push_back({"160 MiB behind the objects of an object stream", pdfInfo(bombed), smallInfo, ""});
    cases.push_back(
        {"160 MiB before the objects of an object stream", pdfInfo(bombInObjectStream(kBomb, false)), kDamaged, ""});
    return cases;
}

void expectAnswers(const test::ProcessResult& r, const std::vector<Pressure>& cases) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> answers = test::splitFrames(r.out);
    ASSERT_EQ(answers.size(), 2 * cases.size());
    for (std::size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        const std::string& got = answers[2 * i];
        if (!cases[i].ending.empty()) {
            EXPECT_TRUE(got.starts_with(cases[i].answer) && got.ends_with(cases[i].ending)) << got.substr(0, 300);
        } else {
            EXPECT_EQ(got, cases[i].answer) << got.substr(0, 300);
        }
        EXPECT_EQ(answers[2 * i + 1], kPing) << "the ping after it";
    }
}

// The whole sequence in 1 GiB of address space (set before the host starts,
// so that it holds for the renderer's child too): the largest page is still
// drawn and the largest document signed. Sanitizers reserve far more address
// space than that for themselves; there the sequence runs without a limit.
TEST(HostLimits, EachRequestAtTheLimitsIsAnsweredAndServingGoesOn) {
    const std::vector<Pressure> cases = pressures();
    test::TempDir dir;
    test::ProcessOptions o;
    o.env = {{"LOCALAPPDATA", dir.file("data")}, {"HOME", dir.file("home")}, {"XDG_CONFIG_HOME", dir.file("config")}};
#if !TAVRIN_SANITIZED
    o.addressSpaceLimit = std::uint64_t{1} << 30;
#endif
    std::size_t total = 0;
    for (const Pressure& p : cases) total += 4 + p.body.size() + kPingFrame.size();
    o.input.reserve(total);
    for (const Pressure& p : cases) {
        o.input += test::lengthPrefix(static_cast<std::uint32_t>(p.body.size()));
        o.input += p.body;
        o.input += kPingFrame;
    }
    expectAnswers(test::runProcess(TAVRIN_HOST_BINARY, o), cases);

    // The signed copy is the document as sent with the update after it.
    const std::string saved = test::readFile(dir.file("home/Downloads/TavrinSign/Grande_assinado.pdf"));
    EXPECT_GT(saved.size(), kMaxPDF);
    EXPECT_TRUE(saved.starts_with(largestPDF()));
}

// With too little memory to hold a message, the host passes it over, says
// so, and serves the next one.
TEST(HostLimits, AMessageThatCannotBeHeldIsAnsweredAndPassedOver) {
#if TAVRIN_SANITIZED
    GTEST_SKIP() << "the sanitizers need far more address space than the message";
#else
    test::TempDir dir;
    test::ProcessOptions o;
    o.env = {{"LOCALAPPDATA", dir.file("data")}, {"HOME", dir.file("home")}};
    o.addressSpaceLimit = kMaxFrame;
    o.input = test::lengthPrefix(static_cast<std::uint32_t>(kMaxFrame)) + nestedPing() + kPingFrame;
    const test::ProcessResult r = test::runProcess(TAVRIN_HOST_BINARY, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> answers = test::splitFrames(r.out);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], R"({"error":"Memória insuficiente no Host para ler a mensagem.","ok":false})");
    EXPECT_EQ(answers[1], kPing);
#endif
}

}  // namespace
}  // namespace tavrin
