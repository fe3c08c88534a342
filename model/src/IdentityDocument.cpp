/*
 * Takes the identity file's lock and replaces the file atomically. The platform's system errors
 * become a BaseException whose text starts with the save-failed message, followed by the system's
 * own text.
 */
#include "IdentityDocument.h"

#include <system_error>

#include "XmlText.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/Paths.h"

namespace zentrak::model {

namespace {

const char* const kSaveFailed = "Erro ao salvar arquivo de configuração: ";

// The lock lives in a sibling file, named as the identity path plus ".lock", so the identity file
// itself can be replaced while the lock is held.
platform::FileLock lockIdentityFile() {
    try {
        return platform::FileLock(identityFilePath() + ".lock");
    } catch (const std::system_error& error) {
        throw BaseException(kSaveFailed + std::string(error.what()));
    }
}

}  // namespace

IdentityFileLock::IdentityFileLock() : lock_(lockIdentityFile()) {}

void replaceIdentityFile(const pugi::xml_document& document) {
    // The document is serialised before anything on disk is touched.
    const std::string data = xml::serialize(document);
    try {
        // With mode 0600, only the owning user may read or write the file.
        platform::writeFileAtomically(identityFilePath(), data, 0600);
    } catch (const std::system_error& error) {
        throw BaseException(kSaveFailed + std::string(error.what()));
    }
}

void writeIdentityDocument(const pugi::xml_document& document) {
    const IdentityFileLock lock;
    replaceIdentityFile(document);
}

}  // namespace zentrak::model
