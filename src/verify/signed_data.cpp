/*
 * Walks the nested BER of a CMS message from the outside in and keeps the fields that signature
 * checking needs. parseSignedData unwraps ContentInfo and SignedData, then hands each member of
 * the signer set to signerInfo, which uses algorithm and attributes for the repeated shapes. At
 * each level a string_view cursor holds what is still unread and a successful read moves it on, so
 * the reads must stay in the order in which the standard lays out the fields. The first required
 * field that can't be read ends the parse with an error naming it in Portuguese.
 */
#include "verify/signed_data.h"

#include "verify/ber.h"

namespace tavrin::verify {

namespace {

Error unreadable(const char* what) { return Error(std::string("assinatura CMS ilegível: ") + what); }

// Reads an AlgorithmIdentifier: SEQUENCE (0x30), OBJECT IDENTIFIER (0x06), then optional
// parameters. An identifier that oidText turns into empty text counts as unreadable, so a returned
// algorithm has a non-empty oid.
std::optional<AlgorithmId> algorithm(const Ber& seq) {
    if (seq.tag != 0x30) return std::nullopt;
    std::string_view rest = seq.content;
    std::optional<Ber> id = berNextIf(rest, 0x06);
    if (!id) return std::nullopt;
    AlgorithmId out;
    out.oid = oidText(id->content);
    if (out.oid.empty()) return std::nullopt;
    // The whole element is kept, tag and length included: an explicit NULL stays visible as 05 00,
    // while absent parameters leave the view empty.
    if (std::optional<Ber> params = berNext(rest)) out.params = params->element;
    return out;
}

// The container's own tag is not tested, since signed attributes arrive under [0] and unsigned
// ones under [1]. One malformed attribute rejects the whole set rather than being dropped.
std::optional<std::vector<Attribute>> attributes(const Ber& set) {
    std::optional<std::vector<Ber>> items = berChildren(set);
    if (!items) return std::nullopt;
    std::vector<Attribute> out;
    for (const Ber& item : *items) {
        if (item.tag != 0x30) return std::nullopt;
        std::string_view rest = item.content;
        std::optional<Ber> id = berNextIf(rest, 0x06);
        std::optional<Ber> values = berNextIf(rest, 0x31);
        if (!id || !values) return std::nullopt;
        std::optional<std::vector<Ber>> each = berChildren(*values);
        if (!each) return std::nullopt;
        Attribute a;
        a.oid = oidText(id->content);
        for (const Ber& v : *each) a.values.push_back(v.element);
        out.push_back(std::move(a));
    }
    return out;
}

// When an identifier is repeated, the first attribute that has a value wins; one whose value set
// is empty is passed over and the search goes on.
std::optional<std::string_view> firstValue(const std::vector<Attribute>& attrs, std::string_view oid) {
    for (const Attribute& a : attrs) {
        if (a.oid == oid && !a.values.empty()) return a.values.front();
    }
    return std::nullopt;
}

Result<SignerInfo> signerInfo(const Ber& seq) {
    if (seq.tag != 0x30) return unreadable("SignerInfo");
    std::string_view rest = seq.content;
    // The version is read just to step over it; its value is not looked at.
    if (!berNextIf(rest, 0x02)) return unreadable("versão do SignerInfo");
    SignerInfo s;
    std::optional<Ber> sid = berNext(rest);
    if (!sid) return unreadable("identificação do signatário");
    // The tag picks the choice: 0x30 is issuer and serial, 0x80 a key identifier under [0]. The
    // fields of the other choice stay empty, and the search for the signer's certificate tells the
    // two apart by whether keyIdentifier is empty.
    if (sid->tag == 0x30) {
        std::string_view ias = sid->content;
        std::optional<Ber> issuer = berNextIf(ias, 0x30);
        std::optional<Ber> serial = berNextIf(ias, 0x02);
        if (!issuer || !serial) return unreadable("emissor e número de série do signatário");
        s.issuer = issuer->element;
        s.serial = serial->content;
    } else if (sid->tag == 0x80) {
        s.keyIdentifier = sid->content;
    } else {
        return unreadable("identificação do signatário");
    }
    std::optional<Ber> digestAlg = berNext(rest);
    std::optional<AlgorithmId> d = digestAlg ? algorithm(*digestAlg) : std::nullopt;
    if (!d) return unreadable("algoritmo de resumo");
    s.digestAlgorithm = *d;
    // Optional field: when the next tag is not [0], the cursor has to stay where it is, because
    // the next read expects the signature algorithm there.
    if (std::optional<Ber> signedAttrs = berNextIf(rest, 0xA0)) {
        std::optional<std::vector<Attribute>> attrs = attributes(*signedAttrs);
        if (!attrs) return unreadable("atributos assinados");
        // The encoded bytes are kept beside the decoded list because the signature is computed
        // over them. An empty view later means that the signer has no signed attributes.
        s.signedAttrsElement = signedAttrs->element;
        s.signedAttrs = std::move(*attrs);
    }
    std::optional<Ber> sigAlg = berNext(rest);
    std::optional<AlgorithmId> a = sigAlg ? algorithm(*sigAlg) : std::nullopt;
    if (!a) return unreadable("algoritmo da assinatura");
    s.signatureAlgorithm = *a;
    std::optional<Ber> value = berNext(rest);
    std::optional<std::string> bytes = value ? octetBytes(*value) : std::nullopt;
    if (!bytes) return unreadable("valor da assinatura");
    s.signature = std::move(*bytes);
    if (std::optional<Ber> unsignedAttrs = berNextIf(rest, 0xA1)) {
        std::optional<std::vector<Attribute>> attrs = attributes(*unsignedAttrs);
        if (!attrs) return unreadable("atributos não assinados");
        s.unsignedAttrs = std::move(*attrs);
    }
    return s;
}

}  // namespace

std::optional<std::string_view> SignerInfo::signedAttr(std::string_view id) const { return firstValue(signedAttrs, id); }
std::optional<std::string_view> SignerInfo::unsignedAttr(std::string_view id) const {
    return firstValue(unsignedAttrs, id);
}

Result<SignedData> parseSignedData(std::string_view contentInfo) {
    std::string_view rest = contentInfo;
    std::optional<Ber> ci = berNextIf(rest, 0x30);
    if (!ci) return unreadable("ContentInfo");
    std::string_view ciRest = ci->content;
    std::optional<Ber> type = berNextIf(ciRest, 0x06);
    if (!type || oidText(type->content) != oid::kSignedData) return unreadable("não é um SignedData");
    std::optional<Ber> explicit0 = berNextIf(ciRest, 0xA0);
    if (!explicit0) return unreadable("SignedData ausente");
    // The explicit [0] is a mere wrapper, so the SignedData SEQUENCE is read from its content: 30
    // { 06 type, A0 { 30 { ... } } }.
    std::string_view inner = explicit0->content;
    std::optional<Ber> sd = berNextIf(inner, 0x30);
    if (!sd) return unreadable("SignedData");

    std::string_view sdRest = sd->content;
    if (!berNextIf(sdRest, 0x02)) return unreadable("versão do SignedData");
    // The set of digest algorithms is stepped over; each SignerInfo names its own, and that is the
    // one kept.
    if (!berNextIf(sdRest, 0x31)) return unreadable("algoritmos de resumo");
    std::optional<Ber> encap = berNextIf(sdRest, 0x30);
    if (!encap) return unreadable("conteúdo encapsulado");
    SignedData out;
    std::string_view encapRest = encap->content;
    std::optional<Ber> eType = berNextIf(encapRest, 0x06);
    if (!eType) return unreadable("tipo do conteúdo encapsulado");
    out.contentType = oidText(eType->content);
    // No [0] means a detached signature and leaves content unset. An [0] without readable octets
    // is an error, so that it can't pass for a detached signature.
    if (std::optional<Ber> eContent = berNextIf(encapRest, 0xA0)) {
        std::string_view econ = eContent->content;
        std::optional<Ber> octets = berNext(econ);
        std::optional<std::string> bytes = octets ? octetBytes(*octets) : std::nullopt;
        if (!bytes) return unreadable("conteúdo encapsulado");
        out.content = std::move(*bytes);
    }
    if (std::optional<Ber> certs = berNextIf(sdRest, 0xA0)) {
        std::optional<std::vector<Ber>> items = berChildren(*certs);
        if (!items) return unreadable("certificados");
        for (const Ber& c : *items) {
            if (c.tag == 0x30) out.certificates.push_back(c.element);  // other choices are skipped
        }
    }
    if (std::optional<Ber> crls = berNextIf(sdRest, 0xA1)) {
        std::optional<std::vector<Ber>> items = berChildren(*crls);
        if (!items) return unreadable("listas de revogação");
        for (const Ber& c : *items) {
            // As with certificates, entries with another tag are passed over without failing the
            // parse.
            if (c.tag == 0x30) out.crls.push_back(c.element);
        }
    }
    std::optional<Ber> signerSet = berNextIf(sdRest, 0x31);
    if (!signerSet) return unreadable("signatários");
    std::optional<std::vector<Ber>> signers = berChildren(*signerSet);
    if (!signers) return unreadable("signatários");
    for (const Ber& s : *signers) {
        Result<SignerInfo> info = signerInfo(s);
        // One unreadable signer fails the whole message, so a returned signers list matches the
        // set entry for entry.
        if (!info) return info.error();
        out.signers.push_back(std::move(*info));
    }
    // Callers may count on at least one signer: checkTimestampToken takes signers.front() without
    // asking.
    if (out.signers.empty()) return unreadable("nenhum signatário");
    return out;
}

}  // namespace tavrin::verify
