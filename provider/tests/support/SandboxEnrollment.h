#pragma once
// This computer registered at the sandbox's fake services, the sandbox's phone linked (the fake phone
// approves) and its Lumora account too, with the certificates of both refreshed into the identity file
// of the current root: what a user who went through the desktop program has.
#include <memory>

#include "zentrak/model/Zentrak.h"
#include "zentrak/testing/Sandbox.h"

namespace zentrak::provider::test {

// The identity so made. Run it on a fake clock: the phone's approval is polled. Raises
// std::runtime_error naming the step that failed.
std::unique_ptr<model::Zentrak> enrollInSandbox(const zentrak::testing::Sandbox& sandbox);

}  // namespace zentrak::provider::test
