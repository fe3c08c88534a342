#pragma once
// Runs code as an ordinary user who may not change the machine registry (HKEY_LOCAL_MACHINE) but may
// write the root of drive C: and the user's own folders, as on Windows without administrator rights.
// As root the code runs in a child process under the "nobody" account (the current ZENTRAK_ROOT, which
// should be a TempRoot, is opened for it); otherwise it runs here with the registry folder read-only.
// The code must not use gtest assertions: it returns a text that the test checks.
#include <functional>
#include <string>

namespace zentrak::testing {

std::string runWithoutMachineRights(const std::function<std::string()>& body);

}  // namespace zentrak::testing
