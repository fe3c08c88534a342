#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>

#include "StoreTestSupport.h"
#include "zentrak/testing/TempRoot.h"
#include "zentrak/testing/WithoutRights.h"

namespace {

using namespace storetest;
namespace fs = std::filesystem;

class CertStoreTest : public ::testing::Test {
protected:
    zentrak::testing::TempRoot root;

    HCERTSTORE open(const char16_t* name) {
        HCERTSTORE store = CertOpenSystemStoreW(0, name);
        EXPECT_NE(store, nullptr) << GetLastError();
        return store;
    }

    // Adds the end-entity certificates numbered first .. first + count - 1, by SHA-1 text.
    std::map<std::string, std::vector<BYTE>> addNumbered(HCERTSTORE store, unsigned first, unsigned count) {
        std::map<std::string, std::vector<BYTE>> added;
        for (unsigned i = first; i < first + count; ++i) {
            auto der = endEntity(i);
            EXPECT_TRUE(add(store, der)) << GetLastError();
            added.emplace(hexOf(sha1Of(der)), std::move(der));
        }
        return added;
    }
};

TEST_F(CertStoreTest, OpensOnlyTheFourStoresInAnyLetterCase) {
    HCERTSTORE store = open(u"my");
    EXPECT_TRUE(fs::is_directory(root / "certstores/MY"));
    EXPECT_EQ(fs::status(root / "certstores/MY").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(CertCloseStore(store, 0));

    SetLastError(0);
    EXPECT_EQ(CertOpenSystemStoreW(0, u"../MY"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CertOpenSystemStoreW(0, u"Disallowed"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(CertStoreTest, AddNewerKeepsTheExistingEntryAndIsSeenByOtherHandles) {
    HCERTSTORE first = open(u"AddressBook");
    const auto der = endEntity(1);
    ASSERT_TRUE(add(first, der));
    EXPECT_TRUE(fs::exists(root / ("certstores/AddressBook/" + hexOf(sha1Of(der)) + ".der")));

    SetLastError(0);
    EXPECT_FALSE(add(first, der));
    EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);

    HCERTSTORE second = open(u"AddressBook");
    PCCERT_CONTEXT found = find(second, der);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(bytesOf(found), der);
    EXPECT_EQ(found->hCertStore, second);
    EXPECT_TRUE(CertFreeCertificateContext(found));

    SetLastError(0);
    EXPECT_EQ(find(second, endEntity(2)), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    CertCloseStore(first, 0);
    CertCloseStore(second, 0);
}

TEST_F(CertStoreTest, RefusesBytesThatAreNoCertificate) {
    HCERTSTORE store = open(u"CA");
    const std::vector<BYTE> garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
    SetLastError(0);
    EXPECT_FALSE(add(store, garbage));
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, garbage.data(), 5), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
    EXPECT_TRUE(walk(store).empty());
    CertCloseStore(store, 0);
}

TEST_F(CertStoreTest, ContextsKeepTheirStoreAndCountReferences) {
    HCERTSTORE store = open(u"MY");
    const auto der = endEntity(3);
    PCCERT_CONTEXT added = nullptr;
    ASSERT_TRUE(add(store, der, CERT_STORE_ADD_ALWAYS, &added));
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(CertCloseStore(store, 0));
    SetLastError(0);
    EXPECT_FALSE(CertCloseStore(store, 0));  // the handle is closed, the store lives on for the context
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    PCCERT_CONTEXT copy = CertDuplicateCertificateContext(added);
    EXPECT_EQ(copy, added);
    EXPECT_TRUE(CertFreeCertificateContext(added));
    EXPECT_EQ(bytesOf(copy), der);  // still alive
    EXPECT_TRUE(CertFreeCertificateContext(copy));
    EXPECT_FALSE(CertFreeCertificateContext(copy));
    EXPECT_TRUE(CertFreeCertificateContext(nullptr));
}

TEST_F(CertStoreTest, PropertiesArePersistedWithTwoCallSizes) {
    HCERTSTORE store = open(u"MY");
    const auto der = endEntity(4);
    PCCERT_CONTEXT context = nullptr;
    ASSERT_TRUE(add(store, der, CERT_STORE_ADD_NEWER, &context));

    DWORD size = 0;
    SetLastError(0);
    EXPECT_FALSE(CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);

    std::u16string friendly = u"Fulano de Tal\nsegunda linha";
    CRYPT_DATA_BLOB blob{static_cast<DWORD>((friendly.size() + 1) * 2),
                         reinterpret_cast<BYTE*>(friendly.data())};
    ASSERT_TRUE(CertSetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    std::u16string container = u"Zentrak.key-1", provider = u"Zentrak Cryptographic Provider";
    CRYPT_KEY_PROV_INFO info{container.data(), provider.data(), 24, 0, 0, nullptr, 2};
    ASSERT_TRUE(CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    CertFreeCertificateContext(context);
    CertCloseStore(store, 0);

    HCERTSTORE again = open(u"MY");
    PCCERT_CONTEXT found = find(again, der);
    ASSERT_NE(found, nullptr);
    size = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    std::vector<BYTE> buffer(size);
    DWORD small = size - 1;
    SetLastError(0);
    EXPECT_FALSE(CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &small));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(small, size);
    ASSERT_TRUE(CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
    const auto* read = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    EXPECT_EQ(std::u16string(read->pwszContainerName), container);
    EXPECT_EQ(std::u16string(read->pwszProvName), provider);
    EXPECT_EQ(read->dwProvType, 24u);
    EXPECT_EQ(read->dwKeySpec, 2u);
    EXPECT_EQ(read->cProvParam, 0u);

    size = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(found, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size));
    EXPECT_EQ(size, (friendly.size() + 1) * 2);
    std::u16string name(size / 2, u'\0');
    ASSERT_TRUE(CertGetCertificateContextProperty(found, CERT_FRIENDLY_NAME_PROP_ID, name.data(), &size));
    EXPECT_EQ(std::u16string(name.c_str()), friendly);

    // Removing the link leaves the friendly name.
    ASSERT_TRUE(CertSetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr));
    EXPECT_FALSE(CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    EXPECT_TRUE(CertGetCertificateContextProperty(found, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size));
    CertFreeCertificateContext(found);
    CertCloseStore(again, 0);
}

TEST_F(CertStoreTest, AddingAContextCopiesItsProperties) {
    const auto der = endEntity(5);
    PCCERT_CONTEXT loose = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                        static_cast<DWORD>(der.size()));
    ASSERT_NE(loose, nullptr);
    std::u16string container = u"c", provider = u"p";
    CRYPT_KEY_PROV_INFO info{container.data(), provider.data(), 24, 0, 0, nullptr, 1};
    ASSERT_TRUE(CertSetCertificateContextProperty(loose, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));

    HCERTSTORE store = open(u"MY");
    PCCERT_CONTEXT stored = nullptr;
    ASSERT_TRUE(CertAddCertificateContextToStore(store, loose, CERT_STORE_ADD_ALWAYS, &stored));
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, loose);
    EXPECT_EQ(stored->hCertStore, store);
    DWORD size = 0;
    EXPECT_TRUE(CertGetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    EXPECT_TRUE(fs::exists(root / ("certstores/MY/" + hexOf(sha1Of(der)) + ".props")));
    CertFreeCertificateContext(stored);
    CertFreeCertificateContext(loose);
    CertCloseStore(store, 0);
}

TEST_F(CertStoreTest, DeleteRemovesTheEntryAndItsProperties) {
    HCERTSTORE store = open(u"CA");
    const auto der = endEntity(6);
    PCCERT_CONTEXT context = nullptr;
    ASSERT_TRUE(add(store, der, CERT_STORE_ADD_NEWER, &context));
    std::u16string name = u"x";
    CRYPT_DATA_BLOB blob{4, reinterpret_cast<BYTE*>(name.data())};
    ASSERT_TRUE(CertSetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    EXPECT_TRUE(CertDeleteCertificateFromStore(context));                           // frees the context too
    EXPECT_TRUE(zentrak::testing::filesBelow(root / "certstores/CA").size() == 1);  // only the lock file
    EXPECT_EQ(find(store, der), nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    CertCloseStore(store, 0);
}

TEST_F(CertStoreTest, EnumerationGoesOnWhileEntriesAreDeletedAndAdded) {
    HCERTSTORE store = open(u"MY");
    std::set<std::string> original;
    for (const auto& entry : addNumbered(store, 10, 6)) original.insert(entry.first);
    std::vector<std::string> seen;
    PCCERT_CONTEXT context = nullptr;
    unsigned extra = 100;
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        seen.push_back(hexOf(sha1Of(bytesOf(context))));
        // Delete the entry being visited (through its own handle) and add another one.
        PCCERT_CONTEXT doomed = CertDuplicateCertificateContext(context);
        ASSERT_TRUE(CertDeleteCertificateFromStore(doomed));
        ASSERT_TRUE(add(store, endEntity(extra++)));
        ASSERT_LT(seen.size(), 40u);
    }
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    std::set<std::string> unique(seen.begin(), seen.end());
    EXPECT_EQ(unique.size(), seen.size()) << "an entry was visited twice";
    for (const auto& sha1 : original) EXPECT_EQ(unique.count(sha1), 1u) << sha1;
    CertCloseStore(store, 0);
}

TEST_F(CertStoreTest, WalkSurvivesAnotherProcessDeletingAndAddingEntries) {
    HCERTSTORE store = open(u"CA");
    const auto original = addNumbered(store, 300, 20);  // in walk order
    std::vector<std::string> seen;
    PCCERT_CONTEXT context = nullptr;
    for (int i = 0; i < 5; ++i) {
        context = CertEnumCertificatesInStore(store, context);
        ASSERT_NE(context, nullptr);
        seen.push_back(hexOf(sha1Of(bytesOf(context))));
    }
    // Another process deletes the entry the walk stands on and the last five still ahead, and adds five.
    std::set<std::string> deletedAhead;
    for (auto it = std::prev(original.end(), 5); it != original.end(); ++it) deletedAhead.insert(it->first);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HCERTSTORE other = CertOpenSystemStoreW(0, u"CA");
        bool ok = other != nullptr;
        std::set<std::string> doomed = deletedAhead;
        doomed.insert(seen.back());
        for (const auto& sha1 : doomed) {
            PCCERT_CONTEXT found = find(other, original.at(sha1));
            ok = ok && found && CertDeleteCertificateFromStore(found);
        }
        for (unsigned i = 400; i < 405 && ok; ++i) ok = add(other, endEntity(i));
        CertCloseStore(other, 0);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        seen.push_back(hexOf(sha1Of(bytesOf(context))));
        ASSERT_LT(seen.size(), 40u);
    }
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    const std::set<std::string> unique(seen.begin(), seen.end());
    EXPECT_EQ(unique.size(), seen.size()) << "an entry was visited twice";
    for (const auto& [sha1, der] : original) {
        EXPECT_EQ(unique.count(sha1), deletedAhead.count(sha1) ? 0u : 1u) << sha1;
    }
    CertCloseStore(store, 0);
}

TEST_F(CertStoreTest, TwoProcessesAddingToOneStoreLoseNothing) {
    constexpr unsigned kEach = 15;
    std::vector<std::vector<BYTE>> certificates;
    for (unsigned i = 0; i < 2 * kEach + 1; ++i) certificates.push_back(endEntity(200 + i));
    const auto& shared = certificates.back();
    {
        HCERTSTORE store = open(u"AddressBook");
        ASSERT_TRUE(add(store, shared));
        CertCloseStore(store, 0);
    }
    pid_t children[2];
    for (unsigned process = 0; process < 2; ++process) {
        children[process] = ::fork();
        ASSERT_GE(children[process], 0);
        if (children[process] == 0) {
            bool ok = true;
            HCERTSTORE store = CertOpenSystemStoreW(0, u"AddressBook");
            ok = ok && store;
            for (unsigned i = 0; i < kEach && ok; ++i) {
                ok = add(store, certificates[process * kEach + i]);
                // Each process sets its own property on the shared entry, over and over.
                PCCERT_CONTEXT context = find(store, shared);
                ok = ok && context;
                std::u16string text = u"written by one process";
                CRYPT_DATA_BLOB blob{static_cast<DWORD>((text.size() + 1) * 2),
                                     reinterpret_cast<BYTE*>(text.data())};
                std::u16string container = u"k", provider = u"p";
                CRYPT_KEY_PROV_INFO info{container.data(), provider.data(), 24, 0, 0, nullptr, 2};
                ok = ok &&
                     (process == 0
                          ? CertSetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob)
                          : CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
                CertFreeCertificateContext(context);
            }
            CertCloseStore(store, 0);
            ::_exit(ok ? 0 : 1);
        }
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HCERTSTORE store = open(u"AddressBook");
    const auto seen = walk(store);
    EXPECT_EQ(seen.size(), certificates.size());
    for (const auto& der : certificates)
        EXPECT_NE(std::find(seen.begin(), seen.end(), hexOf(sha1Of(der))), seen.end());
    PCCERT_CONTEXT context = find(store, shared);
    DWORD size = 0;
    EXPECT_TRUE(CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size));
    EXPECT_TRUE(CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    CertFreeCertificateContext(context);
    CertCloseStore(store, 0);
    // No temporary file is left behind.
    for (const auto& file : zentrak::testing::filesBelow(root / "certstores/AddressBook")) {
        EXPECT_EQ(file.find(".tmp-"), std::string::npos) << file;
    }
}

TEST_F(CertStoreTest, AnUnreadableStoreFolderIsAnErrorNotAnEmptyStore) {
    HCERTSTORE store = open(u"CA");
    ASSERT_TRUE(add(store, endEntity(21)));
    CertCloseStore(store, 0);
    ASSERT_EQ(::chmod((root / "certstores/CA").c_str(), 0), 0);
    const auto walkUnreadable = [] {
        HCERTSTORE unreadable = CertOpenSystemStoreW(0, u"CA");
        if (!unreadable) return "open " + std::to_string(GetLastError());
        SetLastError(0);
        const PCCERT_CONTEXT first = CertEnumCertificatesInStore(unreadable, nullptr);
        const DWORD error = GetLastError();
        if (first) CertFreeCertificateContext(first);
        CertCloseStore(unreadable, 0);
        return "enumerate " + std::string(first ? "found" : "nothing") + " " + std::to_string(error);
    };
    const std::string result =
        ::geteuid() == 0 ? zentrak::testing::runWithoutMachineRights(walkUnreadable) : walkUnreadable();
    ::chmod((root / "certstores/CA").c_str(), 0700);
    EXPECT_TRUE(result == "enumerate nothing 5" || result == "open 5") << result;
}

}  // namespace
