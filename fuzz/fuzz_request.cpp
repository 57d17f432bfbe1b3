// Fuzz target for whole requests: the input is what the browser writes on
// the host's standard input (frames: a 4-byte little-endian length, then
// JSON), served by the real loop through request decoding, routing to every
// operation and the framed answers. Every complete frame gets exactly one
// answer, each a JSON record with "ok", within the browser's size limit,
// and every signature that succeeds leaves exactly one file behind.
//
// The process lives in a throw-away home: the log and the signed files go
// there, and the signed files are removed after each input. sign_pdf_a1
// without a PFX signs with a signer made once from a test PFX, so that
// signing is reached without importing a key per input (fuzz_pfx fuzzes the
// import); with a PFX it takes the real handler. pdf_render is reachable
// but has no seed: each render starts a child process.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "certs/stores.h"
#include "common/limits.h"
#include "host/handlers.h"
#include "host/log.h"
#include "host/loop.h"
#include "host/signing.h"
#include "platform/pfx.h"
#include "support/pki.h"

namespace {

using namespace tavrin;
namespace fs = std::filesystem;

void require(bool cond) {
    if (!cond) std::abort();
}

struct World {
    fs::path home;
    fs::path saved;  // where signed files land
    std::shared_ptr<cms::Signer> signer;
    int in = -1;
    int out = -1;
};

World* world = nullptr;

void removeHome() {
    std::error_code ignored;
    fs::remove_all(world->home, ignored);
}

// A test PKI's leaf, with its root in the file, imported once.
std::shared_ptr<cms::Signer> makeSigner() {
    const testpki::Cert root = testpki::makeRootCA();
    testpki::CertOptions leaf;
    leaf.subject = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"CN", "TITULAR DE TESTE:12345678909"}};
    leaf.keyType = testpki::KeyType::EC;
    const std::string password = "senha";
    Result<SignerHandle> handle = platformPFXSigner(testpki::makePFX(testpki::issue(root, leaf), {root}, password),
                                                    password);
    require(handle.ok());
    return handle->signer;  // never released: it serves the whole run
}

Envelope fuzzRoute(request& req) {
    if (req.Operation == "sign_pdf_a1" && req.PFXBase64.empty()) {
        Result<std::string> pdf = takePDF(req);
        if (!pdf) return fail(pdf.error());
        Result<std::unique_ptr<pdf::Signable>> doc = openForSigning(std::move(pdf).value(), requestedPlacement(req));
        if (!doc) return fail(doc.error());
        return finishSign(std::move(doc).value(), req, *world->signer);
    }
    return route(req);
}

std::string readAll(int fd) {
    std::string all;
    char buf[65536];
    ::lseek(fd, 0, SEEK_SET);
    ssize_t r;
    while ((r = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(r));
    return all;
}

void rewind(int fd, std::string_view bytes) {
    require(::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0);
    require(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    require(::lseek(fd, 0, SEEK_SET) == 0);
}

std::uint32_t littleEndian(std::string_view four) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(four[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(four[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(four[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(four[3])) << 24;
}

// The frames the loop reads whole before it stops: a length of 0 or above
// the limit ends the stream, and so does a frame cut short.
std::size_t completeFrames(std::string_view in) {
    std::size_t count = 0;
    while (in.size() >= 4) {
        const std::uint32_t n = littleEndian(in);
        if (n == 0 || n > limits::kMaxInboundFrame || in.size() - 4 < n) break;
        in.remove_prefix(4 + n);
        count++;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    world = new World;
    char pattern[] = "/tmp/tavrin-fuzz-request-XXXXXX";
    require(::mkdtemp(pattern) != nullptr);
    world->home = pattern;
    world->saved = world->home / "Downloads" / "TavrinSign";
    std::atexit(removeHome);
    ::setenv("HOME", pattern, 1);
    ::setenv("LOCALAPPDATA", pattern, 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_CACHE_HOME");
    initLog();
    world->signer = makeSigner();
    world->in = ::memfd_create("frames", 0);
    world->out = ::memfd_create("answers", 0);
    require(world->in >= 0 && world->out >= 0);
    setRouteForTesting(fuzzRoute);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    rewind(world->in, input);
    rewind(world->out, {});
    (void)serve(world->in, world->out);

    const std::string written = readAll(world->out);
    std::string_view answers(written);
    std::size_t count = 0;
    std::size_t signedFiles = 0;
    while (!answers.empty()) {
        require(answers.size() >= 4);
        const std::uint32_t n = littleEndian(answers);
        require(n >= 2 && n <= limits::kMaxResponse && answers.size() - 4 >= n);
        const std::string_view text = answers.substr(4, n);
        require(text.front() == '{' && text.back() == '}');
        const bool success = text.find("\"ok\":true") != std::string_view::npos;
        require(success || text.find("\"ok\":false") != std::string_view::npos);
        if (!success) require(text.find("\"error\":\"") != std::string_view::npos);
        if (success && text.find("\"output_path\":") != std::string_view::npos) signedFiles++;
        answers.remove_prefix(4 + n);
        count++;
    }
    require(count == completeFrames(input));

    // Exactly the signed files are left, whole-or-nothing saving included.
    std::vector<fs::path> files;
    std::error_code err;
    for (const fs::directory_entry& e : fs::directory_iterator(world->saved, err)) files.push_back(e.path());
    for (const fs::path& f : files) fs::remove(f, err);
    require(files.size() == signedFiles);
    return 0;
}
