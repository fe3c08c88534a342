#pragma once
// Writing an identity document to the identity file, shared by saving and the migration.
#include <pugixml.hpp>

namespace zentrak::model {

// Replaces the identity file with the document in its written form: atomically (a temporary file in
// the same folder, flushed and renamed) and under the file's advisory lock, so saves of the desktop
// program and the provider never interleave. Raises BaseException when the file was not replaced.
void writeIdentityDocument(const pugi::xml_document& document);

}  // namespace zentrak::model
