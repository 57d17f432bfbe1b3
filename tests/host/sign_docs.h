// Inputs of the signing tests: one A4 page written with a classic
// cross-reference table, with a cross-reference stream and an object
// stream, or as a hybrid file (table plus /XRefStm); and PFX signers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "host/signing.h"
#include "platform/pfx.h"
#include "pdfcore/sign_fixture.h"

namespace tavrin::signtest {

enum class Layout { Classic, XrefStream, Hybrid };

inline const char* layoutName(Layout l) {
    switch (l) {
        case Layout::Classic: return "classic";
        case Layout::XrefStream: return "xrefstream";
        case Layout::Hybrid: return "hybrid";
    }
    return "?";
}

inline constexpr Layout kLayouts[] = {Layout::Classic, Layout::XrefStream, Layout::Hybrid};

// Catalog 1, pages 2 and page 3 (in object stream 6 unless classic),
// content 4, font 5.
inline std::string document(Layout layout) {
    using pdf::fixture::PdfBuilder;
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const std::string pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    const std::string page =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>";
    const std::string content = "BT /F1 18 Tf 72 760 Td (Contrato de teste) Tj ET";
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

    PdfBuilder b;
    if (layout == Layout::Classic) {
        b.obj(1, catalog).obj(2, pages).obj(3, page).stream(4, "", content).obj(5, font);
        return b.withTable("/Root 1 0 R");
    }
    b.stream(4, "", content).obj(5, font);
    std::string head, body;
    int index = 0;
    for (const auto& [num, text] : std::vector<std::pair<int, std::string>>{{1, catalog}, {2, pages}, {3, page}}) {
        head += strprintf("%d %zu ", num, body.size());
        body += text + "\n";
        b.compressed[num] = {6, index++};
    }
    b.stream(6, strprintf("/Type /ObjStm /N 3 /First %zu", head.size()), head + body);
    if (layout == Layout::XrefStream) return b.withXrefStream(7, "/Root 1 0 R");

    // Hybrid: the compressed objects are listed only by the stream that
    // /XRefStm names; the classic table lists the others.
    PdfBuilder streamPart = b;
    streamPart.withXrefStream(7, "/Root 1 0 R");
    std::string out = streamPart.bytes();
    const auto streamAt = static_cast<long long>(streamPart.offsets[7].first);
    out.erase(out.rfind("startxref"));
    const std::size_t tableAt = out.size();
    out += "xref\n0 1\n0000000000 65535 f\r\n4 3\n";
    for (int i = 4; i <= 6; i++) out += strprintf("%010lld 00000 n\r\n", static_cast<long long>(b.offsets[i].first));
    out += strprintf("trailer\n<< /Size 8 /Root 1 0 R /XRefStm %lld >>\nstartxref\n%zu\n%%%%EOF\n", streamAt, tableAt);
    return out;
}

// A signer from a PFX; throws when the PFX does not open.
inline SignerHandle pfxSigner(const std::string& pfx, const std::string& password) {
    Result<SignerHandle> s = platformPFXSigner(pfx, password);
    if (!s) throw std::runtime_error("PFX: " + s.error().text());
    return std::move(*s);
}

inline SigningTime nowSeconds() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// The stamp's place in most tests: the lower right of the first page.
inline pdf::Placement stampPlacement() { return pdf::Placement{0, 0.5, 0.78, 0.45, 0.12}; }

}  // namespace tavrin::signtest
