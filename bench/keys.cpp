// Signing with the installation key as the services' requests do, beside EVP_DigestSign with the same
// key already in memory.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"
#include "varn/signer/SystemRepository.h"
#include "zentrak/testing/HexText.h"

namespace {

const std::u16string kKeyName = u"Zentrak.bench";
// Both benchmarks sign these same 512 bytes, each 0x5a, so their times compare on equal input.
const varn::signer::SystemRepository::Bytes kData(512, 0x5a);

// The installation key, made on first use; its PEM file read back for the reference.
std::shared_ptr<EVP_PKEY> installationKey() {
    // Built once in a static initializer, so the repository key is created only on the first call
    // and every later call returns the same EVP_PKEY.
    static const std::shared_ptr<EVP_PKEY> key = [] {
        varn::signer::SystemRepository().createKey(kKeyName, 2048);
        // The key's PEM file is found under ZENTRAK_ROOT's keys/cng folder, named by the hex of
        // the key name's UTF-8 bytes; ZENTRAK_ROOT must be set.
        const std::string hex = zentrak::testing::hexOf(platform::utf16ToUtf8(kKeyName));
        std::ifstream in(std::string(std::getenv("ZENTRAK_ROOT")) + "/keys/cng/" + hex + ".pem");
        const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
        // A missing or unreadable file gives a null key, which digestSignReference turns into a
        // skip.
        return std::shared_ptr<EVP_PKEY>(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                         EVP_PKEY_free);
    }();
    return key;
}

void signWithKey(benchmark::State& state) {
    // Called before the loop so that creating the key is never part of the measured time.
    installationKey();
    for (auto _ : state) {
        const auto signature = varn::signer::SystemRepository().signWithKey(kData, kKeyName, "SHA256");
        benchmark::DoNotOptimize(signature.data());
    }
}

void digestSignReference(benchmark::State& state) {
    const auto key = installationKey();
    if (!key) {
        state.SkipWithError("no key");
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        size_t size = 0;
        // With a null output buffer, EVP_DigestSign only reports the signature's size in size.
        if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
            EVP_DigestSign(context.get(), nullptr, &size, kData.data(), kData.size()) != 1) {
            state.SkipWithError("EVP_DigestSign failed");
            break;
        }
        std::vector<unsigned char> signature(size);
        // The second call writes the signature into the buffer sized by the first call.
        EVP_DigestSign(context.get(), signature.data(), &size, kData.data(), kData.size());
        benchmark::DoNotOptimize(signature.data());
    }
}

}  // namespace

BENCHMARK(signWithKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(digestSignReference)->Unit(benchmark::kMicrosecond);
