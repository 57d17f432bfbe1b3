// Documents sent once and named by id: the store's limits, and the life of
// an id through the host binary (open, use in every operation that takes a
// PDF, close, forgotten for newer ones), with the answers compared with
// those of the same requests carrying the PDF itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "common/text.h"
#include "host/base64.h"
#include "host/documents.h"
#include "platform/crypto.h"
#include "support/frames.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/validators.h"

namespace tavrin {
namespace {

TEST(DocumentStore, TheOldestAreForgottenFirstByCountAndBySize) {
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;  // kept in this order
        std::vector<bool> keptAfter;     // which are still found at the end
    };
    const Case cases[] = {
        {"within both limits", {10, 20, 30}, {true, true, true}},
        {"a fifth document", {10, 10, 10, 10, 10}, {false, true, true, true, true}},
        {"over the size", {40, 40, 30}, {false, true, true}},
        {"one large after small ones", {30, 30, 30, 100}, {false, false, false, true}},
        {"exactly the size", {50, 50}, {true, true}},
    };
    for (const Case& c : cases) {
        DocumentStore store(4, 100);
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            ids.push_back(store.keep(std::string(c.sizes[i], static_cast<char>('a' + i)), "d.pdf"));
        }
        std::size_t total = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            std::optional<KeptDocument> found = store.find(ids[i]);
            EXPECT_EQ(found.has_value(), c.keptAfter[i]) << c.name << ", document " << i;
            if (found) {
                EXPECT_EQ(*found->bytes, std::string(c.sizes[i], static_cast<char>('a' + i))) << c.name;
                total += c.sizes[i];
            }
        }
        EXPECT_EQ(store.totalBytes(), total) << c.name;
        EXPECT_LE(store.count(), 4u) << c.name;
    }
}

TEST(DocumentStore, IdsAreRandomHexAndForgettingFreesOnlyWhatNoRequestHolds) {
    DocumentStore store(4, 100);
    const std::string a = store.keep("mesmo", "a.pdf");
    const std::string b = store.keep("mesmo", "a.pdf");
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;

    // A request reading the document keeps its bytes alive past forgetting.
    std::optional<KeptDocument> held = store.find(a);
    ASSERT_TRUE(held);
    EXPECT_TRUE(store.forget(a));
    EXPECT_FALSE(store.forget(a));
    EXPECT_FALSE(store.find(a));
    EXPECT_EQ(*held->bytes, "mesmo");
    EXPECT_EQ(store.totalBytes(), 5u);
}

// --- Through the host binary ---------------------------------------------

// The value of a text member of an answer ("" when absent).
std::string member(const std::string& answer, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const std::size_t at = answer.find(key);
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size();
    return answer.substr(from, answer.find('"', from) - from);
}

std::string failure(const std::string& text) { return R"({"error":")" + text + R"(","ok":false})"; }

const std::string kMissing =
    R"({"document_missing":true,"error":"O documento não está mais aberto no Tavrin Sign Host. Envie o arquivo novamente.","ok":false})";

class DocumentsBinary : public ::testing::Test {
protected:
    DocumentsBinary() {
        std::filesystem::create_directories(work_.file("home"));
        std::filesystem::create_directories(work_.file("config"));
    }

    std::map<std::string, std::optional<std::string>> env() const {
        return {{"HOME", work_.file("home")},
                {"XDG_CONFIG_HOME", work_.file("config")},
                {"LOCALAPPDATA", work_.file("data")},
                {"TZ", "UTC0"}};
    }
    std::string saved(const std::string& name) const { return work_.file("home/Downloads/TavrinSign/" + name); }
    std::string logText() const { return test::readFile(work_.file("data/TavrinSign/host.log")); }

    static std::string open(const std::string& pdf, const std::string& name = "contrato.pdf") {
        return R"({"operation":"document_open","pdf_name":")" + name + R"(","pdf_base64":")" + base64Encode(pdf) +
               R"("})";
    }

    const std::string pdf_ = test::readFile(TAVRIN_SOURCE_DIR "/samples/contrato.pdf");
    test::TempDir work_;
};

std::string hexOf(const crypto::Sha256Digest& d) {
    std::string out;
    for (std::uint8_t b : d) out += strprintf("%02x", b);
    return out;
}

TEST_F(DocumentsBinary, AnIdStandsForThePDFInEveryOperation) {
    const auto& pki = validate::signers();
    test::FramedProcess host(TAVRIN_HOST_BINARY, {}, env());
    const std::string opened = host.ask(open(pdf_));
    const std::string id = member(opened, "document_id");
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << opened;
    EXPECT_EQ(opened, R"({"document_id":")" + id + R"(","ok":true,"sha256":")" + hexOf(crypto::sha256(pdf_)) +
                          R"(","size":)" + std::to_string(pdf_.size()) + "}");

    // The reading operations answer byte for byte as with the PDF itself.
    const std::string b64 = base64Encode(pdf_);
    const std::pair<std::string, std::string> reading[] = {
        {R"({"operation":"pdf_info",)", "}"},
        {R"({"operation":"pdf_render","page":0,)", "}"},
        {R"({"operation":"pdf_signatures",)", "}"},
        {R"({"operation":"pdf_render","page":9,)", "}"},
    };
    for (const auto& [head, tail] : reading) {
        const std::string sent = host.ask(head + R"("pdf_base64":")" + b64 + "\"" + tail);
        const std::string named = host.ask(head + R"("document_id":")" + id + "\"" + tail);
        EXPECT_EQ(named.substr(0, 200), sent.substr(0, 200)) << head;
        EXPECT_TRUE(named == sent) << head;
    }

    // Signing: twice with the same id, the name of document_open when the
    // request gives none. Each saved file is the document as opened plus
    // one signature: the kept bytes are not changed by a signature.
    const std::string sign = R"({"operation":"sign_pdf_a1","document_id":")" + id + R"(","pfx_base64":")" +
                             base64Encode(pki.rsaPFX) + R"(","password":")" + validate::kPFXPassword + "\"";
    EXPECT_EQ(member(host.ask(sign + "}"), "file_name"), "contrato_assinado.pdf");
    EXPECT_EQ(member(host.ask(sign + R"(,"pdf_name":"outro.pdf"})"), "file_name"), "outro_assinado.pdf");
    for (const char* name : {"contrato_assinado.pdf", "outro_assinado.pdf"}) {
        const std::string out = test::readFile(saved(name));
        EXPECT_EQ(out.substr(0, pdf_.size()), pdf_) << name;
        std::size_t ranges = 0;
        for (std::size_t at = out.find("/ByteRange"); at != std::string::npos; at = out.find("/ByteRange", at + 1)) {
            ++ranges;
        }
        EXPECT_EQ(ranges, 1u) << name;
    }

    // The store's signing and the session's read the document by id too.
    EXPECT_EQ(host.ask(R"({"operation":"sign_pdf_windows","store":"CurrentUser","document_id":")" + id + R"("})"),
              failure("Nenhum certificado foi selecionado."));
    const std::string session = member(host.ask(R"({"operation":"signing_session_open","pfx_base64":")" +
                                                base64Encode(pki.ecPFX) + R"(","password":")" +
                                                validate::kPFXPassword + R"("})"),
                                       "session");
    ASSERT_FALSE(session.empty());
    const std::string bySession = host.ask(R"({"operation":"sign_pdf_session","session":")" + session +
                                           R"(","pdf_name":"lote.pdf","document_id":")" + id + R"("})");
    EXPECT_EQ(member(bySession, "file_name"), "lote_assinado.pdf") << bySession;
    EXPECT_EQ(host.finish(), 0);

    // The id is never written to the log.
    const std::string log = logText();
    EXPECT_NE(log.find("document_open: ok"), std::string::npos) << log;
    EXPECT_EQ(log.find(id), std::string::npos) << log;
}

TEST_F(DocumentsBinary, ForgottenUnknownAndAmbiguousDocumentsAreRefused) {
    test::FramedProcess host(TAVRIN_HOST_BINARY, {}, env());
    const std::string b64 = base64Encode(pdf_);
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(member(host.ask(open(pdf_)), "document_id"));
    const auto info = [&](const std::string& id) {
        return host.ask(R"({"operation":"pdf_info","document_id":")" + id + R"("})");
    };
    // The fifth document forgot the first; the others stay.
    EXPECT_EQ(info(ids[0]), kMissing);
    for (int i = 1; i < 5; ++i) EXPECT_NE(info(ids[i]).find(R"("ok":true)"), std::string::npos) << i;

    // Closed, a document is forgotten; closing it again is no failure.
    EXPECT_EQ(host.ask(R"({"operation":"document_close","document_id":")" + ids[1] + R"("})"), R"({"ok":true})");
    EXPECT_EQ(info(ids[1]), kMissing);
    EXPECT_EQ(host.ask(R"({"operation":"document_close","document_id":")" + ids[1] + R"("})"), R"({"ok":true})");
    EXPECT_EQ(host.ask(R"({"operation":"document_close"})"), failure("Nenhum documento foi informado."));

    // Every operation that takes a PDF says the same of an unknown id.
    for (const char* op : {"pdf_info", "pdf_render", "pdf_signatures", "sign_pdf_a1", "sign_pdf_windows"}) {
        EXPECT_EQ(host.ask(std::string(R"({"operation":")") + op + R"(","document_id":"0123456789abcdef0123456789abcdef","thumbprint":"AB","pfx_base64":"QQ=="})"),
                  kMissing)
            << op;
    }
    // Both the PDF and an id, or neither.
    EXPECT_EQ(host.ask(R"({"operation":"pdf_info","document_id":")" + ids[2] + R"(","pdf_base64":")" + b64 + R"("})"),
              failure("Envie o PDF ou o identificador de um documento aberto, não os dois."));
    EXPECT_EQ(host.ask(R"({"operation":"pdf_render","page":0})"), failure("Nenhum PDF foi enviado ao Host."));

    // A document that pdf_info refuses is not kept, with pdf_info's text.
    EXPECT_EQ(host.ask(open("não é um PDF")), host.ask(R"({"operation":"pdf_info","pdf_base64":")" +
                                                        base64Encode("não é um PDF") + R"("})"));
    EXPECT_EQ(host.ask(R"({"operation":"document_open","pdf_base64":"@@"})"),
              failure("O PDF chegou corrompido ao Host."));
    EXPECT_EQ(host.finish(), 0);
    EXPECT_EQ(logText().find(ids[0]), std::string::npos);
}

}  // namespace
}  // namespace tavrin
