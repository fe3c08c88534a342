/*
 * Checks where the product files lie and which folders asking for them creates. TempRoot points
 * the known folders below a temporary root, which the tests override through ZENTRAK_ROOT.
 * HomeScope moves HOME and the XDG folders to a watched folder, which lets one test show that
 * saving, reading and naming every path writes below the root only. Other tests cover user
 * folders' permissions, folder names beyond Latin-1 and a user folder that cannot be created.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/hostinfo.h"
#include "zentrak/model/DesktopInfo.h"
#include "zentrak/model/Paths.h"
#include "zentrak/model/PropertyFile.h"
#include "zentrak/model/ProxySettings.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/testing/TempRoot.h"

using namespace zentrak::model;
using zentrak::testing::TempRoot;

namespace {

// A failed stat, for example on a missing path, counts as no folder.
bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Points HOME and the XDG folders somewhere else for the life of the object.
class HomeScope {
public:
    // Whether each variable was set is stored apart from its value, so the destructor can tell an
    // unset variable from an empty one.
    explicit HomeScope(const std::string& home) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved_[index(name)] = value ? value : "";
            had_[index(name)] = value != nullptr;
        }
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    }
    // Variables that were unset before are unset again rather than set to an empty text.
    ~HomeScope() {
        for (const char* name : names) {
            if (had_[index(name)]) {
                ::setenv(name, saved_[index(name)].c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }

private:
    static constexpr const char* names[] = {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"};
    // Only names from the array are passed in, so the fallback 0 is never reached.
    static size_t index(const char* name) {
        for (size_t i = 0; i < 4; ++i) {
            if (std::string(names[i]) == name) return i;
        }
        return 0;
    }
    std::string saved_[4];
    bool had_[4] = {};
};

}  // namespace

TEST(Paths, ProductFilesLieInTheProductFolders) {
    TempRoot root;
    EXPECT_EQ(applicationConfigPath(), root / "ProgramData/Zentrak/applicationConfig-2.properties");
    EXPECT_EQ(legacyApplicationConfigPath(),
              root / "ProgramData/Pavisto_Desktop/applicationConfig.properties");
    // ProgramData folders are only named, so the product folder stays absent even after both paths
    // are built.
    EXPECT_FALSE(isFolder(root / "ProgramData/Zentrak"));  // machine folders are not created

    // LocalAppData does not exist until the first user path is asked for; identityFilePath then
    // creates it together with the product folder.
    EXPECT_FALSE(isFolder(root / "LocalAppData"));
    EXPECT_EQ(identityFilePath(), root / "LocalAppData/Zentrak/identity.xml");
    EXPECT_TRUE(isFolder(root / "LocalAppData/Zentrak"));
    EXPECT_EQ(proxyConfigPath(), root / "LocalAppData/Zentrak/proxy.properties");
    EXPECT_EQ(legacyIdentityFilePath(), root / "LocalAppData/Pavisto_Desktop/identity.xml");
    EXPECT_EQ(legacyProxyConfigPath(), root / "LocalAppData/Pavisto_Desktop/proxy.properties");
    // Naming a legacy file creates the legacy folder as well.
    EXPECT_TRUE(isFolder(root / "LocalAppData/Pavisto_Desktop"));

    struct stat info {};
    ASSERT_EQ(::stat((root / "LocalAppData/Zentrak").c_str(), &info), 0);
    // No group or other permission bits: the user folder is created for its owner alone.
    EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST(Paths, FoldersBeyondLatin1Work) {
    TempRoot outer;
    // The folder name holds characters outside Latin-1; paths travel as UTF-8, so only the file
    // contents are limited to one byte per character.
    const std::string root = outer / "Usuários €uro 日本";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ::setenv("ZENTRAK_ROOT", root.c_str(), 1);  // TempRoot restores the previous value
    EXPECT_EQ(proxyConfigPath(), root + "/LocalAppData/Zentrak/proxy.properties");

    ProxySettings settings;
    // The name fits in one byte per character, so the save succeeds and the value reads back
    // unchanged.
    settings.userName = u"José";
    saveProxySettings(settings);
    EXPECT_EQ(loadProxySettings().userName, u"José");
}

TEST(Paths, AUserFolderThatCannotBeCreatedIsReported) {
    TempRoot root;
    // A plain file takes the place where the base folder should be created, so creating the folder
    // fails.
    zentrak::testing::writeTextFile(root / "LocalAppData", "a file where the folder should be");
    try {
        proxyConfigPath();
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error criando diretório");  // UTF-8, like every other message
    }
}

TEST(Paths, NothingIsWrittenOutsideZentrakRoot) {
    TempRoot root;
    TempRoot watchedHome;  // its own ZENTRAK_ROOT is replaced by root's below
    ::setenv("ZENTRAK_ROOT", root.path().c_str(), 1);
    HomeScope home(watchedHome.path());

    // A configuration with a url but no base name; the expected address below shows the default
    // base being filled in.
    zentrak::testing::writeTextFile(applicationConfigPath(), "tarvium.url=https://t.example\n");
    ProxySettings settings;
    // A non-empty password makes the save go through protection and the read through unprotection.
    settings.password = u"segredo";
    saveProxySettings(settings);
    EXPECT_EQ(loadProxySettings().password, u"segredo");
    PropertyFile identity;
    setProperty(identity, u"k", u"v");
    writeProperties(identity, identityFilePath());
    // The legacy paths are named only for the folders they create as a side effect.
    legacyIdentityFilePath();
    legacyProxyConfigPath();
    legacyApplicationConfigPath();
    EXPECT_EQ(serviceBaseUrlFrom(readProperties(applicationConfigPath())),
              u"https://t.example/VarnsignerServices/desktop");
    DesktopInfo::current();

    EXPECT_FALSE(zentrak::testing::filesBelow(root.path()).empty());
    // Every step above ran with HOME and XDG pointing at watchedHome, and it is still empty.
    EXPECT_TRUE(std::filesystem::is_empty(watchedHome.path()));
}
