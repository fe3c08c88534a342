/*
 * Builds the token's mechanism table from two arrays, signing and digest, and maps a mechanism to
 * the hash it computes. The table is made once, on first use. A hash lookup checks both the table
 * row's flag and the array, so a mechanism must pass both to yield a name.
 */
#include "pkcs11/MechanismTable.h"

namespace zentrak::provider::pkcs11 {

namespace {

// Signing rows advertise CKF_HW together with CKF_SIGN; digest rows get only CKF_DIGEST.
constexpr CK_FLAGS kSignFlags = CKF_HW | CKF_SIGN;
// Used as both the minimum and the maximum key size of every signing row, so only 2048-bit keys
// are advertised.
constexpr CK_ULONG kKeyBits = 2048;

struct MechanismHash {
    CK_MECHANISM_TYPE mechanism;
    const char16_t* hashName;
};

constexpr MechanismHash kSigning[] = {
    {CKM_RSA_PKCS, u""},
    {CKM_SHA1_RSA_PKCS, u"SHA1"},
    {CKM_SHA256_RSA_PKCS, u"SHA256"},
    {CKM_SHA384_RSA_PKCS, u"SHA384"},
    {CKM_SHA512_RSA_PKCS, u"SHA512"},
};

constexpr MechanismHash kDigests[] = {
    {CKM_SHA_1, u"SHA1"},
    {CKM_SHA256, u"SHA256"},
    {CKM_SHA384, u"SHA384"},
    {CKM_SHA512, u"SHA512"},
};

// The mechanism's hash when the table gives it the flag and the list names it.
template <size_t N>
bool hashNameOf(const MechanismHash (&list)[N], CK_FLAGS flag, CK_MECHANISM_TYPE mechanism,
                std::u16string& hashName) {
    const auto row = mechanismTable().find(mechanism);
    // Example: digestHashName(CKM_SHA256_RSA_PKCS) finds the row, but the row carries CKF_SIGN and
    // not CKF_DIGEST. The result is false, and hashName is left unchanged.
    if (row == mechanismTable().end() || !(row->second.flags & flag)) return false;
    for (const auto& entry : list) {
        if (entry.mechanism == mechanism) {
            hashName = entry.hashName;
            return true;
        }
    }
    return false;
}

}  // namespace

const std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO>& mechanismTable() {
    // A function-local static is initialised once, and thread-safely, on the first call, so every
    // caller shares one map.
    static const std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> table = [] {
        std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> rows;
        for (const auto& entry : kSigning) rows[entry.mechanism] = {kKeyBits, kKeyBits, kSignFlags};
        // Digest rows have no key size, so their minimum and maximum are 0.
        for (const auto& entry : kDigests) rows[entry.mechanism] = {0, 0, CKF_DIGEST};
        return rows;
    }();
    return table;
}

bool signingHashName(CK_MECHANISM_TYPE mechanism, std::u16string& hashName) {
    return hashNameOf(kSigning, CKF_SIGN, mechanism, hashName);
}

bool digestHashName(CK_MECHANISM_TYPE mechanism, std::u16string& hashName) {
    return hashNameOf(kDigests, CKF_DIGEST, mechanism, hashName);
}

}  // namespace zentrak::provider::pkcs11
