/*
 * Turns a SHA-256 digest into a signature made by a private key that stays inside Windows.
 * signWithKey uses the caller's key or acquires one, then signWithAcquired picks CNG or CryptoAPI
 * from the key specification. That specification must travel with its handle, because it decides
 * both how to sign and how to free. Both paths hand back bytes in the order and form a CMS
 * signature uses, whatever the Windows API produced. Failures come back as user texts, and some
 * functions also give the numeric code through an optional pointer.
 */
#include "platform/windows/keys.h"

#include <algorithm>
#include <vector>

#include "cms/cms.h"
#include "common/text.h"
#include "platform/windows/winerror.h"

namespace tavrin::win {

namespace {

// CNG starts with this buffer; CryptoAPI gets this one and no other.
constexpr std::uint32_t kSignatureBuffer = 1024;

const char* const kUnexpectedLength = "O Windows devolveu uma assinatura de tamanho inesperado.";

Error refused(Calls& calls, std::uint64_t code) {
    return Error(strprintf("A assinatura foi recusada pelo Windows: %s", describeWinError(calls, code).c_str()));
}

// Frees a key acquired for one signature on every way out.
struct KeyFree {
    Calls& calls;
    KeyHandle key;
    std::uint32_t keySpec;
    // False when the key belongs to signWithKey's caller or when Windows said it must not be
    // freed; releasing it then would pull the handle from under its owner.
    bool active;
    ~KeyFree() {
        if (active) freeKey(calls, key, keySpec);
    }
};

// Destroys a CryptoAPI hash object on every way out of signCAPI.
struct HashDestroy {
    // Built only after CryptCreateHash has succeeded, so the handle is always one to destroy.
    Calls& calls;
    HashHandle hash;
    ~HashDestroy() { calls.CryptDestroyHash(hash); }
};

}  // namespace

AcquiredKey acquireKey(Calls& calls, const CertContext* cert, std::uint32_t extraFlags) {
    AcquiredKey out;
    std::int32_t mustFree = 0;
    std::uint32_t err = 0;
    out.ok = calls.CryptAcquireCertificatePrivateKey(cert, kCryptAcquirePreferNcryptKeyFlag | extraFlags, nullptr,
                                                     &out.handle, &out.keySpec, &mustFree, err);
    if (!out.ok) {
        // Drops whatever the failed call may have left in the outputs, so a failed result carries
        // handle 0, which freeKey ignores.
        out = AcquiredKey{};
        out.error = err;
        return out;
    }
    out.callerMustFree = mustFree != 0;
    return out;
}

void freeKey(Calls& calls, KeyHandle key, std::uint32_t keySpec) {
    if (key == 0) return;
    // The two kinds of handle have different release functions, so keySpec must be the value that
    // was returned with this handle.
    if (keySpec == kCertNcryptKeySpec) {
        calls.NCryptFreeObject(key);
    } else {
        calls.CryptReleaseContext(key, 0);
    }
}

Result<AcquiredKey> acquireSigningKey(Calls& calls, const CertContext* cert, std::uint32_t* code) {
    const AcquiredKey acquired = acquireKey(calls, cert, 0);
    if (acquired.ok) return acquired;
    // The code is written only on failure; on success the caller's variable keeps its old value.
    if (code != nullptr) *code = acquired.error;
    return Error(strprintf("O Windows não liberou a chave privada deste certificado: %s",
                           describeWinError(calls, acquired.error).c_str()));
}

Result<std::string> signCNG(Calls& calls, const ParsedCert& cert, KeyHandle key, const crypto::Sha256Digest& digest,
                            std::uint32_t* code) {
    const bool ecdsa = cert.key.kind == crypto::KeyKind::ECDSA;
    // paddingInfo points at this object, so it has to live until the last NCryptSignHash call.
    // ECDSA takes neither padding nor the flag.
    const PKCS1PaddingInfo padding{u"SHA256"};
    const void* paddingInfo = ecdsa ? nullptr : &padding;
    const std::uint32_t flags = ecdsa ? 0 : kBcryptPadPkcs1;

    std::vector<std::uint8_t> buf(kSignatureBuffer);
    std::uint32_t length = 0;
    // At most two calls are made. If the first reports that it needs 2048 bytes, the buffer grows
    // from 1024 to 2048 and the second call signs into it; a second "too small" ends in an error
    // instead of looping.
    for (int call = 0;; ++call) {
        length = 0;
        const std::int32_t status =
            calls.NCryptSignHash(key, paddingInfo, digest.data(), static_cast<std::uint32_t>(digest.size()),
                                 buf.data(), static_cast<std::uint32_t>(buf.size()), &length, flags);
        // "Too small" without a larger length falls through to the refusal below, so a retry
        // always has a bigger buffer.
        if (static_cast<std::uint32_t>(status) == kNteBufferTooSmall && length > buf.size()) {
            if (call == 1) return Error("Não foi possível obter a assinatura do Windows.");
            buf.assign(length, 0);
            continue;
        }
        if (status != 0) {
            if (code != nullptr) *code = static_cast<std::uint32_t>(status);
            return refused(calls, static_cast<std::uint32_t>(status));
        }
        break;
    }
    if (length == 0 || length > buf.size()) return Error(kUnexpectedLength);
    std::string sig(reinterpret_cast<const char*>(buf.data()), length);
    // CNG returns r and s side by side at fixed width, 64 bytes for a P-256 key, whereas CMS
    // carries them as a DER sequence.
    if (ecdsa) return cms::ECDSARawToDER(sig);
    return sig;
}

Result<std::string> signCAPI(Calls& calls, const ParsedCert& cert, KeyHandle provider, std::uint32_t keySpec,
                             const crypto::Sha256Digest& digest, std::uint32_t* code) {
    if (cert.key.kind == crypto::KeyKind::ECDSA) {
        return Error("Este certificado ECDSA só pode ser usado por um provedor CNG.");
    }
    HashHandle hash = 0;
    std::uint32_t err = 0;
    // A failure here or in CryptSetHashParam leaves *code untouched; only a refusal by the signing
    // call itself sets it.
    if (!calls.CryptCreateHash(provider, kCalgSha256, 0, 0, &hash, err)) {
        return Error(strprintf("O provedor criptográfico deste certificado não aceita SHA-256 (%s). Reinstale o "
                               "certificado escolhendo um provedor atual, ou use o arquivo PFX.",
                               describeWinError(calls, err).c_str()));
    }
    HashDestroy guard{calls, hash};
    // The digest is already computed, so it is set as the hash's value instead of hashing data.
    // The call takes no length: the hash algorithm fixes it at 32 bytes.
    if (!calls.CryptSetHashParam(hash, kHpHashVal, digest.data(), 0, err)) {
        return Error(strprintf("Falha ao preparar a assinatura: %s", describeWinError(calls, err).c_str()));
    }
    std::uint8_t buf[kSignatureBuffer] = {};
    // Holds the buffer's capacity going in and the signature's size coming out.
    std::uint32_t length = kSignatureBuffer;
    if (!calls.CryptSignHashW(hash, keySpec, nullptr, 0, buf, &length, err)) {
        if (code != nullptr) *code = err;
        return refused(calls, err);
    }
    if (length == 0 || length > kSignatureBuffer) return Error(kUnexpectedLength);
    // CryptoAPI writes the signature least significant byte first.
    std::string sig(reinterpret_cast<const char*>(buf), length);
    // PKCS #1 signatures are most significant byte first, so bytes 01 02 03 become 03 02 01.
    std::reverse(sig.begin(), sig.end());
    return sig;
}

Result<std::string> signWithAcquired(Calls& calls, const ParsedCert& cert, KeyHandle key, std::uint32_t keySpec,
                                     const crypto::Sha256Digest& digest, std::uint32_t* code) {
    if (keySpec == kCertNcryptKeySpec) return signCNG(calls, cert, key, digest, code);
    return signCAPI(calls, cert, key, keySpec, digest, code);
}

Result<std::string> signWithKey(Calls& calls, const CertContext* cert, const ParsedCert& parsed, KeyHandle key,
                                std::uint32_t keySpec, const crypto::Sha256Digest& digest) {
    bool mustFree = false;
    // With key 0 the keySpec argument is ignored and replaced by the one that came with the
    // acquired key.
    if (key == 0) {
        Result<AcquiredKey> acquired = acquireSigningKey(calls, cert);
        if (!acquired) return acquired.error();
        key = acquired->handle;
        keySpec = acquired->keySpec;
        mustFree = acquired->callerMustFree;
    }
    // Declared after key and keySpec have their final values, because the guard copies them; it
    // frees the key once the signature has been produced.
    KeyFree guard{calls, key, keySpec, mustFree};
    return signWithAcquired(calls, parsed, key, keySpec, digest);
}

}  // namespace tavrin::win
