#include "pdfcore/reader.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "common/limits.h"
#include "common/text.h"
#include "pdfcore/filters.h"
#include "pdfcore/parser.h"

namespace tavrin::pdf {

const std::string kDamagedStructureText =
    "a estrutura interna deste PDF está danificada; salve-o novamente (por exemplo, com "
    "Imprimir → Salvar como PDF) e tente outra vez";
const std::string kProtectedDocumentText =
    "este PDF é protegido por senha ou criptografia e não pode ser assinado por aqui; remova a "
    "proteção e tente novamente";

Error damagedStructureError() { return Error(kDamagedStructureText); }
Error damagedStructureError(const Error& cause) { return Error::wrap(kDamagedStructureText, cause); }
Error protectedDocumentError() { return Error(kProtectedDocumentText); }

namespace {

// Takes a number off the stack of objects being parsed on every way out.
class LoadingGuard {
public:
    LoadingGuard(std::vector<std::int64_t>& stack, std::int64_t num) : stack_(stack) { stack_.push_back(num); }
    ~LoadingGuard() { stack_.pop_back(); }
    LoadingGuard(const LoadingGuard&) = delete;
    LoadingGuard& operator=(const LoadingGuard&) = delete;

private:
    std::vector<std::int64_t>& stack_;
};

}  // namespace

bool Reader::IsEncrypted() const { return Has(Trailer, "Encrypt"); }

std::int64_t Reader::NextObjNum() const {
    // A damaged cross-reference can name numbers up to the int64 limit; keep
    // room for the few objects an update adds, so that numbering them cannot
    // overflow.
    constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max() - 1024;
    const std::int64_t n = std::min(xref_.maxObj(), kHighest - 1) + 1;
    const IntResult size = asInt(Get(Trailer, "Size"));
    if (size.ok && size.value > n) return std::min(size.value, kHighest);
    return n;
}

std::int64_t Reader::GenOf(std::int64_t num) const {
    const XrefEntry* e = xref_.find(num);
    return e != nullptr && e->typ == 1 ? e->b : 0;
}

Result<Object> Reader::GetObject(std::int64_t num) {
    if (auto it = cache_.find(num); it != cache_.end()) return it->second;
    if (auto it = failed_.find(num); it != failed_.end()) return it->second;
    const XrefEntry* e = xref_.find(num);
    if (e == nullptr || e->typ == 0) return Object();
    if (std::find(loading_.begin(), loading_.end(), num) != loading_.end()) {
        transientFailures_++;
        return Error("referência circular no PDF");
    }
    // Each level parses an object that another one is waiting for; real files
    // need very few.
    if (loading_.size() >= limits::kMaxObjectLoadDepth) {
        transientFailures_++;
        return Error("PDF com estrutura aninhada demais");
    }
    const XrefEntry entry = *e;
    const std::uint64_t transientBefore = transientFailures_;
    LoadingGuard guard(loading_, num);
    Result<Object> obj = parseObjectAt(num, entry);
    if (!obj) {
        if (transientFailures_ == transientBefore) failed_.emplace(num, obj.error());
        return obj;
    }
    cache_.emplace(num, *obj);
    return obj;
}

Result<Object> Reader::parseObjectAt(std::int64_t num, const XrefEntry& e) {
    const long long n = static_cast<long long>(num);
    if (e.typ == 1) {
        if (e.a <= 0 || static_cast<std::uint64_t>(e.a) >= Data.size()) {
            return Error(strprintf("objeto %lld com posição inválida", n));
        }
        Parser p(Data, static_cast<std::size_t>(e.a),
                 [this](std::int64_t lenNum, std::int64_t) { return resolveLength(lenNum); }, &endstreams_);
        Result<Indirect> ind = p.parseIndirect();
        if (!ind) return Error(strprintf("objeto %lld ilegível: %s", n, ind.error().text().c_str()));
        if (ind->num != num) return Error(strprintf("objeto %lld não está onde a tabela xref indica", n));
        return std::move(ind->obj);
    }
    Result<std::shared_ptr<const ObjStream>> os = loadObjStream(e.a);
    if (!os) return os.error();
    const ObjStream& stm = **os;
    if (e.b < 0 || static_cast<std::uint64_t>(e.b) >= stm.offsets.size()) {
        return Error(strprintf("objeto %lld ausente do object stream %lld", n, static_cast<long long>(e.a)));
    }
    const std::int64_t off = stm.offsets[static_cast<std::size_t>(e.b)];
    // The parser views the decoded data, which the cache keeps alive for as
    // long as the reader exists.
    Parser p(stm.data, off < 0 ? stm.data.size() : static_cast<std::size_t>(off));
    Result<Object> obj = p.parseObject();
    if (!obj) return Error(strprintf("objeto %lld ilegível: %s", n, obj.error().text().c_str()));
    return obj;
}

IntResult Reader::resolveLength(std::int64_t num) {
    Result<Object> o = GetObject(num);
    if (!o) return {0, false};
    return asInt(*o);
}

Result<std::shared_ptr<const ObjStream>> Reader::loadObjStream(std::int64_t s) {
    if (auto it = objstms_.find(s); it != objstms_.end()) return it->second;
    if (auto it = failedObjstms_.find(s); it != failedObjstms_.end()) return it->second;
    const std::uint64_t transientBefore = transientFailures_;
    Result<std::shared_ptr<const ObjStream>> os = readObjStream(s);
    if (os) {
        objstms_.emplace(s, *os);
    } else if (transientFailures_ == transientBefore) {
        failedObjstms_.emplace(s, os.error());
    }
    return os;
}

Result<std::shared_ptr<const ObjStream>> Reader::readObjStream(std::int64_t s) {
    const Error invalid(strprintf("object stream %lld inválido", static_cast<long long>(s)));
    const XrefEntry* e = xref_.find(s);
    if (e == nullptr || e->typ != 1) return invalid;
    Result<Object> obj = GetObject(s);
    if (!obj) return obj.error();
    StreamPtr stream = obj->stream();
    if (!stream) return invalid;
    auto os = std::make_shared<ObjStream>();
    // A stream without a filter is viewed where it lies in the file: many
    // streams may overlap there, and copying each would multiply the file.
    const std::size_t cap = std::min(limits::kMaxDecodedStream, decodeBudget_);
    std::optional<Result<std::string_view>> ahead = takePrefetched(s, cap, os->decoded);
    Result<std::string_view> data = ahead ? std::move(*ahead) : decodeStream(*stream, os->decoded, cap);
    // A stream cut at a cap lower than the one for every stream was cut by
    // the budget: what was read of it is kept, and the cut is known.
    const bool budgetLimited = cap < limits::kMaxDecodedStream;
    if (!data) {
        if (budgetLimited) budgetRanOut_ = true;
        return data.error();
    }
    if (budgetLimited && os->decoded.size() >= cap) budgetRanOut_ = true;
    decodeBudget_ -= std::min(decodeBudget_, os->decoded.size());
    os->data = *data;

    const IntResult nV = asInt(Get(stream->Dict, "N"));
    const IntResult firstV = asInt(Get(stream->Dict, "First"));
    const std::int64_t count = nV.ok ? nV.value : 0;
    const std::int64_t first = firstV.ok ? firstV.value : 0;
    if (first < 0 || static_cast<std::uint64_t>(first) > data->size() || count < 0 ||
        count > limits::kMaxObjStreamObjects) {
        return invalid;
    }
    Lexer header(os->data.substr(0, static_cast<std::size_t>(first)));
    for (std::int64_t i = 0; i < count; i++) {
        Result<std::int64_t> num = header.readInt();
        if (!num) break;
        Result<std::int64_t> off = header.readInt();
        if (!off) break;
        os->nums.push_back(*num);
        // first is at most the data's length and off is non-negative, so the
        // sum only overflows for absurd offsets, which then point nowhere.
        os->offsets.push_back(*off > INT64_MAX - first ? INT64_MAX : first + *off);
    }
    return std::shared_ptr<const ObjStream>(std::move(os));
}

void Reader::PrefetchObjStreams() {
    try {
        prefetchFlateObjStreams();
    } catch (...) {
        // Nothing is lost: the walk inflates each stream when it needs it.
    }
}

void Reader::prefetchFlateObjStreams() {
    // The streams holding the kids of the page tree's root, which the walk
    // reads whatever else it finds (for a flat tree, every page): never work
    // the walk would not do, such as streams of fonts or tagged structure.
    const DictPtr catalog = ResolveDict(Get(Trailer, "Root"));
    const Ref* root = catalog ? catalog->Get("Pages").ref() : nullptr;
    const DictPtr node = root ? ResolveDict(Object(*root)) : nullptr;
    const ArrayPtr kids = node ? ResolveArray(node->Get("Kids")) : nullptr;
    if (!kids) return;
    std::vector<std::int64_t> numbers;
    for (const Object& kid : *kids) {
        const Ref* k = kid.ref();
        const XrefEntry* e = k != nullptr ? xref_.find(k->Num) : nullptr;
        if (e != nullptr && e->typ == 2) numbers.push_back(e->a);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

    // Only streams that are plain Flate, which inflating alone decodes; their
    // dictionaries are read here, as the walk would read them.
    struct Job {
        std::int64_t num;
        std::string_view raw;
        std::optional<Result<std::string>> inflated;
    };
    std::vector<Job> jobs;
    for (const std::int64_t s : numbers) {
        if (objstms_.count(s) != 0 || failedObjstms_.count(s) != 0 || prefetched_.count(s) != 0) continue;
        const XrefEntry* e = xref_.find(s);
        if (e == nullptr || e->typ != 1) continue;
        Result<Object> obj = GetObject(s);
        const StreamPtr stream = obj ? obj->stream() : nullptr;
        if (!stream) continue;
        const Object filter = stream->Dict->Get("Filter");
        if ((!filter.isName("FlateDecode") && !filter.isName("Fl")) || stream->Dict->Has("DecodeParms")) continue;
        jobs.push_back(Job{s, stream->Raw, std::nullopt});
    }
    if (jobs.size() < 2) return;

    // Both threads take the next stream until none is left or, together,
    // they have inflated as much as the reader may still decode: the work a
    // file of Flate bombs can cause stays bounded.
    const std::size_t cap = std::min(limits::kMaxDecodedStream, decodeBudget_);
    const std::size_t budget = decodeBudget_;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> spent{0};
    auto work = [&]() noexcept {
        for (std::size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1)) {
            if (spent.load() >= budget) return;
            try {
                jobs[i].inflated = inflateData(jobs[i].raw, cap);
            } catch (...) {
                return;  // left to the walk, which reads it again and meets the same failure
            }
            if (*jobs[i].inflated) spent += (*jobs[i].inflated)->size();
        }
    };
    try {
        std::thread helper(work);
        work();
        helper.join();
    } catch (const std::system_error&) {
        return;  // no second thread: the walk inflates each stream when it needs it
    }
    for (Job& job : jobs) {
        if (job.inflated) prefetched_.emplace(job.num, Prefetched{std::move(*job.inflated), cap});
    }
}

std::optional<Result<std::string_view>> Reader::takePrefetched(std::int64_t s, std::size_t cap,
                                                               std::string& storage) {
    auto it = prefetched_.find(s);
    if (it == prefetched_.end()) return std::nullopt;
    Prefetched ahead = std::move(it->second);
    prefetched_.erase(it);
    // Inflating with the same cap gives the same result; a stream that ended
    // below both caps gives the same bytes under either. Anything else (the
    // reader's budget has shrunk since) is inflated again.
    const bool same = ahead.cap == cap || (ahead.inflated && ahead.inflated->size() < std::min(ahead.cap, cap));
    if (!same) return std::nullopt;
    if (!ahead.inflated) return Result<std::string_view>(ahead.inflated.error());
    storage = std::move(*ahead.inflated);
    return Result<std::string_view>(std::string_view(storage));
}

Object Reader::Resolve(const Object& o) {
    Object cur = o;
    for (int look = 1;; look++) {
        const Ref* r = cur.ref();
        if (r == nullptr) return cur;
        if (look == limits::kMaxResolveLooks) return Object();
        Result<Object> next = GetObject(r->Num);
        if (!next) return Object();
        cur = std::move(next).value();
    }
}

DictPtr Reader::ResolveDict(const Object& o) {
    const Object v = Resolve(o);
    if (DictPtr d = v.dict()) return d;
    if (StreamPtr s = v.stream()) return s->Dict;
    return nullptr;
}

ArrayPtr Reader::ResolveArray(const Object& o) { return Resolve(o).arrayPtr(); }

Status Reader::loadChain(std::optional<std::int64_t> lastSection) {
    if (lastSection) {
        if (*lastSection < 1 || static_cast<std::uint64_t>(*lastSection) >= Data.size()) return damagedStructureError();
        LastXrefOffset = *lastSection;
    } else {
        const std::size_t sx = Data.rfind("startxref");
        if (sx == std::string_view::npos) return damagedStructureError();
        Lexer lex(Data, sx + 9);
        Result<std::int64_t> start = lex.readInt();
        if (!start || *start < 1 || static_cast<std::uint64_t>(*start) >= Data.size()) {
            return damagedStructureError();
        }
        LastXrefOffset = *start;
    }

    const auto size = static_cast<std::int64_t>(Data.size());
    std::set<std::int64_t> visited;
    std::int64_t offset = LastXrefOffset;
    for (bool first = true;; first = false) {
        if (offset <= 0 || offset >= size || !visited.insert(offset).second) break;
        Result<XrefSection> sec = loadXrefSection(Data, offset, xref_, &decodeBudget_, &endstreams_);
        if (!sec) {
            // Only the newest section is required; a damaged older one just
            // ends the chain.
            if (first) return damagedStructureError(sec.error());
            break;
        }
        if (first) {
            Trailer = sec->trailer;
            XrefIsStream = sec->isStream;
        }
        if (!sec->isStream) {
            // A hybrid file's stream section; whatever it holds counts, but
            // its failure and its own chain do not.
            const IntResult stm = asInt(Get(sec->trailer, "XRefStm"));
            if (stm.ok && stm.value > 0 && stm.value < size && visited.insert(stm.value).second) {
                (void)loadXrefSection(Data, stm.value, xref_, &decodeBudget_, &endstreams_);
            }
        }
        const IntResult prev = asInt(Get(sec->trailer, "Prev"));
        if (!prev.ok) break;
        offset = prev.value;
    }
    if (!Trailer || Trailer->Get("Root").ref() == nullptr) return damagedStructureError();
    return std::nullopt;
}

Result<std::unique_ptr<Reader>> Open(std::string_view data, const OpenOptions& options) {
    try {
        const std::size_t header = data.substr(0, 1024).find("%PDF-");
        if (header == std::string_view::npos) return Error("o arquivo não é um PDF válido");
        if (header != 0) return damagedStructureError();
        std::unique_ptr<Reader> r(new Reader(data, options.sharedDecodeBudget));
        if (Status err = r->loadChain(options.lastSection)) return *err;
        return r;
    } catch (const std::bad_alloc&) {
        return damagedStructureError(Error("memória insuficiente"));
    } catch (const std::exception& ex) {
        return damagedStructureError(Error(ex.what()));
    } catch (...) {
        return damagedStructureError(Error("falha inesperada"));
    }
}

}  // namespace tavrin::pdf
