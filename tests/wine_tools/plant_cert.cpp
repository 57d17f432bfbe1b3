// Puts a test certificate with a CryptoAPI key into the current user's
// personal store, the way a user's imported certificate sits there:
//
//   plant_cert.exe <pfx file> <password> [<ca.der>]
//
// The PFX is imported in memory with an exportable key, its key moved into a
// named CryptoAPI container of the enhanced RSA/AES provider, and the
// certificate added to the system MY store with that container as its key
// information. An optional CA certificate (DER) goes to the user's ROOT
// store so that chains reach it. Prints the planted certificate's SHA-1
// thumbprint in upper-case hex on success; exit code 1 and a reason on the
// error stream otherwise.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "plant_cert: %s failed (error %lu)\n", what, GetLastError());
    return 1;
}

bool readAll(const wchar_t* path, std::vector<BYTE>& out) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    out.clear();
    BYTE buf[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(h, buf, sizeof buf, &got, nullptr) != FALSE) && got > 0) out.insert(out.end(), buf, buf + got);
    CloseHandle(h);
    return ok;
}

// The certificate of the PFX whose public key is that of the key imported
// with it (a PFX also carries the issuers, without keys).
PCCERT_CONTEXT certWithKey(HCERTSTORE pfx, HCRYPTPROV& prov, DWORD& keySpec) {
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(pfx, cert)) != nullptr) {
        // A key kept in memory (PKCS12_NO_PERSIST_KEY) is found through the
        // certificate's key context, not through its key information.
        CERT_KEY_CONTEXT ctx{};
        DWORD ctxLen = sizeof ctx;
        HCRYPTPROV key = 0;
        if (CertGetCertificateContextProperty(cert, CERT_KEY_CONTEXT_PROP_ID, &ctx, &ctxLen)) {
            key = ctx.hCryptProv;
            keySpec = ctx.dwKeySpec;
        } else {
            HCRYPTPROV_OR_NCRYPT_KEY_HANDLE acquired = 0;
            BOOL mustFree = FALSE;
            if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &acquired, &keySpec, &mustFree)) continue;
            // Only CryptoAPI keys are planted here.
            if (keySpec == CERT_NCRYPT_KEY_SPEC) continue;
            key = acquired;
        }
        DWORD len = 0;
        if (!CryptExportPublicKeyInfo(key, keySpec, X509_ASN_ENCODING, nullptr, &len)) continue;
        std::vector<BYTE> buf(len);
        auto* pub = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buf.data());
        if (!CryptExportPublicKeyInfo(key, keySpec, X509_ASN_ENCODING, pub, &len)) continue;
        if (!CertComparePublicKeyInfo(X509_ASN_ENCODING, pub, &cert->pCertInfo->SubjectPublicKeyInfo)) continue;
        prov = key;
        return CertDuplicateCertificateContext(cert);
    }
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: plant_cert.exe <pfx file> <password> [<ca.der>]\n");
        return 2;
    }
    std::vector<BYTE> pfxBytes;
    if (!readAll(argv[1], pfxBytes)) return fail("reading the PFX file");
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfxBytes.size()), pfxBytes.data()};
    HCERTSTORE pfx = PFXImportCertStore(&blob, argv[2], CRYPT_EXPORTABLE | PKCS12_NO_PERSIST_KEY);
    if (!pfx) return fail("PFXImportCertStore");

    HCRYPTPROV pfxProv = 0;
    DWORD pfxSpec = 0;
    PCCERT_CONTEXT leaf = certWithKey(pfx, pfxProv, pfxSpec);
    if (!leaf) return fail("finding the certificate of the PFX key");

    // The key, out of the in-memory container of the import.
    HCRYPTKEY pfxKey = 0;
    if (!CryptGetUserKey(pfxProv, pfxSpec, &pfxKey)) return fail("CryptGetUserKey");
    DWORD blobLen = 0;
    if (!CryptExportKey(pfxKey, 0, PRIVATEKEYBLOB, 0, nullptr, &blobLen)) return fail("CryptExportKey (size)");
    std::vector<BYTE> keyBlob(blobLen);
    if (!CryptExportKey(pfxKey, 0, PRIVATEKEYBLOB, 0, keyBlob.data(), &blobLen)) return fail("CryptExportKey");
    keyBlob.resize(blobLen);

    // A fresh, named container of its own, holding the key.
    BYTE sha1[20];
    DWORD sha1Len = sizeof sha1;
    if (!CertGetCertificateContextProperty(leaf, CERT_SHA1_HASH_PROP_ID, sha1, &sha1Len)) {
        return fail("CertGetCertificateContextProperty (SHA-1)");
    }
    wchar_t thumb[41] = {};
    char thumbA[41] = {};
    for (DWORD i = 0; i < sha1Len; i++) {
        std::swprintf(thumb + 2 * i, 3, L"%02X", sha1[i]);
        std::snprintf(thumbA + 2 * i, 3, "%02X", sha1[i]);
    }
    std::wstring container = std::wstring(L"tavrin-test-") + thumb;
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextW(&prov, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET)) {
        if (GetLastError() != static_cast<DWORD>(NTE_EXISTS) ||
            !CryptAcquireContextW(&prov, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0)) {
            return fail("CryptAcquireContextW");
        }
    }
    HCRYPTKEY key = 0;
    if (!CryptImportKey(prov, keyBlob.data(), static_cast<DWORD>(keyBlob.size()), 0, CRYPT_EXPORTABLE, &key)) {
        return fail("CryptImportKey");
    }
    SecureZeroMemory(keyBlob.data(), keyBlob.size());
    CryptDestroyKey(key);
    CryptDestroyKey(pfxKey);

    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = container.data();
    info.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
    info.dwProvType = PROV_RSA_AES;
    info.dwKeySpec = AT_KEYEXCHANGE;
    PCCERT_CONTEXT planted = nullptr;
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                  CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, L"MY");
    if (!my) return fail("CertOpenStore (MY)");
    if (!CertAddCertificateContextToStore(my, leaf, CERT_STORE_ADD_REPLACE_EXISTING, &planted)) {
        return fail("CertAddCertificateContextToStore (MY)");
    }
    if (!CertSetCertificateContextProperty(planted, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) {
        return fail("CertSetCertificateContextProperty (key information)");
    }
    if (!CertControlStore(my, 0, CERT_STORE_CTRL_COMMIT, nullptr)) return fail("CertControlStore (MY)");

    if (argc > 3) {
        std::vector<BYTE> caBytes;
        if (!readAll(argv[3], caBytes)) return fail("reading the CA file");
        HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
        if (!root) return fail("CertOpenStore (ROOT)");
        if (!CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, caBytes.data(),
                                              static_cast<DWORD>(caBytes.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                              nullptr)) {
            return fail("CertAddEncodedCertificateToStore (ROOT)");
        }
        if (!CertControlStore(root, 0, CERT_STORE_CTRL_COMMIT, nullptr)) return fail("CertControlStore (ROOT)");
        CertCloseStore(root, 0);
    }

    CertFreeCertificateContext(planted);
    CertCloseStore(my, 0);
    CryptReleaseContext(prov, 0);
    CertFreeCertificateContext(leaf);
    CertCloseStore(pfx, 0);
    std::printf("%s\n", thumbA);
    return 0;
}
