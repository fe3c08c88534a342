/*
 * Drives SystemRepository against certificate stores kept as folders under a temporary root. It
 * checks which stores and certificate kinds each scope bit reaches, that a walk can stop early,
 * that removing the visited certificate waits until the walk ends, and that clones share the
 * lookup cache. It also checks where added certificates land, the status of built chains, and
 * concurrent adds from two processes. Certificates are placed with put and inspected through the
 * store folders, so the repository's results are checked against state it did not write itself.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "SystemRepositoryTestSupport.h"
#include "varn/signer/CertificateDetail.h"
#include "varn/signer/Exceptions.h"
#include "varn/signer/Text.h"

namespace {

using namespace sysrepotest;
using namespace varn::signer;
namespace fs = std::filesystem;

class SystemRepositoryTest : public ::testing::Test {
protected:
    // Declared first, so it is constructed before, and destroyed after, the hierarchy and the
    // repository.
    zt::TempRoot root;
    Hierarchy hierarchy;
    SystemRepository repository;

    // Collects the common names of every certificate the scope yields. Sorting makes the
    // comparison independent of store order, and returning Continue lets the walk run to the end.
    std::vector<std::string> visited(std::uint32_t scope) {
        std::vector<std::string> names;
        repository.enumerate(scope, [&](const Certificate& certificate) {
            names.push_back(certificate.commonName());
            return Repository::Then::Continue;
        });
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SystemRepositoryTest, ScopeOpensStoresAndSelectsKinds) {
    // Each store gets one kind except MY, which also holds the intermediate. That intermediate is
    // not reported for 0x01, which shows that the scope selects kinds as well as stores.
    put(u"MY", hierarchy.leaf(1, "Mine"));
    put(u"MY", hierarchy.intermediateCertificate());
    put(u"AddressBook", hierarchy.leaf(2, "Other"));
    put(u"CA", hierarchy.intermediateCertificate());
    put(u"CA", hierarchy.issuingCertificate());
    put(u"CA", hierarchy.rootCertificate());
    put(u"ROOT", hierarchy.rootCertificate());

    const struct {
        std::uint32_t scope;
        std::vector<std::string> expected;
    } cases[] = {
        {0x01, {"Mine"}},
        {0x02, {"Other"}},
        {0x10, {"Sysrepo Issuing"}},
        {0x20, {"Sysrepo Intermediate"}},
        {0x40, {"Sysrepo Root"}},
        {0x80, {}},
        // The intermediate sits in "MY" and "CA" and is visited twice; the root in "CA" and "ROOT", once.
        {0xFF,
         {"Mine", "Other", "Sysrepo Intermediate", "Sysrepo Intermediate", "Sysrepo Issuing",
          "Sysrepo Root"}},
    };
    // The scope is streamed into the failure message, so a failing case names its bits.
    for (const auto& c : cases) EXPECT_EQ(visited(c.scope), c.expected) << "scope " << c.scope;
}

TEST_F(SystemRepositoryTest, StopInMyEndsBeforeAddressBookIsOpened) {
    put(u"MY", hierarchy.leaf(1, "Mine"));
    put(u"MY", hierarchy.leaf(2, "Mine too"));
    int calls = 0;
    // Returning Stop on the first call means the second certificate in MY is never passed to the
    // callback.
    repository.enumerate(Repository::Scope::All, [&](const Certificate&) {
        ++calls;
        return Repository::Then::Stop;
    });
    EXPECT_EQ(calls, 1);
    // No folder exists for AddressBook or CA afterwards, so the walk ended before reaching them.
    EXPECT_FALSE(fs::exists(root / "certstores/AddressBook"));
    EXPECT_FALSE(fs::exists(root / "certstores/CA"));
}

TEST_F(SystemRepositoryTest, RemovalOfTheVisitedCertificateWaitsForTheWalk) {
    const Certificate first = hierarchy.leaf(1, "First");
    const Certificate second = hierarchy.leaf(2, "Second");
    put(u"MY", first);
    put(u"MY", second);
    std::vector<std::string> seen;
    repository.forEach(0x01, [&](const Certificate& certificate) {
        seen.push_back(certificate.commonName());
        // The guard limits the removals to the first visit.
        if (seen.size() > 1) return;
        // Which certificate comes first is not fixed, so the other one is picked relative to the
        // one being visited.
        const Certificate& other = certificate == first ? second : first;
        // The certificate being visited keeps its file until the walk ends, while the other one is
        // removed at once.
        repository.removeCertificate(certificate);
        EXPECT_TRUE(inStore(root, "MY", certificate)) << "deleted while visited";
        repository.removeCertificate(other);
        EXPECT_FALSE(inStore(root, "MY", other)) << "another certificate waits";
    });
    // Only one certificate was seen, because the other was deleted before the walk reached it.
    // After the walk both files are gone, and a further removal finds nothing.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(entriesIn(root, "MY"), 0);
    EXPECT_THROW(repository.removeCertificate(first), CertificateNotFoundException);
}

TEST_F(SystemRepositoryTest, TwoSearchesOpenTheStoresOnceAndClonesShareTheCache) {
    const Certificate certificate = hierarchy.leaf(1, "Cached");
    put(u"AddressBook", certificate);
    // An empty store name searches every store and finds the certificate in AddressBook. The
    // second search returns the same context and store, so it came from the cache rather than from
    // reopening the stores.
    const auto first = repository.findInStores(certificate.fingerprint(), u"");
    const auto second = repository.findInStores(certificate.fingerprint(), u"");
    EXPECT_EQ(first.context, second.context);
    EXPECT_EQ(first.store, second.store);
    // The clone uses the same cache, so its lookup yields the very same context.
    auto clone = std::static_pointer_cast<SystemRepository>(repository.clone());
    EXPECT_EQ(clone->findInStores(certificate.fingerprint(), u"").context, first.context);
    EXPECT_EQ(repository.findByFingerprint(certificate.fingerprint()), certificate);
}

TEST_F(SystemRepositoryTest, ACacheHitCountsOnlyForItsOwnStore) {
    const Certificate certificate = hierarchy.leaf(1, "Elsewhere");
    put(u"AddressBook", certificate);
    repository.findInStores(certificate.fingerprint(), u"");
    // A certificate cached from AddressBook is not returned by a search restricted to MY.
    EXPECT_THROW(repository.findInStores(certificate.fingerprint(), u"MY"), CertificateNotFoundException);
    EXPECT_NE(repository.findInStores(certificate.fingerprint(), u"AddressBook").context, nullptr);
}

TEST_F(SystemRepositoryTest, UnknownFingerprintIsNotFound) {
    const Certificate certificate = hierarchy.leaf(1, "Nowhere");
    try {
        repository.findByFingerprint(certificate.fingerprint());
        FAIL();
    } catch (const CertificateNotFoundException& e) {
        // The message is the fixed prefix followed by the fingerprint text exactly as Certificate
        // gives it.
        EXPECT_EQ(std::string(e.what()), "Certificate not found: Fingerprint: " + certificate.fingerprint());
    }
    EXPECT_THROW(repository.certificateChain(certificate), CertificateNotFoundException);
    EXPECT_THROW(repository.privateKey(certificate), CertificateNotFoundException);
}

TEST_F(SystemRepositoryTest, AddCertificateChoosesTheStoreAndToleratesACopy) {
    const Certificate leaf = hierarchy.leaf(1, "Added");
    EXPECT_TRUE(repository.addCertificate(leaf));
    // Adding the same certificate a second time returns false rather than throwing.
    EXPECT_FALSE(repository.addCertificate(leaf));
    // An end entity lands in AddressBook, a root in ROOT and an intermediate authority in CA.
    EXPECT_TRUE(inStore(root, "AddressBook", leaf));
    EXPECT_TRUE(repository.addCertificate(hierarchy.rootCertificate()));
    EXPECT_TRUE(inStore(root, "ROOT", hierarchy.rootCertificate()));
    EXPECT_TRUE(repository.addCertificate(hierarchy.intermediateCertificate()));
    EXPECT_TRUE(inStore(root, "CA", hierarchy.intermediateCertificate()));
}

TEST_F(SystemRepositoryTest, PendingKeyPairLandsInMyWithItsNameAndAKeyThatSigns) {
    // The key pair waits under this name for a certificate of its public key, so the certificate
    // is issued for exactly that key.
    const KeyPair pair = repository.generateKeyPair(u"Zentrak.pending", 1024);
    EVP_PKEY* publicKey = pair.publicKey.toEvpKey();
    const Certificate certificate = hierarchy.leaf(7, "Fulano da Silva", publicKey);
    EVP_PKEY_free(publicKey);

    EXPECT_TRUE(repository.addCertificate(certificate));
    // Matching the waiting key sends the certificate to MY instead of AddressBook.
    EXPECT_TRUE(inStore(root, "MY", certificate));
    EXPECT_FALSE(inStore(root, "AddressBook", certificate));

    HCERTSTORE my = CertOpenSystemStoreW(0, u"MY");
    PCCERT_CONTEXT context = nullptr;
    // MY holds only this certificate, so every entry must carry the friendly name taken from the
    // subject.
    while ((context = CertEnumCertificatesInStore(my, context)) != nullptr) {
        DWORD size = 0;
        // The first call only reports the size in bytes. Halving it gives the count of char16_t
        // units, including the terminator, at which toNarrow stops through c_str.
        ASSERT_TRUE(CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size));
        std::u16string name(size / 2, u'\0');
        CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, name.data(), &size);
        EXPECT_EQ(varn::signer::toNarrow(name.c_str()), certificate.detail()->subjectName);
    }
    CertCloseStore(my, 0);
    // The key-provider record ties the store entry to the generated key, here under the enhanced
    // RSA/AES provider.
    const auto record = keyProvOf(u"MY", certificate);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->provider, MS_ENH_RSA_AES_PROV_W);

    const Bytes data = {'p', 'e', 'd', 'i', 'd', 'o'};
    // Signing through the certificate has to use the generated private key, so OpenSSL can verify
    // the result with the certificate's public key.
    const Bytes signature = repository.sign(data, certificate, "SHA256");
    EXPECT_TRUE(verifies(certificate.publicKey(), EVP_sha256(), sha256(data), signature));

    // The archive is no longer pending: the certificate now goes where any other would.
    EXPECT_TRUE(repository.addCertificate(certificate));
    EXPECT_TRUE(inStore(root, "AddressBook", certificate));
}

TEST_F(SystemRepositoryTest, ChainStatusFollowsTheTrustErrors) {
    // A second, unrelated authority, whose root is put only in CA and never in ROOT.
    zt::TestAuthority stranger{"Untrusted Root", 1024};
    zt::CertificateSpec spec;
    spec.subject = {{"CN", "Stranger's leaf"}};
    spec.extensions = {{"basicConstraints", "CA:FALSE"}};
    const Certificate untrusted(stranger.issue(spec, leafKey().get()).get());
    put(u"CA", Certificate(stranger.certificate().get()));

    const Certificate good = hierarchy.leaf(1, "Good");
    // A negative offset puts notAfter before now, so this leaf has already expired.
    const Certificate expired = hierarchy.leaf(2, "Expired", nullptr, zt::CertTime::fromNow(-60));
    put(u"ROOT", hierarchy.rootCertificate());
    for (const auto& certificate : {good, expired, untrusted}) put(u"AddressBook", certificate);

    const CertificateChain partial = repository.certificateChain(good);  // its issuer is in no store yet
    // With the intermediate in no store, the chain stops at the leaf and its status is 1.
    EXPECT_EQ(partial.status, 1u);
    EXPECT_EQ(partial.certificates.size(), 1u);
    put(u"CA", hierarchy.intermediateCertificate());

    // Once the intermediate is in CA, the chain runs from leaf through intermediate to root, with
    // status 0.
    const CertificateChain chain = repository.certificateChain(good);
    EXPECT_EQ(chain.status, 0u);
    ASSERT_EQ(chain.certificates.size(), 3u);
    EXPECT_EQ(chain.certificates.front(), good);
    EXPECT_EQ(chain.certificates.back(), hierarchy.rootCertificate());
    // The expired leaf gives status 2, and the leaf whose root sits only in CA gives 999.
    EXPECT_EQ(repository.certificateChain(expired).status, 2u);
    EXPECT_EQ(repository.certificateChain(untrusted).status, 999u);
}

TEST_F(SystemRepositoryTest, TwoProcessesAddingToOneStoreLoseNothing) {
    std::vector<Certificate> certificates;
    // Leaves get serials 100 to 115, so their certificates and file names all differ.
    for (unsigned i = 0; i < 16; ++i)
        certificates.push_back(hierarchy.leaf(100 + i, "Leaf " + std::to_string(i)));
    pid_t children[2];
    for (unsigned process = 0; process < 2; ++process) {
        // Each child adds every other certificate through its own SystemRepository: process 0
        // takes the even indices and process 1 the odd ones.
        children[process] = ::fork();
        ASSERT_GE(children[process], 0);
        if (children[process] == 0) {
            // ok collects the result of every add and reaches the parent as the exit code through
            // _exit. _exit ends the child without returning into the test framework or running
            // destructors of its copied fixture. The add is evaluated before ok, so one failure
            // does not skip the remaining adds.
            bool ok = true;
            try {
                SystemRepository own;
                for (unsigned i = process; i < certificates.size(); i += 2)
                    ok = own.addCertificate(certificates[i]) && ok;
            } catch (...) {
                ok = false;
            }
            ::_exit(ok ? 0 : 1);
        }
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // All 16 certificates must be found in AddressBook, with none lost to the concurrent writes.
    EXPECT_EQ(visited(0x02).size(), certificates.size());
}

}  // namespace
