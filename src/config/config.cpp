#include "config/config.hpp"

#include <sys/random.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "build_info.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"
#include "platform/file.hpp"
#include "platform/user.hpp"
#include "util/base64.hpp"
#include "util/output.hpp"

namespace config {
namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

std::string Join(const std::string& dir, std::string_view name) {
    if (dir.empty()) return {};
    return platform::CleanPath(platform::JoinPath(dir, name));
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
    auto file = platform::StatRegular(GetConfigPath());
    if (!file) return file.error().Wrap("failed to check config file");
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

Config DefaultConfig() {
    Config config;
    config.version = std::string(kDefaultVersion);
    config.pc_info.hostname.DefaultTo(platform::OsHostname);
    config.pc_info.ssh_port = kDefaultSshPort;
    config.pc_info.ssh_username.DefaultTo(platform::UserDatabaseName);
    return config;
}

void MergeWithDefaults(Config& config) {
    if (config.version.empty()) config.version = std::string(kDefaultVersion);
    if (config.pc_info.ssh_port == 0) config.pc_info.ssh_port = kDefaultSshPort;
    config.pc_info.hostname.DefaultTo(platform::OsHostname);
    config.pc_info.ssh_username.DefaultTo(platform::UserDatabaseName);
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

util::Result<Config> Load(const util::Writer& warnings) {
    auto home = platform::HomeDir();
    if (!home) return home.error();
    const std::string path = GetConfigPath();
    if (auto st = platform::StatExisting(path); st && !*st) return DefaultConfig();

    auto text = platform::ReadFile(path);
    if (!text) return text.error().Wrap("failed to read config file");
    auto config = Unmarshal(*text);
    if (!config) return config.error().Wrap("failed to parse config file");

    if (auto check = CheckPermission(); !check) {
        if (auto fix = FixPermission(); !fix) {
            warnings(fmt::format("Warning: {}, auto-fix failed: {}\n", check.error().Message(),
                                 fix.error().Message()));
        }
    }
    MergeWithDefaults(*config);
    return config;
}

util::Status Save(const Config& config, const util::Context* context) {
    if (auto dir = EnsureConfigDir(); !dir) return dir;
    const std::string text = Marshal(config);
    const std::string path = GetConfigPath();

    // Savers in other processes share the one temporary name: the lock on the directory
    // (no extra file) keeps them from writing into each other's temporary file.
    auto lock = platform::LockDirectory(GetConfigDir(), {.context = context, .name = path});
    if (!lock) return lock.error().Wrap("failed to save config");

    // A config.json that is a symbolic link keeps it: the new content lands on the link's
    // target (the temporary file beside it, so the rename stays on one file system).
    auto pending = platform::PrepareReplacement(
        path, text, {.new_file_mode = kFileMode, .force_mode = kFileMode, .temp_suffix = ".tmp"});
    if (!pending) return pending.error().Wrap("failed to write config file");
    if (auto renamed = pending->Commit(); !renamed) {
        return renamed.error().Wrap("failed to save config");
    }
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
    // Written whole or not at all: an empty file left by a full disk would be kept for good.
    if (auto written = platform::ReplaceFile(path, id, {.new_file_mode = kFileMode}); !written) {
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
