/*
 * Keeps at most one signing session open and hands it to one request at a time, with a watcher
 * thread that ends it after a time without use. Signatures pass through Counting, which reads the
 * key's state after a signature and marks in mustEnd_ why the session cannot go on.
 * SessionRegistry::use looks at that mark once its callback returns, and ends the session while
 * still holding mutex_. The same mutex guards the open session, its last use and the reasons of
 * ended ids.
 */
#include "host/session.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "host/random_id.h"
#include "platform/crypto.h"

namespace tavrin {

namespace {

// Ended ids remembered for their reason; older ones read as unknown.
constexpr std::size_t kEndedIdsKept = 32;

}  // namespace

// Closed and HostExit share the general text after the switch, since neither asks the user for
// anything but a new session.
std::string sessionEndedText(SessionEnd why) {
    switch (why) {
    case SessionEnd::Replaced:
        return "A sessão de assinatura foi encerrada porque outra foi aberta.";
    case SessionEnd::Idle:
        return "A sessão de assinatura foi encerrada por falta de uso. Abra uma nova sessão.";
    case SessionEnd::TokenRemoved:
        return "A sessão de assinatura foi encerrada porque o cartão ou token foi removido. Conecte o "
               "dispositivo e abra uma nova sessão.";
    case SessionEnd::CardBlocked:
        return "A sessão de assinatura foi encerrada porque o cartão ou token está bloqueado. Desbloqueie o "
               "dispositivo e abra uma nova sessão.";
    case SessionEnd::WrongPINs:
        return "A sessão de assinatura foi encerrada após três tentativas de PIN incorreto, para não bloquear o "
               "cartão ou token.";
    case SessionEnd::Closed:
    case SessionEnd::HostExit:
        break;
    }
    return "A sessão de assinatura já foi encerrada. Abra uma nova sessão.";
}

// The whole text must be a positive number: "90" gives 90 seconds, while "90s", "0", "-5" and an
// empty text fall back to the default.
std::chrono::milliseconds sessionIdleLimit() {
    if (const char* text = std::getenv("TAVRIN_SESSION_IDLE_SECONDS")) {
        char* end = nullptr;
        const long seconds = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && seconds > 0) return std::chrono::seconds(seconds);
    }
    return kDefaultSessionIdle;
}

// The session's signer as documents see it: every signature's outcome
// goes to the session's account.
class SigningSession::Counting final : public cms::Signer {
public:
    explicit Counting(SigningSession& session) : s_(session) {}

    const ParsedCert* Certificate() const override { return s_.handle_.signer->Certificate(); }
    const std::vector<ParsedCert>& Chain() const override { return s_.handle_.signer->Chain(); }

    Result<std::string> SignSHA256(const crypto::Sha256Digest& digest) override {
        // The key's state is read after the attempt, since it is this attempt's outcome that
        // decides whether the session may go on. A handle without keyState yields a default state.
        Result<std::string> sig = s_.handle_.signer->SignSHA256(digest);
        const KeyState state = s_.handle_.keyState ? s_.handle_.keyState() : KeyState{};
        // The order matters: a removed token or blocked card is reported as such even when the PIN
        // was also wrong. A failure of another kind leaves the count alone, so wrong, wrong, other
        // failure, wrong still reaches 3 and ends the session.
        if (sig) {
            s_.wrongPINs_ = 0;
        } else if (state.gone) {
            s_.mustEnd_ = SessionEnd::TokenRemoved;
        } else if (state.blocked) {
            s_.mustEnd_ = SessionEnd::CardBlocked;
        } else if (state.wrongPIN && ++s_.wrongPINs_ >= kMaxWrongPINs) {
            s_.mustEnd_ = SessionEnd::WrongPINs;
        }
        return sig;
    }

private:
    SigningSession& s_;
};

SigningSession::SigningSession(SignerHandle handle, cms::SignatureProfile profile)
    : handle_(std::move(handle)), profile_(profile), counting_(std::make_shared<Counting>(*this)) {}

// The Counting signer refers back to this session and its handle, so it goes before the key is
// released.
SigningSession::~SigningSession() {
    counting_.reset();
    if (handle_.release) handle_.release();
}

cms::Signer& SigningSession::signer() { return *counting_; }

bool SigningSession::pinEachTime() const { return handle_.keyState && handle_.keyState().pinEachTime; }

SessionRegistry::SessionRegistry(std::chrono::milliseconds idleLimit) : idleLimit_(idleLimit) {}

// The lock is dropped before the join: the watcher needs mutex_ to see stopping_ and leave its
// loop, and joining with it held would hang.
SessionRegistry::~SessionRegistry() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (session_) endLocked(SessionEnd::HostExit);
        stopping_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
}

// The caller holds mutex_ and has checked that a session is open. The reason is stored under id_
// before id_ is cleared.
void SessionRegistry::endLocked(SessionEnd why) {
    if (ended_.size() >= kEndedIdsKept) ended_.erase(ended_.begin());
    ended_[id_] = why;
    id_.clear();
    session_.reset();  // releases the key: logout, handles freed, PFX key wiped
}

Error SessionRegistry::unknown(const std::string& id) const {
    if (id.empty()) return Error("Nenhuma sessão de assinatura foi informada.");
    const auto it = ended_.find(id);
    if (it != ended_.end()) return Error(sessionEndedText(it->second));
    return Error("Sessão de assinatura desconhecida. Abra uma nova sessão.");
}

// The old session is ended and the new one stored under one lock, so no request finds both or a
// half-made one. The watcher starts with the first session and serves the later ones too.
std::string SessionRegistry::open(std::unique_ptr<SigningSession> session) {
    std::string id = newRandomId();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (session_) endLocked(SessionEnd::Replaced);
        id_ = id;
        session_ = std::move(session);
        lastUse_ = std::chrono::steady_clock::now();
        if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
    }
    wake_.notify_all();
    return id;
}

// The lock is held while the callback runs, so documents are signed one after another and the
// watcher cannot end a session in mid-signature. The callback must not call back into the
// registry: the mutex is not recursive.
Envelope SessionRegistry::use(const std::string& id, const std::function<Envelope(SigningSession&)>& use) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The watcher may not have woken yet when a late request arrives, so the limit is checked here
    // too; the lookup below then answers with the idle reason.
    if (session_ && id == id_ && std::chrono::steady_clock::now() - lastUse_ >= idleLimit_) {
        endLocked(SessionEnd::Idle);
    }
    if (!session_ || id != id_) return fail(unknown(id));
    Envelope env = use(*session_);
    // Taken after the callback, so the time spent signing does not count as idle. A callback that
    // answers with a failure renews the session as well.
    lastUse_ = std::chrono::steady_clock::now();
    if (std::optional<SessionEnd> why = session_->mustEnd()) {
        endLocked(*why);
        env["session_closed"] = json::Value(true);
    }
    return env;
}

Status SessionRegistry::close(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_ || id != id_) return unknown(id);
    endLocked(SessionEnd::Closed);
    return std::nullopt;
}

void SessionRegistry::endAll(SessionEnd why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (session_) endLocked(why);
}

void SessionRegistry::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!session_) {
            wake_.wait(lock);
            continue;
        }
        // A use does not wake the watcher; the deadline is worked out again on waking. With a
        // limit of 600 s and a use ending at 400 s, it wakes at 600, finds the deadline at 1000
        // and sleeps on.
        const auto deadline = lastUse_ + idleLimit_;
        if (std::chrono::steady_clock::now() >= deadline) {
            endLocked(SessionEnd::Idle);
            continue;
        }
        wake_.wait_until(lock, deadline);
    }
}

SessionRegistry& signingSessions() {
    // Built on the first call, so the idle setting is read once and later changes to it have no
    // effect.
    static SessionRegistry registry(sessionIdleLimit());
    return registry;
}

}  // namespace tavrin
