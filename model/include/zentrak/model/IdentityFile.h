#pragma once
// The identity file "identity.xml" in the user's product folder.
#include <memory>

#include "zentrak/model/Zentrak.h"

namespace zentrak::model {

bool identityFileExists();

// A new identity read from the file; changed is set when loading changed the data (and is otherwise
// left alone). A missing or malformed file raises BaseException
// "Erro ao carregar arquivo de configuração: " + the parser's description.
std::unique_ptr<Zentrak> loadIdentityFile(bool& changed);

// loadIdentityFile, then saveIdentityFile when loading changed the data.
std::unique_ptr<Zentrak> loadIdentity();

// Replaces the file with the whole identity. The file is replaced at once or not at all, and saves
// of two processes never interleave; a save that did not happen raises BaseException.
void saveIdentityFile(const Zentrak& zentrak);

// Whether the file exists and holds an installation of the configured Tarvium desktop service. Reads
// the file only (no hierarchy refresh, no service request); a malformed file raises as loading does.
bool hasInstallation();

}  // namespace zentrak::model
