/*
 * Judges signed PDF files with outside tools and gathers their findings in one verdict per file. A
 * check runs qpdf and pdfsig on the file itself, then cuts the signed bytes and the signature out
 * of the PDF and gives the last signature to openssl. The tools are run under a time limit and
 * rely on one shared set of test certificates, made on first use. Many files can be checked at
 * once by threads that take their work from a common counter.
 */
#include "support/validators.h"

#include <atomic>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/process.h"
#include "support/tempdir.h"

namespace tavrin::validate {

namespace {

// Runs program under timeout(1): a tool that loops on a hostile file gives
// exit code 124 instead of stopping the tests.
ToolRun run(const std::string& program, std::vector<std::string> args, int seconds = kToolSeconds) {
    test::ProcessOptions o;
    // With 60 seconds this runs "timeout -k 5 60 program ...": SIGTERM after 60 seconds, then
    // SIGKILL 5 seconds later if the program is still there.
    o.args = {"-k", "5", std::to_string(seconds), program};
    o.args.insert(o.args.end(), args.begin(), args.end());
    const test::ProcessResult r = test::runProcess("/usr/bin/timeout", o);
    return ToolRun{r.exitCode, r.out + r.err};
}

void mustRun(const std::string& program, std::vector<std::string> args) {
    const ToolRun r = run(program, std::move(args));
    if (r.exitCode != 0) throw std::runtime_error(program + " failed: " + r.output);
}

testpki::Cert makeSigner(const testpki::Cert& ca, testpki::KeyType type, const char* cn) {
    testpki::CertOptions o;
    o.subject = {{"C", "BR"}, {"O", "Teste"}, {"CN", cn}};
    o.keyType = type;
    return testpki::issue(ca, o);
}

// The root comes first because it issues both signers. The result holds paths into folder, which
// must therefore outlive it.
TestSigners makeSigners(const std::string& folder) {
    TestSigners s;
    s.ca = testpki::makeRootCA("AC Raiz de Teste");
    s.rsa = makeSigner(s.ca, testpki::KeyType::RSA, kRSASignerCN);
    s.ec = makeSigner(s.ca, testpki::KeyType::EC, kECSignerCN);
    s.rsaPFX = testpki::makePFX(s.rsa, {s.ca}, kPFXPassword);
    s.ecPFX = testpki::makePFX(s.ec, {s.ca}, kPFXPassword);
    s.caPEMPath = folder + "/ca.pem";
    test::writeFile(s.caPEMPath, s.ca.pem());
    const std::string db = folder + "/nssdb";
    s.nssDir = "sql:" + db;
    mustRun("/usr/bin/mkdir", {"-p", db});
    mustRun("/usr/bin/certutil", {"-N", "-d", s.nssDir, "--empty-password"});
    // The root is marked as a trusted issuer here, so that pdfsig can build a trusted chain from
    // either signer.
    mustRun("/usr/bin/certutil", {"-A", "-d", s.nssDir, "-n", "AC Raiz de Teste", "-t", "CT,C,C", "-a", "-i",
                                  s.caPEMPath});
    return s;
}

// Text after "prefix" on a line of pdfsig's report, if the line has it.
bool after(std::string_view line, std::string_view prefix, std::string& out) {
    // The prefix may stand anywhere in the line, so the report's indentation does not matter. out
    // is left alone when there is no match.
    const std::size_t at = line.find(prefix);
    if (at == std::string_view::npos) return false;
    out = std::string(line.substr(at + prefix.size()));
    return true;
}

// True means s[i] exists, so callers may read it straight away.
bool skipSpace(std::string_view s, std::size_t& i) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) i++;
    return i < s.size();
}

bool readInt(std::string_view s, std::size_t& i, std::int64_t& v) {
    if (!skipSpace(s, i) || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = 0;
    // The bound keeps v from overflowing on endless digits: the last step starts below 2^50, so v
    // stays under about 1.2e16, and sums of two such values still fit in 64 bits.
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && v < (std::int64_t{1} << 50)) {
        v = v * 10 + (s[i++] - '0');
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The length of the DER element at the front, or the whole size when it
// cannot be told (indefinite or damaged lengths).
std::size_t derLength(std::string_view b) {
    if (b.size() < 2) return b.size();
    const auto len0 = static_cast<unsigned char>(b[1]);
    // Short form: the second byte is the length itself, so 30 05 gives 2 + 5 = 7.
    if (len0 < 0x80) return std::min(b.size(), std::size_t{2} + len0);
    const std::size_t n = len0 & 0x7F;
    // n is the number of length bytes. Zero means indefinite length, and more than four is
    // refused; the size check keeps the loop below inside the data.
    if (n == 0 || n > 4 || b.size() < 2 + n) return b.size();
    std::size_t len = 0;
    // Big-endian: 30 82 01 0A has n = 2 and len = 0x010A = 266, so the element takes 2 + 2 + 266 =
    // 270 bytes.
    for (std::size_t k = 0; k < n; k++) len = len << 8 | static_cast<unsigned char>(b[2 + k]);
    return std::min(b.size(), 2 + n + len);
}

}  // namespace

// Both statics are made on the first call. The folder is built first and so destroyed last, which
// keeps the paths in the signers good for as long as they exist.
const TestSigners& signers() {
    static test::TempDir folder;
    static const TestSigners s = makeSigners(folder.path());
    return s;
}

ToolRun qpdfCheck(const std::string& path) { return run("/usr/bin/qpdf", {"--check", path}); }

// The pointers lead into this report's own vector and hold only while the report lives unchanged.
std::vector<const PdfsigSignature*> PdfsigReport::by(const std::string& commonName) const {
    std::vector<const PdfsigSignature*> out;
    for (const PdfsigSignature& s : signatures) {
        if (s.commonName == commonName) out.push_back(&s);
    }
    return out;
}

PdfsigReport pdfsig(const std::string& path, int seconds) {
    PdfsigReport report;
    report.run = run("/usr/bin/pdfsig", {"-nssdir", signers().nssDir, path}, seconds);
    std::size_t start = 0;
    const std::string& text = report.run.output;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack a newline.
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // Each such header opens a new entry; the detail lines that follow fill the latest one,
        // and lines before the first header are skipped.
        if (line.starts_with("Signature #")) {
            report.signatures.emplace_back();
            continue;
        }
        if (report.signatures.empty()) continue;
        PdfsigSignature& s = report.signatures.back();
        std::string value;
        if (after(line, "- Signature Field Name: ", value)) s.fieldName = value;
        else if (after(line, "- Signer Certificate Common Name: ", value)) s.commonName = value;
        else if (after(line, "- Signature Validation: ", value)) s.validation = value;
        else if (after(line, "- Certificate Validation: ", value)) s.certificate = value;
        else if (line.find("- Total document signed") != std::string_view::npos) s.totalDocument = true;
    }
    return report;
}

// Results come in file order. Since incremental updates are appended to a PDF, callers take the
// last entry as the newest signature.
std::vector<EmbeddedSignature> extractSignatures(std::string_view pdf) {
    std::vector<EmbeddedSignature> out;
    constexpr std::string_view key = "/ByteRange";
    for (std::size_t at = pdf.find(key); at != std::string_view::npos; at = pdf.find(key, at + 1)) {
        std::size_t i = at + key.size();
        if (!skipSpace(pdf, i) || pdf[i] != '[') continue;
        i++;
        EmbeddedSignature sig;
        bool numbers = true;
        for (std::int64_t& v : sig.range) numbers = numbers && readInt(pdf, i, v);
        if (!numbers) continue;
        const auto size = static_cast<std::int64_t>(pdf.size());
        // Two pairs of offset and length. In a file of 350 bytes, [0 100 300 50] signs bytes 0 to
        // 99 and 300 to 349 and covers the whole file, since 300 + 50 = 350; the gap of 200 bytes
        // between them holds the signature.
        const auto [a, b, c, d] = sig.range;
        sig.coversWholeFile = a == 0 && c + d == size;
        // Ranges that overlap or run past the end are still reported, but without content, as the
        // cuts below would not be valid.
        if (a + b > c || c + d > size) {
            out.push_back(std::move(sig));
            continue;
        }
        sig.content.reserve(static_cast<std::size_t>(b + d));
        sig.content.append(pdf.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b)));
        sig.content.append(pdf.substr(static_cast<std::size_t>(c), static_cast<std::size_t>(d)));
        const std::string_view gap = pdf.substr(static_cast<std::size_t>(a + b), static_cast<std::size_t>(c - a - b));
        // Two brackets plus two digits per byte always make an even length.
        sig.hexGap = gap.size() >= 2 && gap.front() == '<' && gap.back() == '>' && gap.size() % 2 == 0;
        std::string raw;
        // Starts after '<' and stops before '>': a gap of 200 characters yields 99 bytes.
        for (std::size_t k = 1; sig.hexGap && k + 2 < gap.size(); k += 2) {
            const int hi = hexValue(gap[k]), lo = hexValue(gap[k + 1]);
            if (hi < 0 || lo < 0) {
                sig.hexGap = false;
                break;
            }
            raw.push_back(static_cast<char>(hi << 4 | lo));
        }
        // The space reserved for a signature is usually larger than it needs and filled with
        // zeros, so only the leading DER element is kept.
        if (sig.hexGap) sig.cmsDER = raw.substr(0, derLength(raw));
        out.push_back(std::move(sig));
    }
    return out;
}

ToolRun opensslVerify(const EmbeddedSignature& sig) {
    test::TempDir dir;
    test::writeFile(dir.file("sig.der"), sig.cmsDER);
    test::writeFile(dir.file("content.bin"), sig.content);
    // The signature is detached, so the signed bytes come through -content; -binary keeps openssl
    // from converting line endings in them.
    return run("/usr/bin/openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", dir.file("sig.der"),
                                    "-content", dir.file("content.bin"), "-CAfile", signers().caPEMPath,
                                    "-purpose", "any", "-out", "/dev/null"});
}

std::string Verdict::problems(bool judgeQpdf, bool judgePdfsig) const {
    std::string out;
    if (judgeQpdf && qpdf.exitCode != 0) {
        out += "qpdf --check exit " + std::to_string(qpdf.exitCode) + ": " + qpdf.output.substr(0, 600) + "\n";
    }
    const auto mine = pdfsig.by(signerCN);
    // Exactly one signature by the expected signer is required, which also makes mine[0] valid in
    // the branch below.
    if (judgePdfsig && mine.size() != 1) {
        out += "pdfsig: " + std::to_string(mine.size()) + " signatures by " + signerCN + ":\n" +
               pdfsig.run.output.substr(0, 1500) + "\n";
    } else if (judgePdfsig) {
        if (!mine[0]->valid()) out += "pdfsig: " + mine[0]->validation + "\n";
        if (!mine[0]->trusted()) out += "pdfsig: " + mine[0]->certificate + "\n";
        if (!mine[0]->totalDocument) out += "pdfsig: not the total document\n";
    }
    // This and the openssl result are judged whatever the two flags say. An empty return means no
    // problem was found.
    if (!newestCoversWholeFile) out += "newest /ByteRange does not cover the whole file\n";
    if (openssl.exitCode != 0) out += "openssl cms -verify: " + openssl.output.substr(0, 600) + "\n";
    return out;
}

Verdict check(const std::string& path, const std::string& signerCN, int seconds) {
    Verdict v;
    v.path = path;
    v.signerCN = signerCN;
    v.qpdf = qpdfCheck(path);
    v.pdfsig = pdfsig(path, seconds);
    const std::vector<EmbeddedSignature> sigs = extractSignatures(test::readFile(path));
    if (sigs.empty()) {
        // The non-zero code makes problems() report a file without any signature.
        v.openssl = ToolRun{-1, "no /ByteRange in the file"};
    } else {
        v.newestCoversWholeFile = sigs.back().coversWholeFile;
        v.openssl = opensslVerify(sigs.back());
    }
    return v;
}

std::vector<Verdict> checkAll(const std::vector<std::pair<std::string, std::string>>& pathAndSignerCN, int jobs,
                              int seconds) {
    signers();  // made once, before the workers share it
    std::vector<Verdict> out(pathAndSignerCN.size());
    // Each index is handed out once, and out already has its final size, so workers write to
    // separate elements without a lock and results keep the input's order.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < out.size(); i = next++) {
            out[i] = check(pathAndSignerCN[i].first, pathAndSignerCN[i].second, seconds);
        }
    };
    std::vector<std::thread> workers;
    // Counting starts at 1 because the calling thread works too: 4 jobs start 3 threads, and 1 job
    // starts none.
    for (int k = 1; k < jobs; k++) workers.emplace_back(work);
    work();
    for (std::thread& t : workers) t.join();
    return out;
}

}  // namespace tavrin::validate
