// Small PDFs built in code for the reader's tests: objects at known offsets,
// classic cross-reference tables, cross-reference streams and object streams.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::pdftest {

// zlib data of s (header and Adler-32 trailer included).
inline std::string zlibCompress(std::string_view s) {
    uLongf n = compressBound(static_cast<uLong>(s.size()));
    std::string out(n, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()),
                 static_cast<uLong>(s.size())) != Z_OK) {
        throw std::runtime_error("compress");
    }
    out.resize(n);
    return out;
}

// zlib data of head, then padding bytes of spaces, then tail, compressed a
// megabyte at a time: small in the file, however large once inflated.
inline std::string zlibCompressPadded(std::string_view head, std::size_t padding, std::string_view tail) {
    z_stream zs{};
    if (deflateInit(&zs, Z_BEST_SPEED) != Z_OK) throw std::runtime_error("deflateInit");
    std::string out;
    const auto feed = [&](std::string_view in, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs.avail_in = static_cast<uInt>(in.size());
        unsigned char buf[1 << 16];
        do {
            zs.next_out = buf;
            zs.avail_out = sizeof buf;
            deflate(&zs, flush);
            out.append(reinterpret_cast<char*>(buf), sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    const std::string spaces(std::size_t{1} << 20, ' ');
    for (std::size_t done = 0; done < padding; done += spaces.size()) {
        feed(std::string_view(spaces).substr(0, std::min(spaces.size(), padding - done)), Z_NO_FLUSH);
    }
    feed(tail, Z_FINISH);
    deflateEnd(&zs);
    return out;
}

// Raw Deflate data of s, without the zlib header and trailer.
inline std::string rawDeflate(std::string_view s) {
    const std::string z = zlibCompress(s);
    return z.substr(2, z.size() - 6);
}

// An object stream holding objs (number, value text), Flate-compressed
// unless plain: the whole indirect-object body, dictionary and data.
inline std::string objectStream(const std::vector<std::pair<int, std::string>>& objs, bool plain = false,
                                const std::string& extraKeys = "") {
    std::string header, values;
    for (const auto& [num, text] : objs) {
        header += std::to_string(num) + " " + std::to_string(values.size()) + " ";
        values += text + "\n";
    }
    const std::string data = plain ? header + values : zlibCompress(header + values);
    return "<< /Type /ObjStm /N " + std::to_string(objs.size()) + " /First " + std::to_string(header.size()) +
           " /Length " + std::to_string(data.size()) + (plain ? "" : " /Filter /FlateDecode") + extraKeys +
           " >>\nstream\n" + data + "\nendstream";
}

// One row of a cross-reference stream.
struct XrefRow {
    std::int64_t num;
    int type;        // 0 free, 1 offset, 2 in object stream
    std::int64_t f2;  // offset, or object stream number
    std::int64_t f3;  // generation, or index
};

class PdfBuilder {
public:
    explicit PdfBuilder(std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") : data(std::move(header)) {}

    std::string data;

    // Appends "num gen obj\nbody\nendobj\n" and returns its offset.
    std::size_t obj(int num, std::string_view body, int gen = 0) {
        const std::size_t off = data.size();
        section_[num] = {off, gen};
        data += std::to_string(num) + " " + std::to_string(gen) + " obj\n";
        data += body;
        data += "\nendobj\n";
        return off;
    }

    // A classic table for the objects added since the last section (with the
    // free head entry 0 when first is set), then "trailer", << /Size ...
    // trailerKeys >>, startxref and %%EOF. Returns the table's offset.
    std::size_t xref(const std::string& trailerKeys, bool first = true) {
        const std::size_t off = data.size();
        std::map<std::int64_t, std::pair<std::size_t, int>> rows(section_.begin(), section_.end());
        data += "xref\n";
        if (first) data += "0 1\n0000000000 65535 f \n";
        for (auto it = rows.begin(); it != rows.end();) {
            auto end = it;
            std::int64_t next = it->first;
            while (end != rows.end() && end->first == next) ++end, ++next;
            data += std::to_string(it->first) + " " + std::to_string(next - it->first) + "\n";
            for (; it != end; ++it) {
                char line[32];
                std::snprintf(line, sizeof line, "%010zu %05d n \n", it->second.first, it->second.second);
                data += line;
            }
        }
        data += "trailer\n<< /Size " + std::to_string(size()) + " " + trailerKeys + " >>\n";
        finish(off);
        return off;
    }

    // A cross-reference stream object numbered num for the objects added since
    // the last section plus extra rows; its dictionary gets trailerKeys. With
    // compress, its data is Flate-compressed. Returns its offset.
    std::size_t xrefStream(int num, const std::string& trailerKeys, const std::vector<XrefRow>& extra = {},
                           bool compress = true, bool first = true) {
        const std::size_t off = data.size();
        std::map<std::int64_t, XrefRow> rows;
        if (first) rows[0] = {0, 0, 0, 65535};
        for (const auto& [n, v] : section_) rows[n] = {n, 1, static_cast<std::int64_t>(v.first), v.second};
        rows[num] = {num, 1, static_cast<std::int64_t>(off), 0};
        for (const XrefRow& r : extra) rows[r.num] = r;
        std::string index, bytes;
        for (auto it = rows.begin(); it != rows.end();) {
            auto end = it;
            std::int64_t next = it->first;
            while (end != rows.end() && end->first == next) ++end, ++next;
            index += std::to_string(it->first) + " " + std::to_string(next - it->first) + " ";
            for (; it != end; ++it) {
                const XrefRow& r = it->second;
                bytes += static_cast<char>(r.type);
                for (int s = 24; s >= 0; s -= 8) bytes += static_cast<char>((r.f2 >> s) & 0xFF);
                bytes += static_cast<char>((r.f3 >> 8) & 0xFF);
                bytes += static_cast<char>(r.f3 & 0xFF);
            }
        }
        const std::int64_t sz = std::max<std::int64_t>(size(), rows.rbegin()->first + 1);
        const std::string stored = compress ? zlibCompress(bytes) : bytes;
        data += std::to_string(num) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(sz) + " /W [1 4 2] /Index [" +
                index + "] /Length " + std::to_string(stored.size()) + (compress ? " /Filter /FlateDecode " : " ") +
                trailerKeys + " >>\nstream\n" + stored + "\nendstream\nendobj\n";
        section_.clear();
        maxNum_ = std::max<std::int64_t>(maxNum_, rows.rbegin()->first);
        data += "startxref\n" + std::to_string(off) + "\n%%EOF\n";
        return off;
    }

    // One more than the highest object number added so far.
    std::int64_t size() const {
        std::int64_t m = maxNum_;
        for (const auto& [n, v] : section_) m = std::max<std::int64_t>(m, n);
        return m + 1;
    }

private:
    void finish(std::size_t off) {
        maxNum_ = size() - 1;
        section_.clear();
        data += "startxref\n" + std::to_string(off) + "\n%%EOF\n";
    }

    std::map<std::int64_t, std::pair<std::size_t, int>> section_;
    std::int64_t maxNum_ = 0;
};

// A one-page document: catalog 1, pages 2, page 3 with the given extra keys.
inline std::string onePagePdf(const std::string& pageKeys = "/MediaBox [0 0 612 792]") {
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R " + pageKeys + " >>");
    b.xref("/Root 1 0 R");
    return b.data;
}

}  // namespace tavrin::pdftest
