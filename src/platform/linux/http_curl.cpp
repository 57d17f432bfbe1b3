// HTTP through libcurl, loaded the first time a request needs the network:
// most requests never do, and every library mapped at start delays the
// answer to each of them. libcurl reads the proxy from the environment
// (http_proxy, https_proxy, no_proxy) as the user's other programs do.
#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "common/wipe.h"
#include "platform/http.h"

namespace tavrin {

namespace {

struct Curl {
    CURLcode (*globalInit)(long flags);
    CURL* (*easyInit)();
    CURLcode (*easySetopt)(CURL*, CURLoption, ...);
    CURLcode (*easyPerform)(CURL*);
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
    void (*easyCleanup)(CURL*);
    const char* (*easyStrerror)(CURLcode);
    curl_slist* (*slistAppend)(curl_slist*, const char*);
    void (*slistFreeAll)(curl_slist*);
};

template <typename Fn>
bool bind(void* lib, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(::dlsym(lib, name));
    return fn != nullptr;
}

Result<const Curl*> load() {
    // Never unloaded: its global state lives as long as the host.
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* why = ::dlerror();
        return Error(std::string("libcurl indisponível: ") + (why != nullptr ? why : "libcurl.so.4"));
    }
    static Curl fns;
    if (!bind(lib, "curl_global_init", fns.globalInit) || !bind(lib, "curl_easy_init", fns.easyInit) ||
        !bind(lib, "curl_easy_setopt", fns.easySetopt) || !bind(lib, "curl_easy_perform", fns.easyPerform) ||
        !bind(lib, "curl_easy_getinfo", fns.easyGetinfo) || !bind(lib, "curl_easy_cleanup", fns.easyCleanup) ||
        !bind(lib, "curl_easy_strerror", fns.easyStrerror) || !bind(lib, "curl_slist_append", fns.slistAppend) ||
        !bind(lib, "curl_slist_free_all", fns.slistFreeAll)) {
        return Error("libcurl incompleta");
    }
    if (fns.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Error("libcurl não pôde ser iniciada");
    return &fns;
}

Result<const Curl*> curl() {
    static std::once_flag once;
    static Result<const Curl*> loaded = Error("");
    std::call_once(once, [] { loaded = load(); });
    return loaded;
}

struct Sink {
    std::string body;
    std::size_t max = 0;
    bool tooLarge = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->body.size() + n > sink->max) {
        sink->tooLarge = true;
        return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    sink->body.append(data, n);
    return n;
}

HttpFailure kindOf(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: return HttpFailure::Unreachable;
        case CURLE_OPERATION_TIMEDOUT: return HttpFailure::Timeout;
        case CURLE_FILESIZE_EXCEEDED: return HttpFailure::TooLarge;
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_UNSUPPORTED_PROTOCOL: return HttpFailure::Redirect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE: return HttpFailure::Tls;
        default: return HttpFailure::Other;
    }
}

HttpResult failure(HttpFailure kind, std::string detail) {
    HttpResult r;
    r.error = HttpError{kind, std::move(detail)};
    return r;
}

// Maximum redirects followed, each to the request's own scheme.
constexpr long kMaxRedirects = 3;

}  // namespace

HttpResult platformHttpPost(const HttpPost& request) {
    Result<const Curl*> lib = curl();
    if (!lib) return failure(HttpFailure::Other, lib.error().text());
    const Curl& c = **lib;
    CURL* h = c.easyInit();
    if (h == nullptr) return failure(HttpFailure::Other, "libcurl não pôde criar a conexão");

    // Only the scheme the user named, for the request and any redirect: an
    // https address never falls back to plain http.
    const std::string scheme = request.url.rfind("https:", 0) == 0 ? "https" : "http";
    Sink sink{{}, request.maxAnswer, false};
    std::string header = "Content-Type: " + request.contentType;
    curl_slist* headers = c.slistAppend(nullptr, header.c_str());
    headers = c.slistAppend(headers, "Expect:");  // no 100-continue round trip
    // libcurl keeps copies of the credentials until the handle is cleaned up;
    // ours are wiped on the way out.
    std::string user(request.username), password(request.password);

    c.easySetopt(h, CURLOPT_URL, request.url.c_str());
    c.easySetopt(h, CURLOPT_PROTOCOLS_STR, scheme.c_str());
    c.easySetopt(h, CURLOPT_REDIR_PROTOCOLS_STR, scheme.c_str());
    c.easySetopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    c.easySetopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    c.easySetopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    c.easySetopt(h, CURLOPT_NOSIGNAL, 1L);
    c.easySetopt(h, CURLOPT_TIMEOUT, static_cast<long>(request.timeoutSeconds));
    c.easySetopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxAnswer));
    c.easySetopt(h, CURLOPT_POST, 1L);
    c.easySetopt(h, CURLOPT_POSTFIELDS, request.body.data());
    c.easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    c.easySetopt(h, CURLOPT_HTTPHEADER, headers);
    c.easySetopt(h, CURLOPT_WRITEFUNCTION, collect);
    c.easySetopt(h, CURLOPT_WRITEDATA, &sink);
    if (!user.empty()) {
        c.easySetopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        c.easySetopt(h, CURLOPT_USERNAME, user.c_str());
        c.easySetopt(h, CURLOPT_PASSWORD, password.c_str());
    }

    const CURLcode rc = c.easyPerform(h);
    HttpResult out;
    if (sink.tooLarge) {
        out = failure(HttpFailure::TooLarge, "");
    } else if (rc != CURLE_OK) {
        out = failure(kindOf(rc), c.easyStrerror(rc));
    } else {
        out.ok = true;
        c.easyGetinfo(h, CURLINFO_RESPONSE_CODE, &out.answer.status);
        const char* type = nullptr;
        c.easyGetinfo(h, CURLINFO_CONTENT_TYPE, &type);
        if (type != nullptr) out.answer.contentType = type;
        out.answer.body = std::move(sink.body);
    }
    c.easyCleanup(h);
    c.slistFreeAll(headers);
    secureZero(user.data(), user.size());
    secureZero(password.data(), password.size());
    return out;
}

}  // namespace tavrin
