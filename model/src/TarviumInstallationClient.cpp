// The Tarvium desktop service's calls about the installation itself: registration ("/create"), the
// hierarchy catalogue ("/listHierarchies") and the linked phones with their certificates
// ("/listCertificates/").
#include <json/json.h>

#include <chrono>
#include <iostream>
#include <string>
#include <utility>

#include "ServiceAnswer.h"
#include "platform/clock.h"
#include "varn/signer/Encoding.h"
#include "zentrak/model/CreateOnServerResult.h"
#include "zentrak/model/DesktopInfo.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/JsonTransport.h"
#include "zentrak/model/KeyReference.h"
#include "zentrak/model/PavistoInstallation.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/model/ServiceDiagnostics.h"
#include "zentrak/model/Text.h"
#include "zentrak/model/Zentrak.h"

namespace zentrak::model {

namespace {

// A refusal of "/create" that gives no reason of its own.
const char* const kCreateRefused = "O servidor recusou o registro desta instalação.";

// Whole seconds of the platform clock's system time, so a test clock controls it.
// Hierarchies.Expires is compared against this value.
int64_t secondsSinceEpoch() {
    return std::chrono::duration_cast<std::chrono::seconds>(platform::clock()->systemNow().time_since_epoch())
        .count();
}

// Millisecond count of the same clock. Its decimal text is what listCertificates hashes for each
// request.
int64_t millisecondsSinceEpoch() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               platform::clock()->systemNow().time_since_epoch())
        .count();
}

// A member that is there and not null, read as text.
bool presentText(const Json::Value& answer, const char* name, std::string& text) {
    // Checking isObject first keeps the member lookup away from arrays and scalars. A member that
    // is present but null counts as absent.
    if (!answer.isObject() || !answer.isMember(name) || answer[name].isNull()) return false;
    text = answer[name].asString();
    return true;
}

// Throws before any request is made when the installation has no owning identity. The returned
// reference lives inside the owner, so it is valid only while the owner is.
const std::u16string& keyNameOf(const PavistoInstallation& installation) {
    if (!installation.owner) throw BaseException("A instalação não pertence a uma identidade");
    return installation.owner->PrivateKeyReference;
}

}  // namespace

// On a 200 whose status does not read as "false", the result gets the base URL and the returned
// installation code, and the hierarchies are then fetched for it. A refusal sets only the message.
// Any other outcome sets the message and OFFLINE.
CreateOnServerResult PavistoInstallation::createOnServer(const DesktopInfo& desktopInfo,
                                                         const std::string& publicKeyPem) {
    return readingAnswer<CreateOnServerResult>([&]() -> CreateOnServerResult {
        const std::u16string base = serviceBaseUrl();
        Json::Value body(Json::objectValue);
        body["installationName"] = toNarrow(desktopInfo.InstallationName);
        body["operationalSystem"] = toNarrow(desktopInfo.OperatingSystem);
        body["userName"] = toNarrow(desktopInfo.UserName);
        body["domainName"] = toNarrow(desktopInfo.DomainName);
        body["publicKey"] = publicKeyPem;

        Json::Value answer;
        std::u16string ifModifiedSince;
        // postJson needs these by reference. Their values after the call are not used for
        // registration.
        int64_t maxAge = 0;
        const TransportResult sent = postJson(base + u"/create", body, answer, ifModifiedSince, maxAge);

        CreateOnServerResult result;
        if (sent.condition == NetworkCondition::ONLINE && sent.httpStatus == 200) {
            const Json::Value& read = answer;
            // asString turns a JSON boolean false into "false" as well, so a boolean false and a
            // string "false" both refuse. A missing status reads as "" and counts as success.
            if (read["status"].asString() == "false") {
                result.message = read["message"].asString();
                if (result.message.empty()) result.message = kCreateRefused;
                return result;
            }
            // Setting TargetUrl to the current base address lets activePavistoInstallation find
            // this installation later.
            result.installation.TargetUrl = base;
            result.installation.InstallationCode = toWide(read["installationCode"].asString());
            OperationResult ignored;
            bool changed = false;
            // The result of the hierarchy fetch is discarded, so a failed catalogue never fails
            // registration.
            result.installation.refreshHierarchies(ignored, changed);
            return result;
        }

        std::string message = "Problema ao criar uma nova instalação no servidor.";
        std::string text;
        // When both keys are present both texts are appended. Example: a 500 answer of
        // {"message":"x"} gives "Problema ao criar uma nova instalação no servidor. Resposta: x.
        // Erro HTTP: 500".
        if (presentText(answer, "mensagem", text)) message += " Resposta: " + text + ".";
        if (presentText(answer, "message", text)) message += " Resposta: " + text + ".";
        message += " Erro HTTP: " + std::to_string(sent.httpStatus);
        result.message = std::move(message);
        // OFFLINE is reported for any non-200 answer, even when the server was reached.
        result.condition = NetworkCondition::OFFLINE;
        return result;
    });
}

// changed is cleared before the call. The outcome is stored in the caller's result and also
// returned, so the call can be chained.
OperationResult& PavistoInstallation::refreshHierarchies(OperationResult& result, bool& changed) {
    changed = false;
    result = readingAnswer<OperationResult>([&]() -> OperationResult {
        OperationResult refreshed;
        refreshHierarchiesFromService(refreshed, changed);
        return refreshed;
    });
    return result;
}

void PavistoInstallation::refreshHierarchiesFromService(OperationResult& result, bool& changed) {
    const int64_t now = secondsSinceEpoch();
    // Cleared first so that the early return below leaves no earlier message behind.
    result = OperationResult{};
    // The cached list is kept while now is below Expires, or when the clock reads before the
    // epoch. Example: with Expires 1000, a call at 999 returns an empty result, but a call at 1000
    // asks the service.
    if (now < 0 || static_cast<uint64_t>(now) < Hierarchies.Expires) return;

    // A copy passed by reference to postJson. Only on a 200 does its value after the call become
    // the stored LastModified.
    std::u16string lastModified = Hierarchies.LastModified;
    int64_t maxAge = 0;
    Json::Value answer;
    const TransportResult sent =
        postJson(serviceBaseUrl() + u"/listHierarchies", Json::Value(), answer, lastModified, maxAge);
    // Example: now 1000 and maxAge 300 give 1300. A maxAge of 0 sets Expires to now, so the next
    // call asks the service again.
    const auto expiry = [&] { return static_cast<uint64_t>(now) + static_cast<uint64_t>(maxAge); };

    // On 304 the list is kept and only its expiry moves forward. changed is still set, because
    // Expires changed.
    if (sent.condition == NetworkCondition::ONLINE && sent.httpStatus == 304) {
        Hierarchies.Expires = expiry();
        changed = true;
        return;
    }
    if (sent.condition == NetworkCondition::ONLINE && sent.httpStatus == 200) {
        printServiceAnswer(std::cout, answer);
        const Json::Value& read = answer;
        // A false status keeps both the old list and the old Expires and returns the message with
        // the default condition. The next call therefore asks again.
        if (read["status"].asBool()) {
            Hierarchies = HierarchyList::fromJson(answer);
            Hierarchies.LastModified = lastModified;
            Hierarchies.Expires = expiry();
            changed = true;
        } else {
            result.message = read["message"].asString();
        }
        return;
    }
    // Every other answer, and any transport failure, leaves the cache untouched and reports
    // OFFLINE.
    result.message = "Hierarquias nao obtidas. Erro HTTP " + std::to_string(sent.httpStatus);
    result.condition = NetworkCondition::OFFLINE;
}

// Sends a signed envelope, made with the owning identity's key, to "/listCertificates/" followed
// by the installation code. An array answer replaces Devices, keeping the local names and key ids
// the device list already held. The hierarchies are then refreshed, and their outcome decides
// between UPDATED and a message.
RefreshResult PavistoInstallation::listCertificates() {
    return readingAnswer<RefreshResult>([&]() -> RefreshResult {
        const std::u16string& keyName = keyNameOf(*this);
        // Hashing the current millisecond count gives each request a different body, as Base64 of
        // a SHA-256 digest.
        const std::string stamp = std::to_string(millisecondsSinceEpoch());
        Json::Value body(Json::objectValue);
        body["hash"] =
            varn::signer::encodeBase64(varn::signer::digestByName(stamp.data(), stamp.size(), "SHA256"));

        std::u16string lastModified = Devices.LastModified;
        Json::Value answer;
        const TransportResult sent = postSignedEnvelope(
            serviceBaseUrl() + u"/listCertificates/" + InstallationCode, keyName, body, answer, lastModified);

        RefreshResult result;
        // On 304 the device list, its LastModified and the hierarchies are all left as they were.
        if (sent.condition == NetworkCondition::ONLINE && sent.httpStatus == 304) {
            result.status = RefreshStatus::NOT_MODIFIED;
            return result;
        }
        if (sent.condition != NetworkCondition::ONLINE || sent.httpStatus != 200) {
            result.message = "Certificados nao obtidos. Erro HTTP " + std::to_string(sent.httpStatus);
            result.condition = NetworkCondition::OFFLINE;
            return result;
        }

        printServiceAnswer(std::cout, answer);
        // Any answer that is not an array returns FAILED while ONLINE, and the old device list
        // stays in place.
        if (answer.isArray()) {
            // Both maps are read from the list about to be replaced, so names chosen locally and
            // key ids survive the refresh.
            const auto localNames = localNamesByHash();
            const auto keyIds = keyIdsByName(Devices.keyReferences());
            DeviceList fresh = DeviceList::fromJson(answer);
            for (const std::shared_ptr<Device>& device : fresh.devices) {
                device->fillMissingNames();
                const auto known = localNames.find(device->Hash);
                // A stored local name replaces the filled name only when it is not empty. Devices
                // are matched by Hash.
                if (known != localNames.end() && !known->second.empty()) device->LocalName = known->second;
            }
            const std::vector<KeyReference*> references = fresh.keyReferences();
            // Ids are restored by name first, and ensureKeyId then covers references that had no
            // earlier id.
            restoreKeyIds(references, keyIds);
            for (KeyReference* reference : references) reference->ensureKeyId();
            Devices = std::move(fresh);
        } else {
            return RefreshResult{{kUnreadableAnswerText, NetworkCondition::ONLINE}, RefreshStatus::FAILED};
        }
        // The owner, unique names and LastModified are set only after an array answer has been
        // accepted.
        Devices.setOwner(owner);
        makeLocalNamesUnique();
        Devices.LastModified = lastModified;

        OperationResult hierarchies;
        bool changed = false;
        refreshHierarchies(hierarchies, changed);
        // An OFFLINE hierarchy refresh makes the whole result OFFLINE, with no message and no
        // UPDATED status. A hierarchy message is passed through with its condition. Only an empty
        // message, which includes a cache that has not expired, gives UPDATED.
        if (hierarchies.condition == NetworkCondition::OFFLINE) {
            result.condition = NetworkCondition::OFFLINE;
        } else if (!hierarchies.message.empty()) {
            result.message = hierarchies.message;
            result.condition = hierarchies.condition;
        } else {
            result.status = RefreshStatus::UPDATED;
        }
        return result;
    });
}

// Later repeats of a local name get a counter suffix, and the first occurrence keeps its name.
// Example: three devices named "Phone" become "Phone", "Phone - 2" and "Phone - 3".
void PavistoInstallation::makeLocalNamesUnique() {
    std::vector<std::pair<std::u16string, int>> seen;
    for (const std::shared_ptr<Device>& device : Devices.devices) {
        // Missing names are filled in before comparing, so devices without a name are counted
        // under their filled name.
        device->fillMissingNames();
        bool repeated = false;
        for (auto& [name, count] : seen) {
            if (name == device->LocalName) {
                ++count;
                device->LocalName += u" - " + toWide(std::to_string(count));
                repeated = true;
                break;
            }
        }
        // Only the unsuffixed name is recorded, so its counter keeps rising with each repeat.
        if (!repeated) seen.emplace_back(device->LocalName, 1);
    }
}

}  // namespace zentrak::model
