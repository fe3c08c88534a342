#pragma once
// One linked Lumora account. Always held through a shared pointer.
#include <memory>
#include <string>
#include <vector>

#include "zentrak/model/OperationResult.h"
#include "zentrak/model/Wallet.h"

namespace zentrak::model {

struct DesktopInfo;
struct LumoraCredentials;
struct LumoraLoginResult;
struct LumoraRegistrationResult;

class LumoraInstallation {
public:
    // Empty texts and a new empty wallet.
    static std::shared_ptr<LumoraInstallation> create();

    LumoraInstallation() = default;
    LumoraInstallation(const LumoraInstallation&) = delete;
    LumoraInstallation& operator=(const LumoraInstallation&) = delete;

    std::u16string TargetUrl;  // the Lumora host at which the account was linked
    std::u16string UserID;
    std::u16string UserName;
    std::u16string OrganizationID;
    std::u16string OrganizationName;
    std::u16string DesktopCode;        // the code that Lumora gave this computer
    std::u16string AuthorizationMode;  // "push", "local", or empty while not yet known
    std::shared_ptr<zentrak::model::Wallet> Wallet;
    Zentrak* owner = nullptr;

    void setOwner(Zentrak* zentrak);
    std::vector<KeyReference*> keyReferences();

    // The Lumora management service (records in LumoraClient.h). None of them saves the identity file.
    // Logs the user in; on success a new installation that is not registered yet.
    static LumoraLoginResult login(const LumoraCredentials& credentials);
    // Registers this computer with the public key of the installation key keyName; sets DesktopCode
    // and TargetUrl. A refusal is a failure with a message.
    OperationResult registerDesktop(const std::u16string& token, const std::u16string& keyName,
                                    const DesktopInfo& desktopInfo);
    static LumoraRegistrationResult loginAndRegister(const LumoraCredentials& credentials,
                                                     const std::u16string& keyName, const DesktopInfo& desktopInfo);
    // These need an owner: their requests carry a token signed with its installation key.
    // Sets AuthorizationMode to "local" when the service answers.
    OperationResult fetchPhoneStatus();
    // Replaces the wallet unless the service answers 304; KeyIDs of keys that stay are kept.
    RefreshResult fetchWallet();
    // Only a confirmed invalidation succeeds; the installation itself is not changed.
    OperationResult invalidateWallet();

    static std::shared_ptr<LumoraInstallation> fromXml(const pugi::xml_node& element);
    static void toXml(const LumoraInstallation& installation, pugi::xml_node element);
};

}  // namespace zentrak::model
