#pragma once
// The description of this computer that its registrations carry.
#include <string>

namespace zentrak::model {

struct DesktopInfo {
    std::u16string InstallationName;  // the computer's NetBIOS name
    std::u16string OperatingSystem;   // windowsVersionName()
    std::u16string UserName;          // the user that runs the program
    std::u16string DomainName;        // the computer's DNS domain

    // The running host; a name that cannot be read is "Não identificado".
    static DesktopInfo current();
};

}  // namespace zentrak::model
