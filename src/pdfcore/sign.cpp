#include "pdfcore/sign.h"

#include <exception>
#include <limits>
#include <stdexcept>

#include "common/text.h"
#include "pdfcore/certification.h"
#include "pdfcore/field.h"
#include "pdfcore/reader.h"
#include "platform/crypto.h"

namespace tavrin::pdf {

namespace {

std::string pageMissingText(std::int64_t index, std::size_t count) {
    // index + 1 computed without overflow for the largest index.
    const std::string shown =
        index < 0 ? strprintf("%lld", static_cast<long long>(index) + 1)
                  : strprintf("%llu", static_cast<unsigned long long>(index) + 1);
    return strprintf("a página %s não existe neste PDF (%zu página(s))", shown.c_str(), count);
}

// The signature dictionary's body, and where its /ByteRange field and its
// /Contents placeholder start within it.
struct SignatureBody {
    std::string bytes;
    std::size_t byteRangeAt = 0;
    std::size_t contentsAt = 0;
};

SignatureBody signatureBody(std::int64_t reserve, const ZonedTime& when, const PrepareOptions& opts) {
    SignatureBody body;
    std::string& b = body.bytes;
    b = opts.DocumentTimestamp ? "<< /Type /DocTimeStamp /Filter " : "<< /Type /Sig /Filter ";
    writeName(b, opts.Filter);
    b += " /SubFilter ";
    writeName(b, opts.SubFilter);
    b += " /ByteRange [";
    body.byteRangeAt = b.size();
    b.append(kByteRangeFieldWidth, ' ');
    b += "] /Contents ";
    body.contentsAt = b.size();
    b += '<';
    b.append(static_cast<std::size_t>(2 * reserve), '0');
    b += '>';
    if (!opts.DocumentTimestamp) b += " /M (" + pdfDate(when) + ")";
    if (!opts.SignerName.empty()) {
        b += " /Name ";
        WriteObject(b, Object(String{TextString(opts.SignerName)}));
    }
    if (!opts.AppName.empty()) {
        MutDictPtr app = D("Name", Name{opts.AppName});
        if (!opts.AppVersion.empty()) app->Set("REx", String{opts.AppVersion});
        b += " /Prop_Build ";
        WriteObject(b, Object(D("App", app)));
    }
    b += " >>";
    return body;
}

// The update's trailer: /Root, /Info and a fresh /ID as the newest trailer
// allows, then /Prev.
MutDictPtr updateTrailer(Reader& r) {
    MutDictPtr t = NewDict();
    for (const char* key : {"Root", "Info"}) {
        const Object v = Get(r.Trailer, key);
        if (!v.isNull()) t->Set(key, v);
    }
    const ArrayPtr id = r.ResolveArray(Get(r.Trailer, "ID"));
    if (id && id->size() == 2 && (*id)[0].string() != nullptr) {
        std::string fresh(16, '\0');
        bool haveRandom = true;
        try {
            crypto::secureRandom(reinterpret_cast<std::uint8_t*>(fresh.data()), fresh.size());
        } catch (const std::exception&) {
            // Without random bytes the update simply carries no /ID.
            haveRandom = false;
        }
        if (haveRandom) t->Set("ID", Array{(*id)[0], Object(String{std::move(fresh)})});
    }
    t->Set("Prev", r.LastXrefOffset);
    return t;
}

// Everything the update holds, worked out from the input before a byte of
// the new file is written: nothing reads the input after this.
struct Update {
    std::vector<outObj> objs;  // the signature dictionary last
    MutDictPtr trailer;
    std::int64_t size = 0;
    bool xrefIsStream = false;
    FieldResult field;
    std::int64_t pageIndex = 0;
    std::int64_t reserve = 0;
    // Offsets of the /ByteRange field and the /Contents placeholder within
    // the signature dictionary's body.
    std::size_t byteRangeAt = 0;
    std::size_t contentsAt = 0;

    // Bytes the update adds to the file, with room to spare.
    std::size_t bound() const {
        std::size_t n = 8192;
        for (const outObj& o : objs) n += o.body.size() + 64;
        return n;
    }
};

Result<Update> planUpdate(Signable& doc, const PrepareOptions& opts) {
    Reader& r = *doc.Doc;
    Update u;
    u.pageIndex = opts.Placement ? opts.Placement->Page : 0;
    // Only the page opened for is known.
    if (u.pageIndex != doc.PageIndex) throw std::logic_error("página diferente da aberta para assinatura");
    const Page& page = doc.Page;

    const Object root = Get(r.Trailer, "Root");
    const Ref* rootRef = root.ref();
    const DictPtr catalog = rootRef ? r.ResolveDict(root) : nullptr;
    if (!catalog) return damagedStructureError();

    u.reserve = opts.Reserve > 0 ? opts.Reserve : kDefaultSignatureReserve;
    // The placeholder alone is 2 * reserve bytes; refuse sizes no buffer holds
    // before doing arithmetic on them.
    if (u.reserve > static_cast<std::int64_t>(std::numeric_limits<std::size_t>::max() / 4 - doc.Data.size())) {
        throw std::length_error("espaço reservado grande demais");
    }
    const ZonedTime when = opts.SigningTime ? *opts.SigningTime : ZonedTime::now();
    const std::int64_t n = r.NextObjNum();

    FieldRequest req;
    req.catalog = catalog;
    req.catalogRef = *rootRef;
    req.page = &page;
    req.placement = opts.Placement ? &*opts.Placement : nullptr;
    req.title = opts.Title;
    req.holder = opts.Holder;
    req.lines = &opts.Lines;
    req.n = n;
    auto field = addSignatureField(r, req, u.objs);
    if (!field) return field.error();
    u.field = std::move(*field);
    SignatureBody body = signatureBody(u.reserve, when, opts);
    u.byteRangeAt = body.byteRangeAt;
    u.contentsAt = body.contentsAt;
    u.objs.push_back(outObj{n, 0, std::move(body.bytes), 0});

    u.trailer = updateTrailer(r);
    u.size = opts.Placement ? n + 3 : n + 2;
    u.xrefIsStream = r.XrefIsStream;
    return u;
}

// Appends the update to file, which holds the input and, in the best case,
// room for the update already.
Result<Prepared> writeUpdate(std::string file, Update& u) {
    // Grown once to its final size: a buffer grown in steps would copy the
    // whole document again into one twice its size.
    file.reserve(file.size() + u.bound());
    if (!file.empty() && file.back() != '\n' && file.back() != '\r') file += '\n';

    // The signature dictionary is the last object of the list.
    std::size_t sigBodyAt = 0;
    for (outObj& o : u.objs) {
        o.offset = static_cast<std::int64_t>(file.size());
        file += strprintf("%lld %lld obj\n", static_cast<long long>(o.num), static_cast<long long>(o.gen));
        if (&o == &u.objs.back()) sigBodyAt = file.size();
        file += o.body;
        file += "\nendobj\n";
    }
    if (u.xrefIsStream) {
        appendXrefStream(file, u.objs, u.size, *u.trailer);
    } else {
        appendXrefTable(file, u.objs, u.size, *u.trailer);
    }

    Prepared p;
    p.FieldName = u.field.fieldName;
    p.Rect = u.field.rect;
    p.PageIndex = u.pageIndex;
    p.Reserve = u.reserve;
    p.cStart = static_cast<std::int64_t>(sigBodyAt + u.contentsAt);
    p.cEnd = p.cStart + 2 + 2 * u.reserve;
    p.ByteRange = {0, p.cStart, p.cEnd, static_cast<std::int64_t>(file.size()) - p.cEnd};
    if (Status st = fillByteRange(file, sigBodyAt + u.byteRangeAt, p.ByteRange)) return *st;
    p.Data = std::move(file);
    return p;
}

// Failures of the structure the reader did not foresee (an allocation that
// cannot be made, a length that overflows) become the damaged-structure text.
template <class F>
auto guarded(F&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception& e) {
        return damagedStructureError(Error(e.what()));
    } catch (...) {
        return damagedStructureError(Error("falha inesperada"));
    }
}

}  // namespace

const std::string kCertifiedDocumentText =
    "este PDF foi certificado por seu autor sem permitir alterações, e uma nova assinatura "
    "invalidaria essa certificação; peça ao autor uma versão que permita assinaturas";

Result<std::unique_ptr<Signable>> OpenForSigning(std::string pdf, std::int64_t pageIndex) {
    return guarded([&]() -> Result<std::unique_ptr<Signable>> {
        // Made first, so that the reader views the buffer where it stays.
        auto doc = std::make_unique<Signable>();
        doc->Data = std::move(pdf);
        Result<std::unique_ptr<Reader>> opened = Open(doc->Data);
        if (!opened) return opened.error();
        doc->Doc = std::move(opened).value();
        Reader& r = *doc->Doc;
        if (r.IsEncrypted()) return protectedDocumentError();
        Result<PageLookup> found = r.PageAt(pageIndex);
        if (!found) return found.error();
        if (!found->page) return Error(pageMissingText(pageIndex, found->pageCount));
        doc->PageIndex = pageIndex;
        doc->Page = std::move(*found->page);
        if (CertifiedAgainstChanges(r, r.ResolveDict(Get(r.Trailer, "Root")))) return Error(kCertifiedDocumentText);
        return doc;
    });
}

Result<Prepared> Prepare(std::unique_ptr<Signable> doc, const PrepareOptions& opts) {
    return guarded([&]() -> Result<Prepared> {
        Result<Update> u = planUpdate(*doc, opts);
        if (!u) return u.error();
        // Nothing reads the input from here on: the reader goes before its
        // buffer is grown and handed over.
        doc->Doc.reset();
        return writeUpdate(std::move(doc->Data), *u);
    });
}

Result<Prepared> Prepare(std::string&& pdf, const PrepareOptions& opts) {
    Result<std::unique_ptr<Signable>> doc =
        OpenForSigning(std::move(pdf), opts.Placement ? opts.Placement->Page : 0);
    if (!doc) return doc.error();
    return Prepare(std::move(doc).value(), opts);
}

Result<Prepared> Prepare(std::string_view pdf, const PrepareOptions& opts) {
    return Prepare(std::string(pdf), opts);
}

}  // namespace tavrin::pdf
