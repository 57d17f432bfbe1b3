// Secrets in memory: no block of the heap is given back while it still holds
// a password or a PFX that a request brought. Every freed block is looked
// through while a test watches for a secret's bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>

#include "host/base64.h"
#include "host/loop.h"
#include "host/request.h"
#include "pdfcore/sign_fixture.h"
#include "support/frames.h"
#include "support/process.h"
#include "support/sanitizers.h"
#include "support/tempdir.h"
#include "support/validators.h"

// The sanitizers keep their own heap; this test replaces the program's.
#define TAVRIN_OWN_HEAP (!TAVRIN_SANITIZED)

namespace {

std::atomic<bool> watching{false};
std::string_view watched;
std::atomic<int> freedWithSecret{0};
// Blocks of at least this size made while watching.
std::size_t largeBlock = SIZE_MAX;
std::atomic<int> largeBlocksMade{0};

void checkFreed(void* p) {
    if (p == nullptr || !watching.load(std::memory_order_relaxed)) return;
    const std::size_t n = malloc_usable_size(p);
    if (memmem(p, n, watched.data(), watched.size()) != nullptr) freedWithSecret++;
}

}  // namespace

#if TAVRIN_OWN_HEAP
void* operator new(std::size_t n) {
    if (n >= largeBlock && watching.load(std::memory_order_relaxed)) largeBlocksMade++;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    checkFreed(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    checkFreed(p);
    std::free(p);
}
#endif

namespace tavrin {
namespace {

// Counts the freed blocks that held `secret` while work ran.
template <class F>
int freedHolding(std::string_view secret, F&& work) {
    watched = secret;
    freedWithSecret = 0;
    largeBlocksMade = 0;
    watching = true;
    work();
    watching = false;
    return freedWithSecret.load();
}

TEST(SecretMemory, RequestsLeaveNoSecretInFreedMemory) {
    if (!TAVRIN_OWN_HEAP) GTEST_SKIP() << "the sanitizers' heap is not ours to watch";
    // Long enough to make a string regrow many times while it is decoded
    // piece by piece: escapes and non-ASCII characters each end a run.
    std::string password, passwordJSON;
    for (int i = 0; i < 40; i++) {
        password += "s\xC3\xA9nh@\"";
        passwordJSON += "s\\u00e9nh@\\\"";
    }
    const std::string pfx(3000, '\x42');
    const std::string pfxBase64 = base64Encode(pfx);
    const std::string text = "{\"operation\":\"sign_pdf_a1\",\"password\":\"" + passwordJSON +
                             "\",\"pfx_base64\":\"" + pfxBase64 + "\"}";
    // The password's decoded start, which each regrowth would leave behind.
    const std::string start = password.substr(0, 24);
    const auto decodeAndCheck = [&] {
        std::optional<request> req = decodeRequest(text);
        ASSERT_TRUE(req);
        EXPECT_EQ(req->Password, password);
        EXPECT_EQ(req->PFXBase64, pfxBase64);
    };
    EXPECT_EQ(freedHolding(start, decodeAndCheck), 0) << "freed blocks holding the password";
    EXPECT_EQ(freedHolding(pfxBase64.substr(0, 64), decodeAndCheck), 0) << "freed blocks holding the PFX text";
}

TEST(SecretMemory, FailedBase64LeavesNoDecodedBytes) {
    if (!TAVRIN_OWN_HEAP) GTEST_SKIP() << "the sanitizers' heap is not ours to watch";
    const std::string secret = "a PFX's secret bytes, decoded before the fault";
    const std::string damaged = base64Encode(secret) + "@";
    const auto decode = [&] { EXPECT_FALSE(base64Decode(damaged)); };
    EXPECT_EQ(freedHolding(secret.substr(0, 16), decode), 0) << "freed blocks holding decoded bytes";
}

// One page, with an unused stream of filler random bytes to make it large.
std::string documentWithFiller(std::size_t filler) {
    std::string data(filler, '\0');
    std::mt19937 rng(3);
    for (char& c : data) c = static_cast<char>(rng());
    pdf::fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>")
        .stream(4, "", data);
    return b.withTable("/Root 1 0 R");
}

// A signing request's frame, served by the loop, leaves no text of its
// password in freed memory, whether the document took the frame's buffer
// and signed into its rest or had to grow into a new one.
TEST(SecretMemory, AFramesPasswordIsGoneOnceItsDocumentIsSigned) {
    if (!TAVRIN_OWN_HEAP) GTEST_SKIP() << "the sanitizers' heap is not ours to watch";
    const validate::TestSigners& signers = validate::signers();
    // The PFX's password with its first space written as an escape: a text
    // that only the frame holds, never a decoded copy of it.
    const std::string passwordJSON = "senha\\u0020de teste";
    ASSERT_EQ(std::string(validate::kPFXPassword), "senha de teste");

    struct Case {
        const char* name;
        std::size_t filler;
        bool updateFits;  // in the frame behind the document
    };
    const Case cases[] = {{"large", 400000, true}, {"small", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        setenv("HOME", dir.file("home").c_str(), 1);
        setenv("LOCALAPPDATA", dir.file("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        const std::string document = documentWithFiller(c.filler);
        // The password after the document, in the part of the frame that
        // decoding it leaves behind.
        const std::string body = R"({"operation":"sign_pdf_a1","pdf_name":"doc.pdf","pdf_base64":")" +
                                 base64Encode(document) + R"(","password":")" + passwordJSON +
                                 R"(","pfx_base64":")" + base64Encode(signers.rsaPFX) + R"("})";
        const int in = open(dir.write("in", test::frame(body)).c_str(), O_RDONLY);
        const int out = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_TRUE(in >= 0 && out >= 0);

        largeBlock = document.size();
        const int freed = freedHolding(passwordJSON, [&] { EXPECT_FALSE(serve(in, out)); });
        largeBlock = SIZE_MAX;
        close(in);
        close(out);
        EXPECT_EQ(freed, 0) << "freed blocks holding the frame's password text";

        const std::vector<std::string> answers = test::splitFrames(test::readFile(dir.file("out")));
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_NE(answers[0].find(R"("ok":true)"), std::string::npos) << answers[0];
        const std::string path = dir.file("home/Downloads/TavrinSign/doc_assinado.pdf");
        const std::string signedPDF = test::readFile(path);
        EXPECT_TRUE(signedPDF.starts_with(document));
        EXPECT_EQ(signedPDF.size() <= body.size(), c.updateFits) << signedPDF.size() << " " << body.size();
        if (c.updateFits) {
            // Signed inside the frame's own buffer: no second block for the document.
            EXPECT_EQ(largeBlocksMade.load(), 1) << "blocks of the document's size or more";
        }
        EXPECT_EQ(validate::check(path, validate::kRSASignerCN).problems(), "");
    }
}

// A PFX session: the password and the PFX leave no copy in freed memory
// from the opening to the close, and the key goes with the close.
TEST(SecretMemory, APfxSessionLeavesNoSecretBehind) {
    if (!TAVRIN_OWN_HEAP) GTEST_SKIP() << "the sanitizers' heap is not ours to watch";
    const validate::TestSigners& signers = validate::signers();
    test::TempDir dir;
    setenv("HOME", dir.file("home").c_str(), 1);
    setenv("LOCALAPPDATA", dir.file("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    const std::string pfxBase64 = base64Encode(signers.rsaPFX);
    // Served frames, one call of the loop per step: the answers of each.
    int step = 0;
    const auto serveFrames = [&](const std::string& frames) {
        const std::string name = std::to_string(++step);
        const int in = open(dir.write("in" + name, frames).c_str(), O_RDONLY);
        const int out = open(dir.file("out" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        EXPECT_TRUE(in >= 0 && out >= 0);
        EXPECT_FALSE(serve(in, out));
        close(in);
        close(out);
        return test::splitFrames(test::readFile(dir.file("out" + name)));
    };

    // Made before the watch: the test's own copies of the PFX are not the host's.
    const std::string openFrame = test::frame(
        R"({"operation":"signing_session_open","password":"senha\u0020de teste","pfx_base64":")" + pfxBase64 + R"("})");
    std::vector<std::string> answers;
    const auto session = [&] {
        answers = serveFrames(openFrame);
        ASSERT_EQ(answers.size(), 1u);
        const std::size_t at = answers[0].find(R"("session":")");
        ASSERT_NE(at, std::string::npos) << answers[0];
        const std::string id = answers[0].substr(at + 11, 32);
        answers = serveFrames(test::frame(R"({"operation":"sign_pdf_session","pdf_name":"s.pdf","session":")" + id +
                                          R"(","pdf_base64":")" + base64Encode(documentWithFiller(0)) + R"("})") +
                              test::frame(R"({"operation":"signing_session_close","session":")" + id + R"("})"));
    };
    EXPECT_EQ(freedHolding("senha de teste", session), 0) << "freed blocks holding the password";
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_NE(answers[0].find(R"("ok":true)"), std::string::npos) << answers[0];
    EXPECT_EQ(answers[1], R"({"ok":true})");
    EXPECT_EQ(freedHolding(pfxBase64.substr(0, 64), session), 0) << "freed blocks holding the PFX";
    EXPECT_EQ(validate::check(dir.file("home/Downloads/TavrinSign/s_assinado.pdf"), validate::kRSASignerCN).problems(),
              "");
}

}  // namespace
}  // namespace tavrin
