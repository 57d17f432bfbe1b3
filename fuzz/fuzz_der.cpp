// Fuzz target for DER reading: derNext walked over every element and its
// children, the name, time and key decoders of the crypto seam on what it
// finds, and the integer helpers of the CMS module (two's-complement values
// and the ECDSA r||s conversion) on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "certs/certparse.h"
#include "cms/certificate.h"
#include "cms/cms.h"
#include "cms/der.h"
#include "platform/crypto.h"

namespace {

using namespace tavrin;

// Deep enough for any certificate; the input bounds the rest.
constexpr int kMaxDepth = 32;

void require(bool cond) {
    if (!cond) std::abort();
}

// Big-endian bytes without their leading zeros.
std::string_view magnitude(std::string_view be) {
    while (!be.empty() && be.front() == '\0') be.remove_prefix(1);
    return be;
}

// Walks a run of elements; constructed ones are walked inside too.
void walk(std::string_view data, int depth) {
    while (!data.empty()) {
        Result<DerElement> e = derNext(data);
        if (!e) return;
        // The element is the front of the data, its content the end of the
        // element, and the rest what follows: nothing lost, nothing shared.
        require(e->element.data() == data.data() && e->element.size() + e->rest.size() == data.size());
        require(e->content.data() + e->content.size() == e->element.data() + e->element.size());
        require(e->element.size() > e->content.size() && e->tag == static_cast<std::uint8_t>(data[0]));

        switch (e->tag) {
            case 0x30:
                if (depth == 0) (void)crypto::parsePublicKey(e->element);
                (void)crypto::parseName(e->element);
                break;
            case 0x17:
            case 0x18:
                (void)crypto::parseTime(e->element);
                break;
            case 0x02: {
                // An INTEGER's content read as a value writes back minimally.
                const BigInt v = BigInt::fromTwosComplement(e->content);
                Result<std::string> written = cms::integer(v);
                require(written.ok());
                Result<DerElement> back = derNext(*written);
                require(back.ok() && back->rest.empty() && BigInt::fromTwosComplement(back->content) == v);
                break;
            }
            default:
                break;
        }
        if ((e->tag & 0x20) != 0 && depth < kMaxDepth) walk(e->content, depth + 1);
        data = e->rest;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    walk(bytes, 0);

    // The bytes as a raw ECDSA signature: two INTEGERs in a SEQUENCE whose
    // magnitudes are the halves.
    Result<std::string> sig = cms::ECDSARawToDER(bytes);
    require(sig.ok() == (!bytes.empty() && bytes.size() % 2 == 0));
    if (sig) {
        Result<DerElement> seq = derNext(*sig);
        require(seq.ok() && seq->tag == 0x30 && seq->rest.empty());
        Result<DerElement> r = derNext(seq->content);
        require(r.ok() && r->tag == 0x02);
        Result<DerElement> s = derNext(r->rest);
        require(s.ok() && s->tag == 0x02 && s->rest.empty());
        require(magnitude(r->content) == magnitude(bytes.substr(0, size / 2)));
        require(magnitude(s->content) == magnitude(bytes.substr(size / 2)));
        require(!BigInt::fromTwosComplement(r->content).negative() && !BigInt::fromTwosComplement(s->content).negative());
    }
    return 0;
}
