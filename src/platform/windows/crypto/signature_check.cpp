// Hashes and signature checks of signatures made by others, bound to
// BCrypt and crypt32: the key comes from the certificate's
// SubjectPublicKeyInfo through CryptImportPublicKeyInfoEx2, and
// BCryptVerifySignature checks the signature over the digest.
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/signature_check.h"
#include "platform/windows/crypto/bcrypt_hash_fns.h"
#include "platform/windows/sysdll.h"

namespace tavrin::crypto {

namespace {

using win::Proc;
using win::systemFunction;

using DuplicateHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, ULONG);
using VerifySignatureFn = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, VOID*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using DestroyKeyFn = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE);
using DecodeObjectExFn = BOOL(WINAPI*)(DWORD, LPCSTR, const BYTE*, DWORD, DWORD, PCRYPT_DECODE_PARA, void*, DWORD*);
using ImportPublicKeyInfoEx2Fn = BOOL(WINAPI*)(DWORD, PCERT_PUBLIC_KEY_INFO, DWORD, void*, BCRYPT_KEY_HANDLE*);

// The one failure status that verifyDigestSignature reads as a verdict on the signature.
constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000);
constexpr ULONG kMaxChunk = 0x40000000;

// Null means that BCrypt cannot hash with the algorithm, and provider() turns it into an
// exception. The return after the switch covers values outside the enumeration.
const wchar_t* algorithmId(HashAlg alg) {
    switch (alg) {
        case HashAlg::SHA1: return BCRYPT_SHA1_ALGORITHM;
        case HashAlg::SHA256: return BCRYPT_SHA256_ALGORITHM;
        case HashAlg::SHA384: return BCRYPT_SHA384_ALGORITHM;
        case HashAlg::SHA512: return BCRYPT_SHA512_ALGORITHM;
        case HashAlg::SHA224: return nullptr;  // BCrypt has no SHA-224
    }
    return nullptr;
}

// The process's provider of each algorithm, opened on first use and kept.
BCRYPT_ALG_HANDLE provider(HashAlg alg) {
    static std::mutex mu;
    // Indexed by the enumeration's value, so each value must stay below 5; a further algorithm
    // needs a larger array as well as a case in algorithmId.
    static BCRYPT_ALG_HANDLE handles[5] = {};
    const auto i = static_cast<std::size_t>(alg);
    std::lock_guard<std::mutex> lock(mu);
    if (handles[i] == nullptr) {
        auto open = systemFunction<OpenAlgorithmProviderFn>(Proc::BCryptOpenAlgorithmProvider);
        const wchar_t* id = algorithmId(alg);
        BCRYPT_ALG_HANDLE h = nullptr;
        // The slot is filled only after a successful open, so a failure leaves it null and the
        // next call tries again.
        if (open == nullptr || id == nullptr || !BCRYPT_SUCCESS(open(&h, id, nullptr, 0))) {
            throw std::runtime_error("algoritmo de resumo indisponível");
        }
        handles[i] = h;
    }
    return handles[i];
}

}  // namespace

// Owns the hash handle. As a member of Hasher it is destroyed even when a Hasher constructor
// throws, which ~Hasher would not cover.
struct Hasher::State {
    BCRYPT_HASH_HANDLE handle = nullptr;
    ~State() {
        if (handle != nullptr) {
            if (auto destroy = systemFunction<DestroyHashFn>(Proc::BCryptDestroyHash)) destroy(handle);
        }
    }
};

Hasher::Hasher(HashAlg alg) : alg_(alg), state_(std::make_unique<State>()) {
    auto create = systemFunction<CreateHashFn>(Proc::BCryptCreateHash);
    if (create == nullptr || !BCRYPT_SUCCESS(create(provider(alg), &state_->handle, nullptr, 0, nullptr, 0, 0))) {
        // State's destructor still runs after the throw; null keeps it from destroying a handle
        // that the failed call may have left behind.
        state_->handle = nullptr;
        throw std::runtime_error("algoritmo de resumo indisponível");
    }
}

// Copies the running hash, not just the algorithm. After update("ab"), a copy fed "c" gives the
// digest of "abc", while the original fed "d" gives that of "abd".
Hasher::Hasher(const Hasher& other) : alg_(other.alg_), state_(std::make_unique<State>()) {
    auto duplicate = systemFunction<DuplicateHashFn>(Proc::BCryptDuplicateHash);
    if (duplicate == nullptr || !BCRYPT_SUCCESS(duplicate(other.state_->handle, &state_->handle, nullptr, 0, 0))) {
        state_->handle = nullptr;
        throw std::runtime_error("falha ao copiar o resumo");
    }
}

Hasher::~Hasher() = default;

void Hasher::update(std::string_view data) {
    auto hashData = systemFunction<HashDataFn>(Proc::BCryptHashData);
    while (!data.empty()) {
        // The length is cut to fit BCrypt's 32-bit parameter; the loop then moves on by what was
        // hashed. Empty data makes no call.
        const ULONG n = data.size() > kMaxChunk ? kMaxChunk : static_cast<ULONG>(data.size());
        auto* p = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
        if (hashData == nullptr || !BCRYPT_SUCCESS(hashData(state_->handle, p, n, 0))) {
            throw std::runtime_error("falha no resumo");
        }
        data.remove_prefix(n);
    }
}

// Ends the hash: it was created without the reusable flag, so BCrypt takes no more data
// afterwards. For a digest midway, finish a copy instead.
std::string Hasher::finish() {
    auto finishHash = systemFunction<FinishHashFn>(Proc::BCryptFinishHash);
    // BCrypt demands a buffer of exactly the digest's length.
    std::string out(digestLength(alg_), '\0');
    if (finishHash == nullptr ||
        !BCRYPT_SUCCESS(finishHash(state_->handle, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(out.size()), 0))) {
        throw std::runtime_error("falha no resumo");
    }
    return out;
}

std::string digest(HashAlg alg, std::string_view data) {
    Hasher h(alg);
    h.update(data);
    return h.finish();
}

namespace {

// The DER Ecdsa-Sig-Value as r||s, each half n bytes; empty when malformed.
std::string rawEcdsa(std::string_view der, std::size_t n) {
    // Takes one DER element off the front of d: content gets its value and d moves past it. On
    // false both stay as they were.
    auto next = [](std::string_view& d, std::uint8_t tag, std::string_view& content) {
        if (d.size() < 2 || static_cast<std::uint8_t>(d[0]) != tag) return false;
        std::size_t len = static_cast<std::uint8_t>(d[1]), header = 2;
        // 0x81 says that the length is in the next byte: 30 81 88 announces 136 bytes after a
        // 3-byte header. Longer length forms are refused. P-521 still fits, as two integers of up
        // to 66 bytes with 2-byte headers make 136.
        if (len == 0x81) {
            if (d.size() < 3) return false;
            len = static_cast<std::uint8_t>(d[2]);
            header = 3;
        } else if (len > 0x80) {
            return false;
        }
        // d is known to hold the header by now, so the subtraction cannot wrap, whereas header +
        // len is never compared unchecked.
        if (len > d.size() - header) return false;
        content = d.substr(header, len);
        d.remove_prefix(header + len);
        return true;
    };
    std::string_view rest = der, seq, r, s;
    if (!next(rest, 0x30, seq) || !next(seq, 0x02, r) || !next(seq, 0x02, s)) return {};
    std::string out;
    // DER integers are signed and vary in length, while BCrypt wants fixed halves. With n = 32, a
    // 33-byte r that starts with 00 loses that zero, and a 31-byte s gains one in front.
    for (std::string_view v : {r, s}) {
        while (!v.empty() && v[0] == 0) v.remove_prefix(1);
        // A value still longer than n cannot belong to this curve, and the padding length below
        // would wrap.
        if (v.size() > n) return {};
        out += std::string(n - v.size(), '\0');
        out += v;
    }
    return out;
}

}  // namespace

// True and false are verdicts on the signature; an Error means that none could be reached. False
// also covers a digest of the wrong length and an ECDSA signature that rawEcdsa cannot read.
Result<bool> verifyDigestSignature(std::string_view spki, const SignatureCheck& check, std::string_view digestBytes,
                                   std::string_view signature) {
    auto decode = systemFunction<DecodeObjectExFn>(Proc::CryptDecodeObjectEx);
    auto import = systemFunction<ImportPublicKeyInfoEx2Fn>(Proc::CryptImportPublicKeyInfoEx2);
    auto verify = systemFunction<VerifySignatureFn>(Proc::BCryptVerifySignature);
    auto destroy = systemFunction<DestroyKeyFn>(Proc::BCryptDestroyKey);
    // Checked together and first, so that no key is imported without the function that destroys
    // it.
    if (decode == nullptr || import == nullptr || verify == nullptr || destroy == nullptr) {
        return Error("verificação de assinaturas indisponível no sistema");
    }
    if (digestBytes.size() != digestLength(check.hash)) return false;
    const auto* p = reinterpret_cast<const BYTE*>(spki.data());
    DWORD size = 0;
    // With no output buffer, the first decode only reports the size that the second one needs.
    if (!decode(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, p, static_cast<DWORD>(spki.size()), 0, nullptr, nullptr, &size)) {
        return Error("chave pública ilegível");
    }
    // The decoded structure holds pointers, so it needs aligned memory, which 64-bit words give.
    // The size is rounded up to whole words: 100 bytes become 13 words, and size is then set to
    // 104.
    std::vector<std::uint64_t> buffer((size + 7) / 8);
    size = static_cast<DWORD>(buffer.size() * 8);
    if (!decode(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, p, static_cast<DWORD>(spki.size()), 0, nullptr, buffer.data(),
                &size)) {
        return Error("chave pública ilegível");
    }
    // The structure and what it points to lie in buffer, which must live as long as info is read,
    // down to the point's size below.
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
    const std::string keyOid = info->Algorithm.pszObjId != nullptr ? info->Algorithm.pszObjId : "";
    const bool rsaKey = keyOid == "1.2.840.113549.1.1.1";
    const bool ecKey = keyOid == "1.2.840.10045.2.1";
    // ECDSA needs an EC key and both RSA schemes need one under the plain RSA identifier. A key
    // under the separate RSA-PSS identifier is therefore refused.
    if (check.scheme == SignatureScheme::Ecdsa ? !ecKey : !rsaKey) {
        return Error("o algoritmo da assinatura não corresponde à chave do certificado");
    }
    BCRYPT_KEY_HANDLE key = nullptr;
    // Once this succeeds, each way out below must destroy the key.
    if (!import(X509_ASN_ENCODING, info, 0, nullptr, &key) || key == nullptr) {
        return Error("chave pública inutilizável");
    }
    // A writable copy for BCrypt's non-const parameter; the ECDSA branch replaces it with the r||s
    // form.
    std::string sig(signature);
    BCRYPT_PKCS1_PADDING_INFO pkcs1{algorithmId(check.hash)};
    BCRYPT_PSS_PADDING_INFO pss{algorithmId(check.hash), static_cast<ULONG>(check.saltLength)};
    void* padding = nullptr;
    ULONG flags = 0;
    if (check.scheme == SignatureScheme::RsaPkcs1) {
        padding = &pkcs1;
        flags = BCRYPT_PAD_PKCS1;
    } else if (check.scheme == SignatureScheme::RsaPss) {
        // BCrypt's PSS parameters name a single hash, used for the message and the mask alike, so
        // a differing pair cannot be expressed.
        if (check.mgfHash != check.hash) {
            destroy(key);
            return Error("parâmetros RSA-PSS não suportados pelo sistema");
        }
        padding = &pss;
        flags = BCRYPT_PAD_PSS;
    } else {
        // The point's halves give the size of r and s.
        const std::size_t half = info->PublicKey.cbData > 1 ? (info->PublicKey.cbData - 1) / 2 : 0;
        // An uncompressed point is one lead byte, then x and y. For P-256 it has 65 bytes, and (65
        // - 1) / 2 gives halves of 32; P-521's 133 bytes give 66.
        sig = rawEcdsa(signature, half);
        if (sig.empty()) {
            destroy(key);
            return false;
        }
    }
    // For ECDSA the padding is null and the flags are 0, as BCrypt expects without RSA padding.
    const NTSTATUS status = verify(key, padding, reinterpret_cast<PUCHAR>(const_cast<char*>(digestBytes.data())),
                                   static_cast<ULONG>(digestBytes.size()), reinterpret_cast<PUCHAR>(sig.data()),
                                   static_cast<ULONG>(sig.size()), flags);
    // Destroyed before the status is looked at, which covers the three returns that follow.
    destroy(key);
    if (BCRYPT_SUCCESS(status)) return true;
    if (status == kInvalidSignature) return false;
    // Other statuses say nothing about the signature itself, so they must not pass for a false
    // verdict.
    return Error("o sistema recusou a verificação da assinatura");
}

}  // namespace tavrin::crypto
