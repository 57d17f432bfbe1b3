// HTTP through WinHTTP, loaded by full path on the first request: the
// user's proxy (the Internet Options of the current user, else the
// system's automatic proxy), no redirects (a time-stamp authority answers
// where it is asked), the whole exchange bounded in time and size. Built
// only for Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "platform/http.h"
#include "platform/windows/sysdll.h"
#include "platform/windows/utf16.h"

namespace tavrin {

namespace {

using win::Proc;
using win::systemFunction;
using Handle = void*;

// The current user's proxy settings, laid out as WinHTTP fills them.
struct IEProxyConfig {
    // WinHTTP writes straight into this memory, so the order and types of the members must not
    // change. This one holds its place in the layout; openSession works from the strings alone.
    BOOL autoDetect;
    wchar_t* autoConfigUrl;
    wchar_t* proxy;
    wchar_t* proxyBypass;
};

using GetIEProxyConfigFn = BOOL(WINAPI*)(IEProxyConfig*);
using OpenFn = Handle(WINAPI*)(const wchar_t*, DWORD, const wchar_t*, const wchar_t*, DWORD);
using SetTimeoutsFn = BOOL(WINAPI*)(Handle, int, int, int, int);
using ConnectFn = Handle(WINAPI*)(Handle, const wchar_t*, WORD, DWORD);
using OpenRequestFn = Handle(WINAPI*)(Handle, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*,
                                      const wchar_t**, DWORD);
using SetOptionFn = BOOL(WINAPI*)(Handle, DWORD, void*, DWORD);
using SetCredentialsFn = BOOL(WINAPI*)(Handle, DWORD, DWORD, const wchar_t*, const wchar_t*, void*);
using SendRequestFn = BOOL(WINAPI*)(Handle, const wchar_t*, DWORD, void*, DWORD, DWORD, DWORD_PTR);
using ReceiveResponseFn = BOOL(WINAPI*)(Handle, void*);
using QueryHeadersFn = BOOL(WINAPI*)(Handle, DWORD, const wchar_t*, void*, DWORD*, DWORD*);
using ReadDataFn = BOOL(WINAPI*)(Handle, void*, DWORD, DWORD*);
using CloseHandleFn = BOOL(WINAPI*)(Handle);

// WinHTTP's own numbers, declared here because its header is not included. They are passed as they
// are to the loaded functions, so a changed value changes what WinHTTP is asked to do.
constexpr DWORD kAccessDefaultProxy = 0;
constexpr DWORD kAccessNamedProxy = 3;
constexpr DWORD kAccessAutomaticProxy = 4;  // Windows 8.1 and later
constexpr DWORD kFlagSecure = 0x00800000;
constexpr DWORD kOptionRedirectPolicy = 88;
constexpr DWORD kRedirectPolicyNever = 0;
constexpr DWORD kAuthTargetServer = 0;
constexpr DWORD kAuthSchemeBasic = 1;
constexpr DWORD kQueryStatusCode = 19;
constexpr DWORD kQueryContentType = 1;
// A modifier, combined by OR with a query number: the header then comes back as a DWORD instead of
// text.
constexpr DWORD kQueryFlagNumber = 0x20000000;

// Values GetLastError gives after a failed WinHTTP call; lastErrorFailure sorts them into the
// kinds of HttpFailure.
constexpr DWORD kErrorTimeout = 12002;
constexpr DWORD kErrorNameNotResolved = 12007;
constexpr DWORD kErrorCannotConnect = 12029;
constexpr DWORD kErrorConnectionError = 12030;
constexpr DWORD kErrorSecureFailure = 12175;

// functions() fills this by position, so a member added or moved here needs the same change in its
// initialiser.
struct Functions {
    OpenFn open;
    SetTimeoutsFn setTimeouts;
    ConnectFn connect;
    OpenRequestFn openRequest;
    SetOptionFn setOption;
    SetCredentialsFn setCredentials;
    SendRequestFn sendRequest;
    ReceiveResponseFn receiveResponse;
    QueryHeadersFn queryHeaders;
    ReadDataFn readData;
    CloseHandleFn closeHandle;
};

// All or nothing: one entry point that is not found gives nullopt, so code holding a Functions may
// call each member without testing it.
std::optional<Functions> functions() {
    Functions f{systemFunction<OpenFn>(Proc::WinHttpOpen),
                systemFunction<SetTimeoutsFn>(Proc::WinHttpSetTimeouts),
                systemFunction<ConnectFn>(Proc::WinHttpConnect),
                systemFunction<OpenRequestFn>(Proc::WinHttpOpenRequest),
                systemFunction<SetOptionFn>(Proc::WinHttpSetOption),
                systemFunction<SetCredentialsFn>(Proc::WinHttpSetCredentials),
                systemFunction<SendRequestFn>(Proc::WinHttpSendRequest),
                systemFunction<ReceiveResponseFn>(Proc::WinHttpReceiveResponse),
                systemFunction<QueryHeadersFn>(Proc::WinHttpQueryHeaders),
                systemFunction<ReadDataFn>(Proc::WinHttpReadData),
                systemFunction<CloseHandleFn>(Proc::WinHttpCloseHandle)};
    if (!f.open || !f.setTimeouts || !f.connect || !f.openRequest || !f.setOption || !f.setCredentials ||
        !f.sendRequest || !f.receiveResponse || !f.queryHeaders || !f.readData || !f.closeHandle) {
        return std::nullopt;
    }
    return f;
}

// The parts of an http or https address WinHTTP is given separately.
struct Address {
    bool secure = false;
    std::u16string host;
    WORD port = 0;
    std::u16string path;  // with the query
};

std::optional<Address> splitUrl(const std::string& url) {
    Address a;
    std::string rest;
    // The scheme matches in either case, and the size test asks for at least one character after
    // it.
    if (url.size() > 8 && _strnicmp(url.c_str(), "https://", 8) == 0) {
        a.secure = true;
        rest = url.substr(8);
    } else if (url.size() > 7 && _strnicmp(url.c_str(), "http://", 7) == 0) {
        rest = url.substr(7);
    } else {
        return std::nullopt;
    }
    // The authority ends at the first of these, since a query or fragment may follow the host with
    // no slash between them.
    const std::size_t slash = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    // A fragment is not sent to a server, so it is cut before the path is completed: "#a" becomes
    // empty here and "/" on the next line, while "?x=1" becomes "/?x=1".
    if (const std::size_t hash = path.find('#'); hash != std::string::npos) path.resize(hash);
    if (path.empty() || path[0] != '/') path = "/" + path;
    std::string host = authority;
    unsigned long port = a.secure ? 443 : 80;
    const std::size_t colon = authority.rfind(':');
    const std::size_t bracket = authority.rfind(']');
    // Colons inside a bracketed IPv6 address are not port separators. In "[::1]" the last colon is
    // at 2, before the bracket at 4, so the default port stays; in "[::1]:8443" it is at 5, after
    // the bracket, and the port is read.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        const std::string digits = authority.substr(colon + 1);
        // Five digits at most keep the value within 99999, so stoul below can neither overflow nor
        // throw; the range test then refuses 0 and 65536 upwards.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        port = std::stoul(digits);
        if (port == 0 || port > 65535) return std::nullopt;
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::optional<std::u16string> h = win::toUtf16(host), p = win::toUtf16(path);
    if (!h || !p || h->empty()) return std::nullopt;
    a.host = std::move(*h);
    a.port = static_cast<WORD>(port);
    a.path = std::move(*p);
    return a;
}

// wchar_t has 16 bits on Windows, so the text is passed without a copy. The pointer belongs to s
// and lasts only while s lives unchanged.
const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

HttpResult failure(HttpFailure kind, std::string detail) {
    HttpResult r;
    r.error = HttpError{kind, std::move(detail)};
    return r;
}

// Call this straight after the WinHTTP call that failed: another system call, such as closing a
// handle, may replace the thread's error code.
HttpResult lastErrorFailure() {
    const DWORD code = ::GetLastError();
    switch (code) {
        case kErrorTimeout: return failure(HttpFailure::Timeout, "");
        case kErrorNameNotResolved:
        case kErrorCannotConnect:
        case kErrorConnectionError: return failure(HttpFailure::Unreachable, std::to_string(code));
        case kErrorSecureFailure: return failure(HttpFailure::Tls, "erro " + std::to_string(code));
        default: return failure(HttpFailure::Other, "erro " + std::to_string(code));
    }
}

// The session handle, with the user's proxy: a named proxy from the
// current user's settings, else the system's automatic proxy, else
// WinHTTP's default (the machine's netsh setting).
Handle openSession(const Functions& f) {
    const wchar_t* agent = L"Tavrin Sign Host";
    // Looked up apart from functions() because it is optional: without it the session falls
    // through to the automatic proxy.
    if (auto get = systemFunction<GetIEProxyConfigFn>(Proc::WinHttpGetIEProxyConfigForCurrentUser)) {
        IEProxyConfig cfg{};
        if (get(&cfg)) {
            Handle session = nullptr;
            // Settings that hold only a configuration script address or automatic detection leave
            // session null, and the automatic proxy below takes over.
            if (cfg.proxy != nullptr && cfg.proxy[0] != 0) {
                session = f.open(agent, kAccessNamedProxy, cfg.proxy,
                                 cfg.proxyBypass != nullptr ? cfg.proxyBypass : L"", 0);
            }
            // WinHTTP leaves these strings to the caller to free. They are freed whether or not
            // the session opened, but only after f.open has read them.
            for (wchar_t* s : {cfg.autoConfigUrl, cfg.proxy, cfg.proxyBypass}) {
                if (s != nullptr) ::GlobalFree(s);
            }
            if (session != nullptr) return session;
        }
    }
    // Systems before Windows 8.1 refuse this access type, which leads to the default on the next
    // line.
    if (Handle session = f.open(agent, kAccessAutomaticProxy, nullptr, nullptr, 0)) return session;
    return f.open(agent, kAccessDefaultProxy, nullptr, nullptr, 0);
}

}  // namespace

HttpResult platformHttpPost(const HttpPost& request) {
    const std::optional<Functions> found = functions();
    if (!found) return failure(HttpFailure::Other, "WinHTTP indisponível");
    const Functions& f = *found;
    const std::optional<Address> address = splitUrl(request.url);
    if (!address) return failure(HttpFailure::Other, "endereço inválido");

    // Taken before the session is opened, so time spent connecting and sending counts too. The
    // steady clock does not move when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(request.timeoutSeconds);
    Handle session = openSession(f);
    if (session == nullptr) return lastErrorFailure();
    Handle connection = nullptr;
    Handle req = nullptr;
    std::optional<std::u16string> user, password;
    HttpResult out;
    // Given separately to name resolution, connecting, sending and receiving: with 30 seconds each
    // may take 30000 ms, and the deadline is what limits their sum.
    const int ms = request.timeoutSeconds * 1000;
    const std::u16string headers = u"Content-Type: " + win::toUtf16(request.contentType).value_or(u"");

    // Runs once; it exists so that a failure can break to the single clean-up below. Each error is
    // stored in out before the break, ahead of the calls that close the handles.
    do {
        if (!f.setTimeouts(session, ms, ms, ms, ms)) {
            out = lastErrorFailure();
            break;
        }
        connection = f.connect(session, wide(address->host), address->port, 0);
        if (connection == nullptr) {
            out = lastErrorFailure();
            break;
        }
        req = f.openRequest(connection, L"POST", wide(address->path), nullptr, nullptr, nullptr,
                            address->secure ? kFlagSecure : 0);
        if (req == nullptr) {
            out = lastErrorFailure();
            break;
        }
        // Set before sending, so that a 3xx answer reaches the caller as a status instead of being
        // followed.
        DWORD never = kRedirectPolicyNever;
        f.setOption(req, kOptionRedirectPolicy, &never, sizeof never);
        // An empty user name means a request without credentials.
        if (!request.username.empty()) {
            user = win::toUtf16(request.username);
            password = win::toUtf16(request.password);
            if (!user || !password ||
                !f.setCredentials(req, kAuthTargetServer, kAuthSchemeBasic, wide(*user), wide(*password), nullptr)) {
                out = failure(HttpFailure::Other, "credenciais não aceitas");
                break;
            }
        }
        const auto bodySize = static_cast<DWORD>(request.body.size());
        // The length -1 lets WinHTTP measure the null-terminated headers. The body size is given
        // twice, as the data passed here and as the total, so the whole body goes in this call.
        if (!f.sendRequest(req, wide(headers), static_cast<DWORD>(-1), const_cast<char*>(request.body.data()),
                           bodySize, bodySize, 0) ||
            !f.receiveResponse(req, nullptr)) {
            out = lastErrorFailure();
            break;
        }
        // An HTTP error status such as 404 is not a failure here: it is returned in the answer
        // with ok true.
        DWORD status = 0, size = sizeof status;
        if (!f.queryHeaders(req, kQueryStatusCode | kQueryFlagNumber, nullptr, &status, &size, nullptr)) {
            out = lastErrorFailure();
            break;
        }
        wchar_t type[256] = {};
        // Sizes are in bytes: 510 of the 512 are offered, and success gives the length without the
        // terminator, so "text/html" gives 18, or 9 characters. A header that is absent or too
        // long leaves contentType empty and does not fail the request.
        DWORD typeSize = sizeof type - sizeof(wchar_t);
        std::string contentType;
        if (f.queryHeaders(req, kQueryContentType, nullptr, type, &typeSize, nullptr)) {
            contentType = win::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(type),
                                                             typeSize / sizeof(wchar_t)));
        }
        std::string body;
        char buffer[8192];
        bool failed = false;
        for (;;) {
            // Checked before each read, because a server sending a little at a time could stay
            // within the receive timeout on every single read.
            if (std::chrono::steady_clock::now() > deadline) {
                out = failure(HttpFailure::Timeout, "");
                failed = true;
                break;
            }
            DWORD read = 0;
            if (!f.readData(req, buffer, sizeof buffer, &read)) {
                out = lastErrorFailure();
                failed = true;
                break;
            }
            // A successful read of zero bytes marks the end of the answer.
            if (read == 0) break;
            // Tested before appending, so body never grows past the limit; reaching it exactly is
            // allowed. With a limit of 10000 and 8192 bytes held, 1808 more pass and 1809 do not.
            if (body.size() + read > request.maxAnswer) {
                out = failure(HttpFailure::TooLarge, "");
                failed = true;
                break;
            }
            body.append(buffer, read);
        }
        // The breaks above leave only the read loop; this one leaves the outer block, so a partial
        // body is never returned as an answer.
        if (failed) break;
        out.ok = true;
        out.answer.status = static_cast<long>(status);
        out.answer.contentType = std::move(contentType);
        out.answer.body = std::move(body);
    } while (false);

    // Closed from the inside out, request, connection, session; the first two are null when the
    // block ended before opening them.
    if (req != nullptr) f.closeHandle(req);
    if (connection != nullptr) f.closeHandle(connection);
    f.closeHandle(session);
    if (user) win::secureZero(user->data(), user->size());
    if (password) win::secureZero(password->data(), password->size());
    return out;
}

}  // namespace tavrin
