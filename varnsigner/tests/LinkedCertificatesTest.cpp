/*
 * Drives SystemRepository's linked-certificate operations against a store tree under a temporary
 * root. installLinkedCertificate writes one MY entry recording provider, container and fixed key
 * fields. forEachInMyStore lists only MY certificates whose link names the given provider exactly.
 * The tests cover reinstalling through separate repository objects, a cached copy from another
 * store, removals and rewrites during a walk, and a store path that cannot be opened.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "SystemRepositoryTestSupport.h"
#include "varn/signer/Exceptions.h"

namespace {

using namespace sysrepotest;
using namespace varn::signer;

const std::u16string kProvider = u"Zentrak Cryptographic Provider";

class LinkedCertificatesTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so root is constructed before hierarchy and
    // repository.
    zt::TempRoot root;
    Hierarchy hierarchy;
    SystemRepository repository;

    // Sorts the common names so results can be compared without depending on the order of the
    // store walk.
    std::vector<std::string> listed(const std::u16string& provider = kProvider) {
        std::vector<std::string> names;
        repository.forEachInMyStore(provider, [&](const Certificate& c) { names.push_back(c.commonName()); });
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(LinkedCertificatesTest, InstallAddsOneBareEntryWithTheLink) {
    const Certificate certificate = hierarchy.leaf(1, "Phone key");
    repository.installLinkedCertificate(certificate, {kProvider, u"Zentrak.key-1"});
    EXPECT_EQ(entriesIn(root, "MY"), 1);
    const auto record = keyProvOf(u"MY", certificate);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->provider, kProvider);
    EXPECT_EQ(record->container, u"Zentrak.key-1");
    // provType, flags and keySpec are the same fixed values whatever the container name.
    EXPECT_EQ(record->provType, 24u);
    EXPECT_EQ(record->flags, 0u);
    EXPECT_EQ(record->keySpec, 2u);
    // No friendly name or other property.
    const std::string props = root / ("certstores/MY/" + sha1Hex(certificate) + ".props");
    std::ifstream in(props);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("friendly-name"), std::string::npos);
}

TEST_F(LinkedCertificatesTest, ReinstallWithANewContainerLeavesOneLinkedEntry) {
    const Certificate certificate = hierarchy.leaf(1, "Wallet key");
    repository.installLinkedCertificate(certificate, {kProvider, u"Zentrak.old"});
    // A second repository object writes in between, so the first must not rely on what it
    // remembers of the entry. The last write wins and no duplicate appears.
    SystemRepository fresh;
    fresh.installLinkedCertificate(certificate, {kProvider, u"Zentrak.new"});
    repository.installLinkedCertificate(certificate, {kProvider, u"Zentrak.newer"});
    EXPECT_EQ(entriesIn(root, "MY"), 1);
    EXPECT_EQ(keyProvOf(u"MY", certificate)->container, u"Zentrak.newer");
    EXPECT_EQ(listed(), std::vector<std::string>{"Wallet key"});
}

TEST_F(LinkedCertificatesTest, ACopyInAnotherStoreDoesNotStandInForMy) {
    const Certificate certificate = hierarchy.leaf(1, "Known elsewhere");
    put(u"AddressBook", certificate);
    repository.findByFingerprint(certificate.fingerprint());  // cached from "AddressBook"
    // The cached copy came from AddressBook, yet the install must still add the entry to MY and
    // leave the AddressBook copy without a link.
    repository.installLinkedCertificate(certificate, {kProvider, u"Zentrak.key"});
    EXPECT_TRUE(inStore(root, "MY", certificate));
    EXPECT_EQ(keyProvOf(u"MY", certificate)->container, u"Zentrak.key");
    EXPECT_FALSE(keyProvOf(u"AddressBook", certificate));
}

TEST_F(LinkedCertificatesTest, ListingKeepsToTheProviderExactly) {
    repository.installLinkedCertificate(hierarchy.leaf(1, "Ours"), {kProvider, u"a"});
    repository.installLinkedCertificate(hierarchy.leaf(2, "Other provider"), {u"Another Provider", u"b"});
    // Provider matching is case-sensitive, so a name differing only in case is a different
    // provider.
    repository.installLinkedCertificate(hierarchy.leaf(3, "Other case"),
                                        {u"zentrak cryptographic provider", u"c"});
    // A certificate in MY without a link is never listed.
    put(u"MY", hierarchy.leaf(4, "Unlinked"));
    EXPECT_EQ(listed(), std::vector<std::string>{"Ours"});
    EXPECT_EQ(listed(u"Another Provider"), std::vector<std::string>{"Other provider"});
}

TEST_F(LinkedCertificatesTest, RemovalsInsideTheListingRunAfterTheWalk) {
    std::vector<Certificate> installed;
    for (unsigned i = 0; i < 4; ++i) {
        installed.push_back(hierarchy.leaf(10 + i, "Linked " + std::to_string(i)));
        repository.installLinkedCertificate(installed.back(), {kProvider, u"k"});
    }
    int visits = 0;
    repository.forEachInMyStore(kProvider, [&](const Certificate& certificate) {
        ++visits;
        // Removal during the walk is deferred: the entry is still in MY right after the call, and
        // the walk still reaches all four certificates.
        repository.removeCertificate(certificate);
        EXPECT_TRUE(inStore(root, "MY", certificate));
        // Rewriting the link of the visited certificate uses the walk's own entry.
        repository.installLinkedCertificate(certificate, {kProvider, u"rewritten"});
    });
    EXPECT_EQ(visits, 4);
    // The deferred removals run after the walk and win over the rewritten links, leaving MY empty.
    EXPECT_EQ(entriesIn(root, "MY"), 0);
}

TEST_F(LinkedCertificatesTest, AStoreThatCannotOpenIsReportedByEachOperation) {
    std::filesystem::create_directories(root / "certstores");
    // A plain file where the MY folder should be makes the store fail to open.
    zt::writeTextFile(root / "certstores/MY", "not a folder");
    try {
        repository.installLinkedCertificate(hierarchy.leaf(1, "No store"), {kProvider, u"k"});
        FAIL();
    } catch (const CertificateAdditionException& e) {
        // The store-opening failure is wrapped, and its function name in parentheses stays in the
        // message.
        EXPECT_NE(std::string(e.what()).find("(CertOpenSystemStore)"), std::string::npos) << e.what();
    }
    // Listing reports the same failure as a search error instead.
    EXPECT_THROW(listed(), CertificateSearchingException);
}

}  // namespace
