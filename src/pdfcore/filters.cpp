#include "pdfcore/filters.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/text.h"

namespace tavrin::pdf {

namespace {

// A predictor parameter read with asInt, falling back to its default when it
// is absent, not a number or not above 0.
std::int64_t predictorParam(const DictPtr& parms, std::string_view key, std::int64_t fallback) {
    const IntResult v = asInt(Get(parms, key));
    return v.ok && v.value > 0 ? v.value : fallback;
}

unsigned char paeth(int left, int up, int upLeft) {
    const int p = left + up - upLeft;
    const int pa = std::abs(p - left);
    const int pb = std::abs(p - up);
    const int pc = std::abs(p - upLeft);
    if (pa <= pb && pa <= pc) return static_cast<unsigned char>(left);
    if (pb <= pc) return static_cast<unsigned char>(up);
    return static_cast<unsigned char>(upLeft);
}

// Lengthens out for more output: by a step at most, within its reserved
// room (doubled when full) and maxOut. Only that step is filled with zeros
// ahead of zlib, so a generous reservation touches no memory it does not use.
void growOutput(std::string& out, std::size_t maxOut) {
    constexpr std::size_t kStep = std::size_t{1} << 20;
    if (out.size() == out.capacity()) out.reserve(out.capacity() > maxOut / 2 ? maxOut : out.capacity() * 2);
    out.resize(std::min({out.capacity(), maxOut, out.size() + kStep}));
}

}  // namespace

Result<std::string> inflateData(std::string_view in, std::size_t maxOut) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        return Error(strprintf("stream compactado inválido: %s", zs.msg ? zs.msg : "zlib indisponível"));
    }
    // A wrong Adler-32 sum would not change what is returned (the bytes
    // before a fault are kept), so it is not computed.
    inflateValidate(&zs, 0);
    // zlib writes straight into the output, whose room is reserved at once
    // for the usual ratio of compressed PDF data (object streams shrink five
    // to six times) and doubled when full, so that the bytes are neither
    // copied from a buffer nor copied often when it grows. Bounded, since the
    // data may not be what its size suggests.
    constexpr std::size_t kFirstGuessFloor = std::size_t{16} << 10;
    constexpr std::size_t kFirstGuessCap = std::size_t{64} << 20;
    std::string out;
    out.reserve(std::min({maxOut, std::max(kFirstGuessFloor, in.size() * 8), kFirstGuessCap}));
    std::size_t produced = 0;
    std::string fault;
    // zlib counts input and output in 32-bit units; feed both in slices.
    constexpr std::size_t kSlice = std::size_t{1} << 30;
    std::size_t fed = 0;
    int ret = Z_OK;
    for (;;) {
        if (zs.avail_in == 0 && fed < in.size()) {
            const std::size_t n = std::min(in.size() - fed, kSlice);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
            zs.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        if (produced == maxOut) {
            // Full: one more byte of output would be too much.
            unsigned char probe = 0;
            zs.next_out = &probe;
            zs.avail_out = 1;
            ret = inflate(&zs, Z_NO_FLUSH);
            if (zs.avail_out == 0) {
                fault = "dados descompactados demais";
                break;
            }
        } else {
            if (produced == out.size()) growOutput(out, maxOut);
            const std::size_t space = std::min(out.size() - produced, kSlice);
            zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
            zs.avail_out = static_cast<uInt>(space);
            ret = inflate(&zs, Z_NO_FLUSH);
            produced += space - zs.avail_out;
        }
        if (ret == Z_STREAM_END) break;
        if (ret == Z_NEED_DICT) {
            fault = "dicionário predefinido não suportado";
            break;
        }
        if (ret == Z_BUF_ERROR && zs.avail_in == 0 && fed >= in.size()) {
            fault = "dados truncados";  // the input ended before the stream did
            break;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            fault = zs.msg ? zs.msg : "erro de descompactação";
            break;
        }
    }
    inflateEnd(&zs);
    out.resize(produced);
    if (!fault.empty() && out.empty()) return Error("stream compactado inválido: " + fault);
    return out;
}

Result<std::string> applyPredictor(std::string data, const DictPtr& parms) {
    const IntResult predictor = asInt(Get(parms, "Predictor"));
    if (!predictor.ok || predictor.value < 2) return data;
    if (predictor.value <= 9) return Error("preditor TIFF não suportado");

    const std::int64_t colors = predictorParam(parms, "Colors", 1);
    const std::int64_t bpc = predictorParam(parms, "BitsPerComponent", 8);
    const std::int64_t columns = predictorParam(parms, "Columns", 1);
    // A row longer than the limit has more than kMaxRowBits bits; checking
    // each factor and partial product against that keeps the products of
    // hostile values from overflowing.
    constexpr std::int64_t kMaxRowBits = limits::kMaxPredictorRow * 8;
    if (colors > kMaxRowBits || bpc > kMaxRowBits || columns > kMaxRowBits ||
        colors * bpc > kMaxRowBits || colors * bpc * columns > kMaxRowBits) {
        return Error("parâmetros de preditor inválidos");
    }
    const std::int64_t bitsPerPixel = colors * bpc;
    const std::size_t bpp = static_cast<std::size_t>((bitsPerPixel + 7) / 8);
    const std::int64_t rowLen64 = (bitsPerPixel * columns + 7) / 8;
    const std::size_t rowLen = static_cast<std::size_t>(rowLen64);

    // Rows are restored in place: row r lands at r * rowLen, always before its
    // own input at r * (rowLen + 1) + 1, so nothing unread is overwritten.
    const std::size_t rows = data.size() / (rowLen + 1);
    auto* buf = reinterpret_cast<unsigned char*>(data.data());
    std::vector<unsigned char> zero(rowLen, 0);
    const unsigned char* prev = zero.data();
    for (std::size_t r = 0; r < rows; r++) {
        const unsigned char* in = buf + r * (rowLen + 1);
        const unsigned char type = in[0];
        in++;
        unsigned char* cur = buf + r * rowLen;
        for (std::size_t i = 0; i < rowLen; i++) {
            const int left = i >= bpp ? cur[i - bpp] : 0;
            const int up = prev[i];
            const int upLeft = i >= bpp ? prev[i - bpp] : 0;
            int v = in[i];
            switch (type) {
                case 1: v += left; break;
                case 2: v += up; break;
                case 3: v += (left + up) / 2; break;
                case 4: v += paeth(left, up, upLeft); break;
                default: break;  // 0 and unknown types leave the byte as it is
            }
            cur[i] = static_cast<unsigned char>(v);
        }
        prev = cur;
    }
    data.resize(rows * rowLen);
    return data;
}

Result<std::string_view> decodeStream(const Stream& s, std::string& storage, std::size_t maxOut) {
    std::vector<std::string> filters;
    const Object f = Get(s.Dict, "Filter");
    if (const Name* n = f.name()) {
        filters.push_back(n->B);
    } else if (const Array* a = f.array()) {
        for (const Object& e : *a) {
            if (const Name* n2 = e.name()) filters.push_back(n2->B);
        }
    } else if (!f.isNull()) {
        return Error("filtro de stream não suportado");
    }

    std::vector<DictPtr> parms;
    const Object p = Get(s.Dict, "DecodeParms");
    if (const Array* a = p.array()) {
        for (const Object& e : *a) parms.push_back(e.dict());
    } else if (DictPtr d = p.dict()) {
        parms.push_back(std::move(d));
    }

    if (filters.empty()) return s.Raw;
    std::string data;
    for (std::size_t i = 0; i < filters.size(); i++) {
        if (filters[i] != "FlateDecode" && filters[i] != "Fl") {
            return Error("filtro de stream não suportado: " + clipText(filters[i], kQuotedBytes));
        }
        Result<std::string> inflated = inflateData(i == 0 ? s.Raw : std::string_view(data), maxOut);
        if (!inflated) return inflated.error();
        data = std::move(inflated).value();
        if (i < parms.size() && parms[i]) {
            Result<std::string> unpredicted = applyPredictor(std::move(data), parms[i]);
            if (!unpredicted) return unpredicted.error();
            data = std::move(unpredicted).value();
        }
    }
    storage = std::move(data);
    return std::string_view(storage);
}

}  // namespace tavrin::pdf
