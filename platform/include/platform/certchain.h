#pragma once
// CertGetCertificateChain for the current user's chain engine, built with OpenSSL: the certificates
// of the "ROOT" store are trusted, those of "CA" and "MY" (and of an additional store) may complete
// the chain. No revocation check and no download of missing issuers.
#include "platform/certstore.h"
#include "platform/wintypes.h"

using HCERTCHAINENGINE = void*;
constexpr HCERTCHAINENGINE HCCE_CURRENT_USER = nullptr;

// dwErrorStatus bits.
constexpr DWORD CERT_TRUST_NO_ERROR = 0x00000000;
constexpr DWORD CERT_TRUST_IS_NOT_TIME_VALID = 0x00000001;
constexpr DWORD CERT_TRUST_IS_REVOKED = 0x00000004;
constexpr DWORD CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x00000008;
constexpr DWORD CERT_TRUST_IS_NOT_VALID_FOR_USAGE = 0x00000010;
constexpr DWORD CERT_TRUST_IS_UNTRUSTED_ROOT = 0x00000020;
constexpr DWORD CERT_TRUST_IS_CYCLIC = 0x00000080;
constexpr DWORD CERT_TRUST_INVALID_EXTENSION = 0x00000100;
constexpr DWORD CERT_TRUST_INVALID_POLICY_CONSTRAINTS = 0x00000200;
constexpr DWORD CERT_TRUST_INVALID_BASIC_CONSTRAINTS = 0x00000400;
constexpr DWORD CERT_TRUST_INVALID_NAME_CONSTRAINTS = 0x00000800;
constexpr DWORD CERT_TRUST_IS_PARTIAL_CHAIN = 0x00010000;
constexpr DWORD CERT_TRUST_HAS_WEAK_SIGNATURE = 0x00100000;

// dwInfoStatus bits.
constexpr DWORD CERT_TRUST_IS_SELF_SIGNED = 0x00000008;

constexpr DWORD USAGE_MATCH_TYPE_AND = 0;
constexpr DWORD USAGE_MATCH_TYPE_OR = 1;

struct CERT_TRUST_STATUS {
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
};

struct CERT_ENHKEY_USAGE {
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier;
};

struct CERT_USAGE_MATCH {
    DWORD dwType;
    CERT_ENHKEY_USAGE Usage;
};

// 32 bytes; cbSize must be at least that.
struct CERT_CHAIN_PARA {
    DWORD cbSize;
    CERT_USAGE_MATCH RequestedUsage;
};
using PCERT_CHAIN_PARA = CERT_CHAIN_PARA*;

struct CERT_CHAIN_ELEMENT {
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    CERT_TRUST_STATUS TrustStatus;
};
using PCERT_CHAIN_ELEMENT = CERT_CHAIN_ELEMENT*;

struct CERT_SIMPLE_CHAIN {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cElement;
    PCERT_CHAIN_ELEMENT* rgpElement;
};
using PCERT_SIMPLE_CHAIN = CERT_SIMPLE_CHAIN*;

struct CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cChain;
    PCERT_SIMPLE_CHAIN* rgpChain;
};
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;

// Builds one simple chain, the certificate first and the top last. The errors of each certificate
// are in its element's TrustStatus, all of them together in the chain's and the context's:
// CERT_TRUST_IS_PARTIAL_CHAIN when an issuer cannot be found, CERT_TRUST_IS_UNTRUSTED_ROOT when
// the top is self-signed but not in "ROOT", CERT_TRUST_IS_NOT_TIME_VALID outside the validity at
// pTime (null: now, through the clock seam), CERT_TRUST_IS_NOT_SIGNATURE_VALID, ..._BASIC_CONSTRAINTS.
// Only hChainEngine null, dwFlags 0 and no usage identifiers. FALSE with ERROR_INVALID_PARAMETER
// for other arguments; the chain is freed with CertFreeCertificateChain.
BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext, LPFILETIME pTime,
                             HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara, DWORD dwFlags,
                             LPVOID pvReserved, PCCERT_CHAIN_CONTEXT* ppChainContext);

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);
