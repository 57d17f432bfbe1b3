// Signing sessions: one key made ready once (a PFX imported, a token's key
// found) and used for many documents, so that a PIN is asked at most once.
// A session ends when closed, when another one opens, after a time without
// use, when its card or token goes away, after three wrong PINs in a row,
// when the card blocks its PIN, and when the host exits; its key is released
// then.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "certs/stores.h"
#include "cms/cms.h"
#include "cms/signature_profile.h"
#include "host/timestamping.h"
#include "host/envelope.h"

namespace tavrin {

// Why a session ended.
enum class SessionEnd { Closed, Replaced, Idle, TokenRemoved, CardBlocked, WrongPINs, HostExit };

// The failure text of a request that names a session ended for `why`.
std::string sessionEndedText(SessionEnd why);

// Wrong PINs in a row that end a session: a card blocks after a few, and a
// session must never bring it there by itself.
inline constexpr int kMaxWrongPINs = 3;

// Time without use after which a session ends, unless the setting
// TAVRIN_SESSION_IDLE_SECONDS (a positive whole number of seconds) says
// otherwise.
inline constexpr std::chrono::seconds kDefaultSessionIdle{600};
std::chrono::milliseconds sessionIdleLimit();

// A signer kept for many signatures. Each signature's outcome is read from
// its key: a success clears the count of wrong PINs, a wrong PIN adds one,
// and a key that went away, a blocked card or a third wrong PIN in a row
// marks the session as to be ended: nothing more can be signed with it, so
// no further document asks for a PIN.
class SigningSession {
public:
    // Every document of the session is signed in the form of `profile`.
    explicit SigningSession(SignerHandle handle, cms::SignatureProfile profile = cms::SignatureProfile::Default);
    ~SigningSession();  // releases the key
    SigningSession(const SigningSession&) = delete;
    SigningSession& operator=(const SigningSession&) = delete;

    // The signer to give each document's signature.
    cms::Signer& signer();
    cms::SignatureProfile profile() const { return profile_; }
    // The authority that stamps every signature of the session, if any.
    void setTimestamp(std::optional<TimestampAuthority> tsa) { timestamp_ = std::move(tsa); }
    const TimestampAuthority* timestamp() const { return timestamp_ ? &*timestamp_ : nullptr; }
    // Whether the key asks for its PIN at every signature, as far as known.
    bool pinEachTime() const;
    // Why the session must end after the last signature, if it must.
    std::optional<SessionEnd> mustEnd() const { return mustEnd_; }

private:
    class Counting;
    SignerHandle handle_;
    cms::SignatureProfile profile_;
    std::optional<TimestampAuthority> timestamp_;
    std::shared_ptr<Counting> counting_;
    int wrongPINs_ = 0;
    std::optional<SessionEnd> mustEnd_;
};

// The host's sessions: at most one open, ended by a watcher thread once it
// has gone unused for the idle limit. Every use of a session is serialised
// with that watcher.
class SessionRegistry {
public:
    explicit SessionRegistry(std::chrono::milliseconds idleLimit);
    ~SessionRegistry();  // ends the open session
    SessionRegistry(const SessionRegistry&) = delete;
    SessionRegistry& operator=(const SessionRegistry&) = delete;

    // Keeps the session under a new opaque id, ending the open one first.
    std::string open(std::unique_ptr<SigningSession> session);

    // Runs `use` with the session of this id, or answers why there is none.
    // When the session must end afterwards, it is ended and the answer says
    // so ("session_closed": true).
    Envelope use(const std::string& id, const std::function<Envelope(SigningSession&)>& use);

    // Ends the session of this id; the failure names why it cannot.
    Status close(const std::string& id);

    // Ends the open session, if any, for this reason.
    void endAll(SessionEnd why);

private:
    void endLocked(SessionEnd why);
    Error unknown(const std::string& id) const;
    void watch();

    const std::chrono::milliseconds idleLimit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string id_;
    std::unique_ptr<SigningSession> session_;
    std::chrono::steady_clock::time_point lastUse_;
    // Ended ids with their reasons, so that a late request hears why.
    std::map<std::string, SessionEnd> ended_;
    bool stopping_ = false;
    std::thread watcher_;
};

// The host's registry, with the idle limit of the setting.
SessionRegistry& signingSessions();

}  // namespace tavrin
