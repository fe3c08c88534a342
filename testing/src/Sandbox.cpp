/*
 * Builds a throwaway test environment under the relocated ZENTRAK_ROOT. It starts fake Tarvium and
 * Lumora services, registers one phone and one Lumora user with random secrets, and writes the
 * services' settings into ProgramData. It also writes the demo credentials to a file readable only
 * by its owner. `credentials()` reads that file back, and `summary()` formats the same facts for
 * display.
 */
#include "zentrak/testing/Sandbox.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "FakeServiceSupport.h"
#include "platform/files.h"
#include "platform/locations.h"

namespace zentrak::testing {

namespace {

// Random characters of the given alphabet (the demo secrets differ in every sandbox).
std::string randomText(size_t length, const std::string& alphabet) {
    std::string text;
    // Each random byte indexes the alphabet modulo its size; with the 32-character `kLetters`, 256
    // = 8 × 32 maps bytes evenly.
    for (unsigned char byte : fake::randomBytes(length)) text += alphabet[byte % alphabet.size()];
    return text;
}

const std::string kDigits = "0123456789";
// 32 characters; l, o, 0 and 1 are left out.
const std::string kLetters = "abcdefghijkmnpqrstuvwxyz23456789";

}  // namespace

Sandbox::Sandbox() {
    // Throws before any service starts or file is written when the root is not relocated.
    if (!platform::relocated()) throw std::runtime_error("sandbox: ZENTRAK_ROOT is not set");
    const char* root = std::getenv("ZENTRAK_ROOT");
    // An unset variable leaves `root_` empty.
    root_ = root ? root : "";
    settingsPath_ =
        platform::locationPath(platform::Location::ProgramData) + "/Zentrak/applicationConfig-2.properties";
    credentialsPath_ = root_ + "/sandbox-credentials.txt";

    // The servers trust their CA in the root's "ROOT" store as they start.
    tarvium_ = std::make_unique<FakeTarvium>();
    lumora_ = std::make_unique<FakeLumora>();

    phone_ = tarvium_->addPhone();

    FakeLumoraUserSpec spec;
    spec.password = randomText(16, kLetters);
    spec.pin = randomText(6, kDigits);
    spec.otp = randomText(6, kDigits);
    // `addUser` returns the pin and otp that are written out later. The password is written from
    // `spec` instead.
    user_ = lumora_->addUser(spec);

    // ProgramData/Zentrak is created first so the settings file has a folder to land in.
    platform::makeFolders(platform::locationPath(platform::Location::ProgramData) + "/Zentrak");
    // Tarvium's settings come before Lumora's in the one file.
    platform::writeFileAtomically(settingsPath_, tarvium_->settingsText() + lumora_->settingsText(), 0644);

    std::ostringstream credentials;
    credentials << "# Demo credentials of the Zentrak sandbox (fake services on loopback only).\n"
                << "lumora.email = " << user_.email << "\n"
                << "lumora.organization = " << user_.organizationSubdomain << "\n"
                << "lumora.password = " << spec.password << "\n"
                << "lumora.pin = " << user_.pin << "\n"
                << "lumora.otp = " << user_.otp << "\n"
                << "phone.identityType = " << phone_.identityType << "\n"
                << "phone.identityCode = " << phone_.identityCode << "\n";
    // 0600 keeps the demo secrets readable by the owner only.
    platform::writeFileAtomically(credentialsPath_, credentials.str(), 0600);
}

Sandbox::~Sandbox() = default;

// Only "name = value" lines count; blank, '#' and separator-less lines are skipped. A missing file
// gives an empty map, and a repeated name keeps its last value.
std::map<std::string, std::string> Sandbox::credentials() const {
    std::map<std::string, std::string> values;
    std::istringstream lines(platform::readFile(credentialsPath_).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find(" = ");
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        // The value is everything after the first " = ", so later " = " sequences stay in the
        // value.
        values[line.substr(0, equals)] = line.substr(equals + 3);
    }
    return values;
}

// Reports live values from the running fakes, such as their URLs and key counts, not values reread
// from files.
std::string Sandbox::summary() const {
    std::ostringstream text;
    text << "root (ZENTRAK_ROOT):      " << root_ << "\n"
         << "Tarvium desktop service:  " << tarvium_->serviceBaseUrl() << "\n"
         << "Lumora services:          " << lumora_->url() << "\n"
         << "settings file:            " << settingsPath_ << "\n"
         << "test CA trusted in:       " << platform::locationPath(platform::Location::CertStores)
         << "/ROOT\n"
         << "phone:                    " << phone_.deviceName << " (" << phone_.keys.size()
         << " key), identity " << phone_.identityType << " " << phone_.identityCode << "\n"
         << "Lumora user:              " << user_.email << ", organisation " << user_.organizationSubdomain
         << " (" << user_.keys.size() << " key in the wallet)\n"
         << "demo credentials (0600):  " << credentialsPath_ << "\n";
    return text.str();
}

}  // namespace zentrak::testing
