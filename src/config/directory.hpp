// The configuration directory ~/.vopsel: where its files are, its creation and removal, and
// the modes that keep the credentials private (0700 for the directory, 0600 for config.json
// and machine-id).
#pragma once

#include <sys/types.h>

#include <string>

#include "util/error.hpp"

namespace config {

inline constexpr mode_t kDirMode = 0700;
// The mode of the private files: config.json and machine-id.
inline constexpr mode_t kFileMode = 0600;

// Paths under platform::HomeDir(); empty when there is no home directory (every operation
// below then fails with the lookup's error rather than going relative).
std::string GetConfigDir();
std::string GetConfigPath();
std::string GetMachineIdPath();
std::string GetShortcutsPath();

// True when config.json is there.
bool Exists();
util::Status EnsureConfigDir();
util::Status CheckPermission();
util::Status FixPermission();
// Sets config.json's mode to 0600, only on a regular file and through the descriptor that
// found it one: anything else there ("<path>: not a regular file") keeps its mode. The
// system's error comes back unwrapped.
util::Status RepairFileMode();

// Removes ~/.vopsel and everything in it without following symbolic links; only an
// absolute path is removed. Nothing there is no error.
util::Status DeleteConfigDir();

}  // namespace config
