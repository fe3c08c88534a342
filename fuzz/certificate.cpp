// Certificates from text (PEM, base64 or DER bytes) and from DER, with their details.
#include "varn/signer/Certificate.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "FuzzRoot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zentrak::fuzz::fuzzRoot();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Form 0 reads the input as text, form 1 as raw DER bytes; each form has its own try.
    for (int form = 0; form < 2; ++form) {
        try {
            const varn::signer::Certificate certificate =
                form == 0 ? varn::signer::Certificate(text)
                          : varn::signer::Certificate(std::vector<unsigned char>(data, data + size));
            // Results are discarded: these calls only exercise the accessors on any accepted
            // input.
            certificate.serialNumber();
            certificate.subject();
            certificate.issuer();
            certificate.detail();
            certificate.isIntermediateAuthority();
            // An accepted certificate written as PEM must read back equal; abort makes the fuzzer
            // record the input as a crash.
            if (varn::signer::Certificate(certificate.toPem()) != certificate)
                std::abort();  // PEM round trip
            certificate.commonName();
        } catch (const std::exception&) {
            // not a certificate
        }
    }
    return 0;
}
