// The three costs that the Windows host pays under Wine and the Linux host
// does not, each measured alone: built once with mingw-w64 (run under Wine)
// and once natively, by wine_costs.sh, which alternates the two.
//   probe hash FILE     SHA-256 of the file, in one call (BCrypt / OpenSSL)
//   probe read BYTES [huge]   BYTES of standard input (a file) read into fresh
//                             memory; natively, "huge" asks for 2 MiB pages
//   probe roots         the system's trusted roots, opened once
// Prints one line: the seconds the operation took.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
#else
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string slurp(const char* path) {
    std::string s;
    if (FILE* f = std::fopen(path, "rb")) {
        char buf[1 << 16];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

#ifdef _WIN32
void sha256(const std::string& data, unsigned char out[32]) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE h = nullptr;
    BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0);
    BCryptHashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), static_cast<ULONG>(data.size()), 0);
    BCryptFinishHash(h, out, 32, 0);
    BCryptDestroyHash(h);
    BCryptCloseAlgorithmProvider(alg, 0);
}

std::size_t readFresh(std::size_t n, bool) {
    char* buf = static_cast<char*>(VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    std::size_t done = 0;
    DWORD got = 0;
    while (done < n && ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf + done, static_cast<DWORD>(n - done), &got, nullptr) &&
           got > 0) {
        done += got;
    }
    return done;
}

int roots() {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"ROOT");
    int n = 0;
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;) n++;
    CertCloseStore(store, 0);
    return n;
}
#else
void sha256(const std::string& data, unsigned char out[32]) {
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
}

// 4 KiB pages, as a Windows program gets them; with huge, 2 MiB pages, as
// the Linux host makes its large blocks.
std::size_t readFresh(std::size_t n, bool huge) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t whole = (n + kHuge - 1) / kHuge * kHuge;
    char* mem = static_cast<char*>(mmap(nullptr, whole + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    char* buf = mem + (kHuge - reinterpret_cast<std::uintptr_t>(mem) % kHuge) % kHuge;
    madvise(buf, whole, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    std::size_t done = 0;
    for (ssize_t got; done < n && (got = read(0, buf + done, n - done)) > 0;) done += static_cast<std::size_t>(got);
    return done;
}

int roots() {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_load_file(store, "/etc/ssl/certs/ca-certificates.crt");
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    const int n = sk_X509_OBJECT_num(objects);
    X509_STORE_free(store);
    return n;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    double t0 = 0, t1 = 0;
    if (what == "hash" && argc > 2) {
        const std::string data = slurp(argv[2]);
        unsigned char out[32];
        t0 = seconds();
        sha256(data, out);
        t1 = seconds();
    } else if (what == "read" && argc > 2) {
        t0 = seconds();
        readFresh(std::strtoull(argv[2], nullptr, 10), argc > 3 && std::string(argv[3]) == "huge");
        t1 = seconds();
    } else if (what == "roots") {
        t0 = seconds();
        roots();
        t1 = seconds();
    } else {
        std::fprintf(stderr, "usage: probe hash FILE | read BYTES [huge] | roots\n");
        return 2;
    }
    std::printf("%.4f\n", t1 - t0);
    return 0;
}
