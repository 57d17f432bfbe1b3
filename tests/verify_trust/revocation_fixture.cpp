/*
 * Builds with OpenSSL the DER bytes that the trust tests attach to signatures: time-stamp tokens,
 * CRLs, OCSP responses and the archive that wraps the last two. Moments and signing keys come from
 * the caller, so a proof that must be refused is made the same way as one that must count. OpenSSL
 * objects leave through der as strings, while wrap writes the archive's tags and lengths by hand.
 */
#include "verify_trust/revocation_fixture.h"

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

#include "platform/signature_check.h"

namespace tavrin::trusttest {

namespace {

// Takes the oldest entry off OpenSSL's error queue, so call it before another library call can
// change the queue. The text is cut to fit the buffer.
[[noreturn]] void fail(const char* what) {
    char why[256];
    ERR_error_string_n(ERR_get_error(), why, sizeof why);
    throw std::runtime_error(std::string(what) + ": " + why);
}

template <class T, class F>
std::string der(T* object, F encode) {
    // A null out makes the i2d function allocate the buffer itself, which is why the bytes are
    // copied and the buffer then released with OPENSSL_free.
    unsigned char* out = nullptr;
    const int n = encode(object, &out);
    if (n <= 0) fail("encode");
    std::string bytes(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    return bytes;
}

// Owns one ASN1_TIME for a scope. It is handed to OpenSSL setters that copy the time, so the
// destructor stays the one place that frees t.
struct Time {
    ASN1_TIME* t;
    explicit Time(std::int64_t at) : t(ASN1_TIME_set(nullptr, static_cast<time_t>(at))) {}
    ~Time() { ASN1_TIME_free(t); }
};

// data points at the genTime parameter of timestampToken, still alive because OpenSSL calls this
// inside TS_RESP_create_response.
int fixedTime(TS_RESP_CTX*, void* data, long* sec, long* usec) {
    *sec = static_cast<long>(*static_cast<std::int64_t*>(data));
    *usec = 0;
    return 1;
}

ASN1_INTEGER* serialOne(TS_RESP_CTX*, void*) {
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    ASN1_INTEGER_set(serial, 1);
    return serial;
}

std::string wrap(unsigned char tag, const std::string& content) {
    std::string out(1, static_cast<char>(tag));
    const std::size_t n = content.size();
    // A DER length below 128 is one byte; otherwise 0x80 plus the number of length bytes comes
    // first, then those bytes, high one first. For 300 the loop stores 2C, then puts 01 before it,
    // giving 82 01 2C.
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        std::string len;
        for (std::size_t v = n; v > 0; v >>= 8) len.insert(len.begin(), static_cast<char>(v & 0xFF));
        out += static_cast<char>(0x80 | len.size());
        out += len;
    }
    return out + content;
}

}  // namespace

std::string timestampToken(const testpki::Cert& tsa, const std::vector<const testpki::Cert*>& extra,
                           std::string_view stamped, std::int64_t genTime) {
    std::unique_ptr<TS_RESP_CTX, decltype(&TS_RESP_CTX_free)> ctx(TS_RESP_CTX_new(), TS_RESP_CTX_free);
    if (TS_RESP_CTX_set_signer_cert(ctx.get(), tsa.x509.get()) != 1 ||
        TS_RESP_CTX_set_signer_key(ctx.get(), tsa.key.get()) != 1) {
        fail("time-stamp authority");
    }
    STACK_OF(X509)* certs = sk_X509_new_null();
    for (const testpki::Cert* c : extra) sk_X509_push(certs, c->x509.get());
    TS_RESP_CTX_set_certs(ctx.get(), certs);
    // Frees the container alone: the context holds its own references, and the certificates still
    // belong to their testpki::Cert.
    sk_X509_free(certs);
    ASN1_OBJECT* policy = OBJ_txt2obj("1.2.3.4.1", 1);
    TS_RESP_CTX_set_def_policy(ctx.get(), policy);
    ASN1_OBJECT_free(policy);
    TS_RESP_CTX_add_md(ctx.get(), EVP_sha256());
    TS_RESP_CTX_set_signer_digest(ctx.get(), EVP_sha256());
    TS_RESP_CTX_set_time_cb(ctx.get(), fixedTime, &genTime);
    TS_RESP_CTX_set_serial_cb(ctx.get(), serialOne, nullptr);

    const std::string digest = crypto::digest(crypto::HashAlg::SHA256, stamped);
    TS_REQ* req = TS_REQ_new();
    TS_REQ_set_version(req, 1);
    TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
    X509_ALGOR* alg = X509_ALGOR_new();
    X509_ALGOR_set0(alg, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
    TS_MSG_IMPRINT_set_algo(imprint, alg);
    TS_MSG_IMPRINT_set_msg(imprint, reinterpret_cast<unsigned char*>(const_cast<char*>(digest.data())),
                           static_cast<int>(digest.size()));
    TS_REQ_set_msg_imprint(req, imprint);
    // Without this flag the authority would leave its own certificate and the extras out of the
    // token.
    TS_REQ_set_cert_req(req, 1);
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new(BIO_s_mem()), BIO_free);
    i2d_TS_REQ_bio(in.get(), req);
    X509_ALGOR_free(alg);
    TS_MSG_IMPRINT_free(imprint);
    TS_REQ_free(req);

    TS_RESP* resp = TS_RESP_create_response(ctx.get(), in.get());
    // A refused request still yields a response, with a nonzero status and no token, so the null
    // test alone is not enough.
    if (resp == nullptr || ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(resp))) != 0) {
        fail("time-stamp response");
    }
    const std::string token = der(TS_RESP_get_token(resp), i2d_PKCS7);
    TS_RESP_free(resp);
    return token;
}

std::string crl(const testpki::Cert& issuer, const testpki::Cert& signer, const std::vector<Revoked>& revoked,
                std::int64_t thisUpdate, std::int64_t nextUpdate) {
    X509_CRL* list = X509_CRL_new();
    // CRL versions count from zero, so 1 means v2.
    X509_CRL_set_version(list, 1);
    X509_CRL_set_issuer_name(list, X509_get_subject_name(issuer.x509.get()));
    const Time last(thisUpdate), next(nextUpdate);
    X509_CRL_set1_lastUpdate(list, last.t);
    X509_CRL_set1_nextUpdate(list, next.t);
    for (const Revoked& r : revoked) {
        X509_REVOKED* entry = X509_REVOKED_new();
        const Time at(r.at);
        X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(r.cert->x509.get()));
        X509_REVOKED_set_revocationDate(entry, at.t);
        // The list takes ownership of entry here, so only the list is freed later; serial and date
        // were copied into it.
        X509_CRL_add0_revoked(list, entry);
    }
    // Sorting changes the encoded list, so it has to come before signing.
    X509_CRL_sort(list);
    if (X509_CRL_sign(list, signer.key.get(), EVP_sha256()) <= 0) fail("X509_CRL_sign");
    const std::string out = der(list, i2d_X509_CRL);
    X509_CRL_free(list);
    return out;
}

std::string ocspResponse(const testpki::Cert& cert, const testpki::Cert& issuer, const testpki::Cert& responder,
                         std::int64_t revokedAt, std::int64_t thisUpdate, std::int64_t nextUpdate) {
    OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
    OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), cert.x509.get(), issuer.x509.get());
    const Time when(revokedAt < 0 ? thisUpdate : revokedAt), first(thisUpdate), next(nextUpdate);
    // A negative revokedAt gives status good, for which reason and revocation time must be absent:
    // hence -1 and the null pointer.
    if (OCSP_basic_add1_status(basic, id, revokedAt < 0 ? V_OCSP_CERTSTATUS_GOOD : V_OCSP_CERTSTATUS_REVOKED,
                               revokedAt < 0 ? -1 : OCSP_REVOKED_STATUS_KEYCOMPROMISE, revokedAt < 0 ? nullptr : when.t,
                               first.t, next.t) == nullptr) {
        fail("OCSP_basic_add1_status");
    }
    if (OCSP_basic_sign(basic, responder.x509.get(), responder.key.get(), EVP_sha256(), nullptr, 0) != 1) {
        fail("OCSP_basic_sign");
    }
    OCSP_RESPONSE* resp = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic);
    const std::string out = der(resp, i2d_OCSP_RESPONSE);
    OCSP_RESPONSE_free(resp);
    OCSP_BASICRESP_free(basic);
    OCSP_CERTID_free(id);
    return out;
}

std::string revocationArchive(const std::vector<std::string>& crls, const std::vector<std::string>& ocsps) {
    std::string parts;
    std::string list;
    for (const std::string& c : crls) list += c;
    // An empty input leaves its tagged field out altogether; with both empty the result is 30 00.
    if (!crls.empty()) parts += wrap(0xA0, wrap(0x30, list));
    list.clear();
    for (const std::string& o : ocsps) list += o;
    if (!ocsps.empty()) parts += wrap(0xA1, wrap(0x30, list));
    return wrap(0x30, parts);
}

}  // namespace tavrin::trusttest
