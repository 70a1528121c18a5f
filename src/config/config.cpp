#include "config/config.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <random>

#include "build_info.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"
#include "platform/file.hpp"
#include "platform/platform.hpp"
#include "util/base64.hpp"
#include "util/output.hpp"

namespace config {
namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

std::string Join(const std::string& dir, std::string_view name) {
    if (dir.empty()) return {};
    return (std::filesystem::path(dir) / name).lexically_normal().string();
}

// The OS host name, empty when it cannot be had.
std::string Hostname() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// The current user's login name from the user database, empty when it cannot be had.
std::string CurrentUsername() {
    return platform::UserDatabaseName();
}

std::uint32_t RandomUint32() {
    unsigned char bytes[4];
    // getentropy reads the kernel's secure source on Linux, macOS and FreeBSD alike.
    if (getentropy(bytes, sizeof bytes) != 0) return std::random_device{}();
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

util::Status ReadAuth(const json::Document& doc, AuthConfig& auth) {
    return json::ReadRecord(
        doc, {{"token", &auth.token}, {"email", &auth.email}, {"login_at", &auth.login_at}});
}

util::Status ReadPcInfo(const json::Document& doc, PcInfo& info) {
    std::string hostname = info.hostname;
    std::string username = info.ssh_username;
    auto read = json::ReadRecord(
        doc, {{"hostname", &hostname}, {"ssh_port", &info.ssh_port}, {"ssh_username", &username}});
    if (!read) return read;
    info.hostname = std::move(hostname);
    info.ssh_username = std::move(username);
    return util::Ok();
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const DefaultedText& text) {
    return out << text.value();
}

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
    const std::string path = GetConfigPath();
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

util::Status EnsureConfigDir() {
    auto home = platform::HomeDir();
    if (!home) return home.error();
    const std::string dir = GetConfigDir();
    auto st = platform::StatExisting(dir);
    if (!st) return st.error().Wrap("failed to check config directory");
    if (!*st) {
        if (auto made = platform::MkdirAll(dir, kDirMode); !made) {
            return made.error().Wrap("failed to create config directory");
        }
        return util::Ok();
    }
    if (!S_ISDIR((*st)->st_mode)) return util::Errorf("config path {} is not a directory", dir);
    return util::Ok();
}

util::Status CheckPermission() {
    auto home = platform::HomeDir();
    if (!home) return home.error();
    auto dir = platform::StatExisting(GetConfigDir());
    if (!dir) return dir.error().Wrap("failed to check config directory");
    if (!*dir) return util::Ok();
    const mode_t dir_mode = (*dir)->st_mode & 0777;
    if (S_ISDIR((*dir)->st_mode) && dir_mode != kDirMode) {
        return util::Errorf("config directory permissions incorrect: {:o} (should be {:o})",
                            dir_mode, kDirMode);
    }
    auto file = platform::StatExisting(GetConfigPath());
    if (!file) return file.error().Wrap("failed to check config file");
    if (!*file) return util::Ok();
    if (const mode_t file_mode = (*file)->st_mode & 0777; file_mode != kFileMode) {
        return util::Errorf("config file permissions incorrect: {:o} (should be {:o})", file_mode,
                            kFileMode);
    }
    return util::Ok();
}

util::Status FixPermission() {
    auto home = platform::HomeDir();
    if (!home) return home.error();
    const std::string dir = GetConfigDir();
    if (auto st = platform::StatExisting(dir); st && *st && ::chmod(dir.c_str(), kDirMode) != 0) {
        return platform::PathError("chmod", dir, errno)
            .Wrap("failed to fix config directory permissions");
    }
    const std::string file = GetConfigPath();
    auto st = platform::StatExisting(file);
    if (!st) return st.error().Wrap("failed to check config file");
    if (!*st) return util::Ok();
    if (::chmod(file.c_str(), kFileMode) != 0) {
        return platform::PathError("chmod", file, errno)
            .Wrap("failed to fix config file permissions");
    }
    return util::Ok();
}

Config DefaultConfig() {
    Config config;
    config.version = std::string(kDefaultVersion);
    config.pc_info.hostname.DefaultTo(Hostname);
    config.pc_info.ssh_port = kDefaultSshPort;
    config.pc_info.ssh_username.DefaultTo(CurrentUsername);
    return config;
}

void MergeWithDefaults(Config& config) {
    if (config.version.empty()) config.version = std::string(kDefaultVersion);
    if (config.pc_info.ssh_port == 0) config.pc_info.ssh_port = kDefaultSshPort;
    config.pc_info.hostname.DefaultTo(Hostname);
    config.pc_info.ssh_username.DefaultTo(CurrentUsername);
}

std::string Marshal(const Config& config) {
    json::Document doc = json::Document::object();
    doc["version"] = config.version;
    doc["auth"] = json::Document::object();
    doc["auth"]["token"] = config.auth.token;
    doc["auth"]["email"] = config.auth.email;
    doc["auth"]["login_at"] = config.auth.login_at;
    doc["pc_info"] = json::Document::object();
    doc["pc_info"]["hostname"] = config.pc_info.hostname.value();
    doc["pc_info"]["ssh_port"] = config.pc_info.ssh_port;
    doc["pc_info"]["ssh_username"] = config.pc_info.ssh_username.value();
    return json::Write(doc, {.indent = 2, .sort_keys = false, .float64_numbers = false});
}

util::Result<Config> Unmarshal(std::string_view text) {
    auto doc = json::Parse(text);
    if (!doc) return doc.error();
    Config config;
    auto read = json::ReadRecord(
        *doc,
        {{"version", &config.version},
         {"auth", [&](const json::Document& v) { return ReadAuth(v, config.auth); }},
         {"pc_info", [&](const json::Document& v) { return ReadPcInfo(v, config.pc_info); }}});
    if (!read) return read.error();
    return config;
}

util::Result<Config> Load() {
    auto home = platform::HomeDir();
    if (!home) return home.error();
    const std::string path = GetConfigPath();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return DefaultConfig();

    auto text = platform::ReadFile(path);
    if (!text) return text.error().Wrap("failed to read config file");
    auto config = Unmarshal(*text);
    if (!config) return config.error().Wrap("failed to parse config file");

    if (auto check = CheckPermission(); !check) {
        if (auto fix = FixPermission(); !fix) {
            util::PrintErr(fmt::format("Warning: {}, auto-fix failed: {}\n",
                                       check.error().Message(), fix.error().Message()));
        }
    }
    MergeWithDefaults(*config);
    return config;
}

util::Status Save(const Config& config) {
    if (auto dir = EnsureConfigDir(); !dir) return dir;
    const std::string text = Marshal(config);
    const std::string dir = GetConfigDir();

    // Savers in other processes share the one temporary name: the lock on the directory
    // (no extra file) keeps them from writing into each other's temporary file.
    auto lock = platform::LockDirectory(dir);
    if (!lock) return lock.error().Wrap("failed to save config");

    // A config.json that is a symbolic link keeps it: the new content lands on the link's
    // target (the temporary file beside it, so the rename stays on one file system).
    auto target = platform::ResolveLinks(GetConfigPath());
    if (!target) return target.error().Wrap("failed to save config");
    const std::string& path = *target;
    const std::string tmp = path + ".tmp";

    if (auto written =
            platform::WriteFile(tmp, text, {.new_file_mode = kFileMode, .force_mode = kFileMode});
        !written) {
        ::unlink(tmp.c_str());
        return written.error().Wrap("failed to write config file");
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return platform::LinkError("rename", tmp, path, err).Wrap("failed to save config");
    }
    platform::SyncDirectory(platform::ParentDir(path));
    return FixPermission();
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

bool Config::IsLoggedIn() const {
    return IsLoggedInAt(static_cast<std::int64_t>(std::time(nullptr)));
}

bool Config::IsLoggedInAt(std::int64_t now) const {
    if (auth.token.empty()) return false;
    const std::string_view token = auth.token;
    const auto first = token.find('.');
    if (first == std::string_view::npos) return false;
    const auto second = token.find('.', first + 1);
    if (second == std::string_view::npos) return false;
    if (token.find('.', second + 1) != std::string_view::npos) return false;

    const auto payload = util::Base64Decode(token.substr(first + 1, second - first - 1),
                                            util::Base64Encoding::kRawUrl);
    if (!payload) return false;
    auto doc = json::Parse(*payload);
    if (!doc) return false;
    std::int64_t exp = 0;
    if (!json::ReadRecord(*doc, {{"exp", &exp}})) return false;
    return exp > now;
}

util::Result<std::string> GetOrCreateMachineId() {
    auto home = platform::HomeDir();
    if (!home) return home.error();
    const std::string path = GetMachineIdPath();
    if (auto existing = platform::ReadFile(path); existing && !existing->empty()) return *existing;

    std::string id = GenerateUuid();
    if (auto dir = EnsureConfigDir(); !dir) return dir.error();
    if (auto written = platform::WriteFile(path, id, {.new_file_mode = kFileMode, .sync = false});
        !written) {
        return written.error().Wrap("failed to save machine-id");
    }
    return id;
}

std::string GenerateUuid() {
    const std::uint32_t w1 = RandomUint32();
    const std::uint32_t w2 = RandomUint32();
    const std::uint32_t w3 = RandomUint32();
    const std::uint32_t w4 = RandomUint32();
    const std::uint32_t w5 = RandomUint32();
    const std::uint32_t w6 = RandomUint32();
    const std::uint64_t node = (std::uint64_t{w5} << 16) | (w6 & 0xFFFF);
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", w1, w2 & 0xFFFF,
                       (w3 & 0x0FFF) | 0x4000, (w4 & 0x3FFF) | 0x8000, node);
}

std::string GetWebBaseUrl() {
    if (const char* url = std::getenv("VOPSEL_WEB_URL"); url != nullptr && *url != '\0') {
        return url;
    }
    return VOPSEL_WEB_URL_DEFAULT;
}

std::string FormatRfc3339(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    if (offset == 0) return std::string(stamp) + "Z";
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    return fmt::format("{}{}{:02}:{:02}", stamp, offset < 0 ? '-' : '+', minutes / 60,
                       minutes % 60);
}

}  // namespace config
