/*
 * Builds a CryptoAPI certificate chain for one certificate with OpenSSL. Trust anchors come from
 * the ROOT system store, and candidate issuers come from the CA and MY stores plus an optional
 * extra store. Verification records every error through a callback instead of stopping, and the
 * errors become CERT_TRUST_* bits per element and for the whole chain. The returned context and
 * all it points into live in one heap ChainHolder. A per-process registry finds that holder again
 * by the context's address when CertFreeCertificateChain releases it.
 */
#include "platform/certchain.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "apiguard.h"
#include "certstore_internal.h"
#include "platform/clock.h"
#include "platform/forksafe.h"

namespace {

using namespace platform;

// Owns all memory a returned chain context points into. elements is sized once before any pointers
// to it are taken, so elementPointers and the simple chain stay valid. simplePointer exists
// because the context expects an array of chain pointers.
struct ChainHolder {
    CERT_CHAIN_CONTEXT context{};
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN simplePointer = nullptr;
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPointers;
};

struct ChainRegistry {
    std::mutex mutex;
    // Keyed by the context's address, which is the pointer handed to the caller.
    std::unordered_map<const CERT_CHAIN_CONTEXT*, ChainHolder*> chains;
};

// Chains are the process's own: a child made by fork() starts without any.
ChainRegistry& chainRegistry() {
    static auto* instance = new PerProcess<ChainRegistry>;
    return instance->get();
}

// The trust error bit of an OpenSSL verification error.
DWORD trustErrorOf(int error) {
    switch (error) {
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return CERT_TRUST_IS_NOT_TIME_VALID;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return CERT_TRUST_IS_PARTIAL_CHAIN;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return CERT_TRUST_IS_UNTRUSTED_ROOT;
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_NO_ISSUER_PUBLIC_KEY:
            return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        case X509_V_ERR_INVALID_NON_CA:
            return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
        case X509_V_ERR_PERMITTED_VIOLATION:
        case X509_V_ERR_EXCLUDED_VIOLATION:
        case X509_V_ERR_SUBTREE_MINMAX:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
        case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
            return CERT_TRUST_INVALID_NAME_CONSTRAINTS;
        case X509_V_ERR_INVALID_POLICY_EXTENSION:
        case X509_V_ERR_NO_EXPLICIT_POLICY:
            return CERT_TRUST_INVALID_POLICY_CONSTRAINTS;
        case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        case X509_V_ERR_INVALID_PURPOSE:
            return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
        case X509_V_ERR_PATH_LOOP:
            return CERT_TRUST_IS_CYCLIC;
        case X509_V_ERR_CERT_REVOKED:
            return CERT_TRUST_IS_REVOKED;
        case X509_V_ERR_EE_KEY_TOO_SMALL:
        case X509_V_ERR_CA_KEY_TOO_SMALL:
        case X509_V_ERR_CA_MD_TOO_WEAK:
            return CERT_TRUST_HAS_WEAK_SIGNATURE;
        default:
            // Any error not listed above is reported as an invalid extension.
            return CERT_TRUST_INVALID_EXTENSION;
    }
}

// Errors seen during one verification, by depth (0 = the certificate itself).
struct Findings {
    std::map<int, DWORD> elementErrors;
    DWORD chainErrors = 0;
};

int findingsIndex() {
    // One ex_data slot for the process, allocated on first use. It carries the Findings pointer to
    // the callback, which has no other user argument.
    static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Records every error and goes on, so the whole chain is built and judged.
int collectErrors(int ok, X509_STORE_CTX* context) {
    // Returning 1 even on error makes OpenSSL keep building and checking the rest of the chain.
    if (ok) return 1;
    auto* findings = static_cast<Findings*>(X509_STORE_CTX_get_ex_data(context, findingsIndex()));
    const DWORD bit = trustErrorOf(X509_STORE_CTX_get_error(context));
    // A missing issuer is a fault of the chain as a whole, so it is not pinned to the depth where
    // it was found.
    if (bit == CERT_TRUST_IS_PARTIAL_CHAIN) {
        findings->chainErrors |= bit;
    } else {
        findings->elementErrors[X509_STORE_CTX_get_error_depth(context)] |= bit;
    }
    return 1;
}

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

X509Ptr parse(const std::vector<BYTE>& der) {
    const unsigned char* p = der.data();
    // d2i_X509 returns null for data that is not a certificate; bytes after the certificate are
    // not looked at.
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
}

std::vector<BYTE> encode(X509* certificate) {
    // The first call only measures and the second writes; an empty vector means encoding failed.
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0) return {};
    std::vector<BYTE> der(static_cast<size_t>(length));
    unsigned char* p = der.data();
    i2d_X509(certificate, &p);
    return der;
}

time_t verificationTime(const FILETIME* time) {
    // No time means now, as the platform clock reports it.
    if (!time) return std::chrono::system_clock::to_time_t(platform::clock()->systemNow());
    // FILETIME counts 100-nanosecond ticks since 1601. The constant is the tick count of the Unix
    // epoch, and dividing by 10,000,000 gives seconds. Example: kUnixEpochTicks + 25,000,000 gives
    // 2 seconds, with the remainder dropped. Times before 1970 become 0.
    const uint64_t ticks = (static_cast<uint64_t>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
    constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;
    if (ticks < kUnixEpochTicks) return 0;
    return static_cast<time_t>((ticks - kUnixEpochTicks) / 10000000ull);
}

bool isSelfSigned(X509* certificate) {
    // EXFLAG_SS is OpenSSL's own judgement of whether the certificate is self-signed, taken from
    // its cached extension data.
    return (X509_get_extension_flags(certificate) & EXFLAG_SS) != 0;
}

}  // namespace

BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext, LPFILETIME pTime,
                             HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara, DWORD dwFlags,
                             LPVOID pvReserved, PCCERT_CHAIN_CONTEXT* ppChainContext) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (ppChainContext) *ppChainContext = nullptr;
        // Only the current-user engine is accepted, with no flags and no reserved pointer.
        // ppChainContext is cleared first, so it is null on every failure.
        if (hChainEngine != HCCE_CURRENT_USER || !pCertContext || !pChainPara || !ppChainContext ||
            pvReserved || dwFlags != 0 || pChainPara->cbSize < sizeof(CERT_CHAIN_PARA)) {
            return fail(ERROR_INVALID_PARAMETER, FALSE);
        }
        // Usage checks are not supported, so any requested usage identifier fails the call.
        if (pChainPara->RequestedUsage.Usage.cUsageIdentifier != 0) return fail(ERROR_NOT_SUPPORTED, FALSE);
        if (!pCertContext->pbCertEncoded) return fail(ERROR_INVALID_PARAMETER, FALSE);
        const std::vector<BYTE> leafDer(pCertContext->pbCertEncoded,
                                        pCertContext->pbCertEncoded + pCertContext->cbCertEncoded);
        X509Ptr leaf = parse(leafDer);
        if (!leaf) return fail(CRYPT_E_ASN1_BADTAG, FALSE);

        std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> trusted(X509_STORE_new(), X509_STORE_free);
        std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
            sk_X509_new_null(), [](STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); });
        std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                                X509_STORE_CTX_free);
        if (!trusted || !untrusted || !context) return fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
        // X509_STORE_add_cert takes its own reference, so each parsed root can be freed at the end
        // of its pass; entries that do not parse are skipped.
        for (const auto& der : certstore::systemStoreCertificates("ROOT")) {
            if (X509Ptr root = parse(der)) X509_STORE_add_cert(trusted.get(), root.get());
        }
        // After a successful push the stack owns the certificate and frees it with itself, so the
        // local pointer lets go; if parsing or the push fails, the certificate is freed here.
        auto addUntrusted = [&](const std::vector<BYTE>& der) {
            if (X509Ptr certificate = parse(der);
                certificate && sk_X509_push(untrusted.get(), certificate.get()) > 0) {
                certificate.release();
            }
        };
        for (const char* store : {"CA", "MY"}) {
            for (const auto& der : certstore::systemStoreCertificates(store)) addUntrusted(der);
        }
        if (hAdditionalStore) {
            PCCERT_CONTEXT item = nullptr;
            while ((item = CertEnumCertificatesInStore(hAdditionalStore, item)) != nullptr) {
                addUntrusted(
                    std::vector<BYTE>(item->pbCertEncoded, item->pbCertEncoded + item->cbCertEncoded));
            }
        }

        if (X509_STORE_CTX_init(context.get(), trusted.get(), leaf.get(), untrusted.get()) != 1) {
            return fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
        }
        Findings findings;
        X509_STORE_CTX_set_ex_data(context.get(), findingsIndex(), &findings);
        X509_STORE_CTX_set_verify_cb(context.get(), collectErrors);
        X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(context.get()), verificationTime(pTime));
        // The result is not checked, because collectErrors has recorded every failure; the built
        // chain is read below.
        X509_verify_cert(context.get());

        // The chain runs from the certificate itself at index 0 to the last issuer found, the same
        // numbering as the depths in findings.
        STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(context.get());
        const int count = built ? sk_X509_num(built) : 0;
        if (count <= 0) return fail(CRYPT_E_NOT_FOUND, FALSE);

        auto holder = std::make_unique<ChainHolder>();
        holder->elements.resize(static_cast<size_t>(count));
        DWORD allErrors = findings.chainErrors;
        for (int i = 0; i < count; ++i) {
            X509* certificate = sk_X509_value(built, i);
            const std::vector<BYTE> der = encode(certificate);
            CERT_CHAIN_ELEMENT& element = holder->elements[static_cast<size_t>(i)];
            element.cbSize = sizeof(CERT_CHAIN_ELEMENT);
            // Each element gets its own context from CertCreateCertificateContext, freed again by
            // CertFreeCertificateChain.
            element.pCertContext =
                CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
            const auto errors = findings.elementErrors.find(i);
            element.TrustStatus.dwErrorStatus = errors == findings.elementErrors.end() ? 0 : errors->second;
            // Only the self-signed info bit is set; all other info bits stay zero.
            element.TrustStatus.dwInfoStatus = isSelfSigned(certificate) ? CERT_TRUST_IS_SELF_SIGNED : 0;
            allErrors |= element.TrustStatus.dwErrorStatus;
            holder->elementPointers.push_back(&element);
        }
        holder->simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
        // The simple chain and the context both carry the union of the chain-wide bits and every
        // element's bits.
        holder->simple.TrustStatus = {allErrors, 0};
        holder->simple.cElement = static_cast<DWORD>(count);
        holder->simple.rgpElement = holder->elementPointers.data();
        holder->simplePointer = &holder->simple;
        holder->context.cbSize = sizeof(CERT_CHAIN_CONTEXT);
        holder->context.TrustStatus = {allErrors, 0};
        holder->context.cChain = 1;
        holder->context.rgpChain = &holder->simplePointer;

        ChainRegistry& registry = chainRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        // The holder is handed to the registry under its lock, so CertFreeCertificateChain can
        // find it as soon as the caller has the pointer.
        ChainHolder* raw = holder.release();
        registry.chains.emplace(&raw->context, raw);
        *ppChainContext = &raw->context;
        return TRUE;
    });
}

// Pointers never returned by CertGetCertificateChain, or already freed, are ignored. The entry is
// taken out under the lock, and the element contexts and the holder are freed after the lock is
// released.
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
    if (!pChainContext) return;
    ChainHolder* holder = nullptr;
    {
        ChainRegistry& registry = chainRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        const auto it = registry.chains.find(pChainContext);
        if (it == registry.chains.end()) return;
        holder = it->second;
        registry.chains.erase(it);
    }
    for (const auto& element : holder->elements) CertFreeCertificateContext(element.pCertContext);
    delete holder;
}
