#include "IdentityDocument.h"

#include <system_error>

#include "XmlText.h"
#include "platform/files.h"
#include "zentrak/model/Exceptions.h"
#include "zentrak/model/Paths.h"

namespace zentrak::model {

void writeIdentityDocument(const pugi::xml_document& document) {
    const std::string data = xml::serialize(document);
    const std::string path = identityFilePath();
    try {
        platform::FileLock lock(path + ".lock");
        platform::writeFileAtomically(path, data, 0600);
    } catch (const std::system_error& error) {
        throw BaseException(std::string("Erro ao salvar arquivo de configuração: ") + error.what());
    }
}

}  // namespace zentrak::model
