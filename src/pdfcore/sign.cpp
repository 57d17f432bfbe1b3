#include "pdfcore/sign.h"

#include <exception>
#include <limits>
#include <stdexcept>

#include "common/text.h"
#include "pdfcore/field.h"
#include "pdfcore/reader.h"
#include "platform/crypto.h"

namespace tavrin::pdf {

namespace {

// Offsets within the signature dictionary's body; the prefix before them
// is fixed, so they are too.
constexpr std::size_t kByteRangeAt = 81;
constexpr std::size_t kContentsAt = 137;

std::string pageMissingText(std::int64_t index, std::size_t count) {
    // index + 1 computed without overflow for the largest index.
    const std::string shown =
        index < 0 ? strprintf("%lld", static_cast<long long>(index) + 1)
                  : strprintf("%llu", static_cast<unsigned long long>(index) + 1);
    return strprintf("a página %s não existe neste PDF (%zu página(s))", shown.c_str(), count);
}

std::string signatureBody(std::int64_t reserve, const ZonedTime& when, const PrepareOptions& opts) {
    std::string b = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached";
    b += " /ByteRange [";
    b.append(kByteRangeFieldWidth, ' ');
    b += "] /Contents ";
    b += '<';
    b.append(static_cast<std::size_t>(2 * reserve), '0');
    b += '>';
    b += " /M (" + pdfDate(when) + ")";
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
    return b;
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

Result<Prepared> prepare(std::string_view pdf, const PrepareOptions& opts) {
    auto opened = Open(pdf);
    if (!opened) return opened.error();
    Reader& r = **opened;
    if (r.IsEncrypted()) return protectedDocumentError();
    auto pages = r.Pages();
    if (!pages) return pages.error();

    const std::int64_t pageIndex = opts.Placement ? opts.Placement->Page : 0;
    if (pageIndex < 0 || static_cast<std::uint64_t>(pageIndex) >= pages->size()) {
        return Error(pageMissingText(pageIndex, pages->size()));
    }
    const Page& page = (*pages)[static_cast<std::size_t>(pageIndex)];

    const Object root = Get(r.Trailer, "Root");
    const Ref* rootRef = root.ref();
    const DictPtr catalog = rootRef ? r.ResolveDict(root) : nullptr;
    if (!catalog) return damagedStructureError();

    const std::int64_t reserve = opts.Reserve > 0 ? opts.Reserve : kDefaultSignatureReserve;
    // The placeholder alone is 2 * reserve bytes; refuse sizes no buffer holds
    // before doing arithmetic on them.
    if (reserve > static_cast<std::int64_t>(std::numeric_limits<std::size_t>::max() / 4 - pdf.size())) {
        throw std::length_error("espaço reservado grande demais");
    }
    const ZonedTime when = opts.SigningTime ? *opts.SigningTime : ZonedTime::now();
    const std::int64_t n = r.NextObjNum();

    std::vector<outObj> objs;
    FieldRequest req;
    req.catalog = catalog;
    req.catalogRef = *rootRef;
    req.page = &page;
    req.placement = opts.Placement ? &*opts.Placement : nullptr;
    req.title = opts.Title;
    req.holder = opts.Holder;
    req.lines = &opts.Lines;
    req.n = n;
    auto field = addSignatureField(r, req, objs);
    if (!field) return field.error();
    objs.push_back(outObj{n, 0, signatureBody(reserve, when, opts), 0});

    // One buffer for the whole file: the copy of the input and the update's
    // objects (the placeholder among them), headers and cross-reference
    // section fit without growing it; a grown buffer would copy the whole
    // document again into one twice its size.
    std::size_t updateSize = 8192;
    for (const outObj& o : objs) updateSize += o.body.size() + 64;
    Prepared p;
    std::string& file = p.Data;
    file.reserve(pdf.size() + updateSize);
    file.append(pdf);
    if (!pdf.empty() && pdf.back() != '\n' && pdf.back() != '\r') file += '\n';

    // The signature dictionary is the last object of the list.
    std::size_t sigBodyAt = 0;
    for (outObj& o : objs) {
        o.offset = static_cast<std::int64_t>(file.size());
        file += strprintf("%lld %lld obj\n", static_cast<long long>(o.num), static_cast<long long>(o.gen));
        if (&o == &objs.back()) sigBodyAt = file.size();
        file += o.body;
        file += "\nendobj\n";
    }

    const MutDictPtr trailer = updateTrailer(r);
    const std::int64_t size = opts.Placement ? n + 3 : n + 2;
    if (r.XrefIsStream) {
        appendXrefStream(file, objs, size, *trailer);
    } else {
        appendXrefTable(file, objs, size, *trailer);
    }

    p.FieldName = field->fieldName;
    p.Rect = field->rect;
    p.PageIndex = pageIndex;
    p.Reserve = reserve;
    p.cStart = static_cast<std::int64_t>(sigBodyAt + kContentsAt);
    p.cEnd = p.cStart + 2 + 2 * reserve;
    p.ByteRange = {0, p.cStart, p.cEnd, static_cast<std::int64_t>(file.size()) - p.cEnd};

    if (Status st = fillByteRange(file, sigBodyAt + kByteRangeAt, p.ByteRange)) return *st;
    return p;
}

}  // namespace

Result<Prepared> Prepare(std::string_view pdf, const PrepareOptions& opts) {
    try {
        return prepare(pdf, opts);
    } catch (const std::exception& e) {
        return damagedStructureError(Error(e.what()));
    } catch (...) {
        return damagedStructureError(Error("falha inesperada"));
    }
}

}  // namespace tavrin::pdf
