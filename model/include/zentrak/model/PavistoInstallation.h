#pragma once
// One registration of this computer at a Tarvium desktop service, with its hierarchy catalogue and
// the linked phones.
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zentrak/model/DeviceAuthorization.h"
#include "zentrak/model/DeviceList.h"
#include "zentrak/model/Hierarchy.h"
#include "zentrak/model/OperationResult.h"

namespace zentrak::model {

struct CreateOnServerResult;
struct DesktopInfo;

class PavistoInstallation {
public:
    std::u16string TargetUrl;  // the service base address at which the installation was registered
    std::u16string InstallationCode;
    HierarchyList Hierarchies;
    DeviceList Devices;
    Zentrak* owner = nullptr;

    void setOwner(Zentrak* zentrak);
    std::vector<KeyReference*> keyReferences();
    zentrak::model::FutureVersion futureVersion() const;

    // Gives the device with the same Hash the new LocalName, unless some device already shows that
    // name (then false and nothing changes). Sets changed when it returns true.
    bool renameDevice(const Device& device, const std::u16string& newName, bool& changed);
    // Hash -> LocalName of the devices; the first device of a Hash wins.
    std::unordered_map<std::u16string, std::u16string> localNamesByHash() const;

    // The Tarvium desktop service: registration, hierarchy catalogue and the phones' certificates. None
    // of them saves the identity file.
    // Registers this computer (no owner needed); see CreateOnServerResult.h.
    static CreateOnServerResult createOnServer(const DesktopInfo& desktopInfo,
                                               const std::string& publicKeyPem);
    // Fetches the catalogue when it has expired; changed is set when Hierarchies changed. Returns result.
    // An answer of the wrong shape is a failure "Impossível interpretar resposta do servidor".
    OperationResult& refreshHierarchies(OperationResult& result, bool& changed);
    // Fetches the linked phones with their certificates, in a request signed with the owner's key. An
    // answer that is no list of phones is a failure and keeps the phones.
    RefreshResult listCertificates();
    // Phones that show the same LocalName get " - 2", " - 3" ... appended.
    void makeLocalNamesUnique();

    // Phone authorisation and maintenance, in requests signed with the owner's installation key.
    AuthorizableDevicesResult listAuthorizableDevices(const IdentityQuery& query);
    // One request per device (operation kLinkDevices or kMaintainDevices).
    AuthorizationResult requestAuthorization(const IdentityQuery& query,
                                             const std::vector<AuthorizableDevice>& devices, char operation);
    IsAuthorizedResult isAuthorized(AuthorizationWait& wait);
    // Requests the authorisations, then polls until every phone confirmed, cancel() returns true or
    // 60 seconds per phone have passed. onConfirmed receives each confirmed phone's name.
    AuthorizationResult waitForAuthorization(const IdentityQuery& query,
                                             const std::vector<AuthorizableDevice>& devices, char operation,
                                             const std::function<bool()>& cancel,
                                             const std::function<void(const std::u16string&)>& onConfirmed);
    MaintenanceResult maintenanceDevices(const IdentityQuery& query, const std::string& desktopRequestCode,
                                         const std::vector<AuthorizableDevice>& devices);
    // Unlinks the phone at the service; when the service confirms, removes it from Devices (the
    // identity file is not saved here). A refusal is a failure with a message.
    OperationResult cancelAuthorization(const Device& device);

    // Refreshes the hierarchies (see HierarchyRefresh.h) when this is the configured service's
    // installation; sets changed when that or a new KeyID changed the data.
    static PavistoInstallation fromXml(const pugi::xml_node& element, bool& changed);
    static void toXml(const PavistoInstallation& installation, pugi::xml_node element);

private:
    void refreshHierarchiesFromService(OperationResult& result, bool& changed);
};

}  // namespace zentrak::model
