#pragma once
// Writing an identity document to the identity file, shared by saving and the migration.
#include <pugixml.hpp>

#include "platform/files.h"

namespace zentrak::model {

// The identity file's advisory lock, held while a save reads and replaces the file, so that saves of the
// desktop program and of provider processes never interleave. Raises BaseException when it cannot be
// taken.
class IdentityFileLock {
public:
    IdentityFileLock();

private:
    platform::FileLock lock_;
};

// Replaces the identity file with the document in its written form, atomically (a temporary file in
// the same folder, flushed and renamed); the caller holds IdentityFileLock. Raises BaseException when
// the file was not replaced.
void replaceIdentityFile(const pugi::xml_document& document);

// IdentityFileLock, then replaceIdentityFile.
void writeIdentityDocument(const pugi::xml_document& document);

}  // namespace zentrak::model
