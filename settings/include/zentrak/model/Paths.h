#pragma once
// Where the product's files lie: machine settings under ProgramData, the user's files under
// LocalAppData, each in the product folder "Zentrak" (the former product's "Pavisto_Desktop" for the
// migration). Paths are UTF-8; the known folders are asked for on every call.
//
// Failures throw std::runtime_error: "Falha ao carregar diretorio ProgramData" or
// "Falha ao carregar diretorio AppData\Local" when the known folder is unavailable, "Error criando
// diretório" when a user folder cannot be created.
#include <string>

namespace zentrak::model {

// ProgramData/Zentrak/applicationConfig-2.properties (the folder is not created).
std::string applicationConfigPath();
// ProgramData/Pavisto_Desktop/applicationConfig.properties (not created).
std::string legacyApplicationConfigPath();

// LocalAppData/Zentrak/identity.xml and proxy.properties; the folder is created when missing.
std::string identityFilePath();
std::string proxyConfigPath();

// LocalAppData/Pavisto_Desktop/identity.xml and proxy.properties; the folder is created when missing.
std::string legacyIdentityFilePath();
std::string legacyProxyConfigPath();

}  // namespace zentrak::model
