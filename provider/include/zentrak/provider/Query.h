#pragma once
// Searching the key references of an identity: a query is a list of criteria (finders), each of which
// compares one value of a key reference or of its certificate with a search value. An empty query
// matches every key reference. PKCS#11 searches build one from their template; the CryptoAPI and key
// storage providers find a key by its name.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zentrak::model {

class KeyReference;
class Zentrak;

class Query {
public:
    class Criteria {
    public:
        // A key reference whose value cannot be computed (a certificate without the part compared)
        // does not match.
        virtual bool match(const KeyReference& keyReference) const = 0;
        virtual ~Criteria() = default;
    };

    void add(std::unique_ptr<Criteria> criteria);
    // Every criterion matches, tried in order up to the first that does not.
    bool matches(const KeyReference& keyReference) const;

private:
    std::vector<std::unique_ptr<Criteria>> criteria_;
};

// Finders with a byte search value; the bytes are copied. Equal length and content match.
class BytesFinder : public Query::Criteria {
public:
    BytesFinder(const void* data, size_t length);
    bool match(const KeyReference& keyReference) const override;

protected:
    // The value of the key reference that is compared; may raise.
    virtual std::vector<unsigned char> valueOf(const KeyReference& keyReference) const = 0;

private:
    std::vector<unsigned char> searched_;
};

// The certificate's DER encoding.
class CertificateFinder : public BytesFinder {
    using BytesFinder::BytesFinder;
    std::vector<unsigned char> valueOf(const KeyReference& keyReference) const override;
};
// The 20-byte KeyID; only a 20-byte search value can match.
class IDFinder : public BytesFinder {
    using BytesFinder::BytesFinder;
    std::vector<unsigned char> valueOf(const KeyReference& keyReference) const override;
};
// The DER encoding of the certificate's issuer name.
class IssuerFinder : public BytesFinder {
    using BytesFinder::BytesFinder;
    std::vector<unsigned char> valueOf(const KeyReference& keyReference) const override;
};
// The DER encoding of the certificate's subject name.
class SubjectFinder : public BytesFinder {
    using BytesFinder::BytesFinder;
    std::vector<unsigned char> valueOf(const KeyReference& keyReference) const override;
};
// The DER INTEGER of the certificate's serial number.
class SerialNumberFinder : public BytesFinder {
    using BytesFinder::BytesFinder;
    std::vector<unsigned char> valueOf(const KeyReference& keyReference) const override;
};
// The modulus of the certificate's RSA key.
class KeyModulusFinder : public BytesFinder {
    using BytesFinder::BytesFinder;
    std::vector<unsigned char> valueOf(const KeyReference& keyReference) const override;
};
// The public exponent of the certificate's RSA key.
class KeyExponentFinder : public BytesFinder {
    using BytesFinder::BytesFinder;
    std::vector<unsigned char> valueOf(const KeyReference& keyReference) const override;
};

// The KeyName, exactly (case-sensitive).
class KeyNameFinder : public Query::Criteria {
public:
    explicit KeyNameFinder(std::u16string keyName) : keyName_(std::move(keyName)) {}
    bool match(const KeyReference& keyReference) const override;

private:
    std::u16string keyName_;
};

// The certificate's key algorithm ("RSA", "ECDSA", "DSA" or empty), exactly.
class KeyTypeFinder : public Query::Criteria {
public:
    explicit KeyTypeFinder(std::string keyType) : keyType_(std::move(keyType)) {}
    bool match(const KeyReference& keyReference) const override;

private:
    std::string keyType_;
};

// The key reference's label, exactly.
class LabelFinder : public Query::Criteria {
public:
    explicit LabelFinder(std::string label) : label_(std::move(label)) {}
    bool match(const KeyReference& keyReference) const override;

private:
    std::string label_;
};

// Matches nothing.
class DontMatchNothingFinder : public Query::Criteria {
public:
    bool match(const KeyReference&) const override { return false; }
};

// Every key reference of the identity's list that the query matches, by its position in the list.
std::map<size_t, KeyReference*> findKeyReferences(Zentrak& zentrak, const Query& query);

// The first key reference with this KeyName, or null.
KeyReference* findKeyReferenceByName(Zentrak& zentrak, const std::u16string& keyName);

}  // namespace zentrak::model
