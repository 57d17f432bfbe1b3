/*
 * Builds small PDFs as strings, extends them with hand-written incremental updates and signs them
 * with OpenSSL. Changes to a document go through appendUpdate, which adds bytes after the old ones
 * and so leaves earlier signed ranges intact. signWithOpenSSL first appends a signature dictionary
 * of fixed-width placeholders, then overwrites the byte ranges and the hex signature in place, so
 * that no offset moves after the cross-reference table is written. The helpers share the fixed
 * object numbers of formDocument: catalog 1, page 3, contents 4, form 7 and text field 8.
 */
#include "verify/verify_fixture.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

#include "common/text.h"
#include "pdfcore/objects.h"
#include "pdfcore/reader.h"
#include "pdfcore/sign_fixture.h"

namespace tavrin::verifytest {

namespace {

// The newest section is the one named last, hence rfind. The 9 skips the keyword; stoll skips the
// line break and stops at the next non-digit, so "startxref\n1234\n%%EOF" gives 1234.
std::int64_t lastStartxref(const std::string& pdf) {
    const std::size_t at = pdf.rfind("startxref");
    return std::stoll(pdf.substr(at + 9, 30));
}

// The cast keeps bytes from 0x80 up from being sign-extended: 0xE9 must give "E9", two digits like
// every other byte.
std::string hexOf(const std::string& bytes) {
    std::string out;
    for (char c : bytes) out += strprintf("%02X", static_cast<unsigned char>(c));
    return out;
}

std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string cmsOver(const std::string& content, const SignOptions& o) {
    // The BIO reads content in place without copying it, so content has to outlive CMS_final.
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())),
                                                 BIO_free);
    // The stack only borrows the certificates; that is why sk_X509_free at the end frees the stack
    // and not its elements.
    STACK_OF(X509)* certs = sk_X509_new_null();
    // The signer's own certificate is added with the signer.
    for (const testpki::Cert* c : o.chain) {
        // Compared by address: the chain must point to the same Cert object as o.signer for it to
        // be skipped.
        if (c != o.signer) sk_X509_push(certs, c->x509.get());
    }
    // CMS_BINARY stops line-ending translation, which would change the digest of a PDF.
    // CMS_PARTIAL puts off signing until CMS_final, leaving time to add signed attributes.
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, certs, nullptr, flags);
    CMS_SignerInfo* si =
        CMS_add1_signer(cms, o.signer->x509.get(), o.signer->key.get(), EVP_sha256(), flags | (o.pss ? CMS_KEY_PARAM : 0));
    if (si == nullptr) {
        char why[256];
        ERR_error_string_n(ERR_get_error(), why, sizeof why);
        throw std::runtime_error(std::string("CMS_add1_signer: ") + why);
    }
    // CMS_KEY_PARAM above makes this key context available. The padding has to be set before
    // CMS_final signs; the salt is as long as a SHA-256 digest, 32 bytes.
    if (o.pss) {
        EVP_PKEY_CTX* pctx = CMS_SignerInfo_get0_pkey_ctx(si);
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32);
    }
    // The length of -1 says that the value is already an ASN.1 structure. It is copied into the
    // attribute, so both objects can be freed here.
    if (!o.policyAttribute.empty()) {
        ASN1_OBJECT* oid = OBJ_txt2obj("1.2.840.113549.1.9.16.2.15", 1);
        const auto* p = reinterpret_cast<const unsigned char*>(o.policyAttribute.data());
        ASN1_TYPE* value = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(o.policyAttribute.size()));
        CMS_signed_add1_attr_by_OBJ(si, oid, value->type, value->value.sequence, -1);
        ASN1_TYPE_free(value);
        ASN1_OBJECT_free(oid);
    }
    // OpenSSL adds the current time only when no signing-time attribute exists, so this one must
    // be in place before CMS_final.
    if (o.cmsSigningTime != 0) {
        ASN1_TIME* t = ASN1_TIME_set(nullptr, static_cast<time_t>(o.cmsSigningTime));
        CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, t->type, t, -1);
        ASN1_TIME_free(t);
    }
    for (const std::string& der : o.crls) {
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
        if (crl == nullptr || CMS_add1_crl(cms, crl) != 1) throw std::runtime_error("CMS_add1_crl");
        X509_CRL_free(crl);
    }
    // A signed attribute, so it too comes before CMS_final. The bytes are the complete DER, with
    // the outer SEQUENCE's tag and length.
    if (!o.revocationArchive.empty()) {
        CMS_signed_add1_attr_by_txt(si, "1.2.840.113583.1.1.8", V_ASN1_SEQUENCE, o.revocationArchive.data(),
                                    static_cast<int>(o.revocationArchive.size()));
    }
    if (CMS_final(cms, in.get(), nullptr, flags) != 1) throw std::runtime_error("CMS_final");
    // The token covers the signature value, which exists only after CMS_final. As an unsigned
    // attribute it can be added without breaking that signature.
    if (o.timestamp) {
        const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
        const std::string token =
            o.timestamp(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                    static_cast<std::size_t>(ASN1_STRING_length(value))));
        if (CMS_unsigned_add1_attr_by_txt(si, "1.2.840.113549.1.9.16.2.14", V_ASN1_SEQUENCE, token.data(),
                                          static_cast<int>(token.size())) != 1) {
            throw std::runtime_error("time-stamp attribute");
        }
    }
    unsigned char* der = nullptr;
    const int n = i2d_CMS_ContentInfo(cms, &der);
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    sk_X509_free(certs);
    ERR_clear_error();
    return out;
}

}  // namespace

// Number 6 stays unused. Tests search for the 17-byte text "Contrato de teste" and for "/Root 1 0
// R", so changing either literal breaks them.
std::string formDocument() {
    pdf::fixture::PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 7 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> "
             "/Contents 4 0 R /Annots [8 0 R] >>");
    b.stream(4, "", "BT /F1 18 Tf 72 760 Td (Contrato de teste) Tj ET");
    b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(7, "<< /Fields [8 0 R] /DA (/Helv 0 Tf 0 g) >>");
    b.obj(8, "<< /FT /Tx /T (Nome) /V (Ana) /Type /Annot /Subtype /Widget /Rect [72 700 300 720] /P 3 0 R >>");
    return b.withTable("/Root 1 0 R");
}

std::string appendUpdate(std::string pdf, const std::vector<std::pair<int, std::string>>& objects,
                         const std::string& trailerEntries, int root) {
    const std::int64_t prev = lastStartxref(pdf);
    Result<std::unique_ptr<pdf::Reader>> r = pdf::Open(pdf);
    if (!r) throw std::runtime_error("fixture: " + r.error().text());
    // /Size must be one more than the highest object number. If the next free number is 9 and the
    // update adds 9 and 10, it ends at 11.
    std::int64_t size = (*r)->NextObjNum();
    if (pdf.back() != '\n') pdf += '\n';
    std::vector<std::pair<int, std::size_t>> offsets;
    for (const auto& [num, body] : objects) {
        offsets.emplace_back(num, pdf.size());
        pdf += strprintf("%d 0 obj\n%s\nendobj\n", num, body.c_str());
        size = std::max<std::int64_t>(size, num + 1);
    }
    const std::size_t xref = pdf.size();
    // Each entry must be exactly 20 bytes, line ending included, because readers find entries by
    // multiplication.
    pdf += "xref\n0 1\n0000000000 65535 f\r\n";
    // One subsection per object, so the numbers need be neither consecutive nor sorted.
    for (const auto& [num, at] : offsets) pdf += strprintf("%d 1\n%010zu 00000 n\r\n", num, at);
    pdf += strprintf("trailer\n<< /Size %lld /Root %d 0 R /Prev %lld%s%s >>\nstartxref\n%zu\n%%%%EOF\n",
                     static_cast<long long>(size), root, static_cast<long long>(prev), trailerEntries.empty() ? "" : " ",
                     trailerEntries.c_str(), xref);
    return pdf;
}

// The page itself needs no rewriting: its /Contents reference to 4 now leads to the new stream.
std::string changePageContents(std::string pdf) {
    return appendUpdate(std::move(pdf), {{4, "<< /Length 45 >>\nstream\nBT /F1 18 Tf 72 760 Td (Contrato mudado) Tj ET\nendstream"}});
}

std::string addAnnotation(std::string pdf) {
    Result<std::unique_ptr<pdf::Reader>> r = pdf::Open(pdf);
    const std::int64_t n = (*r)->NextObjNum();
    const pdf::DictPtr page = (*r)->ResolveDict(pdf::Ref{3, 0});
    pdf::MutDictPtr changed = page->Clone();
    pdf::Array annots = *(*r)->ResolveArray(page->Get("Annots"));
    // The reference is made before its object exists; the update below must write the annotation
    // under this same number n.
    annots.push_back(pdf::Ref{n, 0});
    changed->Set("Annots", annots);
    std::string pageText;
    pdf::WriteObject(pageText, pdf::Object(changed));
    return appendUpdate(std::move(pdf), {{3, pageText},
                                         {static_cast<int>(n), "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] "
                                                               "/Contents (Nota) /P 3 0 R >>"}});
}

std::string fillField(std::string pdf) {
    return appendUpdate(std::move(pdf), {{8, "<< /FT /Tx /T (Nome) /V (Beatriz) /Type /Annot /Subtype /Widget "
                                             "/Rect [72 700 300 720] /P 3 0 R >>"}});
}

// Works on formDocument and documents grown from it, since the form, page and catalog are
// rewritten under the fixed numbers 7, 3 and 1.
std::string signWithOpenSSL(const std::string& base, const SignOptions& o) {
    Result<std::unique_ptr<pdf::Reader>> r = pdf::Open(base);
    if (!r) throw std::runtime_error("fixture: " + r.error().text());
    pdf::Reader& doc = **r;
    const int sig = static_cast<int>(doc.NextObjNum());
    // The widget's number also ends the field's name, so signing the same document repeatedly
    // gives distinct names.
    const int widget = sig + 1;
    const pdf::DictPtr catalog = doc.ResolveDict(pdf::Get(doc.Trailer, "Root"));
    const pdf::DictPtr form = doc.ResolveDict(catalog->Get("AcroForm"));
    pdf::Array fields = *doc.ResolveArray(form->Get("Fields"));
    fields.push_back(pdf::Ref{widget, 0});
    pdf::MutDictPtr newForm = form->Clone();
    newForm->Set("Fields", fields);
    newForm->Set("SigFlags", 3);
    const pdf::DictPtr page = doc.ResolveDict(pdf::Ref{3, 0});
    pdf::MutDictPtr newPage = page->Clone();
    pdf::Array annots = *doc.ResolveArray(page->Get("Annots"));
    annots.push_back(pdf::Ref{widget, 0});
    newPage->Set("Annots", annots);
    std::string formText, pageText;
    pdf::WriteObject(formText, pdf::Object(newForm));
    pdf::WriteObject(pageText, pdf::Object(newPage));

    const std::size_t reserve = 8192;
    // Ten characters per number, in a character no number contains, so the place can be found
    // again and any offset of up to ten digits fits.
    const std::string slots = o.leaveOut.empty() ? "0 @@@@@@@@@@ @@@@@@@@@@ @@@@@@@@@@"
                                                 : "0 @@@@@@@@@@ @@@@@@@@@@ @@@@@@@@@@ @@@@@@@@@@ @@@@@@@@@@";
    std::string sigDict = "<< /Type /Sig /Filter /" + o.filter + " /SubFilter /" + o.subFilter +
                          " /ByteRange [" + slots + "] /Contents <" + std::string(reserve * 2, '0') +
                          "> /M (" + o.signingTime + ")";
    if (o.certificationLevel > 0) {
        sigDict += strprintf(" /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type "
                             "/TransformParams /P %d /V /1.2 >> >>]",
                             o.certificationLevel);
    }
    sigDict += " >>";
    std::vector<std::pair<int, std::string>> objects = {
        {7, formText},
        {3, pageText},
        {sig, sigDict},
        {widget, strprintf("<< /FT /Sig /T (Assinatura%d) /V %d 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] "
                           "/F 132 /P 3 0 R >>",
                           widget, sig)},
    };
    // A certification is also named in the catalog's /Perms, so only then is the catalog
    // rewritten.
    if (o.certificationLevel > 0) {
        pdf::MutDictPtr newCatalog = catalog->Clone();
        newCatalog->Set("Perms", pdf::D("DocMDP", pdf::Ref{sig, 0}));
        std::string catalogText;
        pdf::WriteObject(catalogText, pdf::Object(newCatalog));
        objects.push_back({1, catalogText});
    }
    std::string pdf = appendUpdate(base, objects);
    // The zeros pick out the unfilled placeholder: a page's /Contents is a reference, and an
    // earlier signature's hex starts with a nonzero DER tag. The 10 lands on the "<".
    const std::size_t contents = pdf.find("/Contents <" + std::string(16, '0')) + 10;
    const std::size_t contentsEnd = pdf.find('>', contents) + 1;
    // Where the left-out text lies, when there is one: the ranges go round it.
    const std::size_t cut = o.leaveOut.empty() ? contents : pdf.find(o.leaveOut);
    // Without leaveOut both cut and resume equal contents, which makes the middle piece of
    // signedBytes empty.
    const std::size_t resume = o.leaveOut.empty() ? contents : cut + o.leaveOut.size();
    // With cut 600, 17 bytes left out, contents 2000, contentsEnd 18386 and a file of 19000 bytes,
    // this gives "0 600 617 1383 18386 614"; without leaveOut, "0 2000 18386 614".
    const std::string br =
        o.leaveOut.empty()
            ? strprintf("0 %zu %zu %zu", contents, contentsEnd, pdf.size() - contentsEnd)
            : strprintf("0 %zu %zu %zu %zu %zu", cut, resume, contents - resume, contentsEnd, pdf.size() - contentsEnd);
    const std::size_t brAt = pdf.find("0 @@@@@@@@@@");
    pdf.replace(brAt, slots.size(), br + std::string(slots.size() - br.size(), ' '));
    // Taken only after the ranges are written, because /ByteRange itself lies inside the signed
    // bytes.
    const std::string signedBytes = pdf.substr(0, cut) + pdf.substr(resume, contents - resume) + pdf.substr(contentsEnd);
    const std::string der = o.contents ? o.contents(signedBytes) : cmsOver(signedBytes, o);
    // A longer value would run over the closing ">" and into signed bytes. A shorter one leaves
    // the remaining zeros as padding.
    if (der.size() > reserve) throw std::runtime_error("fixture: signature too large");
    const std::string hex = hexOf(der);
    pdf.replace(contents + 1, hex.size(), hex);
    return pdf;
}

// Lengths are written as single bytes, which DER allows only up to 127. With a 32-byte hash the
// inner sequence holds 13 + 34 = 47 bytes and the outer one 9 + 49 = 58.
std::string adRbPolicyAttribute(const std::string& hashHex) {
    // SEQUENCE { OID 2.16.76.1.7.1.11.1, SEQUENCE { SEQUENCE { OID sha256 },
    // OCTET STRING hash } }
    const std::string oid = fromHex("0607604C0107010B01");
    const std::string sha256 = fromHex("300B0609608648016503040201");
    const std::string hash = fromHex(hashHex);
    const std::string octets = std::string("\x04") + static_cast<char>(hash.size()) + hash;
    const std::string hashSeq = std::string("\x30") + static_cast<char>(sha256.size() + octets.size()) + sha256 + octets;
    return std::string("\x30") + static_cast<char>(oid.size() + hashSeq.size()) + oid + hashSeq;
}

}  // namespace tavrin::verifytest
