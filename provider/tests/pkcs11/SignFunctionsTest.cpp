/*
 * Tests signing through a second module, signing_, whose remote signer is localSigner: it records
 * each request in a SignerScript and signs with the test key, or throws or shifts its output when
 * the script asks. The fixture initializes signing_, opens a session and logs in; each test starts
 * an operation with init() and runs C_Sign, C_SignUpdate, C_SignFinal or the recovery calls. The
 * checks show that the module hashes locally and sends the digest with a hash name, answers length
 * queries itself and ends the operation on success or failure. verifies() checks signatures
 * against the test key.
 */
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "ModuleFixture.h"
#include "TestIdentity.h"
#include "pkcs11/SessionFunctions.h"
#include "pkcs11/SignFunctions.h"
#include "platform/files.h"
#include "zentrak/provider/Log.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/testing/SignatureChecks.h"

namespace zentrak::provider::pkcs11::test {
namespace {

using Bytes = std::vector<unsigned char>;

// Any other name, the empty one of raw signing included, gives nullptr, so the signer signs the
// bytes as given.
const EVP_MD* digestNamed(const std::u16string& hashName) {
    if (hashName == u"SHA1") return EVP_sha1();
    if (hashName == u"SHA256") return EVP_sha256();
    if (hashName == u"SHA384") return EVP_sha384();
    if (hashName == u"SHA512") return EVP_sha512();
    return nullptr;
}

// What the remote signer was asked, and how it answers.
struct SignerScript {
    // Each signer call counts here, so a test can show that a step never reached the signer.
    std::atomic<int> calls{0};
    std::u16string hashName;
    Bytes signedBytes;
    enum class Answer { Sign, Fail, Truncate } answer = Answer::Sign;
};

// Signs with the test key as a service would; the signer of the module under test.
RemoteSigner localSigner(SignerScript& script) {
    // The lambda keeps a reference to script; in the fixture script_ is declared before signing_,
    // so it exists when signing_ is built.
    return [&script](model::KeyReference&, const std::u16string& hashName, const uint8_t* data, size_t length,
                     uint8_t* output, size_t capacity) {
        ++script.calls;
        script.hashName = hashName;
        script.signedBytes.assign(data, data + length);
        if (script.answer == SignerScript::Answer::Fail)
            throw model::BaseException("Usuário cancelou entrada de PIN e OTP");
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new(testKey(), nullptr), EVP_PKEY_CTX_free);
        EVP_PKEY_sign_init(context.get());
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
        // With a digest set, OpenSSL treats the received bytes as a digest of that kind before
        // PKCS#1 v1.5 padding; without one the bytes are padded and signed as they are.
        if (const EVP_MD* digest = digestNamed(hashName))
            EVP_PKEY_CTX_set_signature_md(context.get(), digest);
        // made starts at capacity, the room the module gave, and EVP_PKEY_sign sets it to the
        // signature length.
        size_t made = capacity;
        if (EVP_PKEY_sign(context.get(), output, &made, data, length) != 1)
            throw model::BaseException("falhou");
        if (script.answer == SignerScript::Answer::Truncate) {
            // A service that drops the first byte: a signature one byte short, written from the start.
            std::memmove(output, output + 1, made - 1);
        }
    };
}

class SignFunctions : public ModuleTest {
protected:
    // identity_ is read through the lambda, and it is set after initialize but before openSession,
    // so the session opens with it.
    SignFunctions() : signing_([this] { return identity_; }, localSigner(script_)) {
        signing_.initialize();
        identity_ = makeIdentity({{"TITULAR UM:1", {0x01}}}, {{"TITULAR DOIS:2", {0x02}}});
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        EXPECT_EQ(signing_.openSession(session), CKR_OK);
        session_ = session;
        EXPECT_EQ(login(signing_, session_, 0), CKR_OK);
    }

    // 950987 is the first reference's private key.
    CK_RV init(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key = 950987) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        return signInit(signing_, session_, &mechanism, key);
    }
    static CK_BYTE_PTR bytes(const std::string& text) {
        return reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(text.data()));
    }
    // One C_Sign with a buffer of 256 bytes; the signature, or empty on failure (result in *rv).
    Bytes signOnce(const std::string& data, CK_RV* rv = nullptr) {
        // 256 bytes is the 2048-bit signature size that the length queries report.
        Bytes signature(256);
        CK_ULONG length = signature.size();
        const CK_RV result = sign(signing_, session_, bytes(data), data.size(), signature.data(), &length);
        if (rv) *rv = result;
        if (result != CKR_OK) return {};
        signature.resize(length);
        return signature;
    }
    bool verifies(const EVP_MD* digest, const std::string& data, const Bytes& signature) {
        const Bytes input(data.begin(), data.end());
        return zentrak::testing::verifiesPkcs1(
            testKey(), digest, digest ? zentrak::testing::digestOf(digest, input) : input, signature);
    }

    SignerScript script_;
    Pkcs11Module signing_;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
};

TEST_F(SignFunctions, EachMechanismHashesLocallyAndTheSignatureVerifies) {
    const struct {
        CK_MECHANISM_TYPE mechanism;
        const EVP_MD* digest;
        std::u16string hashName;
    } cases[] = {{CKM_SHA1_RSA_PKCS, EVP_sha1(), u"SHA1"},
                 {CKM_SHA256_RSA_PKCS, EVP_sha256(), u"SHA256"},
                 {CKM_SHA384_RSA_PKCS, EVP_sha384(), u"SHA384"},
                 {CKM_SHA512_RSA_PKCS, EVP_sha512(), u"SHA512"},
                 {CKM_RSA_PKCS, nullptr, u""}};
    const std::string data = "documento a assinar";
    for (const auto& row : cases) {
        // 950987 and 950989 are the keys of the two references, one from each list given to
        // makeIdentity.
        for (CK_OBJECT_HANDLE key : {950987ul, 950989ul}) {
            ASSERT_EQ(init(row.mechanism, key), CKR_OK);
            const Bytes signature = signOnce(data);
            EXPECT_EQ(script_.hashName, row.hashName);
            EXPECT_EQ(script_.signedBytes,
                      row.digest ? zentrak::testing::digestOf(row.digest, Bytes(data.begin(), data.end()))
                                 : Bytes(data.begin(), data.end()));
            EXPECT_TRUE(verifies(row.digest, data, signature)) << row.mechanism;
        }
    }
}

TEST_F(SignFunctions, LengthQueriesAndSmallBuffersKeepTheOperation) {
    ASSERT_EQ(init(CKM_SHA256_RSA_PKCS), CKR_OK);
    CK_ULONG length = 0;
    // A null output asks only for the length; a 100-byte buffer gets CKR_BUFFER_TOO_SMALL with 256
    // written back, and a null length is refused; none of these ends the operation or reaches the
    // signer.
    EXPECT_EQ(sign(signing_, session_, bytes("x"), 1, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 256u);
    Bytes small(100);
    length = small.size();
    EXPECT_EQ(sign(signing_, session_, bytes("x"), 1, small.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(sign(signing_, session_, bytes("x"), 1, small.data(), nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(script_.calls, 0);
    CK_RV rv = CKR_GENERAL_ERROR;
    EXPECT_TRUE(verifies(EVP_sha256(), "x", signOnce("x", &rv)));
    EXPECT_EQ(rv, CKR_OK);
    // A completed C_Sign ends the operation, so a second one has nothing to run.
    signOnce("x", &rv);
    EXPECT_EQ(rv, CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(SignFunctions, UpdateAndFinalSignTheSameBytesAsOneSign) {
    ASSERT_EQ(init(CKM_SHA256_RSA_PKCS), CKR_OK);
    const Bytes whole = signOnce("parte A parte B");
    ASSERT_EQ(init(CKM_SHA256_RSA_PKCS), CKR_OK);
    ASSERT_EQ(signUpdate(signing_, session_, bytes("parte A"), 7), CKR_OK);
    ASSERT_EQ(signUpdate(signing_, session_, bytes(" parte B"), 8), CKR_OK);
    Bytes parts(256);
    CK_ULONG length = 10;
    // The call with room for 10 fails but writes 256 into length, so the retry with the same
    // variable succeeds; the failure kept the operation.
    EXPECT_EQ(signFinal(signing_, session_, parts.data(), &length), CKR_BUFFER_TOO_SMALL);
    ASSERT_EQ(signFinal(signing_, session_, parts.data(), &length), CKR_OK);
    EXPECT_EQ(parts, whole);  // PKCS#1 v1.5 signatures are deterministic

    // An update, then C_Sign with the rest: the digest of both.
    ASSERT_EQ(init(CKM_SHA256_RSA_PKCS), CKR_OK);
    ASSERT_EQ(signUpdate(signing_, session_, bytes("parte A"), 7), CKR_OK);
    // The update is kept when C_Sign follows, so the digest covers the whole text and matches the
    // single-call signature.
    EXPECT_EQ(signOnce(" parte B"), whole);
}

TEST_F(SignFunctions, RawSigningTakesNoParts) {
    ASSERT_EQ(init(CKM_RSA_PKCS), CKR_OK);
    // CKM_RSA_PKCS has nothing to hash in parts, so update and final are refused, yet the
    // operation stays active for one C_Sign.
    EXPECT_EQ(signUpdate(signing_, session_, bytes("a"), 1), CKR_KEY_FUNCTION_NOT_PERMITTED);
    Bytes out(256);
    CK_ULONG length = out.size();
    EXPECT_EQ(signFinal(signing_, session_, out.data(), &length), CKR_KEY_FUNCTION_NOT_PERMITTED);
    EXPECT_FALSE(signOnce("ainda ativa").empty());
}

TEST_F(SignFunctions, InitChecksLoginSessionKeyAndMechanism) {
    CK_MECHANISM sha256{CKM_SHA256_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(signInit(signing_, session_, nullptr, 950987), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(init(CKM_SHA256, 950987), CKR_MECHANISM_INVALID);
    EXPECT_EQ(init(CKM_RSA_X_509, 950987), CKR_MECHANISM_INVALID);
    EXPECT_EQ(init(CKM_SHA256_RSA_PKCS, 950986), CKR_KEY_HANDLE_INVALID);  // a certificate
    // With two references the keys are 950987 and 950989; 950991 would belong to a third.
    EXPECT_EQ(init(CKM_SHA256_RSA_PKCS, 950991), CKR_KEY_HANDLE_INVALID);  // beyond the keys
    EXPECT_EQ(signInit(signing_, session_ + 1, &sha256, 950987), CKR_SESSION_HANDLE_INVALID);
    ASSERT_EQ(logout(signing_, session_), CKR_OK);
    EXPECT_EQ(signInit(signing_, session_ + 1, &sha256, 950987),
              CKR_USER_NOT_LOGGED_IN);  // before the session
    Bytes out(256);
    CK_ULONG length = out.size();
    EXPECT_EQ(sign(signing_, session_, bytes("x"), 1, out.data(), &length), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(login(signing_, session_, 0), CKR_OK);
    // No init succeeded in this test, so after logging in again there is still no operation.
    EXPECT_EQ(sign(signing_, session_, bytes("x"), 1, out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);

    identity_ = nullptr;
    CK_SESSION_HANDLE without = CK_INVALID_HANDLE;
    ASSERT_EQ(signing_.openSession(without), CKR_OK);
    // A session opened without identity cannot sign, as if its handle were invalid.
    EXPECT_EQ(signInit(signing_, without, &sha256, 950987), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(SignFunctions, AFailedApprovalOrSignatureEndsTheOperation) {
    const struct {
        SignerScript::Answer answer;
        std::string logged;
    } cases[] = {
        {SignerScript::Answer::Fail, std::string(" - C_Sign ") + kExceptionText + " Usu"},
        {SignerScript::Answer::Truncate, " - C_Sign assinatura recebida nao confere com a chave\r\n"},
    };
    for (const auto& [answer, logged] : cases) {
        script_.answer = answer;
        ASSERT_EQ(init(CKM_SHA256_RSA_PKCS), CKR_OK);
        // Filling with 0xAB shows whether any byte was handed out.
        Bytes out(256, 0xAB);
        CK_ULONG length = out.size();
        // A signer exception and a signature that does not match the key both give
        // CKR_GENERAL_ERROR, end the operation and write the expected line to the log file.
        EXPECT_EQ(sign(signing_, session_, bytes("x"), 1, out.data(), &length), CKR_GENERAL_ERROR);
        EXPECT_EQ(out, Bytes(256, 0xAB));  // nothing handed out
        EXPECT_EQ(sign(signing_, session_, bytes("x"), 1, out.data(), &length),
                  CKR_OPERATION_NOT_INITIALIZED);
        EXPECT_NE(platform::readFile(logFilePath()).value_or("").find(logged), std::string::npos) << logged;
    }
}

TEST_F(SignFunctions, RecoverySigningSignsTheDataAsGiven) {
    CK_MECHANISM sha1{CKM_SHA1_RSA_PKCS, nullptr, 0};
    // Recovery is offered only with CKM_RSA_PKCS; a hashing mechanism is refused at init, and
    // C_SignRecover during a C_Sign operation is refused.
    EXPECT_EQ(signRecoverInit(signing_, session_, &sha1, 950987), CKR_MECHANISM_INVALID);
    ASSERT_EQ(init(CKM_SHA1_RSA_PKCS), CKR_OK);
    Bytes out(256);
    CK_ULONG length = out.size();
    EXPECT_EQ(signRecover(signing_, session_, bytes("x"), 1, out.data(), &length),
              CKR_KEY_FUNCTION_NOT_PERMITTED);

    // For both kinds of key, through the same approval as C_Sign.
    for (CK_OBJECT_HANDLE key : {950987ul, 950989ul}) {
        CK_MECHANISM raw{CKM_RSA_PKCS, nullptr, 0};
        ASSERT_EQ(signRecoverInit(signing_, session_, &raw, key), CKR_OK);
        length = 0;
        // The length query gives 256 without the signer; the real call makes exactly one signer
        // call with an empty hash name.
        EXPECT_EQ(signRecover(signing_, session_, bytes("dados"), 5, nullptr, &length), CKR_OK);
        EXPECT_EQ(length, 256u);
        const int before = script_.calls;
        ASSERT_EQ(signRecover(signing_, session_, bytes("dados"), 5, out.data(), &length), CKR_OK);
        EXPECT_EQ(script_.calls, before + 1);
        EXPECT_EQ(script_.hashName, u"");
        EXPECT_TRUE(verifies(nullptr, "dados", out));
    }
}

TEST_F(SignFunctions, AKeyThatIsNotRsaCannotSign) {
    // Every test certificate carries the one RSA key; the length step of a key that cannot give one
    // ends with CKR_GENERAL_ERROR.
    auto ecKey = zentrak::testing::KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free);
    zentrak::testing::CertificateSpec spec;
    spec.subject = {{"CN", "EC"}};
    const auto certificate = testAuthority().issue(spec, ecKey.get());
    // The first reference now holds a certificate with an EC key; init still succeeds, and the
    // first C_Sign fails and ends the operation.
    identity_->keyReferences()[0]->Certificate = varn::signer::Certificate(certificate.get());
    ASSERT_EQ(init(CKM_SHA256_RSA_PKCS), CKR_OK);
    CK_ULONG length = 0;
    EXPECT_EQ(sign(signing_, session_, bytes("x"), 1, nullptr, &length), CKR_GENERAL_ERROR);
    EXPECT_EQ(sign(signing_, session_, bytes("x"), 1, nullptr, &length), CKR_OPERATION_NOT_INITIALIZED);
}

}  // namespace
}  // namespace zentrak::provider::pkcs11::test
