// Service answers: parsed as the transport parses them, then read by the readers of the hierarchy
// catalogue, the phone list and the wallet.
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzRoot.h"
#include "ServiceAnswer.h"
#include "zentrak/model/DeviceList.h"
#include "zentrak/model/Hierarchy.h"
#include "zentrak/model/Wallet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zentrak::model;
    zentrak::fuzz::fuzzRoot();
    Json::Value answer;
    std::string errors;
    if (!parseServiceAnswer(std::string(reinterpret_cast<const char*>(data), size), answer, errors)) return 0;
    const auto read = [](auto&& reader) {
        try {
            reader();
        } catch (const std::exception&) {
            // the wrong shape, a refused text or certificate: the clients turn these into failures
        }
    };
    read([&] { HierarchyList::fromJson(answer); });
    read([&] { DeviceList::fromJson(answer); });
    read([&] { Wallet::fromJson(answer["certificados"]); });
    read([&] { answer["status"].asBool(); });
    return 0;
}
