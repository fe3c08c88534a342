#pragma once
// Carrying over the settings and the identity of the former product's "Pavisto_Desktop" folders
// (the command-line switch "/m"). The former files stay where they are.
namespace zentrak::model {

// True when the former identity file exists and parses, and there is no identity file yet.
bool needsLegacyMigration();

// migrateProxySettings, migrateApplicationConfig and migrateLegacyIdentityFile, in this order. The
// identity is converted also when the machine settings could not be written; that failure is raised
// afterwards.
void migrateLegacyConfiguration();

// Puts a copy of the former proxy settings in place of the current ones, when there are former ones.
// The copy replaces the current file at once or not at all; a failed copy raises
// std::filesystem::filesystem_error ("copy") and leaves the current settings as they were.
void migrateProxySettings();

// Merges the former service settings into the machine settings file (the former values win).
// Raises when the machine settings file could not be written.
void migrateApplicationConfig();

// Converts the former identity file into the identity file: the installation key's name from GUID,
// this computer's description, the former installation as the one Pavisto installation of the
// configured service (local names become "Pavisto no " + the former name) and no Lumora accounts.
void migrateLegacyIdentityFile();

}  // namespace zentrak::model
