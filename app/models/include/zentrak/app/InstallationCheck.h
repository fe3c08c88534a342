#pragma once
// Whether the identity file holds an installation of the configured service: a read of the file, no
// service request; a file that cannot be read counts as none.
namespace zentrak::app {

bool hasAnInstallationFile();

}  // namespace zentrak::app
