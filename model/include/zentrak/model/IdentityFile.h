#pragma once
// The identity file "identity.xml" in the user's product folder.
#include <functional>
#include <memory>

#include "zentrak/model/Zentrak.h"

namespace zentrak::model {

bool identityFileExists();

// A new identity read from the file; changed is set when loading changed the data (and is otherwise
// left alone). A missing or malformed file raises BaseException
// "Erro ao carregar arquivo de configuração: " + the parser's description; a file that exists but
// cannot be read, the same text with the system's reason.
std::unique_ptr<Zentrak> loadIdentityFile(bool& changed);

// loadIdentityFile; when loading changed the data, the file is updated with what loading changed (the
// refreshed hierarchy catalogue, new key ids of phone keys) and nothing else.
std::unique_ptr<Zentrak> loadIdentity();

// Replaces the file with the whole identity, whatever it holds now: for an identity that is new. The
// file is replaced at once or not at all, and saves of two processes never interleave; a save that
// did not happen raises BaseException.
void saveIdentityFile(const Zentrak& zentrak);

// Saves a change that the caller made to identity: applies change to the identity as the file holds it
// at this moment and writes the result, both under the file's lock, so that what other processes saved
// meanwhile is kept. The file is read without refreshing anything (no network request under the lock).
// Without a file, identity is written whole. change may copy records of identity into the current one
// but must not link them to it. Raises BaseException.
void updateIdentityFile(const Zentrak& identity, const std::function<void(Zentrak& current)>& change);

// Whether the file exists and holds an installation of the configured Tarvium desktop service. Reads
// the file only (no hierarchy refresh, no service request); a malformed file raises as loading does.
bool hasInstallation();

}  // namespace zentrak::model
