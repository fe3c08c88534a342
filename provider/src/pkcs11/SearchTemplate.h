#pragma once
// Turns a C_FindObjectsInit template into a query over the key references: attributes are read in
// ascending type order (a type given twice counts once, with its first entry); each narrows the kind
// of object, decides by itself that nothing can match, or adds a finder.
#include "pkcs11/Cryptoki.h"
#include "zentrak/provider/Query.h"

namespace zentrak::provider::pkcs11 {

enum class ObjectKind { ANY = 0, CERTIFICATES = 1, PRIVATE_KEYS = 2, PUBLIC_KEYS = 3, OTHER = 4 };

struct SearchTemplate {
    ObjectKind kind = ObjectKind::ANY;
    bool satisfiable = true;
    model::Query query;
};

// CKR_OK with the search, or the code that ends the search (then the template holds no search).
// Raises when a name in the template cannot be decoded for the log.
CK_RV readSearchTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count, SearchTemplate& search);

}  // namespace zentrak::provider::pkcs11
