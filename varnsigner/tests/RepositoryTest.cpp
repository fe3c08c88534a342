/*
 * Checks the behaviour Repository builds on top of its virtual operations, using MemoryRepository.
 * That class keeps certificates in a vector, has keys only for fingerprints marked in keyed, and
 * records what it is asked to sign. Searches by fingerprint, by issuer and serial, and by
 * predicate go through enumerate. certificateChain follows issuers until a root, a missing issuer
 * or a repeat. sign, signHash and decrypt wrap failures in their own exception types, and a final
 * test pins the order of the virtual functions.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "varn/signer/Exceptions.h"
#include "varn/signer/Fingerprint.h"
#include "varn/signer/Repository.h"
#include "zentrak/testing/TestCertificates.h"

using namespace varn::signer;
namespace zt = zentrak::testing;
using Bytes = Repository::Bytes;

namespace {

// Certificates in a list; keys only by name; signing records what it was given.
class MemoryRepository : public Repository {
public:
    // Takes the certificates by value, so each test owns its list.
    explicit MemoryRepository(std::vector<Certificate> certificates)
        : certificates_(std::move(certificates)) {}

    // Copies the whole object, including keyed and the counters.
    std::shared_ptr<Repository> clone() const override { return std::make_shared<MemoryRepository>(*this); }
    bool addCertificate(const Certificate& certificate) override {
        certificates_.push_back(certificate);
        return true;
    }
    // Counts each call so tests can see how many searches an operation made. Returns as soon as
    // the visitor answers Then::Stop.
    void enumerate(std::uint32_t scope, const Visitor& visitor) override {
        ++enumerations;
        for (const Certificate& certificate : certificates_) {
            // A scope with any of its low four bits set selects every certificate; otherwise only
            // certification authorities are visited.
            const bool selected = (scope & 0x0F) ? true : certificate.isCertificationAuthority();
            if (selected && visitor(certificate) == Then::Stop) return;
        }
    }
    KeyPair generateKeyPair(const std::u16string&, std::uint32_t) override {
        throw std::logic_error("unused");
    }
    // Throws not found unless the fingerprint was marked in keyed; the returned handle carries
    // nothing.
    Key privateKey(const Certificate& certificate) override {
        if (!keyed.count(certificate.fingerprint()))
            throw CertificateNotFoundException("Fingerprint: " + certificate.fingerprint());
        return std::make_shared<PrivateKeyHandle>();
    }
    // Fails on request; otherwise stores the hash name and bytes it received and returns a
    // one-byte signature.
    Bytes signHashWithKey(const std::string& hashName, const Bytes& hash, const Key&) override {
        if (failSigning) throw SignatureException("device refused");
        signedHashName = hashName;
        signedHash = hash;
        return {0x51};
    }
    // Always fails with a std::runtime_error, letting tests see how decrypt wraps a foreign
    // exception.
    Bytes decryptWithKey(const Bytes&, const Key&) override { throw std::runtime_error("no padding"); }

    // Fingerprints for which privateKey hands out a key.
    std::map<std::string, bool> keyed;
    bool failSigning = false;
    std::string signedHashName;
    Bytes signedHash;
    int enumerations = 0;

private:
    std::vector<Certificate> certificates_;
};

// A subject with only a CN, marked as a certification authority by critical basic constraints and
// key usage limited to certificate signing.
zt::CertificateSpec authoritySpec(const std::string& commonName) {
    zt::CertificateSpec spec;
    spec.subject = {{"CN", commonName}};
    spec.extensions = {{"basicConstraints", "critical,CA:TRUE"}, {"keyUsage", "critical,keyCertSign"}};
    return spec;
}

// The subject has a printable-string country and a CN. The serial is the single byte given, so 7
// appears as "07".
zt::CertificateSpec endEntitySpec(const std::string& commonName, unsigned char serial) {
    zt::CertificateSpec spec;
    spec.subject = {{"C", "BR", V_ASN1_PRINTABLESTRING}, {"CN", commonName}};
    spec.serial = {serial};
    spec.extensions = {{"basicConstraints", "CA:FALSE"}};
    return spec;
}

// root -> intermediate -> end entity, with a second end entity under the root.
struct Hierarchy {
    // Members are initialised in declaration order, so each key exists before the certificate it
    // signs, and each issuer certificate exists before its children.
    zt::KeyPtr rootKey = zt::generateRsaKey(1024);
    zt::KeyPtr intermediateKey = zt::generateRsaKey(1024);
    zt::KeyPtr leafKey = zt::generateRsaKey(1024);
    zt::X509Ptr rootX509 = zt::issueCertificate(authoritySpec("Raiz"), rootKey.get());
    zt::X509Ptr intermediateX509 = zt::issueCertificate(authoritySpec("Intermediaria"), intermediateKey.get(),
                                                        rootX509.get(), rootKey.get());
    Certificate root{rootX509.get()};
    Certificate intermediate{intermediateX509.get()};
    // The leaf is issued into a temporary X509Ptr that lasts only until the end of this
    // initialiser, unlike the root and intermediate X509Ptr members.
    Certificate leaf{zt::issueCertificate(endEntitySpec("Folha", 7), leafKey.get(), intermediateX509.get(),
                                          intermediateKey.get())
                         .get()};

    // Built once on first use and shared by all tests, so the RSA keys are generated only once.
    static Hierarchy& get() {
        static Hierarchy hierarchy;
        return hierarchy;
    }
};

}  // namespace

TEST(Repository, FindByFingerprintComparesTheTextAsItIs) {
    Hierarchy& h = Hierarchy::get();
    MemoryRepository repository({h.root, h.intermediate, h.leaf});
    // The search matches the fingerprint text exactly as fingerprint() returns it.
    EXPECT_TRUE(repository.findByFingerprint(h.leaf.fingerprint()) == h.leaf);

    std::string upper = h.leaf.fingerprint();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    try {
        // The upper-case form is not matched, and the error message repeats the text as given.
        repository.findByFingerprint(upper);
        FAIL();
    } catch (const CertificateNotFoundException& e) {
        EXPECT_EQ(std::string(e.what()), "Certificate not found: Fingerprint: " + upper);
    }
    // normaliseFingerprint turns the upper-case form back into the stored text, so this search
    // succeeds.
    EXPECT_TRUE(repository.findByFingerprint(normaliseFingerprint(upper)) == h.leaf);
}

TEST(Repository, FindStopsAtTheFirstMatchAndForEachVisitsAll) {
    Hierarchy& h = Hierarchy::get();
    MemoryRepository repository({h.root, h.intermediate, h.leaf});
    int asked = 0;
    // The predicate returns true on its second call, and find returns that certificate without
    // asking about the third.
    const Certificate found = repository.find([&](const Certificate&) { return ++asked == 2; });
    EXPECT_TRUE(found == h.intermediate);
    EXPECT_EQ(asked, 2);
    // When no certificate matches, find throws CertificateNotFoundException.
    EXPECT_THROW(repository.find([](const Certificate&) { return false; }), CertificateNotFoundException);

    int visited = 0;
    repository.forEach(Repository::Scope::All, [&](const Certificate&) { ++visited; });
    EXPECT_EQ(visited, 3);
}

TEST(Repository, FindByIssuerAndSerial) {
    Hierarchy& h = Hierarchy::get();
    MemoryRepository repository({h.root, h.intermediate, h.leaf});
    // The leaf was issued by the intermediate with serial 7, so both issuer and serial must match.
    EXPECT_TRUE(repository.findByIssuerAndSerial(h.intermediate.subject(), h.leaf.serialNumber()) == h.leaf);
    try {
        // The serial matches the leaf but the issuer does not, so nothing is found. The message
        // shows the issuer as a slash-separated name and the serial as hex text.
        repository.findByIssuerAndSerial(h.root.subject(), "07");
        FAIL();
    } catch (const CertificateNotFoundException& e) {
        EXPECT_STREQ(e.what(), "Certificate not found: Issuer: /CN=Raiz, Serial Number: 07");
    }
}

TEST(Repository, FindIssuer) {
    Hierarchy& h = Hierarchy::get();
    MemoryRepository repository({h.leaf, h.intermediate, h.root});
    EXPECT_TRUE(repository.findIssuer(h.leaf) == h.intermediate);
    EXPECT_TRUE(repository.findIssuer(h.intermediate) == h.root);
    try {
        // A self-signed root has no issuer to look up, and this is reported rather than returning
        // the root itself.
        repository.findIssuer(h.root);
        FAIL();
    } catch (const CertificateNotFoundException& e) {
        EXPECT_STREQ(e.what(), "Certificate not found: This Certificate is self-signed");
    }
    MemoryRepository withoutIntermediate({h.root});
    try {
        withoutIntermediate.findIssuer(h.leaf);
        FAIL();
    } catch (const CertificateNotFoundException& e) {
        EXPECT_STREQ(e.what(), "Certificate not found: Issuer not found");
    }
}

TEST(Repository, CertificateChainWalksToTheRootOrStopsAtAMissingIssuer) {
    Hierarchy& h = Hierarchy::get();
    MemoryRepository complete({h.leaf, h.intermediate, h.root});
    // Status 0, with leaf, intermediate and root in that order.
    const CertificateChain chain = complete.certificateChain(h.leaf);
    EXPECT_EQ(chain.status, 0u);
    ASSERT_EQ(chain.certificates.size(), 3u);
    EXPECT_TRUE(chain.certificates[1] == h.intermediate);
    EXPECT_TRUE(chain.certificates[2] == h.root);

    MemoryRepository partial({h.leaf});
    const CertificateChain stopped = partial.certificateChain(h.leaf);
    // Status 1 marks a chain cut short by a missing issuer; only the leaf is in it.
    EXPECT_EQ(stopped.status, 1u);
    EXPECT_EQ(stopped.certificates.size(), 1u);

    const CertificateChain rootOnly = partial.certificateChain(h.root);
    EXPECT_EQ(rootOnly.status, 0u);
    EXPECT_EQ(rootOnly.certificates.size(), 1u);
    // One enumeration in total, for the leaf's failed issuer search. The root's chain needed none.
    EXPECT_EQ(partial.enumerations, 1);  // the root needed no search
}

TEST(Repository, CertificateChainOverCrossSignedAuthoritiesTerminates) {
    // A and B each certify the other; neither is self-signed in the repository.
    zt::KeyPtr keyA = zt::generateRsaKey(1024);
    zt::KeyPtr keyB = zt::generateRsaKey(1024);
    zt::X509Ptr selfA = zt::issueCertificate(authoritySpec("A"), keyA.get());
    zt::X509Ptr selfB = zt::issueCertificate(authoritySpec("B"), keyB.get());
    // Each cross certificate reuses the other authority's key and subject. So aByB's issuer B is
    // found as bByA, whose issuer A is found as aByB again.
    const Certificate aByB(
        zt::issueCertificate(authoritySpec("A"), keyA.get(), selfB.get(), keyB.get()).get());
    const Certificate bByA(
        zt::issueCertificate(authoritySpec("B"), keyB.get(), selfA.get(), keyA.get()).get());
    zt::KeyPtr leafKey = zt::generateRsaKey(1024);
    const Certificate leaf(
        zt::issueCertificate(endEntitySpec("Folha", 9), leafKey.get(), selfA.get(), keyA.get()).get());
    ASSERT_FALSE(aByB.isRootAuthority());
    ASSERT_FALSE(bByA.isRootAuthority());

    MemoryRepository repository({leaf, aByB, bByA});
    // The walk goes leaf, aByB, bByA. The next issuer would be aByB, already in the chain, so it
    // stops with status 1 instead of looping.
    const CertificateChain chain = repository.certificateChain(leaf);
    EXPECT_EQ(chain.status, 1u);
    ASSERT_EQ(chain.certificates.size(), 3u);
    EXPECT_TRUE(chain.certificates[1] == aByB);
    EXPECT_TRUE(chain.certificates[2] == bByA);
}

TEST(Repository, SignStacksThePrefixesWhenWrappingANotFoundError) {
    Hierarchy& h = Hierarchy::get();
    MemoryRepository repository({h.leaf});
    const std::string notFound = "Certificate not found: Fingerprint: " + h.leaf.fingerprint();
    try {
        // No key is marked in keyed, so privateKey's not-found error is wrapped and the two
        // prefixes stack.
        repository.sign({1, 2}, h.leaf, "SHA256");
        FAIL();
    } catch (const SignatureException& e) {
        EXPECT_EQ(std::string(e.what()), "Error at signing: " + notFound);
    }
    try {
        repository.signHash({1, 2}, h.leaf, "SHA256");
        FAIL();
    } catch (const SignatureException& e) {
        EXPECT_EQ(std::string(e.what()), "Error at signing: " + notFound);
    }
    try {
        // decrypt wraps the same error under its own prefix.
        repository.decrypt({1, 2}, h.leaf);
        FAIL();
    } catch (const DecryptionException& e) {
        EXPECT_EQ(std::string(e.what()), "Error at decrypting: " + notFound);
    }
}

TEST(Repository, WrappersPassTheirOwnKindUnchanged) {
    Hierarchy& h = Hierarchy::get();
    MemoryRepository repository({h.leaf});
    repository.keyed[h.leaf.fingerprint()] = true;
    // With the key present, signing reaches signHashWithKey and fails there.
    repository.failSigning = true;
    try {
        repository.sign({1}, h.leaf, "SHA256");
        FAIL();
    } catch (const SignatureException& e) {
        // A SignatureException is passed on as it is, not prefixed twice.
        EXPECT_STREQ(e.what(), "Error at signing: device refused");
    }
    try {
        // An unknown hash name fails in digestByName, still with a single prefix.
        repository.sign({1}, h.leaf, "NOHASH");
        FAIL();
    } catch (const SignatureException& e) {
        EXPECT_STREQ(e.what(), "Error at signing: Invalid option for hash");
    }
    try {
        repository.decrypt({1}, h.leaf);
        FAIL();
    } catch (const DecryptionException& e) {
        // A foreign std::runtime_error gets the decrypting prefix around its message.
        EXPECT_STREQ(e.what(), "Error at decrypting: no padding");
    }
}

TEST(Repository, SignDataWithKeyDigestsOrPassesTheDataWithAnEmptyHashName) {
    Hierarchy& h = Hierarchy::get();
    MemoryRepository repository({h.leaf});
    repository.keyed[h.leaf.fingerprint()] = true;
    const Bytes data = {'a', 'b', 'c'};
    // SHA256 digests the data first, so a 32-byte hash reaches signHashWithKey.
    repository.sign(data, h.leaf, "SHA256");
    EXPECT_EQ(repository.signedHashName, "SHA256");
    EXPECT_EQ(repository.signedHash.size(), 32u);
    // An empty hash name skips digesting and hands the data over unchanged.
    repository.sign(data, h.leaf, "");
    EXPECT_EQ(repository.signedHashName, "");
    EXPECT_EQ(repository.signedHash, data);
}

namespace {

// The virtual-table slot of a virtual member function (Itanium C++ ABI: 1 + the byte offset).
template <typename Member>
std::size_t slotOf(Member member) {
    // Mirrors the two words of an Itanium pointer to member function. For a virtual function,
    // pointer holds the byte offset of its vtable entry plus one.
    struct {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    } raw;
    // Compilation fails if the member pointer has a different size, so memcpy copies exactly the
    // two words.
    static_assert(sizeof member == sizeof raw);
    std::memcpy(&raw, &member, sizeof raw);
    // On a 64-bit target, slot 3 is stored as 25, and (25 - 1) / 8 gives 3.
    return (raw.pointer - 1) / sizeof(void*);
}

}  // namespace

TEST(Repository, OperationsKeepTheirSlots) {
    // Each function must sit at the index of its position in this list, so inserting or reordering
    // virtual functions in Repository fails the test.
    const std::size_t slots[] = {
        slotOf(&Repository::clone),
        slotOf(&Repository::login),
        slotOf(&Repository::logout),
        slotOf(&Repository::forEach),
        slotOf(&Repository::findByFingerprint),
        slotOf(&Repository::findByIssuerAndSerial),
        slotOf(&Repository::findIssuer),
        slotOf(&Repository::certificateChain),
        slotOf(&Repository::buildCertificateRequest),
        slotOf(&Repository::buildDefaultCertificateRequest),
        slotOf(&Repository::addCertificate),
        slotOf(&Repository::sign),
        slotOf(&Repository::signHash),
        slotOf(&Repository::decrypt),
        slotOf(&Repository::enumerate),
        slotOf(&Repository::find),
        slotOf(&Repository::generateKeyPair),
        slotOf(&Repository::privateKey),
        slotOf(&Repository::signDataWithKey),
        slotOf(&Repository::signHashWithKey),
        slotOf(&Repository::decryptWithKey),
    };
    for (std::size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i], i);
}
