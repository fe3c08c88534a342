/*
 * Builds the enrolled-sandbox fixture: the constructor forgets cached service addresses, copies
 * the sandbox's credentials, enrols under a fake clock and keeps the two key ids as hex; the
 * destructor forgets the addresses again.
 */
#include "EnrolledSandbox.h"

#include <stdexcept>

#include "../support/SandboxEnrollment.h"
#include "zentrak/model/ServiceAddresses.h"
#include "zentrak/model/Text.h"
#include "zentrak/testing/FakeClock.h"

namespace zentrak::provider::pkcs11::test {

EnrolledSandbox::EnrolledSandbox() {
    using namespace zentrak::model;
    forgetServiceAddresses();
    credentials_ = sandbox_.credentials();
    zentrak::testing::FakeClockScope clock;  // the phone's approval is polled without waiting
    const std::unique_ptr<Zentrak> identity = provider::test::enrollInSandbox(sandbox_);
    const auto references = identity->keyReferences();
    // Enrolment must yield exactly two key references, the first read as the phone's and the
    // second as the wallet's; any other count throws, so no half-built fixture is used.
    if (references.size() != 2) throw std::runtime_error("enrolling in the sandbox: two keys expected");
    phoneKeyId_ = toNarrow(keyIdToHex(references[0]->KeyID));
    lumoraKeyId_ = toNarrow(keyIdToHex(references[1]->KeyID));
}

EnrolledSandbox::~EnrolledSandbox() {
    zentrak::model::forgetServiceAddresses();
}

}  // namespace zentrak::provider::pkcs11::test
