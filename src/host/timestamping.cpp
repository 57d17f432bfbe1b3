/*
 * Obtains an RFC 3161 token for given bytes over HTTP and keeps what is needed to leave room for
 * the next one. A fetch goes from address check to digest and query, then through transport,
 * status and media type to the token check, and the first failure ends it with a sentence for the
 * user. Trust in the authority is judged afterwards and reported, without failing the fetch. The
 * sizes of earlier tokens sit in one map behind a mutex; fetching does not fill it, so callers
 * report each size through rememberTimestampSize themselves.
 */
#include "host/timestamping.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "certs/certinfo.h"
#include "certs/certparse.h"
#include "cms/timestamp_request.h"
#include "common/limits.h"
#include "common/text.h"
#include "common/wipe.h"
#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/trust.h"
#include "verify/icp_roots.h"
#include "verify/times.h"
#include "verify/timestamp_reply.h"

namespace tavrin {

namespace {

constexpr std::string_view kQueryType = "application/timestamp-query";
constexpr std::string_view kReplyType = "application/timestamp-reply";

// Returns a view into url, so it lives no longer than the caller's text. Without "://" the result
// is empty, which urlHost turns into an empty host.
std::string_view afterScheme(std::string_view url) {
    const std::size_t at = url.find("://");
    return at == std::string_view::npos ? std::string_view{} : url.substr(at + 3);
}

// Folds ASCII capitals in a alone, so b must already be lower case: "HTTPS" against "https"
// matches, the reverse does not. The compared constants have to stay lower case for this reason.
bool lowerEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// The media type without its parameters, lower case compared.
bool hasMediaType(std::string_view contentType, std::string_view type) {
    // With no ';' find gives npos and substr keeps the whole text.
    std::string_view bare = contentType.substr(0, contentType.find(';'));
    while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t')) bare.remove_suffix(1);
    while (!bare.empty() && (bare.front() == ' ' || bare.front() == '\t')) bare.remove_prefix(1);
    return lowerEquals(bare, type);
}

// Each text continues the sentence that authorityError begins with the host, hence the lower-case
// verb at the start and the full stop at the end.
std::string transportFailure(const HttpError& e, int timeoutSeconds) {
    switch (e.kind) {
        case HttpFailure::Unreachable: return "não pôde ser contatada. Verifique o endereço e a conexão com a internet.";
        case HttpFailure::Timeout: return strprintf("não respondeu em %d segundos.", timeoutSeconds);
        case HttpFailure::TooLarge: return "enviou uma resposta grande demais para um carimbo do tempo.";
        case HttpFailure::Redirect: return "redirecionou o pedido para outro endereço não aceito.";
        case HttpFailure::Tls: return "não pôde ser contatada com segurança (" + e.detail + ").";
        case HttpFailure::Other: break;
    }
    return "não pôde ser contatada (" + e.detail + ").";
}

std::string httpStatusFailure(long status) {
    if (status == 401 || status == 403) {
        return strprintf("recusou o acesso (HTTP %ld). Verifique o usuário e a senha do serviço.", status);
    }
    return strprintf("respondeu com o erro HTTP %ld.", status);
}

Error authorityError(std::string_view url, const std::string& rest) {
    return Error("A autoridade de carimbo do tempo " + urlHost(url) + " " + rest);
}

// Trust in the authority: its chain, from the certificates the token
// carries, to the system's roots or the ICP-Brasil roots the program ships.
void judgeTrust(const verify::AcceptedToken& accepted, TimestampMade& made) {
    // The pool and the anchors are views, so accepted must outlive the chain check.
    std::vector<std::string_view> pool(accepted.certificates.begin(), accepted.certificates.end());
    std::vector<std::string_view> anchors;
    for (const verify::IcpRoot& root : verify::icpBrasilRoots()) anchors.push_back(root.der);
    // The chain is checked for the token's genTime, not for the current moment.
    const ChainResult chain = platformCheckChain(accepted.authorityCertificate, pool, anchors, accepted.genTime);
    made.trusted = chain.status == ChainStatus::Trusted;
    // The last certificate of the chain is taken as its root. The test for an empty chain must
    // come before back(), and an untrusted chain is not reported as ICP-Brasil.
    made.icpBrasil = made.trusted && !chain.chain.empty() && verify::isIcpBrasilRoot(chain.chain.back());
}

// Room for a token before the authority's first answer: one with a short
// chain.
constexpr std::size_t kTokenAllowance = 8192;
// Variation between two tokens of one authority (serial, time, nonce, a
// longer policy or accuracy).
constexpr std::size_t kTokenSlack = 256;

std::mutex tokenSizesLock;
// Callers hold tokenSizesLock for as long as they use the returned reference or an iterator into
// it.
std::map<std::string, std::size_t>& tokenSizes() {
    static std::map<std::string, std::size_t> sizes;
    return sizes;
}

}  // namespace

// The key is the address exactly as written, so two spellings of one address are remembered apart.
std::size_t timestampRoom(const std::string& url) {
    std::lock_guard<std::mutex> lock(tokenSizesLock);
    const auto it = tokenSizes().find(url);
    return it == tokenSizes().end() ? kTokenAllowance : it->second;
}

void rememberTimestampSize(const std::string& url, std::size_t tokenSize) {
    std::lock_guard<std::mutex> lock(tokenSizesLock);
    // The room follows the authority's own tokens, never shrinking below
    // the largest seen.
    auto [it, added] = tokenSizes().try_emplace(url, tokenSize + kTokenSlack);
    // A first token of 5000 bytes stores 5256, which replaces the 8192 allowance although it is
    // smaller. A later one of 4800 leaves 5256 in place, and one of 6000 raises it to 6256.
    if (!added) it->second = std::max(it->second, tokenSize + kTokenSlack);
}

// Copies of the record hold their own password text, and each wipes its own when it goes.
TimestampAuthority::~TimestampAuthority() { secureZero(password.data(), password.size()); }

std::string urlHost(std::string_view url) {
    std::string_view rest = afterScheme(url);
    // The path is cut off before the search for '@', so that an '@' in a path or query is not
    // taken for the end of credentials.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // Credentials written into the address never reach a sentence.
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    // A bracketed host keeps its colons: "[a:b]:80" gives "[a:b]", where the port cut below would
    // leave "[". Without the closing bracket npos + 1 wraps to 0 and the host is empty.
    if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
    return std::string(rest.substr(0, rest.find(':')));
}

Status checkTimestampUrl(std::string_view url) {
    const std::size_t colon = url.find("://");
    const std::string_view scheme = colon == std::string_view::npos ? std::string_view{} : url.substr(0, colon);
    if (!lowerEquals(scheme, "http") && !lowerEquals(scheme, "https")) {
        return Error("O endereço da autoridade de carimbo do tempo deve começar com http:// ou https://.");
    }
    if (urlHost(url).empty() || url.find_first_of(" \t\r\n") != std::string_view::npos) {
        return Error("O endereço da autoridade de carimbo do tempo não é válido.");
    }
    // The right side stops at the first ':' as well, without skipping credentials. For "name@host"
    // it gives "name@host" against urlHost's "host", and the difference refuses the address; for
    // "host:80/x" both sides are "host".
    if (urlHost(url) != afterScheme(url).substr(0, afterScheme(url).find_first_of(":/?#"))) {
        return Error("O endereço da autoridade de carimbo do tempo não pode conter usuário e senha; use os campos "
                     "próprios.");
    }
    return std::nullopt;
}

Result<TimestampMade> fetchTimestamp(const TimestampAuthority& tsa, std::string_view stampedBytes) {
    if (Status bad = checkTimestampUrl(tsa.url)) return *bad;
    // The request is built from the digest alone; the bytes themselves are used again below, when
    // the reply is checked.
    const crypto::Sha256Digest digest = crypto::sha256(stampedBytes);
    const cms::TimeStampRequest req =
        cms::MakeTimeStampRequest(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));

    HttpPost post;
    post.url = tsa.url;
    post.contentType = kQueryType;
    post.body = req.der;
    post.username = tsa.username;
    post.password = tsa.password;
    post.timeoutSeconds = tsa.timeoutSeconds;
    post.maxAnswer = limits::kMaxTimestampReply;
    const HttpResult got = platformHttpPost(post);
    if (!got.ok) return authorityError(tsa.url, transportFailure(got.error, tsa.timeoutSeconds));
    // The status is looked at before the media type, so that an error page is reported by its HTTP
    // code and not as a wrong kind of answer.
    if (got.answer.status != 200) return authorityError(tsa.url, httpStatusFailure(got.answer.status));
    if (!hasMediaType(got.answer.contentType, kReplyType)) {
        return authorityError(tsa.url, "respondeu com algo que não é um carimbo do tempo.");
    }
    // The nonce ties the reply to this request, so a token given for an earlier one over the same
    // bytes does not pass for it.
    Result<verify::AcceptedToken> accepted = verify::acceptTimeStampReply(got.answer.body, stampedBytes, req.nonce);
    if (!accepted) return authorityError(tsa.url, accepted.error().text() + ".");

    TimestampMade made;
    made.time = accepted->genTime;
    Result<ParsedCert> cert = parseCertLenient(accepted->authorityCertificate);
    // A certificate that cannot be parsed does not fail the time-stamp: the host's name stands in
    // for the authority's.
    made.authority = cert ? displayName(cert->subject) : urlHost(tsa.url);
    judgeTrust(*accepted, made);
    // The token is moved out last, once everything else has been read from accepted.
    made.token = std::move(accepted->token);
    return made;
}

json::Object timestampJson(const TimestampMade& made) {
    return {{"time", verify::isoTime(verify::Moment{made.time, 0})},
            {"authority", made.authority},
            {"trusted", made.trusted},
            {"icp_brasil", made.icpBrasil}};
}

}  // namespace tavrin
