/*
 * Tests ArchiveRepository, a PKCS#12-backed repository, through its state machine. Every test
 * draws on one shared Fixture that holds a test authority, a key with its certificate, and an
 * unrelated end entity. archiveIn builds an archive in each ArchiveState by calling the same
 * public operations a caller would use: key construction, addCertificate, save, and reading back
 * from a stream. outcome turns a thrown exception into its message, so a table of expected errors
 * can be compared row by row. The tests then check round trips through the DER bytes, signing and
 * decryption with OpenSSL, and how errors are wrapped.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "varn/signer/ArchiveRepository.h"
#include "varn/signer/Encoding.h"
#include "varn/signer/Exceptions.h"
#include "zentrak/testing/SignatureChecks.h"
#include "zentrak/testing/TestCertificates.h"

using namespace varn::signer;
namespace zt = zentrak::testing;
using Bytes = Repository::Bytes;

namespace {

// Must stay equal to the narrow literal passed to PKCS12_parse in
// SavedBytesParseAgainWithThePassword, because that test reads the saved bytes with OpenSSL
// directly.
const std::u16string kPassword = u"transfer-Senha-1";

// One authority, one key with its end-entity certificate, and an unrelated end entity.
struct Fixture {
    // Members are initialised in declaration order, so authority must come before the certificates
    // that issue() signs with it. The 1024-bit keys give 128-byte moduli and signatures, which
    // later tests check.
    zt::TestAuthority authority{"Archive Test CA", 1024};
    zt::KeyPtr key = zt::generateRsaKey(1024);
    // Serial 2 for the holder and serial 3 for the unrelated entity keep the two issued
    // certificates distinct.
    Certificate certificate{issue("Titular", key.get(), 2).get()};
    zt::KeyPtr otherKey = zt::generateRsaKey(1024);
    Certificate other{issue("Outro", otherKey.get(), 3).get()};
    Certificate authorityCertificate{authority.certificate().get()};

    zt::X509Ptr issue(const std::string& commonName, EVP_PKEY* subjectKey, unsigned char serial) const {
        zt::CertificateSpec spec;
        // The subject is C=BR as a PrintableString, then the CN. Saving uses the CN as the PKCS#12
        // alias, which is checked later as "Titular".
        spec.subject = {{"C", "BR", V_ASN1_PRINTABLESTRING}, {"CN", commonName}};
        spec.serial = {serial};
        // The extensions make an end-entity certificate rather than an authority. This is how
        // addCertificate later tells the holder's own certificate apart from authorities.
        spec.extensions = {{"basicConstraints", "critical,CA:FALSE"}, {"keyUsage", "digitalSignature"}};
        return authority.issue(spec, subjectKey);
    }

    // A function-local static, so the keys and the authority are generated once and shared by
    // every test in the binary.
    static Fixture& get() {
        static Fixture fixture;
        return fixture;
    }
};

// Saving has a side effect: a successful save moves the archive to ArchiveState::Opened. archiveIn
// relies on this even when it throws the bytes away.
std::string savedBytes(ArchiveRepository& archive) {
    std::ostringstream out;
    archive.save(kPassword, out);
    return out.str();
}

ArchiveRepository archiveIn(ArchiveState state) {
    Fixture& f = Fixture::get();
    switch (state) {
        case ArchiveState::NoKey:
            // A default-constructed archive has no key at all.
            return ArchiveRepository();
        case ArchiveState::KeyGenerated:
            return ArchiveRepository(f.key);
        case ArchiveState::KeyAndCertificate: {
            ArchiveRepository archive(f.key);
            archive.addCertificate(f.certificate);
            return archive;
        }
        case ArchiveState::Opened: {
            ArchiveRepository archive = archiveIn(ArchiveState::KeyAndCertificate);
            // The bytes are discarded. The save is done only for its move to Opened.
            savedBytes(archive);
            return archive;
        }
        case ArchiveState::NotOpened: {
            // The archive is built from saved bytes and never logged into, so it stays NotOpened.
            ArchiveRepository saved = archiveIn(ArchiveState::KeyAndCertificate);
            std::istringstream in(savedBytes(saved));
            return ArchiveRepository(in);
        }
    }
    // Reached only for an enumerator value outside the five handled above.
    throw std::logic_error("state");
}

// "" when the operation succeeds, else the message it raises.
std::string outcome(const std::function<void()>& operation) {
    try {
        operation();
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Every visited certificate gets the same answer. With Then::Stop, enumeration ends after the
// first one.
std::vector<std::string> visitedNames(ArchiveRepository& archive, std::uint32_t scope,
                                      Repository::Then answer = Repository::Then::Continue) {
    std::vector<std::string> names;
    archive.enumerate(scope, [&](const Certificate& c) {
        names.push_back(c.commonName());
        return answer;
    });
    return names;
}

}  // namespace

// Each row lists the expected message per operation, where "" means success. Login and add run on
// their own fresh archives because they change state. Enumerate, privateKey and save then share
// `archive`, with save last: the state check after save assumes the earlier two left the state
// alone.
TEST(ArchiveRepository, OperationsByState) {
    const std::string refusedAdd =
        "Error at adding certificate: Cannot extract public key. It lacks a public key.";
    const std::string refusedEnumerate =
        "Error while searching certificates at repository: PKCS#12's Content is empty or user was not logged "
        "in";
    const std::string refusedSave =
        "Error while serializing: Cannot save. It lacks either certificate, private key or CA.";
    struct Row {
        ArchiveState state;
        ArchiveState afterLogin;
        std::string add, enumerate, privateKey, save;
    };
    const Row rows[] = {
        {ArchiveState::NotOpened, ArchiveState::Opened, refusedAdd, refusedEnumerate,
         "Error at signing: Not logged", refusedSave},
        {ArchiveState::Opened, ArchiveState::Opened, "", "", "", ""},
        {ArchiveState::NoKey, ArchiveState::NoKey, refusedAdd, refusedEnumerate,
         "Error at signing: There isn't any private key", refusedSave},
        {ArchiveState::KeyGenerated, ArchiveState::KeyGenerated, "", "",
         "Error at signing: Certificate not present", refusedSave},
        {ArchiveState::KeyAndCertificate, ArchiveState::KeyAndCertificate, "", "", "", ""},
    };
    Fixture& f = Fixture::get();
    for (const Row& row : rows) {
        // SCOPED_TRACE names the failing row by the numeric value of its state.
        SCOPED_TRACE(static_cast<int>(row.state));
        ArchiveRepository archive = archiveIn(row.state);
        ASSERT_EQ(archive.state(), row.state);

        ArchiveRepository forLogin = archiveIn(row.state);
        // Login succeeds in every state, but only NotOpened moves, to Opened.
        EXPECT_EQ(outcome([&] { forLogin.login(kPassword); }), "");
        EXPECT_EQ(forLogin.state(), row.afterLogin);

        ArchiveRepository forAdd = archiveIn(row.state);
        // The inner EXPECT_TRUE runs only when addCertificate returns without throwing. On success
        // the archive always ends in KeyAndCertificate, even when it started in Opened.
        EXPECT_EQ(outcome([&] { EXPECT_TRUE(forAdd.addCertificate(f.certificate)); }), row.add);
        if (row.add.empty()) {
            EXPECT_EQ(forAdd.state(), ArchiveState::KeyAndCertificate);
        }

        EXPECT_EQ(outcome([&] {
                      archive.enumerate(Repository::Scope::All,
                                        [](const Certificate&) { return Repository::Then::Continue; });
                  }),
                  row.enumerate);
        EXPECT_EQ(outcome([&] { archive.privateKey(f.certificate); }), row.privateKey);
        std::ostringstream out;
        EXPECT_EQ(outcome([&] { archive.save(kPassword, out); }), row.save);
        // A successful save leaves the archive Opened. A refused save leaves the row's state as it
        // was.
        EXPECT_EQ(archive.state(), row.save.empty() ? ArchiveState::Opened : row.state);
        // Output is written exactly when save succeeds, so a refusal leaves the stream empty.
        EXPECT_EQ(out.str().empty(), !row.save.empty());
    }
}

TEST(ArchiveRepository, GenerateKeyPairWorksInEveryStateAndStartsOver) {
    for (ArchiveState state : {ArchiveState::NotOpened, ArchiveState::Opened, ArchiveState::NoKey,
                               ArchiveState::KeyGenerated, ArchiveState::KeyAndCertificate}) {
        SCOPED_TRACE(static_cast<int>(state));
        ArchiveRepository archive = archiveIn(state);
        // The authority is added only where the table above shows addCertificate succeeding.
        // NotOpened and NoKey refuse it.
        if (state != ArchiveState::NotOpened && state != ArchiveState::NoKey) {
            ASSERT_TRUE(archive.addCertificate(Fixture::get().authorityCertificate));
        }
        const KeyPair pair = archive.generateKeyPair(u"ignored", 1024);
        EXPECT_EQ(archive.state(), ArchiveState::KeyGenerated);
        // 1024 bits gives a 128-byte modulus. The exponent bytes 01 00 01 are 65537.
        EXPECT_EQ(pair.publicKey.modulus.size(), 128u);
        EXPECT_EQ(pair.publicKey.exponent, (Bytes{0x01, 0x00, 0x01}));
        // The authority added before generation is gone, so a new key pair starts from an empty
        // archive.
        EXPECT_TRUE(visitedNames(archive, Repository::Scope::All).empty());  // authorities dropped
        // The old certificate no longer matches anything, because the new key has no certificate
        // yet.
        EXPECT_EQ(outcome([&] { archive.privateKey(Fixture::get().certificate); }),
                  "Error at signing: Certificate not present");
    }
}

TEST(ArchiveRepository, AFailedGenerationLeavesNoKey) {
    ArchiveRepository archive = archiveIn(ArchiveState::KeyAndCertificate);
    // A 256-bit request is expected to fail inside RSA_generate_key_ex. The message carries the
    // OpenSSL error text and ends with the function name in parentheses.
    const std::string message = outcome([&] { archive.generateKeyPair(u"", 256); });
    EXPECT_EQ(message.rfind("Error during key pair generation: error:", 0), 0u) << message;
    EXPECT_NE(message.find(" (RSA_generate_key_ex)"), std::string::npos) << message;
    // A failed generation discards the previous key and certificate too, leaving NoKey, where
    // adding a certificate throws.
    EXPECT_EQ(archive.state(), ArchiveState::NoKey);
    EXPECT_THROW(archive.addCertificate(Fixture::get().certificate), CertificateAdditionException);
}

TEST(ArchiveRepository, SavedBytesParseAgainWithThePassword) {
    Fixture& f = Fixture::get();
    ArchiveRepository archive(f.key);
    ASSERT_TRUE(archive.addCertificate(f.authorityCertificate));
    ASSERT_TRUE(archive.addCertificate(f.certificate));
    const std::string bytes = savedBytes(archive);
    EXPECT_EQ(archive.state(), ArchiveState::Opened);

    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // d2i_PKCS12 advances p past the parsed DER. The unique_ptr frees the structure on every exit,
    // including the ASSERT returns.
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> pkcs12(
        d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())), PKCS12_free);
    ASSERT_TRUE(pkcs12);
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* authorities = nullptr;
    ASSERT_EQ(PKCS12_parse(pkcs12.get(), "transfer-Senha-1", &key, &certificate, &authorities), 1);
    EXPECT_EQ(EVP_PKEY_eq(key, f.key.get()), 1);
    EXPECT_TRUE(Certificate(certificate) == f.certificate);
    // The friendly name (alias) written by save is the certificate's CN.
    EXPECT_STREQ(reinterpret_cast<const char*>(X509_alias_get0(certificate, nullptr)), "Titular");
    // The authority is stored as the single extra certificate, apart from the holder's own.
    ASSERT_EQ(sk_X509_num(authorities), 1);
    EXPECT_TRUE(Certificate(sk_X509_value(authorities, 0)) == f.authorityCertificate);
    EVP_PKEY_free(key);
    X509_free(certificate);
    sk_X509_pop_free(authorities, X509_free);

    EVP_PKEY* none = nullptr;
    X509* noCertificate = nullptr;
    // A wrong password must make parsing fail, which shows the saved bytes are protected by
    // kPassword.
    EXPECT_NE(PKCS12_parse(pkcs12.get(), "wrong", &none, &noCertificate, nullptr), 1);
}

TEST(ArchiveRepository, ReadBackArchiveLogsInAndSignsLikeTheOriginal) {
    Fixture& f = Fixture::get();
    ArchiveRepository saved(f.key);
    saved.addCertificate(f.authorityCertificate);
    saved.addCertificate(f.certificate);
    const std::string bytes = savedBytes(saved);

    std::istringstream wrongIn(bytes);
    ArchiveRepository wrong(wrongIn);
    try {
        // A wrong password throws RepositoryAccessException wrapping the PKCS12_parse error, and
        // the archive stays NotOpened.
        wrong.login(u"wrong");
        FAIL() << "login with a wrong password";
    } catch (const RepositoryAccessException& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("Error while doing login at repository: error:", 0), 0u) << message;
        EXPECT_NE(message.find(" (PKCS12_parse)"), std::string::npos) << message;
    }
    EXPECT_EQ(wrong.state(), ArchiveState::NotOpened);

    std::istringstream in(bytes);
    ArchiveRepository archive(in);
    archive.login(kPassword);
    EXPECT_EQ(visitedNames(archive, Repository::Scope::All),
              (std::vector<std::string>{"Titular", "Archive Test CA"}));
    const Bytes data = {'d', 'a', 't', 'a'};
    // sign hashes the data with the named digest. verifiesPkcs1 checks a PKCS#1 signature over the
    // SHA-256 digest with the original key.
    const Bytes signature = archive.sign(data, f.certificate, "SHA256");
    EXPECT_TRUE(zt::verifiesPkcs1(f.key.get(), EVP_sha256(), digestByName(data.data(), data.size(), "SHA256"),
                                  signature));
}

TEST(ArchiveRepository, BytesThatAreNoArchiveAreRefused) {
    std::istringstream in("not a PKCS#12");
    // The constructor parses the stream eagerly, so malformed bytes fail at construction rather
    // than at login.
    EXPECT_THROW(ArchiveRepository archive(in), RepositoryAccessException);
}

TEST(ArchiveRepository, AFailingOutputStreamMakesTheWriteFail) {
    ArchiveRepository archive = archiveIn(ArchiveState::KeyAndCertificate);
    std::ostringstream out;
    // Setting badbit makes the write into the stream fail. save must report this as a
    // SerializationException naming i2d_PKCS12_bio.
    out.setstate(std::ios::badbit);
    try {
        archive.save(kPassword, out);
        FAIL() << "saved into a failed stream";
    } catch (const SerializationException& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("Error while serializing: ", 0), 0u);
        EXPECT_NE(message.find(" (i2d_PKCS12_bio)"), std::string::npos) << message;
    }
}

TEST(ArchiveRepository, SaveWithoutACommonNameRaisesTheNameError) {
    Fixture& f = Fixture::get();
    zt::CertificateSpec spec;
    spec.subject = {{"O", "Sem nome"}};
    ArchiveRepository archive(f.key);
    // The certificate has no CN but matches f.key, so it is accepted. The failure only appears at
    // save, which needs the CN for the alias, and its message has no prefix.
    ASSERT_TRUE(archive.addCertificate(Certificate(f.authority.issue(spec, f.key.get()).get())));
    std::ostringstream out;
    EXPECT_EQ(outcome([&] { archive.save(kPassword, out); }), "Name Entry Not Found");
}

TEST(ArchiveRepository, AddCertificateTakesItsOwnAndAuthoritiesOnly) {
    Fixture& f = Fixture::get();
    ArchiveRepository archive(f.key);
    // An end-entity certificate for another key is refused by returning false, not by throwing,
    // and the state is unchanged.
    EXPECT_FALSE(archive.addCertificate(f.other));
    EXPECT_EQ(archive.state(), ArchiveState::KeyGenerated);
    // An authority is accepted but does not count as the holder's certificate, so the state stays
    // KeyGenerated.
    EXPECT_TRUE(archive.addCertificate(f.authorityCertificate));
    EXPECT_EQ(archive.state(), ArchiveState::KeyGenerated);
    EXPECT_EQ(visitedNames(archive, Repository::Scope::All), std::vector<std::string>{"Archive Test CA"});
    EXPECT_TRUE(archive.addCertificate(f.certificate));
    EXPECT_EQ(archive.state(), ArchiveState::KeyAndCertificate);
}

TEST(ArchiveRepository, EnumerateVisitsItsOwnCertificateFirstAndHonoursScopeAndStop) {
    Fixture& f = Fixture::get();
    ArchiveRepository archive(f.key);
    archive.addCertificate(f.authorityCertificate);
    archive.addCertificate(f.certificate);
    EXPECT_EQ(visitedNames(archive, Repository::Scope::All),
              (std::vector<std::string>{"Titular", "Archive Test CA"}));
    // In the scope bits, 0x01 selects the holder's certificate and 0x40 selects authorities. 0x10
    // selects neither of these two here.
    EXPECT_EQ(visitedNames(archive, 0x01), std::vector<std::string>{"Titular"});
    EXPECT_EQ(visitedNames(archive, 0x40), std::vector<std::string>{"Archive Test CA"});
    EXPECT_TRUE(visitedNames(archive, 0x10).empty());
    EXPECT_EQ(visitedNames(archive, Repository::Scope::All, Repository::Then::Stop),
              std::vector<std::string>{"Titular"});

    try {
        // An exception thrown by the visitor is caught and rethrown as
        // CertificateSearchingException, with the visitor's message after the prefix.
        archive.enumerate(Repository::Scope::All, [](const Certificate&) -> Repository::Then {
            throw std::runtime_error("visitor failed");
        });
        FAIL();
    } catch (const CertificateSearchingException& e) {
        EXPECT_STREQ(e.what(), "Error while searching certificates at repository: visitor failed");
    }
}

TEST(ArchiveRepository, PrivateKeyOfAnotherCertificateIsRefused) {
    ArchiveRepository archive = archiveIn(ArchiveState::KeyAndCertificate);
    // A certificate whose key differs from the archive's is refused with its own message, distinct
    // from "Certificate not present".
    EXPECT_EQ(outcome([&] { archive.privateKey(Fixture::get().other); }),
              "Error at signing: Certificate not match in this archive");
}

TEST(ArchiveRepository, RawSignatureIsExactlyTheKeySize) {
    Fixture& f = Fixture::get();
    ArchiveRepository archive = archiveIn(ArchiveState::KeyAndCertificate);
    const Repository::Key key = archive.privateKey(f.certificate);
    const Bytes shortDigest = {1, 2, 3};
    // With an empty hash name, the digest bytes are signed as given with PKCS#1 padding and no
    // DigestInfo. That is why verifiesPkcs1 is called with a null digest. Even a 3-byte input
    // yields a signature as long as the 1024-bit key, 128 bytes.
    const Bytes raw = archive.signHashWithKey("", shortDigest, key);
    ASSERT_EQ(raw.size(), 128u);
    EXPECT_TRUE(zt::verifiesPkcs1(f.key.get(), nullptr, shortDigest, raw));
    EXPECT_EQ(archive.signHash(shortDigest, f.certificate, "").size(), 128u);
}

TEST(ArchiveRepository, NamedHashSignsADigestInfo) {
    Fixture& f = Fixture::get();
    ArchiveRepository archive = archiveIn(ArchiveState::KeyAndCertificate);
    const Repository::Key key = archive.privateKey(f.certificate);
    const Bytes digest(32, 0x5a);
    // The digest may be named by short name, in lower case, or by its dotted OID. All three must
    // produce the same SHA-256 DigestInfo signature.
    for (const char* name : {"SHA256", "sha256", "2.16.840.1.101.3.4.2.1"}) {
        const Bytes signature = archive.signHashWithKey(name, digest, key);
        EXPECT_TRUE(zt::verifiesPkcs1(f.key.get(), EVP_sha256(), digest, signature)) << name;
    }
    // An unknown name fails before signing with "Hash algorithm not found".
    EXPECT_EQ(outcome([&] { archive.signHashWithKey("NOHASH", digest, key); }),
              "Error at signing: Hash algorithm not found");
    // "CN" names a known object that is not a digest, so lookup passes but RSA_sign fails, and its
    // name is appended to the message.
    const std::string notADigest = outcome([&] { archive.signHashWithKey("CN", digest, key); });
    EXPECT_EQ(notADigest.rfind("Error at signing: ", 0), 0u);
    EXPECT_NE(notADigest.find(" (RSA_sign)"), std::string::npos) << notADigest;
}

TEST(ArchiveRepository, AHandleOfAnotherRepositoryIsRefused) {
    ArchiveRepository archive = archiveIn(ArchiveState::KeyAndCertificate);
    // A default-constructed handle carries no RSA key. Signing fails at EVP_PKEY_get1_RSA, and
    // decryption fails with the decrypting prefix.
    const auto foreign = std::make_shared<PrivateKeyHandle>();
    EXPECT_EQ(outcome([&] { archive.signHashWithKey("", {1}, foreign); }),
              "Error at signing: Cannot get RSA key from private key (EVP_PKEY_get1_RSA)");
    EXPECT_EQ(outcome([&] { archive.decryptWithKey({1}, foreign); }).rfind("Error at decrypting: ", 0), 0u);
}

TEST(ArchiveRepository, DecryptsWhatThePublicKeyEncrypted) {
    Fixture& f = Fixture::get();
    ArchiveRepository archive = archiveIn(ArchiveState::KeyAndCertificate);
    const Bytes plain = {'s', 'e', 'g', 'r', 'e', 'd', 'o'};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(f.certificate.publicKey().toEvpKey(),
                                                                  EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(publicKey.get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_encrypt_init(context.get()), 1);
    // The padding is set to PKCS#1 v1.5, which the archive's decryption expects. The 128-byte
    // buffer matches the 1024-bit modulus.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING), 1);
    Bytes cipher(128);
    size_t length = cipher.size();
    ASSERT_EQ(EVP_PKEY_encrypt(context.get(), cipher.data(), &length, plain.data(), plain.size()), 1);
    cipher.resize(length);
    EXPECT_EQ(archive.decrypt(cipher, f.certificate), plain);

    // 128 bytes of 0x01 do not decrypt to valid padding, so EVP_PKEY_decrypt fails and the error
    // is wrapped with the decrypting prefix.
    const std::string garbage = outcome([&] { archive.decrypt(Bytes(128, 0x01), f.certificate); });
    EXPECT_EQ(garbage.rfind("Error at decrypting: ", 0), 0u);
    EXPECT_NE(garbage.find(" (EVP_PKEY_decrypt)"), std::string::npos) << garbage;
}

TEST(ArchiveRepository, ClonesShareTheArchive) {
    Fixture& f = Fixture::get();
    ArchiveRepository archive(f.key);
    // The clone shares the underlying archive, so adding a certificate through it changes the
    // original's state.
    const std::shared_ptr<Repository> clone = archive.clone();
    EXPECT_TRUE(clone->addCertificate(f.certificate));
    EXPECT_EQ(archive.state(), ArchiveState::KeyAndCertificate);
}
