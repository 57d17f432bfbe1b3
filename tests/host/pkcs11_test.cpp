// The PKCS#11 side of the Linux stores against real throw-away stores: a
// SoftHSM token reached through p11-kit and a user NSS database reached
// through NSS's softoken. Also the key-error texts and issuer chains.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "platform/crypto.h"
#include "platform/linux/issuers.h"
#include "platform/linux/nssdb.h"
#include "platform/linux/pkcs11.h"
#include "platform/linux/pkcs11_errors.h"
#include "platform/linux/pkcs11_sign.h"
#include "platform/linux/pkcs11_token.h"
#include "support/pki.h"
#include "host/scripted_pkcs11.h"
#include "support/tempdir.h"
#include "support/tokens.h"

namespace tavrin::p11 {
namespace {

using testpki::Cert;
using testpki::CertOptions;
using testpki::KeyType;
using testtokens::NssDb;
using testtokens::ScriptedPinentry;
using testtokens::SoftHsmToken;
using testtokens::TokenEntry;
using p11test::g_script;
using p11test::ModuleScript;
using p11test::scriptedModule;

Bytes idBytes(std::initializer_list<std::uint8_t> b) { return Bytes(b); }

// The certificate found on the loaded modules with the given DER bytes.
std::optional<TokenCert> findListed(const LoadedModules& mods, const std::string& der) {
    // The module's index is handed to listTokenCerts and comes back as the certificate's module
    // field, which keyOf later uses to find the function table again.
    for (std::size_t i = 0; i < mods.modules().size(); ++i) {
        for (TokenCert& c : listTokenCerts(mods.modules()[i].fns, i)) {
            // Comparing the whole DER tells apart certificates that share a name or a CKA_ID. The
            // match is copied out, since the list it came from ends with the loop.
            if (c.der == der) return c;
        }
    }
    return std::nullopt;
}

KeyRef keyOf(const LoadedModules& mods, const TokenCert& c) {
    // The index means something only in the LoadedModules the certificate was listed from, so both
    // arguments must belong together.
    return KeyRef{mods.modules()[c.module].fns, c.slot, c.id};
}

// The digest is the same at every call, so the signing side and the verifying side can each ask
// for it without passing it around.
crypto::Sha256Digest sampleDigest() { return crypto::sha256("conteúdo assinado"); }

// Verifies a PKCS #1 v1.5 (RSA) or DER ECDSA signature over a SHA-256 digest
// with the certificate's public key.
bool verifies(const Cert& cert, const crypto::Sha256Digest& digest, const std::string& sig) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(cert.key.get(), nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1;
    // The padding setting exists for RSA alone; applied to an EC key the call would fail and spoil
    // a good signature's result.
    if (ok && cert.key.type() == KeyType::RSA) ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    // For RSA this makes OpenSSL expect the SHA-256 DigestInfo around the digest, so a token that
    // had signed the bare 32 bytes would be found out here.
    ok = ok && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1;
    // EVP_PKEY_verify answers 1 for a match, 0 for a mismatch and a negative number for an error,
    // so only an exact 1 counts.
    ok = ok && EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(), digest.data(),
                               digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// The returned Cert carries its own key, which lets the same object be written to a token and
// later serve to check the token's signature.
Cert leafCert(KeyType type, const std::string& cn) {
    CertOptions o;
    o.subject = {{"CN", cn}};
    o.keyType = type;
    return testpki::makeSelfSigned(o);
}

TEST(Pkcs11Modules, RegisteredModulesLeaveOutTrustPolicyModules) {
    SoftHsmToken token;
    Result<LoadedModules> mods = loadRegisteredModules();
    ASSERT_TRUE(mods.ok()) << mods.error().text();
    bool softhsm = false;
    for (const Module& m : mods->modules()) {
        EXPECT_EQ(m.name.find("trust"), std::string::npos) << m.name;
        softhsm = softhsm || m.name == "softhsm2";
    }
    // The loop above passes on an empty list too; finding softhsm2 proves that modules were really
    // loaded and that the filter did not drop everything.
    EXPECT_TRUE(softhsm);
}

TEST(Pkcs11Token, ListsWithoutLoginAndDecidesPrivateKeys) {
    ScriptedPinentry pinentry;
    SoftHsmToken token;
    const Cert rsa = leafCert(KeyType::RSA, "RSA com chave");
    const Cert ec = leafCert(KeyType::EC, "EC com chave");
    const Cert idOnly = leafCert(KeyType::EC, "Com CKA_ID sem chave");
    const Cert noId = leafCert(KeyType::EC, "Sem CKA_ID");
    token.add(TokenEntry{&rsa, "01"});
    token.add(TokenEntry{&ec, "02"});
    // This certificate has a CKA_ID but no key is written for it, while the next one has neither.
    // Together they show that the listing goes by the CKA_ID when it cannot see the keys.
    token.add(TokenEntry{&idOnly, "03", false});
    token.add(TokenEntry{&noId, "", false});

    Result<LoadedModules> mods = loadRegisteredModules();
    ASSERT_TRUE(mods.ok());
    struct Want {
        const Cert* cert;
        Bytes id;
        bool hasKey;
    } wants[] = {
        {&rsa, idBytes({0x01}), true},
        {&ec, idBytes({0x02}), true},
        // The token requires a login, so its keys are hidden: a CKA_ID is
        // taken as the promise of a key.
        {&idOnly, idBytes({0x03}), true},
        {&noId, {}, false},
    };
    for (const Want& w : wants) {
        std::optional<TokenCert> c = findListed(*mods, w.cert->der);
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(c->id, w.id);
        EXPECT_EQ(c->hasKey, w.hasKey);
    }
    // Both checks come after all the listings: no PIN was asked, and no conversation with pinentry
    // was even begun.
    EXPECT_EQ(pinentry.prompts(), 0);
    EXPECT_TRUE(pinentry.commands().empty());
}

// The decision falls in three steps. An empty CKA_ID is never a key; an exact match with a visible
// key is one; otherwise the answer is whether the token wants a login. So {0x01} gives true behind
// a login, while {0xBB} without one gives false although a visible id starts with it.
TEST(Pkcs11Token, HasKeyDecision) {
    const std::vector<Bytes> visible = {idBytes({0xAA}), idBytes({0xBB, 0xCC})};
    struct Case {
        Bytes id;
        bool loginRequired;
        bool want;
    } cases[] = {
        {idBytes({0xAA}), false, true},        // a visible key with the same CKA_ID
        {idBytes({0xBB, 0xCC}), true, true},
        {idBytes({0xBB}), false, false},       // a prefix is another CKA_ID
        {idBytes({0x01}), true, true},         // hidden keys behind a login
        {{}, true, false},                     // nothing ties it to a key
        {{}, false, false},
    };
    for (const Case& c : cases) EXPECT_EQ(decideHasKey(c.id, visible, c.loginRequired), c.want);
}

TEST(Pkcs11Token, FindObjectsLoopsUntilTheTokenHasNoMore) {
    SoftHsmToken token;
    std::vector<Cert> certs;
    for (int i = 0; i < 5; ++i) certs.push_back(leafCert(KeyType::EC, "Cert " + std::to_string(i)));
    for (const Cert& c : certs) token.add(TokenEntry{&c, "", false});

    Result<LoadedModules> mods = loadRegisteredModules();
    ASSERT_TRUE(mods.ok());
    // Any of the five would do: this one only tells which module and slot hold the token, so that
    // a session can be opened there directly.
    std::optional<TokenCert> first = findListed(*mods, certs[0].der);
    ASSERT_TRUE(first.has_value());
    CK_FUNCTION_LIST* f = mods->modules()[first->module].fns;
    // All three searches run on this one session. PKCS#11 allows one active search per session, so
    // a search left unfinished would make the next one fail.
    Session s;
    ASSERT_EQ(openSession(f, first->slot, s), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    // The template points at cls and does not copy it, so cls has to live as long as the searches
    // that use the template.
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &cls, sizeof cls}};
    // The batch is how many handles are asked for at once. With five certificates, batches of 1
    // and 2 need several rounds (2, 2 and 1 for the latter), while 64 has room for all in one; the
    // total must not depend on it.
    for (CK_ULONG batch : {1ul, 2ul, 64ul}) {
        std::vector<CK_OBJECT_HANDLE> found;
        EXPECT_EQ(findObjects(s, templ, 1, found, batch), CKR_OK);
        EXPECT_EQ(found.size(), 5u) << "batch " << batch;
    }
}

TEST(Pkcs11NssDb, ListsTheUsersCertificatesReadOnly) {
    ScriptedPinentry pinentry;
    NssDb db;
    const Cert ca = testpki::makeRootCA();
    CertOptions o;
    o.subject = {{"CN", "Usuária NSS"}};
    const Cert leaf = testpki::issue(ca, o);
    db.importWithKey(leaf, "minha");
    db.addCert(ca, "ac");

    // The database file's modification time is taken after the imports and before the first open,
    // so that a write caused by listing would show up in the comparison at the end.
    struct stat before {};
    ASSERT_EQ(stat((db.dbDir() + "/cert9.db").c_str(), &before), 0);

    // The folder comes from userNssDbDir() and not from db.dbDir(), so the way the user's database
    // is located is tested as well.
    Result<LoadedModules> mods = openNssDb(userNssDbDir());
    ASSERT_TRUE(mods.ok()) << mods.error().text();
    std::optional<TokenCert> l = findListed(*mods, leaf.der);
    std::optional<TokenCert> c = findListed(*mods, ca.der);
    ASSERT_TRUE(l.has_value());
    ASSERT_TRUE(c.has_value());
    EXPECT_TRUE(l->hasKey);
    EXPECT_FALSE(c->hasKey);  // no password: keys are visible, and the CA has none
    EXPECT_EQ(pinentry.prompts(), 0);

    // A second open while the first is alive shares the softoken.
    Result<LoadedModules> again = openNssDb(userNssDbDir());
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_TRUE(findListed(*again, leaf.der).has_value());

    struct stat after {};
    ASSERT_EQ(stat((db.dbDir() + "/cert9.db").c_str(), &after), 0);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    // A write within the same second would leave tv_sec equal, so the nanoseconds are compared
    // too.
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST(Pkcs11NssDb, PasswordProtectedDatabaseListsWithoutAsking) {
    ScriptedPinentry pinentry;
    NssDb db("senha-do-banco");
    const Cert leaf = leafCert(KeyType::RSA, "Com senha");
    db.importWithKey(leaf, "minha");
    Result<LoadedModules> mods = openNssDb(userNssDbDir());
    ASSERT_TRUE(mods.ok()) << mods.error().text();
    std::optional<TokenCert> l = findListed(*mods, leaf.der);
    ASSERT_TRUE(l.has_value());
    // The private key is hidden until the login, so this true comes from the certificate's CKA_ID,
    // by the rule that HasKeyDecision checks, and not from having seen the key.
    EXPECT_TRUE(l->hasKey);
    EXPECT_EQ(pinentry.prompts(), 0);
}

TEST(Pkcs11NssDb, MissingFolderIsAFailureWithTheSystemsWords) {
    test::TempDir dir;
    Result<LoadedModules> mods = openNssDb(dir.path() + "/.pki/nssdb");
    ASSERT_FALSE(mods.ok());
    // The message is the folder's path followed by the C library's words for ENOENT, so the text
    // names the folder that was looked for.
    EXPECT_EQ(mods.error().text(), dir.path() + "/.pki/nssdb: No such file or directory");
    // An empty folder name has no path to report, so it is refused with a text of its own that
    // points at HOME.
    Result<LoadedModules> none = openNssDb("");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text(), "HOME is not set");
}

TEST(Pkcs11NssDb, FolderNamesCannotAddOptions) {
    EXPECT_EQ(softokenConfig("/home/ana/.pki/nssdb"),
              "configdir='sql:/home/ana/.pki/nssdb' certPrefix='' keyPrefix='' secmod='secmod.db' flags=readOnly");
    // The quote and the backslash in the folder's name must each gain a backslash. Without it the
    // quote would close configdir, and the "flags=x" after it would be read as an option of its
    // own.
    EXPECT_EQ(softokenConfig("/tmp/a' flags=x \\b"),
              "configdir='sql:/tmp/a\\' flags=x \\\\b' certPrefix='' keyPrefix='' secmod='secmod.db' "
              "flags=readOnly");

    // A home whose name holds a quote still opens its own database.
    test::TempDir dir;
    const std::string odd = dir.path() + "/o'brien";
    ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
    // certutil makes the database from the plain path, without the escaping under test, so opening
    // it below shows that the softoken reads the escaped name back as the very same folder.
    ASSERT_EQ(testpki::runTool({"certutil", "-N", "-d", "sql:" + odd, "--empty-password"}).exitCode, 0);
    const Cert leaf = leafCert(KeyType::EC, "Aspas");
    const std::string der = dir.write("c.der", leaf.der);
    ASSERT_EQ(testpki::runTool({"certutil", "-A", "-d", "sql:" + odd, "-n", "c", "-t", ",,", "-i", der}).exitCode, 0);
    Result<LoadedModules> mods = openNssDb(odd);
    ASSERT_TRUE(mods.ok()) << mods.error().text();
    EXPECT_TRUE(findListed(*mods, leaf.der).has_value());
}

TEST(Pkcs11Errors, KeyErrorsReadAsTheUsersTexts) {
    // The cases fall into three groups. Common troubles have a plain text, and the five codes for
    // an absent token or a dead session share one. Others add the code as eight hex digits, so
    // that 0x70 reads (0x00000070). The last two have no text of their own: one gets a general
    // wording with its code, the other, from the vendor range, only its number.
    struct Case {
        CK_RV rv;
        const char* text;
    } cases[] = {
        {CKR_PIN_INCORRECT, "PIN incorreto"},
        {CKR_PIN_LOCKED, "o cartão ou token está bloqueado"},
        {CKR_TOKEN_NOT_PRESENT, "cartão ou token não encontrado; conecte o dispositivo"},
        {CKR_DEVICE_REMOVED, "cartão ou token não encontrado; conecte o dispositivo"},
        {CKR_SLOT_ID_INVALID, "cartão ou token não encontrado; conecte o dispositivo"},
        {CKR_SESSION_HANDLE_INVALID, "cartão ou token não encontrado; conecte o dispositivo"},
        {CKR_SESSION_CLOSED, "cartão ou token não encontrado; conecte o dispositivo"},
        {CKR_FUNCTION_CANCELED, "operação cancelada pelo usuário"},
        {CKR_KEY_FUNCTION_NOT_PERMITTED, "acesso negado à chave privada"},
        {CKR_MECHANISM_INVALID, "algoritmo não suportado pelo provedor do certificado (0x00000070)"},
        {CKR_KEY_HANDLE_INVALID, "o certificado não tem chave privada disponível (0x00000060)"},
        {CKR_ARGUMENTS_BAD, "parâmetro recusado pelo provedor do certificado (0x00000007)"},
        {CKR_GENERAL_ERROR, "Internal error (0x00000005)"},
        {0x80001234ul, "erro 0x80001234"},
    };
    for (const Case& c : cases) EXPECT_EQ(describeKeyError(c.rv), c.text) << c.rv;
}

// One token for the whole suite: making a SoftHSM token and writing keys
// costs PIN derivations that add up.
class Pkcs11Signing : public ::testing::Test {
protected:
    struct Shared {
        ScriptedPinentry pinentry;
        // The label and the PIN return in the tests: the label has to appear in the text shown to
        // the user, and the PIN is what the scripted pinentry must answer for a login to succeed.
        SoftHsmToken token{"Token de Teste", "1234"};
        Cert rsa = leafCert(KeyType::RSA, "RSA");
        Cert ec = leafCert(KeyType::EC, "EC");
        Cert always = leafCert(KeyType::RSA, "Sempre autenticar");
        Cert keyless = leafCert(KeyType::EC, "Sem chave");
    };

    // GoogleTest calls this once, before it builds the first fixture object. That order matters,
    // because the reference members below are bound through shared_ while each fixture is
    // constructed.
    static void SetUpTestSuite() {
        shared_ = new Shared;
        shared_->token.add(TokenEntry{&shared_->rsa, "01"});
        shared_->token.add(TokenEntry{&shared_->ec, "02"});
        // The last flag marks a key that demands a login for each signature. The entry after it
        // has a CKA_ID but no key, so it is listed as having one and fails only when signing.
        shared_->token.add(TokenEntry{&shared_->always, "03", true, true});
        shared_->token.add(TokenEntry{&shared_->keyless, "04", false});
    }
    static void TearDownTestSuite() {
        // shared_ is a plain pointer, so without this delete the destructors of the pinentry and
        // the token would never run.
        delete shared_;
        shared_ = nullptr;
    }

    void SetUp() override {
        // The scripted pinentry is shared by the suite, so its prompt count and its answer would
        // otherwise carry over from the test before, and the exact counts would depend on the
        // order of the tests. After the reset it answers with the right PIN.
        pinentry_.reset();
        Result<LoadedModules> mods = loadRegisteredModules();
        ASSERT_TRUE(mods.ok());
        // The modules are kept in the fixture because the KeyRef made by sign() points into their
        // function tables.
        mods_ = std::move(mods.value());
    }

    // The kind of key is passed apart from the certificate, so a test can ask for a signature that
    // does not suit the key. A certificate that is not listed gives its own error, which cannot be
    // mistaken for one from signDigest.
    Result<std::string> sign(const Cert& cert, crypto::KeyKind kind) {
        std::optional<TokenCert> c = findListed(mods_, cert.der);
        if (!c) return Error("not listed");
        return signDigest(keyOf(mods_, *c), kind, "Fulana de Tal", sampleDigest());
    }

    static inline Shared* shared_ = nullptr;
    // These are shorthands into the shared objects, bound anew for each test's fixture object;
    // they own nothing.
    ScriptedPinentry& pinentry_ = shared_->pinentry;
    const Cert& rsa_ = shared_->rsa;
    const Cert& ec_ = shared_->ec;
    const Cert& always_ = shared_->always;
    const Cert& keyless_ = shared_->keyless;
    LoadedModules mods_;
};

TEST_F(Pkcs11Signing, RsaSignatureOverTheDigestInfo) {
    pinentry_.answerPin("1234");
    Result<std::string> sig = sign(rsa_, crypto::KeyKind::RSA);
    ASSERT_TRUE(sig.ok()) << sig.error().text();
    // An RSA signature is as long as the modulus: 256 bytes for a 2048-bit key.
    EXPECT_EQ(sig->size(), 256u);
    EXPECT_TRUE(verifies(rsa_, sampleDigest(), *sig));
    EXPECT_EQ(pinentry_.prompts(), 1);
    const std::vector<std::string> cmds = pinentry_.commands();
    // The text must name both the token's label and the holder handed to signDigest, so that the
    // user knows which PIN is wanted and for what.
    EXPECT_NE(std::find(cmds.begin(), cmds.end(),
                        "SETDESC Digite o PIN de \"Token de Teste\" para assinar com o certificado de Fulana de Tal."),
              cmds.end());

    // The login ended with the signature: the next one asks again.
    ASSERT_TRUE(sign(rsa_, crypto::KeyKind::RSA).ok());
    EXPECT_EQ(pinentry_.prompts(), 2);
}

TEST_F(Pkcs11Signing, EcdsaSignatureIsTurnedIntoDer) {
    Result<std::string> sig = sign(ec_, crypto::KeyKind::ECDSA);
    ASSERT_TRUE(sig.ok()) << sig.error().text();
    // PKCS#11 returns ECDSA signatures as r and s side by side, while DER wraps them in a
    // SEQUENCE, whose tag is 0x30. Raw bytes could start with 0x30 by chance, so the real proof is
    // the verification on the next line.
    EXPECT_EQ(static_cast<unsigned char>((*sig)[0]), 0x30);
    EXPECT_TRUE(verifies(ec_, sampleDigest(), *sig));
}

TEST_F(Pkcs11Signing, AlwaysAuthenticateKeyLogsInTwiceWithOnePrompt) {
    Result<std::string> sig = sign(always_, crypto::KeyKind::RSA);
    ASSERT_TRUE(sig.ok()) << sig.error().text();
    EXPECT_TRUE(verifies(always_, sampleDigest(), *sig));
    // Such a key needs a second login between C_SignInit and C_Sign. The PIN typed for the first
    // login serves for both, so the user sees one dialog.
    EXPECT_EQ(pinentry_.prompts(), 1);
}

TEST_F(Pkcs11Signing, FailuresReadAsKeyErrors) {
    // Each answer set on the pinentry holds for the dialogs after it. The wrong PIN, the cancelled
    // dialog and the missing display all fail before the key is reached, so they share the same
    // opening words.
    pinentry_.answerPin("9999");
    Result<std::string> wrong = sign(rsa_, crypto::KeyKind::RSA);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().text(), "O token não liberou a chave privada deste certificado: PIN incorreto");

    pinentry_.cancel();
    Result<std::string> cancelled = sign(rsa_, crypto::KeyKind::RSA);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().text(),
              "O token não liberou a chave privada deste certificado: operação cancelada pelo usuário");

    pinentry_.failNoDisplay();
    Result<std::string> nodisplay = sign(rsa_, crypto::KeyKind::RSA);
    ASSERT_FALSE(nodisplay.ok());
    EXPECT_EQ(nodisplay.error().text(),
              "O token não liberou a chave privada deste certificado: o pinentry não pôde pedir o PIN "
              "(Inappropriate ioctl for device <Pinentry>)");

    // The right PIN is needed again here: only after a login can the search tell that the key is
    // truly absent. The certificate is an EC one, but the RSA kind does not matter, as the search
    // fails before any mechanism is chosen.
    pinentry_.answerPin("1234");
    Result<std::string> keyless = sign(keyless_, crypto::KeyKind::RSA);
    ASSERT_FALSE(keyless.ok());
    EXPECT_EQ(keyless.error().text(),
              "O token não liberou a chave privada deste certificado: o certificado não tem chave privada "
              "disponível (0x00000060)");

    // An RSA key asked for ECDSA: SoftHSM takes C_SignInit and then answers
    // a signature length of 0, which must not pass for a signature.
    Result<std::string> mismatch = sign(rsa_, crypto::KeyKind::ECDSA);
    ASSERT_FALSE(mismatch.ok());
    const std::string& mt = mismatch.error().text();
    // Either text is accepted, because a token may also refuse the mechanism outright instead of
    // answering a length of 0.
    EXPECT_TRUE(mt == "O token devolveu uma assinatura de tamanho inesperado." ||
                mt.starts_with("A assinatura foi recusada pelo token: "))
        << mt;

    // After all that, the right PIN still works: no failure left the token
    // logged in or blocked.
    ASSERT_TRUE(sign(rsa_, crypto::KeyKind::RSA).ok());
}

TEST(Pkcs11NssSigning, PasswordComesFromPinentryAndEmptyPasswordAsksNothing) {
    ScriptedPinentry pinentry;
    const Cert leaf = leafCert(KeyType::RSA, "NSS RSA");
    {
        // The percent sign in the password has to be escaped in the pinentry's answer. Were it not
        // decoded, the login would be tried with "s%25nha" and fail.
        NssDb db("s%nha");
        db.importWithKey(leaf, "minha");
        pinentry.answerPin("s%25nha");
        // The modules are declared after the database and so are destroyed first: the softoken
        // lets go of this database before its folder goes and before the next block opens another.
        Result<LoadedModules> mods = openNssDb(userNssDbDir());
        ASSERT_TRUE(mods.ok());
        std::optional<TokenCert> c = findListed(*mods, leaf.der);
        ASSERT_TRUE(c.has_value());
        Result<std::string> sig = signDigest(keyOf(*mods, *c), crypto::KeyKind::RSA, "NSS", sampleDigest());
        ASSERT_TRUE(sig.ok()) << sig.error().text();
        EXPECT_TRUE(verifies(leaf, sampleDigest(), *sig));
        EXPECT_EQ(pinentry.prompts(), 1);
    }
    {
        NssDb db;
        const Cert ec = leafCert(KeyType::EC, "NSS EC");
        db.importWithKey(ec, "ec");
        Result<LoadedModules> mods = openNssDb(userNssDbDir());
        ASSERT_TRUE(mods.ok());
        std::optional<TokenCert> c = findListed(*mods, ec.der);
        ASSERT_TRUE(c.has_value());
        Result<std::string> sig = signDigest(keyOf(*mods, *c), crypto::KeyKind::ECDSA, "NSS", sampleDigest());
        ASSERT_TRUE(sig.ok()) << sig.error().text();
        EXPECT_TRUE(verifies(ec, sampleDigest(), *sig));
        EXPECT_EQ(pinentry.prompts(), 1);  // no new prompt
    }
}

// --- A scripted PKCS#11 module (host/scripted_pkcs11.h) --------------------

TEST(Pkcs11ScriptedModule, LoginSigningAndCleanUpDecisions) {
    ScriptedPinentry pinentry;
    // The scripted module logs each call as text, with mechanisms as decimal numbers. Building the
    // expected strings from the PKCS#11 constants keeps the numbers out of the table.
    const std::string rsaInit = "SignInit(" + std::to_string(CKM_RSA_PKCS) + ")";
    const std::string ecInit = "SignInit(" + std::to_string(CKM_ECDSA) + ")";
    const std::string keyOut = "O token não liberou a chave privada deste certificado: ";
    const std::string refusedOut = "A assinatura foi recusada pelo token: ";
    // Each case starts from a well-behaved module and changes only what its setup touches. The
    // name is used for tracing failures, and the result is the full error text.
    struct Case {
        const char* name;
        std::function<void(ModuleScript&)> setup;
        crypto::KeyKind kind;
        std::string result;  // "" for success
        // The full order of calls is compared. In Login the first number is the user type, 1 for
        // the normal user and 2 for the login tied to one operation, and null means no PIN was
        // passed. Sign(size) asks for the length and Sign(64) passes a buffer of that length.
        // Logout appears only when this code's own login succeeded: a user already logged in
        // elsewhere stays logged in.
        std::vector<std::string> calls;
        int prompts;
    } cases[] = {
        {"PIN asked and logged out before the session closes", [](ModuleScript&) {}, crypto::KeyKind::RSA, "",
         {"Open", "Login(1,1234)", rsaInit, "Sign(size)", "Sign(64)", "Logout", "Close"}, 1},
        {"PIN pad: login without a PIN",
         [](ModuleScript& m) { m.tokenFlags |= CKF_PROTECTED_AUTHENTICATION_PATH; }, crypto::KeyKind::RSA, "",
         {"Open", "Login(1,null)", rsaInit, "Sign(size)", "Sign(64)", "Logout", "Close"}, 0},
        {"no login needed", [](ModuleScript& m) { m.tokenFlags = 0; }, crypto::KeyKind::RSA, "",
         {"Open", rsaInit, "Sign(size)", "Sign(64)", "Close"}, 0},
        {"session already logged in", [](ModuleScript& m) { m.sessionState = CKS_RO_USER_FUNCTIONS; },
         crypto::KeyKind::RSA, "", {"Open", rsaInit, "Sign(size)", "Sign(64)", "Close"}, 0},
        {"user already logged in elsewhere", [](ModuleScript& m) { m.loginRv = CKR_USER_ALREADY_LOGGED_IN; },
         crypto::KeyKind::RSA, "", {"Open", "Login(1,1234)", rsaInit, "Sign(size)", "Sign(64)", "Close"}, 1},
        {"always authenticate: second login with the same PIN", [](ModuleScript& m) { m.alwaysAuth = true; },
         crypto::KeyKind::RSA, "",
         {"Open", "Login(1,1234)", rsaInit, "Login(2,1234)", "Sign(size)", "Sign(64)", "Logout", "Close"}, 1},
        {"always authenticate on a PIN pad",
         [](ModuleScript& m) {
             // With both settings no PIN ever reaches the program, so the second login cannot
             // reuse one and has to go to the PIN pad again, still without a dialog.
             m.alwaysAuth = true;
             m.tokenFlags |= CKF_PROTECTED_AUTHENTICATION_PATH;
         },
         crypto::KeyKind::ECDSA, "",
         {"Open", "Login(1,null)", ecInit, "Login(2,null)", "Sign(size)", "Sign(64)", "Logout", "Close"}, 0},
        {"card missing", [](ModuleScript& m) { m.openRv = CKR_TOKEN_NOT_PRESENT; }, crypto::KeyKind::RSA,
         keyOut + "cartão ou token não encontrado; conecte o dispositivo", {"Open"}, 0},
        {"card blocked", [](ModuleScript& m) { m.loginRv = CKR_PIN_LOCKED; }, crypto::KeyKind::RSA,
         keyOut + "o cartão ou token está bloqueado", {"Open", "Login(1,1234)", "Close"}, 1},
        {"PIN already blocked: no dialog", [](ModuleScript& m) { m.tokenFlags |= CKF_USER_PIN_LOCKED; },
         crypto::KeyKind::RSA, keyOut + "o cartão ou token está bloqueado", {"Open", "Close"}, 0},
        {"card removed while signing", [](ModuleScript& m) { m.signRv = CKR_DEVICE_REMOVED; },
         crypto::KeyKind::RSA, refusedOut + "cartão ou token não encontrado; conecte o dispositivo",
         {"Open", "Login(1,1234)", rsaInit, "Sign(size)", "Sign(64)", "Logout", "Close"}, 1},
        {"mechanism refused", [](ModuleScript& m) { m.signInitRv = CKR_MECHANISM_INVALID; },
         crypto::KeyKind::RSA, refusedOut + "algoritmo não suportado pelo provedor do certificado (0x00000070)",
         {"Open", "Login(1,1234)", rsaInit, "Logout", "Close"}, 1},
        {"key missing after login", [](ModuleScript& m) { m.keyPresent = false; }, crypto::KeyKind::RSA,
         keyOut + "o certificado não tem chave privada disponível (0x00000060)",
         {"Open", "Login(1,1234)", "Logout", "Close"}, 1},
        {"buffer still too small", [](ModuleScript& m) { m.signRv = CKR_BUFFER_TOO_SMALL; }, crypto::KeyKind::RSA,
         "Não foi possível obter a assinatura do token.",
         {"Open", "Login(1,1234)", rsaInit, "Sign(size)", "Sign(64)", "Logout", "Close"}, 1},
        {"longer than announced", [](ModuleScript& m) { m.signedLen = 65; }, crypto::KeyKind::RSA,
         "O token devolveu uma assinatura de tamanho inesperado.",
         {"Open", "Login(1,1234)", rsaInit, "Sign(size)", "Sign(64)", "Logout", "Close"}, 1},
        {"empty signature", [](ModuleScript& m) { m.signedLen = 0; }, crypto::KeyKind::RSA,
         "O token devolveu uma assinatura de tamanho inesperado.",
         {"Open", "Login(1,1234)", rsaInit, "Sign(size)", "Sign(64)", "Logout", "Close"}, 1},
        {"ECDSA of odd length", [](ModuleScript& m) { m.signedLen = m.sizeAnswer = 63; }, crypto::KeyKind::ECDSA,
         "assinatura ECDSA em formato inesperado",
         {"Open", "Login(1,1234)", ecInit, "Sign(size)", "Sign(63)", "Logout", "Close"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The prompt count would add up over the cases, and each case states its own.
        pinentry.reset();
        ModuleScript script;
        c.setup(script);
        // The entries of a PKCS#11 function table are plain C functions with no argument for user
        // data, so the scripted module finds its script through this global. It must be set before
        // signDigest makes its first call.
        g_script = &script;
        CK_FUNCTION_LIST fl = scriptedModule();
        Result<std::string> r = signDigest(KeyRef{&fl, 1, idBytes({0x01})}, c.kind, "Fulana", sampleDigest());
        // The script ends with this round of the loop, so the pointer is cleared before it could
        // dangle.
        g_script = nullptr;
        if (c.result.empty()) {
            ASSERT_TRUE(r.ok()) << r.error().text();
            // The 64 raw bytes are two numbers of 32. With its zero byte each takes 33, plus 2 for
            // tag and length, which makes 35; two of them and the 2 bytes of the SEQUENCE header
            // give 72.
            EXPECT_EQ(r->size(), c.kind == crypto::KeyKind::ECDSA ? 72u : 64u);  // r and s gain a zero byte each
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), c.result);
        }
        // The calls are checked for failures as well, which is where a forgotten Logout or Close
        // would show.
        EXPECT_EQ(script.calls, c.calls);
        EXPECT_EQ(pinentry.prompts(), c.prompts);
    }

    // A certificate without a CKA_ID has no key to find: nothing is opened
    // and no PIN is asked.
    pinentry.reset();
    ModuleScript script;
    g_script = &script;
    CK_FUNCTION_LIST fl = scriptedModule();
    // The empty CKA_ID gives the same text as a key that was searched for and not found, but here
    // the answer comes before the session is opened.
    Result<std::string> r = signDigest(KeyRef{&fl, 1, {}}, crypto::KeyKind::RSA, "Fulana", sampleDigest());
    g_script = nullptr;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), keyOut + "o certificado não tem chave privada disponível (0x00000060)");
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(pinentry.prompts(), 0);
}

// A key kept for several signatures: one session and one login for all of
// them, a login at every signature for a key that demands it, a new try
// after a wrong PIN, and a token pulled out mid-session.
TEST(Pkcs11ScriptedModule, AKeySessionLogsInOnceAndNoticesARemovedToken) {
    ScriptedPinentry pinentry;
    const std::string rsaInit = "SignInit(" + std::to_string(CKM_RSA_PKCS) + ")";
    const std::vector<std::string> oneSignature = {rsaInit, "Sign(size)", "Sign(64)"};
    // An ASSERT inside the lambda returns only from the lambda, so after a failed signature the
    // test goes on with the checks that follow the call.
    const auto signTimes = [&](KeySession& key, int n) {
        for (int i = 0; i < n; ++i) {
            Result<std::string> r = key.sign(crypto::KeyKind::RSA, sampleDigest());
            ASSERT_TRUE(r.ok()) << r.error().text();
        }
    };
    const auto append = [](std::vector<std::string>& to, const std::vector<std::string>& more) {
        to.insert(to.end(), more.begin(), more.end());
    };
    CK_FUNCTION_LIST fl = scriptedModule();

    {
        ModuleScript script;
        g_script = &script;
        {
            // The inner block ends the KeySession before the calls are compared: its destructor is
            // what logs out and closes, and both calls belong to the expected list.
            KeySession key(KeyRef{&fl, 1, idBytes({0x01})}, "Fulana");
            signTimes(key, 3);
            EXPECT_FALSE(key.pinEachTime());
            EXPECT_EQ(key.lastFailure(), KeyFailure::None);
        }
        std::vector<std::string> want = {"Open", "Login(1,1234)"};
        // The three signatures follow one another with nothing between them, so neither the
        // session nor the login is renewed.
        for (int i = 0; i < 3; ++i) append(want, oneSignature);
        append(want, {"Logout", "Close"});
        EXPECT_EQ(script.calls, want);
        EXPECT_EQ(pinentry.prompts(), 1);
    }
    {
        SCOPED_TRACE("always authenticate");
        pinentry.reset();
        ModuleScript script;
        script.alwaysAuth = true;
        g_script = &script;
        {
            KeySession key(KeyRef{&fl, 1, idBytes({0x01})}, "Fulana");
            signTimes(key, 3);
            EXPECT_TRUE(key.pinEachTime());
        }
        std::vector<std::string> want = {"Open", "Login(1,1234)"};
        // The normal login happens once, but the login tied to the operation comes after every
        // SignInit, before the length is asked for.
        for (int i = 0; i < 3; ++i) append(want, {rsaInit, "Login(2,1234)", "Sign(size)", "Sign(64)"});
        append(want, {"Logout", "Close"});
        EXPECT_EQ(script.calls, want);
        // Four logins take three dialogs: the first PIN serves both the normal login and the first
        // signature's own, and the two later signatures ask again, since the PIN is not kept
        // between signatures.
        EXPECT_EQ(pinentry.prompts(), 3);
    }
    {
        SCOPED_TRACE("wrong PIN, then a token pulled out");
        pinentry.reset();
        ModuleScript script;
        script.loginRv = CKR_PIN_INCORRECT;
        g_script = &script;
        // Unlike the blocks above, the session ends together with the script here. Being declared
        // later it is destroyed first, so its closing calls still find the script alive.
        KeySession key(KeyRef{&fl, 1, idBytes({0x01})}, "Fulana");
        Result<std::string> r = key.sign(crypto::KeyKind::RSA, sampleDigest());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "O token não liberou a chave privada deste certificado: PIN incorreto");
        EXPECT_EQ(key.lastFailure(), KeyFailure::WrongPIN);
        script.loginRv = CKR_OK;
        // A wrong PIN does not spoil the KeySession. The first of these signatures asks for a PIN
        // again and the second uses the open login, so the count goes from 1 to 2.
        signTimes(key, 2);
        EXPECT_EQ(pinentry.prompts(), 2);

        // The kept session dies with the token: the user reads the token's
        // text, and the session is let go.
        script.signInitRv = CKR_SESSION_HANDLE_INVALID;
        script.calls.clear();
        r = key.sign(crypto::KeyKind::RSA, sampleDigest());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(),
                  "A assinatura foi recusada pelo token: cartão ou token não encontrado; conecte o dispositivo");
        EXPECT_EQ(key.lastFailure(), KeyFailure::TokenGone);
        // No Open or Login comes before SignInit, which shows that the kept session was tried
        // first. Logout and Close follow at once, not only when the KeySession is destroyed, so
        // that the next signature can start afresh.
        EXPECT_EQ(script.calls, (std::vector<std::string>{rsaInit, "Logout", "Close"}));

        // Put back, the token gets a new session and a new login.
        script.signInitRv = CKR_OK;
        script.calls.clear();
        signTimes(key, 1);
        std::vector<std::string> want = {"Open", "Login(1,1234)"};
        append(want, oneSignature);
        EXPECT_EQ(script.calls, want);
        // The forgotten session cost one more dialog: one for the wrong PIN, one for the right one
        // and one after the token's return.
        EXPECT_EQ(pinentry.prompts(), 3);
    }
    g_script = nullptr;
}

TEST(Pkcs11ScriptedModule, RsaDataIsTheSha256DigestInfo) {
    const crypto::Sha256Digest d = sampleDigest();
    const std::string info = sha256DigestInfo(d);
    // The CKM_RSA_PKCS mechanism pads and signs whatever it is given and does not add the hash's
    // identifier, so the program has to put it in front itself: 19 fixed bytes and the 32 of the
    // digest make 51.
    ASSERT_EQ(info.size(), 51u);
    const unsigned char prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    EXPECT_EQ(info.substr(0, 19), std::string(reinterpret_cast<const char*>(prefix), 19));
    EXPECT_EQ(info.substr(19), std::string(reinterpret_cast<const char*>(d.data()), 32));
}

TEST(Issuers, ChainFollowsIssuersAndPrefersTheOneWhoseKeyVerifies) {
    const Cert root = testpki::makeRootCA("AC Raiz");
    CertOptions io;
    io.subject = {{"CN", "AC Intermediária"}};
    io.ca = true;
    const Cert inter = testpki::issue(root, io);
    // Same name as the real intermediate, another key: must lose.
    const Cert impostor = testpki::issue(root, io);
    CertOptions lo;
    lo.subject = {{"CN", "Titular"}};
    const Cert leaf = testpki::issue(inter, lo);
    const Cert other = testpki::makeRootCA("Outra AC");

    // The impostor stands before the real intermediate, so a search that took the first matching
    // name would pick it. Only checking the leaf's signature with each candidate's key leads to
    // the right one.
    std::vector<std::string> chain = issuers::buildChainDER(leaf.der, {other.der, impostor.der, root.der, inter.der});
    // The chain runs from the leaf to the self-signed root and stops there; the unrelated
    // authority is left out although it was offered.
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0], leaf.der);
    EXPECT_EQ(chain[1], inter.der);
    EXPECT_EQ(chain[2], root.der);

    // With no issuer to be found the chain is not an error: it holds the leaf alone.
    EXPECT_EQ(issuers::buildChainDER(leaf.der, {}), std::vector<std::string>{leaf.der});
    // A root names itself as its issuer and is among the candidates here, yet it must appear once
    // and not be followed for ever.
    EXPECT_EQ(issuers::buildChainDER(root.der, {root.der, inter.der}), std::vector<std::string>{root.der});
    // A leaf that cannot be parsed gives an empty chain, so callers can tell it from a leaf
    // without known issuers, whose chain has one entry.
    EXPECT_TRUE(issuers::buildChainDER("não é DER", {root.der}).empty());
}

TEST(Issuers, SystemBundleIsRead) {
    // The number of authorities differs between systems, so only a low bound is checked: enough to
    // show that reading goes on past the first certificate.
    EXPECT_GT(issuers::readPemBundle(issuers::kSystemBundle).size(), 10u);
    // A file that cannot be opened yields an empty list and not an error.
    EXPECT_TRUE(issuers::readPemBundle("/nonexistent/bundle.pem").empty());
}

}  // namespace
}  // namespace tavrin::p11
