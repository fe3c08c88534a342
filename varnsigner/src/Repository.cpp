/*
 * Implements the generic part of a certificate repository: searching, issuer lookup, chain
 * building, and signing or decrypting with a certificate's private key. Each search goes through
 * enumerate with a callback that returns Then::Continue or Then::Stop. Key operations obtain the
 * key with privateKey and pass it to signHashWithKey or decryptWithKey. Failures surface as the
 * repository's own exception types, and not-found errors are re-thrown with what was searched for.
 */
#include "varn/signer/Repository.h"

#include <openssl/crypto.h>

#include <mutex>
#include <optional>
#include <sstream>

#include "varn/signer/Encoding.h"
#include "varn/signer/Exceptions.h"

namespace varn::signer {

Repository::Repository() {
    static std::once_flag once;
    std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); });
}

void Repository::login(const std::u16string&) {}

void Repository::logout() {}

// The wrapper always answers Then::Continue, so callable sees every certificate in the scope.
void Repository::forEach(std::uint32_t scope, const std::function<void(const Certificate&)>& callable) {
    enumerate(scope, [&](const Certificate& certificate) {
        callable(certificate);
        return Then::Continue;
    });
}

// Returns the first match over Scope::All and stops the enumeration there. With no match it throws
// with an empty message, which the specific finders below replace.
Certificate Repository::find(const std::function<bool(const Certificate&)>& predicate) {
    std::optional<Certificate> found;
    enumerate(Scope::All, [&](const Certificate& certificate) {
        if (!predicate(certificate)) return Then::Continue;
        found = certificate;
        return Then::Stop;
    });
    if (!found) throw CertificateNotFoundException("");
    return *found;
}

Certificate Repository::findByFingerprint(const std::string& fingerprint) {
    try {
        // This is an exact text comparison with Certificate::fingerprint(), so the caller must
        // pass the same format.
        return find([&](const Certificate& certificate) { return certificate.fingerprint() == fingerprint; });
    } catch (const CertificateNotFoundException&) {
        throw CertificateNotFoundException("Fingerprint: " + fingerprint);
    }
}

Certificate Repository::findByIssuerAndSerial(const DistinguishedName& issuer, const std::string& serial) {
    try {
        return find([&](const Certificate& certificate) {
            return certificate.serialNumber() == serial && certificate.issuer() == issuer;
        });
    } catch (const CertificateNotFoundException&) {
        std::ostringstream detail;
        detail << "Issuer: " << issuer << ", Serial Number: " << serial;
        throw CertificateNotFoundException(detail.str());
    }
}

Certificate Repository::findIssuer(const Certificate& certificate) {
    if (certificate.isRootAuthority()) throw CertificateNotFoundException("This Certificate is self-signed");
    const DistinguishedName issuer = certificate.issuer();
    std::optional<Certificate> found;
    enumerate(Scope::Authorities, [&](const Certificate& candidate) {
        // A matching name is not enough: the candidate's public key must also verify the
        // certificate, which tells apart several authorities with the same name.
        if (candidate.subject() == issuer && certificate.isSignedBy(candidate.publicKey())) {
            found = candidate;
            return Then::Stop;
        }
        return Then::Continue;
    });
    if (!found) throw CertificateNotFoundException("Issuer not found");
    return *found;
}

CertificateChain Repository::certificateChain(const Certificate& certificate) {
    CertificateChain chain;
    chain.certificates.push_back(certificate);
    try {
        for (;;) {
            // current refers into the vector. It is used only before the push_back below, which
            // can invalidate it, and it is taken afresh each round.
            const Certificate& current = chain.certificates.back();
            if (current.isRootAuthority()) {
                // status 0 means the walk reached a self-signed root. Status 1 means it stopped at
                // a missing issuer or a repeat, and the certificates found so far are kept.
                chain.status = 0;
                return chain;
            }
            Certificate issuer = findIssuer(current);
            // Cross-signed authorities can name each other as issuers: a certificate seen before ends
            // the walk without a root.
            for (const Certificate& seen : chain.certificates) {
                if (seen == issuer) {
                    chain.status = 1;
                    return chain;
                }
            }
            chain.certificates.push_back(std::move(issuer));
        }
    } catch (const CertificateNotFoundException&) {
        chain.status = 1;
        return chain;
    }
}

Repository::Bytes Repository::sign(const Bytes& data, const Certificate& certificate,
                                   const std::string& hashName) {
    // A SignatureException from privateKey or from signing passes through unchanged; any other
    // std::exception is rewrapped with the same message.
    try {
        const Key key = privateKey(certificate);
        return signDataWithKey(data, key, hashName);
    } catch (const SignatureException&) {
        throw;
    } catch (const std::exception& e) {
        throw SignatureException(e.what());
    }
}

Repository::Bytes Repository::signHash(const Bytes& hash, const Certificate& certificate,
                                       const std::string& hashName) {
    try {
        const Key key = privateKey(certificate);
        // signHashWithKey takes the hash name first, unlike the other key operations.
        return signHashWithKey(hashName, hash, key);
    } catch (const SignatureException&) {
        throw;
    } catch (const std::exception& e) {
        throw SignatureException(e.what());
    }
}

Repository::Bytes Repository::decrypt(const Bytes& data, const Certificate& certificate) {
    try {
        const Key key = privateKey(certificate);
        return decryptWithKey(data, key);
    } catch (const DecryptionException&) {
        throw;
    } catch (const std::exception& e) {
        throw DecryptionException(e.what());
    }
}

Repository::Bytes Repository::signDataWithKey(const Bytes& data, const Key& key,
                                              const std::string& hashName) {
    // With an empty hashName the null digest gives no bytes, so the data itself is signed as if it
    // were the hash.
    const Bytes digest = digestByName(data.data(), data.size(), hashName);
    return signHashWithKey(hashName, digest.empty() ? data : digest, key);
}

}  // namespace varn::signer
