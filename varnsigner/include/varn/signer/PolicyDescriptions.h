#pragma once
// Readable titles of the ICP-Brasil certificate policy and practice-statement OIDs.
#include <string>

namespace varn::signer {

// True when the dotted OID `left` sorts before `right`, comparing component by component as numbers.
// Empty components are ignored; a differing component that is not a signed 16-bit decimal number
// makes the answer true.
bool compareOids(const std::u16string& left, const std::u16string& right);

// The title of exactly this OID in the ICP-Brasil table, or the empty text when it has none.
std::u16string policyDescription(const std::u16string& oid);

// The title of the OID, or "(" + OID + ")" when the table has none.
std::u16string policyLabel(const std::string& oid);

}  // namespace varn::signer
