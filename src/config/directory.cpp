/*
 * Builds the paths under ~/.vopsel, and creates, checks, repairs and removes that directory and
 * its config.json. Every path goes through Join, which turns a missing home directory into an
 * empty path. Each operation looks up the home directory itself first, so it fails with that
 * lookup's error instead.
 */
#include "config/directory.hpp"

#include <optional>
#include <string_view>

#include "platform/file.hpp"
#include "platform/user.hpp"

namespace config {
namespace {

// An empty directory gives an empty path rather than a bare relative name such as "config.json".
std::string Join(const std::string& dir, std::string_view name) {
    if (dir.empty()) return {};
    return platform::CleanPath(platform::JoinPath(dir, name));
}

}  // namespace

std::string GetConfigDir() {
    auto home = platform::HomeDir();
    return home ? Join(*home, ".vopsel") : std::string();
}

std::string GetConfigPath() {
    return Join(GetConfigDir(), "config.json");
}
std::string GetMachineIdPath() {
    return Join(GetConfigDir(), "machine-id");
}
std::string GetShortcutsPath() {
    return Join(GetConfigDir(), "shortcuts.json");
}

bool Exists() {
    return platform::Exists(GetConfigPath());
}

util::Status EnsureConfigDir() {
    auto home = platform::HomeDir();
    if (!home) return home.error();
    const std::string dir = GetConfigDir();
    auto st = platform::StatExisting(dir);
    if (!st) return st.error().Wrap("failed to check config directory");
    // When the directory is missing, it is created with its parents, asking for kDirMode.
    if (!*st) {
        if (auto made = platform::MkdirAll(dir, kDirMode); !made) {
            return made.error().Wrap("failed to create config directory");
        }
        return util::Ok();
    }
    // Something other than a directory at the path is an error; it is not replaced.
    if (!S_ISDIR((*st)->st_mode)) return util::Errorf("config path {} is not a directory", dir);
    return util::Ok();
}

util::Status CheckPermission() {
    auto home = platform::HomeDir();
    if (!home) return home.error();
    auto dir = platform::StatExisting(GetConfigDir());
    if (!dir) return dir.error().Wrap("failed to check config directory");
    if (!*dir) return util::Ok();
    // Only the permission bits are compared. For example, a directory at 0755 gives "config
    // directory permissions incorrect: 755 (should be 700)".
    const mode_t dir_mode = (*dir)->st_mode & 0777;
    // Something at the path that is not a directory skips the directory test but still goes on to
    // the file.
    if (S_ISDIR((*dir)->st_mode) && dir_mode != kDirMode) {
        return util::Errorf("config directory permissions incorrect: {:o} (should be {:o})",
                            dir_mode, kDirMode);
    }
    auto file = platform::StatRegular(GetConfigPath());
    if (!file) return file.error().Wrap("failed to check config file");
    // When StatRegular finds no config.json, that is not an error.
    if (!*file) return util::Ok();
    if (const mode_t file_mode = (*file)->st_mode & 0777; file_mode != kFileMode) {
        return util::Errorf("config file permissions incorrect: {:o} (should be {:o})", file_mode,
                            kFileMode);
    }
    return util::Ok();
}

util::Status RepairFileMode() {
    return platform::ChmodRegular(GetConfigPath(), kFileMode);
}

util::Status FixPermission() {
    auto home = platform::HomeDir();
    if (!home) return home.error();
    const std::string dir = GetConfigDir();
    // A failed stat of the directory is passed over here, whereas a failed stat of the file below
    // is reported.
    if (auto st = platform::StatExisting(dir); st && *st) {
        if (auto fixed = platform::Chmod(dir, kDirMode); !fixed) {
            return fixed.error().Wrap("failed to fix config directory permissions");
        }
    }
    auto st = platform::StatExisting(GetConfigPath());
    if (!st) return st.error().Wrap("failed to check config file");
    if (!*st) return util::Ok();
    if (auto fixed = RepairFileMode(); !fixed) {
        return fixed.error().Wrap("failed to fix config file permissions");
    }
    return util::Ok();
}

util::Status DeleteConfigDir() {
    auto home = platform::HomeDir();
    if (!home) return home.error();
    const std::string dir = GetConfigDir();
    // A relative HOME would make this a directory under wherever the tool was started.
    if (dir.empty() || dir.front() != '/') {
        return util::Errorf("config directory path is not absolute: {}", dir);
    }
    // A ~/.vopsel that is a symbolic link loses the link, never what it points to.
    return platform::RemoveAll(dir);
}

}  // namespace config
