// Small hand-made PDFs for the signing tests: objects written one after the
// other, then a classic cross-reference table or a cross-reference stream
// built from their recorded offsets.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/text.h"

namespace tavrin::pdf::fixture {

class PdfBuilder {
public:
    explicit PdfBuilder(std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") : out_(std::move(header)) {}

    // "num gen obj\n" body "\nendobj\n".
    PdfBuilder& obj(std::int64_t num, const std::string& body, std::int64_t gen = 0) {
        offsets[num] = {static_cast<std::int64_t>(out_.size()), gen};
        out_ += strprintf("%lld %lld obj\n", static_cast<long long>(num), static_cast<long long>(gen));
        out_ += body;
        out_ += "\nendobj\n";
        return *this;
    }

    // A stream object; /Length is added after the given dictionary entries.
    PdfBuilder& stream(std::int64_t num, const std::string& entries, const std::string& data) {
        return obj(num, "<< " + entries + (entries.empty() ? "" : " ") + "/Length " +
                            std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    }

    std::string& bytes() { return out_; }

    // A classic table covering 0 to the highest object (missing numbers
    // free), the trailer "<< /Size N " + entries + " >>", startxref, %%EOF.
    std::string withTable(const std::string& trailerEntries, const std::string& eof = "%%EOF\n") {
        const std::int64_t size = offsets.empty() ? 1 : offsets.rbegin()->first + 1;
        const std::size_t x = out_.size();
        out_ += strprintf("xref\n0 %lld\n", static_cast<long long>(size));
        for (std::int64_t i = 0; i < size; i++) {
            auto it = offsets.find(i);
            if (it == offsets.end()) {
                out_ += i == 0 ? "0000000000 65535 f\r\n" : "0000000000 00000 f\r\n";
            } else {
                out_ += strprintf("%010lld %05lld n\r\n", static_cast<long long>(it->second.first),
                                  static_cast<long long>(it->second.second));
            }
        }
        out_ += strprintf("trailer\n<< /Size %lld %s >>\nstartxref\n%zu\n", static_cast<long long>(size),
                          trailerEntries.c_str(), x);
        out_ += eof;
        return out_;
    }

    // Type 2 entries (object number -> object stream, index) listed by the
    // cross-reference stream.
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> compressed;

    // A cross-reference stream object numbered num (W [1 4 2], no filter)
    // covering 0 to num, then startxref and %%EOF.
    std::string withXrefStream(std::int64_t num, const std::string& trailerEntries) {
        const std::size_t x = out_.size();
        offsets[num] = {static_cast<std::int64_t>(x), 0};
        std::string rows;
        for (std::int64_t i = 0; i <= num; i++) {
            std::uint8_t type = 0;
            std::uint64_t a = 0, b = 0;
            if (auto it = offsets.find(i); it != offsets.end()) {
                type = 1, a = static_cast<std::uint64_t>(it->second.first),
                b = static_cast<std::uint64_t>(it->second.second);
            } else if (auto c = compressed.find(i); c != compressed.end()) {
                type = 2, a = static_cast<std::uint64_t>(c->second.first),
                b = static_cast<std::uint64_t>(c->second.second);
            }
            rows += static_cast<char>(type);
            for (int k = 3; k >= 0; k--) rows += static_cast<char>((a >> (8 * k)) & 0xFF);
            rows += static_cast<char>((b >> 8) & 0xFF);
            rows += static_cast<char>(b & 0xFF);
        }
        stream(num,
               strprintf("/Type /XRef /Size %lld /W [1 4 2] %s", static_cast<long long>(num + 1),
                         trailerEntries.c_str()),
               rows);
        out_ += strprintf("startxref\n%zu\n%%%%EOF\n", x);
        return out_;
    }

    // Object number -> (offset, generation).
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> offsets;

private:
    std::string out_;
};

// The one-page document most tests start from: catalog 1, pages 2, page 3
// (200 by 100 points), content 4, info 5.
inline PdfBuilder onePageBody(const std::string& pageExtra = "", const std::string& catalogExtra = "") {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R" + catalogExtra + " >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << >>" +
                 pageExtra + " >>");
    b.stream(4, "", "0 0 1 rg 10 10 50 50 re f");
    b.obj(5, "<< /Producer (fixture) >>");
    return b;
}

// The one-page document with a certification signature (object 6) whose
// reference has the given method and transform parameters; the signature
// itself is not there, only what says which changes it allows.
inline std::string certifiedDocument(const std::string& method, const std::string& params) {
    PdfBuilder b = onePageBody("", " /Perms << /DocMDP 6 0 R >>");
    b.obj(6, "<< /Type /Sig /Reference [<< /Type /SigRef /TransformMethod /" + method + " /TransformParams << " +
                 params + " >> >>] >>");
    b.obj(7, "1");
    return b.withTable("/Root 1 0 R");
}

}  // namespace tavrin::pdf::fixture
