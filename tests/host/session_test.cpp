// Signing sessions: the registry's rules with a scripted key, and the
// session operations through the host binary with a throw-away token, a
// user database, a PFX and a scripted PIN dialog counting its prompts.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "certs/certparse.h"
#include "cms/signature_profile.h"
#include "host/base64.h"
#include "host/json.h"
#include "host/scripted_pkcs11.h"
#include "host/session.h"
#include "platform/linux/pkcs11_sign.h"
#include "support/frames.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/tokens.h"
#include "support/validators.h"

namespace tavrin {
namespace {

using testtokens::EmptyHome;
using testtokens::NssDb;
using testtokens::ScopedEnv;
using testtokens::ScriptedPinentry;
using testtokens::SoftHsmToken;
using testtokens::TokenEntry;

// --- The registry, with a key whose every answer the test chooses ----------

struct ScriptedKey final : cms::Signer {
    const ParsedCert* Certificate() const override { return nullptr; }
    const std::vector<ParsedCert>& Chain() const override { return chain; }
    Result<std::string> SignSHA256(const crypto::Sha256Digest&) override {
        ++signatures;
        state = next;
        if (next.wrongPIN || next.gone) return Error("recusada");
        return std::string("assinatura");
    }
    std::vector<ParsedCert> chain;
    KeyState next, state;
    int signatures = 0;
};

struct ScriptedSession {
    std::shared_ptr<ScriptedKey> key = std::make_shared<ScriptedKey>();
    std::shared_ptr<std::atomic<int>> releases = std::make_shared<std::atomic<int>>(0);

    std::unique_ptr<SigningSession> make() const {
        SignerHandle h;
        h.signer = key;
        h.release = [r = releases] { ++*r; };
        h.keyState = [k = key] { return k->state; };
        return std::make_unique<SigningSession>(std::move(h));
    }
};

// One signature through the registry: "ok", the failure's text, and
// whether the session was ended by it.
std::string signOnce(SessionRegistry& registry, const std::string& id) {
    Envelope env = registry.use(id, [](SigningSession& s) {
        Result<std::string> sig = s.signer().SignSHA256(crypto::Sha256Digest{});
        return sig ? ok() : fail(sig.error());
    });
    std::string out = *env.at("ok").asBool() ? "ok" : *env.at("error").asString();
    if (env.count("session_closed") != 0) out += " [encerrada]";
    return out;
}

TEST(SessionRegistry, WrongPinsInARowAndARemovedTokenEndTheSession) {
    SessionRegistry registry(std::chrono::minutes(10));
    ScriptedSession s;
    const std::string id = registry.open(s.make());
    EXPECT_EQ(id.size(), 32u);

    // Two wrong PINs, a right one: the count starts over.
    s.key->next = KeyState{false, true, false};
    EXPECT_EQ(signOnce(registry, id), "recusada");
    EXPECT_EQ(signOnce(registry, id), "recusada");
    s.key->next = KeyState{};
    EXPECT_EQ(signOnce(registry, id), "ok");
    s.key->next = KeyState{false, true, false};
    EXPECT_EQ(signOnce(registry, id), "recusada");
    EXPECT_EQ(signOnce(registry, id), "recusada");
    EXPECT_EQ(s.releases->load(), 0);
    // The third in a row ends it, and nothing reaches the key afterwards.
    EXPECT_EQ(signOnce(registry, id), "recusada [encerrada]");
    EXPECT_EQ(s.releases->load(), 1);
    const int signatures = s.key->signatures;
    EXPECT_EQ(signOnce(registry, id), sessionEndedText(SessionEnd::WrongPINs));
    EXPECT_EQ(s.key->signatures, signatures);

    ScriptedSession t;
    const std::string second = registry.open(t.make());
    EXPECT_NE(second, id);
    t.key->next = KeyState{false, false, true};
    EXPECT_EQ(signOnce(registry, second), "recusada [encerrada]");
    EXPECT_EQ(signOnce(registry, second), sessionEndedText(SessionEnd::TokenRemoved));
    EXPECT_EQ(t.releases->load(), 1);
}

TEST(SessionRegistry, ClosedReplacedAndUnknownSessionsAreRefused) {
    SessionRegistry registry(std::chrono::minutes(10));
    ScriptedSession a, b;
    const std::string first = registry.open(a.make());
    const std::string second = registry.open(b.make());  // one at a time: the first ends
    EXPECT_EQ(a.releases->load(), 1);
    EXPECT_EQ(signOnce(registry, first), sessionEndedText(SessionEnd::Replaced));
    EXPECT_EQ(signOnce(registry, second), "ok");

    EXPECT_FALSE(registry.close(second).has_value());
    EXPECT_EQ(b.releases->load(), 1);
    EXPECT_EQ(signOnce(registry, second), "A sessão de assinatura já foi encerrada. Abra uma nova sessão.");
    const Status again = registry.close(second);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->text(), "A sessão de assinatura já foi encerrada. Abra uma nova sessão.");
    EXPECT_EQ(signOnce(registry, "0123"), "Sessão de assinatura desconhecida. Abra uma nova sessão.");
    EXPECT_EQ(signOnce(registry, ""), "Nenhuma sessão de assinatura foi informada.");
    EXPECT_EQ(b.releases->load(), 1);
}

TEST(SessionRegistry, AnIdleSessionIsEndedAndItsKeyReleasedWithoutARequest) {
    ScriptedSession s;
    {
        SessionRegistry registry(std::chrono::milliseconds(300));
        const std::string id = registry.open(s.make());
        // Uses keep it alive past its limit.
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(signOnce(registry, id), "ok");
        }
        // Unused, the watcher ends it on its own: the key goes before any
        // request comes.
        for (int i = 0; i < 100 && s.releases->load() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(s.releases->load(), 1);
        EXPECT_EQ(signOnce(registry, id), sessionEndedText(SessionEnd::Idle));
    }
    EXPECT_EQ(s.releases->load(), 1);

    // A session still open when the registry goes (the host exits) is released.
    ScriptedSession t;
    {
        SessionRegistry registry(std::chrono::minutes(10));
        registry.open(t.make());
    }
    EXPECT_EQ(t.releases->load(), 1);
}

// --- A token's key through a session, with the scripted PKCS#11 module ------

// A token key kept for a session, as a store certificate's signer keeps it.
struct TokenKey final : cms::Signer {
    explicit TokenKey(CK_FUNCTION_LIST* fns) : key(p11::KeyRef{fns, 1, p11::Bytes{0x01}}, "Fulana") {}
    const ParsedCert* Certificate() const override { return nullptr; }
    const std::vector<ParsedCert>& Chain() const override { return chain; }
    Result<std::string> SignSHA256(const crypto::Sha256Digest& digest) override {
        return key.sign(crypto::KeyKind::RSA, digest);
    }
    p11::KeySession key;
    std::vector<ParsedCert> chain;
};

std::unique_ptr<SigningSession> tokenSession(CK_FUNCTION_LIST* fns) {
    auto key = std::make_shared<TokenKey>(fns);
    SignerHandle h;
    h.signer = key;
    h.keyState = [key] { return p11::keyStateOf(key->key); };
    return std::make_unique<SigningSession>(std::move(h));
}

// A blocked card and a card or reader gone end the session at once, with
// the text a single signature gives; the next document reaches neither the
// token nor the PIN dialog. A wrong PIN or a refused mechanism does not end
// it.
TEST(SessionOnAToken, ABlockedOrRemovedCardEndsTheSession) {
    using p11test::ModuleScript;
    ScriptedPinentry pinentry;
    struct Case {
        const char* what;
        void (*setup)(ModuleScript&);
        std::optional<SessionEnd> ends;
    } cases[] = {
        {"PIN locked at the login", [](ModuleScript& m) { m.loginRv = CKR_PIN_LOCKED; }, SessionEnd::CardBlocked},
        {"PIN locked before any login", [](ModuleScript& m) { m.tokenFlags |= CKF_USER_PIN_LOCKED; },
         SessionEnd::CardBlocked},
        {"card removed while signing", [](ModuleScript& m) { m.signRv = CKR_DEVICE_REMOVED; },
         SessionEnd::TokenRemoved},
        {"card not present", [](ModuleScript& m) { m.openRv = CKR_TOKEN_NOT_PRESENT; }, SessionEnd::TokenRemoved},
        {"reader unplugged", [](ModuleScript& m) { m.tokenInfoRv = CKR_SLOT_ID_INVALID; }, SessionEnd::TokenRemoved},
        {"session gone with the token", [](ModuleScript& m) { m.signInitRv = CKR_SESSION_HANDLE_INVALID; },
         SessionEnd::TokenRemoved},
        {"wrong PIN", [](ModuleScript& m) { m.loginRv = CKR_PIN_INCORRECT; }, std::nullopt},
        {"mechanism refused", [](ModuleScript& m) { m.signInitRv = CKR_MECHANISM_INVALID; }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleScript script;
        c.setup(script);
        p11test::g_script = &script;
        CK_FUNCTION_LIST fns = p11test::scriptedModule();

        // The text of the same failure in a single signature.
        pinentry.reset();
        Result<std::string> single =
            p11::signDigest(p11::KeyRef{&fns, 1, p11::Bytes{0x01}}, crypto::KeyKind::RSA, "Fulana", {});
        ASSERT_FALSE(single.ok());

        pinentry.reset();
        std::string answer, next;
        int prompts = 0;
        std::vector<std::string> callsAfter;
        {
            SessionRegistry registry(std::chrono::minutes(10));
            const std::string id = registry.open(tokenSession(&fns));
            answer = signOnce(registry, id);
            prompts = pinentry.prompts();
            script.calls.clear();
            next = signOnce(registry, id);
            callsAfter = script.calls;
        }  // a session still open releases its key here, on the module
        p11test::g_script = nullptr;

        if (c.ends) {
            EXPECT_EQ(answer, single.error().text() + " [encerrada]");
            EXPECT_EQ(next, sessionEndedText(*c.ends));
            EXPECT_TRUE(callsAfter.empty());
            EXPECT_EQ(pinentry.prompts(), prompts);
        } else {
            EXPECT_EQ(answer, single.error().text());
            EXPECT_EQ(next.find("[encerrada]"), std::string::npos) << next;
            EXPECT_FALSE(callsAfter.empty());
        }
    }
}

// --- The operations through the host binary ---------------------------------

std::string pdfBase64() { return base64Encode(test::readFile(TAVRIN_SOURCE_DIR "/samples/contrato.pdf")); }

std::string signRequest(const std::string& session, const std::string& name, const std::string& pdf) {
    return R"({"operation":"sign_pdf_session","session":")" + session + R"(","pdf_name":")" + name +
           R"(","pdf_base64":")" + pdf + R"(","placement":{"page":0,"x":0.1,"y":0.8,"w":0.4,"h":0.1}})";
}

// The value of a text member of an answer ("" when absent).
std::string member(const std::string& answer, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const std::size_t at = answer.find(key);
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size();
    return answer.substr(from, answer.find('"', from) - from);
}

// A text as it stands inside a JSON string of an answer.
std::string jsonEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

bool succeeded(const std::string& answer) { return answer.find(R"("ok":true)") != std::string::npos; }

class SessionOperations : public ::testing::Test {
protected:
    SessionOperations()
        : data_("LOCALAPPDATA", work_.file("data")), config_("XDG_CONFIG_HOME", work_.file("config")) {
        std::filesystem::create_directories(work_.file("config"));
        test::writeFile(work_.file("config/user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"" + work_.file("Downloads") + "\"\n");
    }

    std::string saved(const std::string& name) const { return work_.file("Downloads") + "/TavrinSign/" + name; }

    // Opens a session in a new host and signs `count` documents with it,
    // named doc1.pdf, doc2.pdf...; the answers, the opening one first.
    std::vector<std::string> openAndSign(test::FramedProcess& host, const std::string& open, int count) {
        std::vector<std::string> answers{host.ask(open)};
        const std::string id = member(answers[0], "session");
        const std::string pdf = pdfBase64();
        for (int i = 1; i <= count; ++i) {
            answers.push_back(host.ask(signRequest(id, "doc" + std::to_string(i) + ".pdf", pdf)));
        }
        return answers;
    }

    static std::string storeOpen(const std::string& store, const testpki::Cert& cert) {
        return R"({"operation":"signing_session_open","store":")" + store + R"(","thumbprint":")" +
               thumbprint(cert.der) + R"("})";
    }

    test::TempDir work_;
    ScopedEnv data_, config_;
    ScriptedPinentry pinentry_;
};

TEST_F(SessionOperations, FiveDocumentsOnATokenAskThePinOnce) {
    const auto& pki = validate::signers();
    EmptyHome home;
    SoftHsmToken token{"Token de Teste", "1234"};
    token.add(TokenEntry{&pki.rsa, "01"});
    token.add(TokenEntry{&pki.ec, "02", true, true});  // CKA_ALWAYS_AUTHENTICATE

    test::FramedProcess host(TAVRIN_HOST_BINARY);
    std::vector<std::string> answers = openAndSign(host, storeOpen("LocalMachine", pki.rsa), 5);
    ASSERT_TRUE(succeeded(answers[0])) << answers[0];
    const std::string id = member(answers[0], "session");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_NE(answers[0].find(R"("certificate":{"store":"LocalMachine","thumbprint":")" + thumbprint(pki.rsa.der)),
              std::string::npos)
        << answers[0];
    EXPECT_EQ(answers[0].find("pin_each_time"), std::string::npos);
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "doc" + std::to_string(i) + "_assinado.pdf";
        EXPECT_EQ(answers[i], R"({"file_name":")" + name + R"(","ok":true,"output_directory":")" +
                                  work_.file("Downloads") + R"(/TavrinSign","output_path":")" + saved(name) + R"("})");
    }
    EXPECT_EQ(pinentry_.prompts(), 1);
    EXPECT_EQ(validate::check(saved("doc1_assinado.pdf"), validate::kRSASignerCN).problems(), "");
    EXPECT_EQ(validate::check(saved("doc5_assinado.pdf"), validate::kRSASignerCN).problems(), "");

    // Closed, the session signs nothing more, and asks nothing.
    EXPECT_EQ(host.ask(R"({"operation":"signing_session_close","session":")" + id + R"("})"), R"({"ok":true})");
    EXPECT_EQ(host.ask(signRequest(id, "depois.pdf", pdfBase64())),
              R"({"error":"A sessão de assinatura já foi encerrada. Abra uma nova sessão.","ok":false})");
    EXPECT_FALSE(std::filesystem::exists(saved("depois_assinado.pdf")));
    EXPECT_EQ(pinentry_.prompts(), 1);

    // A key that demands its PIN at every signature: five prompts, and the
    // answers say so.
    pinentry_.reset();
    answers = openAndSign(host, storeOpen("LocalMachine", pki.ec), 5);
    ASSERT_TRUE(succeeded(answers[0])) << answers[0];
    for (int i = 1; i <= 5; ++i) {
        EXPECT_TRUE(succeeded(answers[i])) << answers[i];
        EXPECT_NE(answers[i].find(R"("pin_each_time":true)"), std::string::npos) << answers[i];
    }
    EXPECT_EQ(pinentry_.prompts(), 5);
    EXPECT_EQ(validate::check(saved("doc3_assinado (2).pdf"), validate::kECSignerCN).problems(), "");
    EXPECT_EQ(host.finish(), 0);
}

TEST_F(SessionOperations, WrongPinsFailTheirDocumentAndThreeInARowEndTheSession) {
    const auto& pki = validate::signers();
    EmptyHome home;
    SoftHsmToken token{"Token de Teste", "1234"};
    token.add(TokenEntry{&pki.rsa, "01"});
    const std::string wrong =
        R"({"error":"O token não liberou a chave privada deste certificado: PIN incorreto","ok":false})";

    // Wrong, then right: the first document fails, the next asks again and
    // signs, and the one after asks nothing.
    pinentry_.answerPins({"9999", "1234"});
    test::FramedProcess host(TAVRIN_HOST_BINARY);
    std::vector<std::string> answers = openAndSign(host, storeOpen("LocalMachine", pki.rsa), 3);
    EXPECT_EQ(answers[1], wrong);
    EXPECT_TRUE(succeeded(answers[2])) << answers[2];
    EXPECT_TRUE(succeeded(answers[3])) << answers[3];
    EXPECT_EQ(pinentry_.prompts(), 2);
    EXPECT_FALSE(std::filesystem::exists(saved("doc1_assinado.pdf")));

    // Three wrong in a row end the session; a fourth document asks nothing.
    pinentry_.reset();
    pinentry_.answerPin("9999");
    answers = openAndSign(host, storeOpen("LocalMachine", pki.rsa), 4);
    EXPECT_EQ(answers[1], wrong);
    EXPECT_EQ(answers[2], wrong);
    EXPECT_EQ(answers[3],
              R"({"error":"O token não liberou a chave privada deste certificado: PIN incorreto","ok":false,"session_closed":true})");
    EXPECT_EQ(answers[4], R"({"error":")" + sessionEndedText(SessionEnd::WrongPINs) + R"(","ok":false})");
    EXPECT_EQ(pinentry_.prompts(), 3);
}

// Every document of a session is signed in the form the session was opened
// with: a document asking for another form is refused before anything is
// signed or saved; the same form, or none named, signs.
TEST_F(SessionOperations, ADocumentCannotChangeTheSessionsForm) {
    const auto& pki = validate::signers();
    // A certificate whose name claims ICP-Brasil under a CA no one trusts:
    // described without the mark.
    testpki::CertOptions o;
    o.subject = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"CN", "MARIA DA SILVA:12345678901"}};
    const testpki::Cert claims = testpki::issue(pki.ca, o);
    const std::string pfx = base64Encode(testpki::makePFX(claims, {pki.ca}, "p"));
    const auto open = [&](const std::string& profileMember) {
        return R"({"operation":"signing_session_open",)" + profileMember + R"("pfx_base64":")" + pfx +
               R"(","password":"p"})";
    };
    const auto sign = [](const std::string& id, const std::string& name, const std::optional<std::string>& profile) {
        std::string req = signRequest(id, name, pdfBase64());
        if (profile) req.insert(1, R"("signature_profile":")" + *profile + R"(",)");
        return req;
    };
    const std::string refused = R"({"error":"Esta sessão de assinatura foi aberta com outro formato de assinatura. )"
                                R"(Para assinar neste formato, encerre a sessão e abra uma nova.","ok":false})";

    test::FramedProcess host(TAVRIN_HOST_BINARY);
    const std::string padesOpen = host.ask(open(R"("signature_profile":"pades-b",)"));
    ASSERT_TRUE(succeeded(padesOpen)) << padesOpen;
    EXPECT_NE(padesOpen.find(R"("is_icp":false)"), std::string::npos) << padesOpen;
    const std::string pades = member(padesOpen, "session");
    EXPECT_EQ(host.ask(sign(pades, "outro.pdf", "icp-ad-rb")), refused);
    EXPECT_EQ(host.ask(sign(pades, "nenhum.pdf", "cades")),
              R"({"error":")" + jsonEscaped(cms::UnknownProfileError("cades").text()) + R"(","ok":false})");
    EXPECT_TRUE(succeeded(host.ask(sign(pades, "mesmo.pdf", "pades-b"))));
    EXPECT_TRUE(succeeded(host.ask(sign(pades, "sem.pdf", std::nullopt))));
    for (const char* name : {"mesmo_assinado.pdf", "sem_assinado.pdf"}) {
        EXPECT_NE(test::readFile(saved(name)).find("/SubFilter /ETSI.CAdES.detached"), std::string::npos) << name;
    }

    // Opened in the default form, a document asking for PAdES is refused too.
    const std::string plainOpen = host.ask(open(""));
    ASSERT_TRUE(succeeded(plainOpen)) << plainOpen;
    EXPECT_EQ(host.ask(sign(member(plainOpen, "session"), "pades.pdf", "pades-b")), refused);
    // A session opened without a time-stamp stamps none: a document asking
    // for one is refused too, before any authority is asked.
    std::string stamped = sign(member(plainOpen, "session"), "carimbo.pdf", std::nullopt);
    stamped.insert(1, R"("timestamp":{"url":"http://127.0.0.1:9/tsa"},)");
    EXPECT_EQ(host.ask(stamped), refused);
    for (const char* name : {"outro_assinado.pdf", "nenhum_assinado.pdf", "pades_assinado.pdf", "carimbo_assinado.pdf"}) {
        EXPECT_FALSE(std::filesystem::exists(saved(name))) << name;
    }
    EXPECT_EQ(host.finish(), 0);
}

TEST_F(SessionOperations, PfxAndUserDatabaseSessionsAndTheirChecks) {
    const auto& pki = validate::signers();
    NssDb db("s3nha");
    db.importWithKey(pki.rsa, "minha");
    pinentry_.answerPin("s3nha");

    test::FramedProcess host(TAVRIN_HOST_BINARY, {}, {{"TAVRIN_SESSION_IDLE_SECONDS", "2"}});
    // The user's database: its password asked once for three documents.
    std::vector<std::string> answers = openAndSign(host, storeOpen("CurrentUser", pki.rsa), 3);
    ASSERT_TRUE(succeeded(answers[0])) << answers[0];
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(succeeded(answers[i])) << answers[i];
    EXPECT_EQ(pinentry_.prompts(), 1);

    // A PFX: imported once, no dialog; opening it ended the other session.
    const std::string oldId = member(answers[0], "session");
    answers = openAndSign(host,
                          R"({"operation":"signing_session_open","pfx_base64":")" + base64Encode(pki.ecPFX) +
                              R"(","password":")" + validate::kPFXPassword + R"("})",
                          2);
    ASSERT_TRUE(succeeded(answers[0])) << answers[0];
    EXPECT_NE(answers[0].find(R"("certificate":{"store":"PFX","thumbprint":")" + thumbprint(pki.ec.der)),
              std::string::npos)
        << answers[0];
    EXPECT_TRUE(succeeded(answers[1])) << answers[1];
    EXPECT_TRUE(succeeded(answers[2])) << answers[2];
    EXPECT_EQ(validate::check(saved("doc2_assinado (2).pdf"), validate::kECSignerCN).problems(), "");
    EXPECT_EQ(pinentry_.prompts(), 1);
    // Every document of a session is signed in the form it was opened with.
    answers = openAndSign(host,
                          R"({"operation":"signing_session_open","signature_profile":"pades-b","pfx_base64":")" +
                              base64Encode(pki.rsaPFX) + R"(","password":")" + validate::kPFXPassword + R"("})",
                          2);
    ASSERT_TRUE(succeeded(answers[0])) << answers[0];
    for (const char* name : {"doc1_assinado (3).pdf", "doc2_assinado (3).pdf"}) {
        EXPECT_NE(test::readFile(saved(name)).find("/SubFilter /ETSI.CAdES.detached"), std::string::npos) << name;
        EXPECT_EQ(validate::check(saved(name), validate::kRSASignerCN).problems(), "") << name;
    }
    EXPECT_EQ(host.ask(signRequest(oldId, "velha.pdf", pdfBase64())),
              R"({"error":")" + sessionEndedText(SessionEnd::Replaced) + R"(","ok":false})");

    // Idle past the setting's two seconds, the session has ended.
    const std::string id = member(answers[0], "session");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(host.ask(signRequest(id, "tarde.pdf", pdfBase64())),
              R"({"error":")" + sessionEndedText(SessionEnd::Idle) + R"(","ok":false})");

    // The checks of the sign operations, with their texts.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"operation":"signing_session_open","store":"LocalMachine"})", "Nenhum certificado foi selecionado."},
        {R"({"operation":"signing_session_open","pfx_base64":"%%%"})", "O arquivo PFX/P12 chegou corrompido ao Host."},
        {R"({"operation":"signing_session_open","pfx_base64":")" + base64Encode(pki.rsaPFX) +
             R"(","password":"errada"})",
         "Senha do PFX incorreta."},
        {R"({"operation":"signing_session_open","store":"CurrentUser","thumbprint":"00112233"})",
         "O certificado selecionado não está mais no sistema. Atualize a lista e tente de novo."},
        {R"({"operation":"sign_pdf_session","session":")" + id + R"("})", sessionEndedText(SessionEnd::Idle)},
        {R"({"operation":"signing_session_close","session":"abc"})",
         "Sessão de assinatura desconhecida. Abra uma nova sessão."},
        // The signature form is checked at open, the policy's refusal before
        // the PFX is opened: AD-RT needs a time-stamp.
        {R"({"operation":"signing_session_open","signature_profile":"cades","store":"CurrentUser","thumbprint":")" +
             thumbprint(pki.rsa.der) + R"("})",
         jsonEscaped(cms::UnknownProfileError("cades").text())},
        {R"({"operation":"signing_session_open","signature_profile":"icp-ad-rt","pfx_base64":")" +
             base64Encode(pki.ecPFX) + R"(","password":")" + validate::kPFXPassword + R"("})",
         cms::MissingTimestampError(cms::SignatureProfile::IcpAdRt).text()},
    };
    for (const auto& [request, error] : cases) {
        EXPECT_EQ(host.ask(request), R"({"error":")" + error + R"(","ok":false})") << request;
    }
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace tavrin
