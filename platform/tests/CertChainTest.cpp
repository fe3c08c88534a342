#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "zentrak/testing/TempRoot.h"

namespace {

using namespace storetest;

struct Chain {
    DWORD errors = 0xFFFFFFFF;
    std::vector<std::vector<BYTE>> certificates;
    std::vector<DWORD> elementErrors;
};

class CertChainTest : public ::testing::Test {
protected:
    zentrak::testing::TempRoot root;
    TestAuthority authority{"Chain Test Root", 1024};
    KeyPtr intermediateKey = generateRsaKey(1024);
    X509Ptr intermediate;

    CertChainTest() {
        CertificateSpec spec;
        spec.subject = {{"CN", "Chain Test Intermediate"}};
        spec.serial = {0x10};
        spec.extensions = {{"basicConstraints", "critical,CA:TRUE"}, {"keyUsage", "keyCertSign,cRLSign"}};
        intermediate = authority.issue(spec, intermediateKey.get());
    }

    std::vector<BYTE> leaf(CertTime notAfter = CertTime::fromNow(3600L * 24 * 30)) {
        CertificateSpec spec;
        spec.subject = {{"CN", "Chain Test Leaf"}};
        spec.serial = {0x20};
        spec.notAfter = notAfter;
        spec.extensions = {{"basicConstraints", "CA:FALSE"}};
        return toDer(
            issueCertificate(spec, sharedKey().get(), intermediate.get(), intermediateKey.get()).get());
    }

    void put(const char16_t* storeName, const std::vector<BYTE>& der) {
        HCERTSTORE store = CertOpenSystemStoreW(0, storeName);
        ASSERT_TRUE(add(store, der));
        CertCloseStore(store, 0);
    }

    Chain chainOf(const std::vector<BYTE>& der) {
        Chain result;
        PCCERT_CONTEXT context =
            CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        EXPECT_TRUE(CertGetCertificateChain(nullptr, context, nullptr, nullptr, &para, 0, nullptr, &chain))
            << GetLastError();
        CertFreeCertificateContext(context);
        if (!chain) return result;
        result.errors = chain->TrustStatus.dwErrorStatus;
        EXPECT_EQ(chain->cChain, 1u);
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        EXPECT_EQ(simple->TrustStatus.dwErrorStatus, result.errors);
        for (DWORD i = 0; i < simple->cElement; ++i) {
            result.certificates.push_back(bytesOf(simple->rgpElement[i]->pCertContext));
            result.elementErrors.push_back(simple->rgpElement[i]->TrustStatus.dwErrorStatus);
        }
        CertFreeCertificateChain(chain);
        return result;
    }
};

TEST_F(CertChainTest, ParametersAreThirtyTwoBytes) {
    EXPECT_EQ(sizeof(CERT_CHAIN_PARA), 0x20u);
}

TEST_F(CertChainTest, CompleteChainToATrustedRootHasNoError) {
    put(u"ROOT", toDer(authority.certificate().get()));
    put(u"CA", toDer(intermediate.get()));
    const auto der = leaf();
    const Chain chain = chainOf(der);
    EXPECT_EQ(chain.errors, CERT_TRUST_NO_ERROR);
    ASSERT_EQ(chain.certificates.size(), 3u);
    EXPECT_EQ(chain.certificates[0], der);
    EXPECT_EQ(chain.certificates[1], toDer(intermediate.get()));
    EXPECT_EQ(chain.certificates[2], toDer(authority.certificate().get()));
}

TEST_F(CertChainTest, MissingIssuerIsAPartialChainAlone) {
    put(u"ROOT", toDer(authority.certificate().get()));
    const Chain chain = chainOf(leaf());
    EXPECT_EQ(chain.errors, CERT_TRUST_IS_PARTIAL_CHAIN);
    EXPECT_EQ(chain.certificates.size(), 1u);
}

TEST_F(CertChainTest, ExpiredCertificateInACompleteChainIsNotTimeValidAlone) {
    put(u"ROOT", toDer(authority.certificate().get()));
    put(u"MY", toDer(intermediate.get()));
    const Chain chain = chainOf(leaf(CertTime::fromNow(-60)));
    EXPECT_EQ(chain.errors, CERT_TRUST_IS_NOT_TIME_VALID);
    ASSERT_EQ(chain.elementErrors.size(), 3u);
    EXPECT_EQ(chain.elementErrors[0], CERT_TRUST_IS_NOT_TIME_VALID);
    EXPECT_EQ(chain.elementErrors[1], 0u);
}

TEST_F(CertChainTest, RootOutsideTheRootStoreIsUntrusted) {
    put(u"CA", toDer(authority.certificate().get()));
    put(u"CA", toDer(intermediate.get()));
    const Chain chain = chainOf(leaf());
    EXPECT_EQ(chain.errors & CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_TRUST_IS_UNTRUSTED_ROOT);
    EXPECT_EQ(chain.errors & CERT_TRUST_IS_PARTIAL_CHAIN, 0u);
    EXPECT_EQ(chain.certificates.size(), 3u);
}

TEST_F(CertChainTest, ExpiredAndPartialAreReportedTogether) {
    const Chain chain = chainOf(leaf(CertTime::fromNow(-60)));
    EXPECT_EQ(chain.errors, CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_NOT_TIME_VALID);
}

TEST_F(CertChainTest, RefusesUnsupportedArguments) {
    const auto der = leaf();
    PCCERT_CONTEXT context =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    CERT_CHAIN_PARA para{};
    para.cbSize = 16;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    SetLastError(0);
    EXPECT_FALSE(CertGetCertificateChain(nullptr, context, nullptr, nullptr, &para, 0, nullptr, &chain));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(chain, nullptr);
    CertFreeCertificateContext(context);
}

}  // namespace
