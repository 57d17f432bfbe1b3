#include "pdfcore/update.h"

#include <algorithm>
#include <stdexcept>

#include "common/text.h"

namespace tavrin::pdf {

namespace {

// Consecutive object numbers form one subsection of the cross-reference.
struct Run {
    std::size_t first;  // index into the sorted objects
    std::size_t count;
};

std::vector<outObj> sortedByNum(std::vector<outObj> objs) {
    std::stable_sort(objs.begin(), objs.end(),
                     [](const outObj& a, const outObj& b) { return a.num < b.num; });
    return objs;
}

std::vector<Run> runsOf(const std::vector<outObj>& sorted) {
    std::vector<Run> runs;
    for (std::size_t i = 0; i < sorted.size(); i++) {
        if (!runs.empty() && sorted[i].num == sorted[i - 1].num + 1) {
            runs.back().count++;
        } else {
            runs.push_back(Run{i, 1});
        }
    }
    return runs;
}

void appendBigEndian(std::string& out, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; i--) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void appendStartXref(std::string& file, std::int64_t x) {
    file += strprintf("startxref\n%lld\n%%%%EOF\n", static_cast<long long>(x));
}

}  // namespace

std::array<std::string_view, 2> Prepared::SignedParts() const {
    const std::string_view all(Data);
    return {all.substr(0, static_cast<std::size_t>(cStart)),
            all.substr(static_cast<std::size_t>(cEnd))};
}

Result<std::string_view> Prepared::Embed(std::string_view sig) {
    if (static_cast<std::int64_t>(sig.size()) > Reserve) {
        return Error(strprintf("a assinatura (%zu bytes) não coube no espaço reservado (%lld bytes)",
                               sig.size(), static_cast<long long>(Reserve)));
    }
    const std::size_t at = static_cast<std::size_t>(cStart) + 1;
    if (cStart < 0 || at + 2 * sig.size() > Data.size()) {
        throw std::logic_error("Embed: espaço reservado fora do arquivo preparado");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < sig.size(); i++) {
        const auto b = static_cast<unsigned char>(sig[i]);
        Data[at + 2 * i] = kHex[b >> 4];
        Data[at + 2 * i + 1] = kHex[b & 0x0F];
    }
    return std::string_view(Data);
}

Status fillByteRange(std::string& data, std::size_t fieldAt, const std::array<std::int64_t, 4>& byteRange) {
    const std::string text = strprintf("0 %lld %lld %lld", static_cast<long long>(byteRange[1]),
                                       static_cast<long long>(byteRange[2]),
                                       static_cast<long long>(byteRange[3]));
    if (text.size() > kByteRangeFieldWidth) return Error("PDF grande demais para assinar");
    if (fieldAt > data.size() || data.size() - fieldAt < kByteRangeFieldWidth) {
        throw std::logic_error("fillByteRange: campo /ByteRange fora do arquivo");
    }
    data.replace(fieldAt, text.size(), text);
    return std::nullopt;
}

void appendXrefTable(std::string& file, const std::vector<outObj>& objects, std::int64_t size,
                     const Dict& trailer) {
    const auto x = static_cast<std::int64_t>(file.size());
    const std::vector<outObj> sorted = sortedByNum(objects);
    file += "xref\n";
    for (const Run& run : runsOf(sorted)) {
        file += strprintf("%lld %zu\n", static_cast<long long>(sorted[run.first].num), run.count);
        for (std::size_t i = run.first; i < run.first + run.count; i++) {
            file += strprintf("%010lld %05lld n\r\n", static_cast<long long>(sorted[i].offset),
                              static_cast<long long>(sorted[i].gen));
        }
    }
    MutDictPtr t = D("Size", size);
    for (const Dict::Entry& e : trailer.Entries()) t->Set(e.Key, e.Value);
    file += "trailer\n";
    WriteObject(file, Object(t));
    file += "\n";
    appendStartXref(file, x);
}

void appendXrefStream(std::string& file, const std::vector<outObj>& objects, std::int64_t size,
                      const Dict& trailer) {
    file += xrefStreamSection(static_cast<std::int64_t>(file.size()), objects, size, trailer);
}

std::string xrefStreamSection(std::int64_t at, const std::vector<outObj>& objects, std::int64_t size,
                              const Dict& trailer) {
    // The stream is an object of the update too, and lists itself.
    std::vector<outObj> all = objects;
    all.push_back(outObj{size, 0, {}, at});
    const std::vector<outObj> sorted = sortedByNum(std::move(all));

    const int w = static_cast<std::uint64_t>(at) <= 0xFFFFFFFFull ? 4 : 8;
    Array index;
    std::string rows;
    rows.reserve(sorted.size() * static_cast<std::size_t>(3 + w));
    for (const Run& run : runsOf(sorted)) {
        index.push_back(Object(sorted[run.first].num));
        index.push_back(Object(static_cast<std::int64_t>(run.count)));
        for (std::size_t i = run.first; i < run.first + run.count; i++) {
            rows += '\x01';
            appendBigEndian(rows, static_cast<std::uint64_t>(sorted[i].offset), w);
            appendBigEndian(rows, static_cast<std::uint64_t>(sorted[i].gen), 2);
        }
    }

    MutDictPtr d = D("Type", Name{"XRef"}, "Size", size + 1, "W", Array{Object(1), Object(w), Object(2)},
                     "Index", std::move(index));
    for (const Dict::Entry& e : trailer.Entries()) d->Set(e.Key, e.Value);
    d->Set("Length", static_cast<std::int64_t>(rows.size()));

    std::string out = strprintf("%lld 0 obj\n", static_cast<long long>(size));
    WriteObject(out, Object(d));
    out += "\nstream\n";
    out += rows;
    out += "\nendstream\nendobj\n";
    appendStartXref(out, at);
    return out;
}

}  // namespace tavrin::pdf
