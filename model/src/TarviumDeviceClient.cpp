// The Tarvium desktop service's calls that link phones to the installation: listing the phones of an
// identity, asking them for an authorisation, polling for the answers, maintenance and cancelling a
// link. Every request is signed with the owner's installation key.
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "ServiceAnswer.h"
#include "platform/clock.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/JsonTransport.h"
#include "zentrak/model/PavistoInstallation.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/model/Text.h"
#include "zentrak/model/Zentrak.h"

namespace zentrak::model {

namespace {

// A cancellation that the service answered without confirming it, and gave no reason of its own.
const char* const kCancelNotConfirmed = "O servidor não confirmou a remoção do dispositivo.";

// Read from the platform clock, the same object whose sleepFor paces the polling, so deadlines
// follow that clock.
int64_t secondsSinceEpoch() {
    return std::chrono::duration_cast<std::chrono::seconds>(platform::clock()->systemNow().time_since_epoch())
        .count();
}

TransportResult post(const PavistoInstallation& installation, const std::u16string& path,
                     const Json::Value& body, Json::Value& answer) {
    // Every call needs an owner, whose PrivateKeyReference signs the envelope. The URL is the base
    // URL, then the path, then the installation code, e.g. /isAuthorized/ followed by the code.
    if (!installation.owner) throw BaseException("A instalação não pertence a uma identidade");
    return postSignedEnvelope(serviceBaseUrl() + path + installation.InstallationCode,
                              installation.owner->PrivateKeyReference, body, answer);
}

bool answered(const TransportResult& sent) {
    // A reachable service that answers with anything but 200 counts as not answered. Callers
    // differ in whether they then report OFFLINE or ONLINE.
    return sent.condition == NetworkCondition::ONLINE && sent.httpStatus == 200;
}

Json::Value identityBody(const IdentityQuery& query) {
    Json::Value body(Json::objectValue);
    body["identityCode"] = toNarrow(query.identityCode);
    body["identityType"] = toNarrow(query.identityType);
    return body;
}

std::string authenticationFailed(const TransportResult& sent) {
    return "Autenticação não realizada. Erro HTTP " + std::to_string(sent.httpStatus);
}

}  // namespace

AuthorizableDevicesResult PavistoInstallation::listAuthorizableDevices(const IdentityQuery& query) {
    return readingAnswer<AuthorizableDevicesResult>([&]() -> AuthorizableDevicesResult {
        Json::Value answer;
        const TransportResult sent = post(*this, u"/requestAuthorization/", identityBody(query), answer);
        AuthorizableDevicesResult result;
        if (sent.condition == NetworkCondition::OFFLINE) {
            result.condition = NetworkCondition::OFFLINE;
            return result;
        }
        // A non-200 answer is reported as OFFLINE with a message, so the caller sees both the
        // condition and the reason. A plain offline result carries no message.
        if (!answered(sent)) {
            result.message = authenticationFailed(sent);
            result.condition = NetworkCondition::OFFLINE;
            return result;
        }
        const Json::Value& read = answer;
        // Only the text or boolean false counts as a refusal. Any other status, even a missing
        // one, goes on to read the device list.
        if (read["status"].asString() == "false") {
            result.message = read["message"].asString();
            return result;
        }
        // A missing devices member is null and yields no devices. An alreadyExist sent as text
        // raises, and readingAnswer turns that into a failed result with the not-a-boolean
        // message.
        for (const Json::Value& device : read["devices"]) {
            AuthorizableDevice offered;
            offered.deviceName = toWide(device["deviceName"].asString());
            offered.deviceCode = toWide(device["deviceCode"].asString());
            offered.alreadyExist = device["alreadyExist"].asBool();
            result.devices.push_back(std::move(offered));
        }
        return result;
    });
}

AuthorizationResult PavistoInstallation::requestAuthorization(const IdentityQuery& query,
                                                              const std::vector<AuthorizableDevice>& devices,
                                                              char operation) {
    return readingAnswer<AuthorizationResult>([&]() -> AuthorizationResult {
        AuthorizationResult result;
        // Each device gets its own request and so its own desktop request code. A device whose
        // answer does not have status true is left out of waits with no message.
        for (const AuthorizableDevice& device : devices) {
            Json::Value body = identityBody(query);
            body["tipooperacao"] = std::string(1, operation);
            body["devices"] = Json::Value(Json::arrayValue);
            body["devices"].append(toNarrow(device.deviceCode));
            Json::Value answer;
            const TransportResult sent = post(*this, u"/requestAuthorization/", body, answer);
            // An offline or failed request returns at once and drops the waits already gathered
            // for earlier devices.
            if (sent.condition == NetworkCondition::OFFLINE)
                return AuthorizationResult{{}, "", NetworkCondition::OFFLINE};
            if (!answered(sent))
                return AuthorizationResult{{}, authenticationFailed(sent), NetworkCondition::OFFLINE};
            const Json::Value& read = answer;
            if (read["status"].asString() == "true")
                result.waits.push_back(
                    AuthorizationWait{read["desktopRequestCode"].asString(), device.deviceName, false});
        }
        return result;
    });
}

IsAuthorizedResult PavistoInstallation::isAuthorized(AuthorizationWait& wait) {
    return readingAnswer<IsAuthorizedResult>([&]() -> IsAuthorizedResult {
        Json::Value body(Json::objectValue);
        body["desktopRequestCode"] = wait.desktopRequestCode;
        Json::Value answer;
        const TransportResult sent = post(*this, u"/isAuthorized/", body, answer);
        if (!answered(sent)) return IsAuthorizedResult{false, NetworkCondition::OFFLINE};
        const Json::Value& read = answer;
        // A null isAuthorized means the phone has not answered yet, so the wait stays
        // unauthorised.
        if (read["isAuthorized"].isNull()) return IsAuthorizedResult{false, NetworkCondition::ONLINE};
        // The answer is also kept in the wait, so later passes of waitForAuthorization skip it.
        wait.authorized = read["isAuthorized"].asBool();
        return IsAuthorizedResult{wait.authorized, NetworkCondition::ONLINE};
    });
}

AuthorizationResult PavistoInstallation::waitForAuthorization(
    const IdentityQuery& query, const std::vector<AuthorizableDevice>& devices, char operation,
    const std::function<bool()>& cancel, const std::function<void(const std::u16string&)>& onConfirmed) {
    AuthorizationResult result = requestAuthorization(query, devices, operation);
    // Any failure returns without waits. requestAuthorization fills message only when something
    // failed, and that includes a wrongly shaped answer.
    if (result.condition == NetworkCondition::OFFLINE || !result.message.empty())
        return AuthorizationResult{{}, result.message, result.condition};

    // Each wait adds 60 seconds, so three devices give 180. With no waits the deadline is now, and
    // the first pass ends the loop after one pause because zero of zero are confirmed.
    const int64_t deadline = secondsSinceEpoch() + 60 * static_cast<int64_t>(result.waits.size());
    // Pauses shrink by one second per pass from 6 down to 1, so passes start about 6, 11, 15, 18,
    // 20, 21, 22... seconds in.
    int pause = 6;
    size_t confirmed = 0;
    bool offline = false;
    for (;;) {
        platform::clock()->sleepFor(std::chrono::seconds(pause));
        for (AuthorizationWait& wait : result.waits) {
            if (wait.authorized) continue;
            const IsAuthorizedResult polled = isAuthorized(wait);
            if (polled.condition == NetworkCondition::OFFLINE) {
                offline = true;
                // One offline poll ends both the pass and the loop, and the waits keep the answers
                // gathered so far.
                break;
            }
            if (polled.authorized) {
                ++confirmed;
                if (onConfirmed) onConfirmed(wait.deviceName);
            }
        }
        if (offline) break;
        if (pause > 1) --pause;
        // cancel is checked only after a full pass, so a confirmation in that pass is still
        // reported through onConfirmed.
        if (cancel && cancel()) break;
        if (secondsSinceEpoch() > deadline) break;
        if (confirmed >= result.waits.size()) break;
    }
    // The waits come back with their authorized flags, so the caller can tell which devices
    // confirmed even after a timeout or cancel.
    result.condition = offline ? NetworkCondition::OFFLINE : NetworkCondition::ONLINE;
    return result;
}

MaintenanceResult PavistoInstallation::maintenanceDevices(const IdentityQuery& query,
                                                          const std::string& desktopRequestCode,
                                                          const std::vector<AuthorizableDevice>& devices) {
    return readingAnswer<MaintenanceResult>([&]() -> MaintenanceResult {
        Json::Value body = identityBody(query);
        body["desktopRequestCode"] = desktopRequestCode;
        body["devices"] = Json::Value(Json::arrayValue);
        // All devices go in one request here, unlike requestAuthorization.
        for (const AuthorizableDevice& device : devices) body["devices"].append(toNarrow(device.deviceCode));
        Json::Value answer;
        const TransportResult sent = post(*this, u"/maintenanceDevices/", body, answer);
        if (sent.condition == NetworkCondition::OFFLINE)
            return MaintenanceResult{false, "", NetworkCondition::OFFLINE};
        // Unlike the other calls, a non-200 answer here is reported as ONLINE with the HTTP status
        // in the message.
        if (!answered(sent)) {
            return MaintenanceResult{
                false, "Erro no retorno da autenticação. Erro HTTP " + std::to_string(sent.httpStatus),
                NetworkCondition::ONLINE};
        }
        const Json::Value& read = answer;
        if (read["status"].asString() == "true") return MaintenanceResult{true, "", NetworkCondition::ONLINE};
        return MaintenanceResult{false, read["message"].asString(), NetworkCondition::ONLINE};
    });
}

OperationResult PavistoInstallation::cancelAuthorization(const Device& device) {
    return readingAnswer<OperationResult>([&]() -> OperationResult {
        Json::Value body(Json::objectValue);
        // The local Hash is sent as the service's deviceCode.
        body["deviceCode"] = toNarrow(device.Hash);
        Json::Value answer;
        const TransportResult sent = post(*this, u"/cancelAuthorization/", body, answer);
        // Any unanswered request, offline or non-200, reports OFFLINE with no message and leaves
        // the local list untouched.
        if (!answered(sent)) return OperationResult{"", NetworkCondition::OFFLINE};
        const Json::Value& read = answer;
        if (read["status"].asString() != "true") {
            std::string message = read["message"].asString();
            if (message.empty()) message = kCancelNotConfirmed;
            return OperationResult{message, NetworkCondition::ONLINE};
        }
        // The device is removed locally only after the service confirms, and a device already
        // absent is not an error.
        auto& list = Devices.devices;
        const auto found = std::find_if(
            list.begin(), list.end(),
            [&](const std::shared_ptr<Device>& candidate) { return candidate->Hash == device.Hash; });
        if (found != list.end()) list.erase(found);
        // LastModified is cleared after every confirmed cancellation, whether or not a local
        // device was removed.
        Devices.LastModified.clear();
        return OperationResult{};
    });
}

}  // namespace zentrak::model
