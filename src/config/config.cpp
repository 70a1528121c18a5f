/*
 * Reads, fills in and writes config.json's record, and tests whether its token is still valid.
 * Load stats the file, parses it through Unmarshal (which hands the auth and pc_info objects to
 * ReadAuth and ReadPcInfo), repairs modes and then fills blanks with MergeWithDefaults. Save turns
 * the record into text with Marshal and replaces the file while holding the directory lock. The
 * host name and SSH user name are DefaultedText, so their system lookups run only when Marshal or
 * a caller reads them.
 */
#include "config/config.hpp"

#include <ctime>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "config/directory.hpp"
#include "json/document.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"
#include "platform/file.hpp"
#include "platform/user.hpp"
#include "util/base64.hpp"
#include "util/output.hpp"

namespace config {
namespace {

util::Status ReadAuth(const json::Document& doc, AuthConfig& auth) {
    return json::ReadRecord(
        doc, {{"token", &auth.token}, {"email", &auth.email}, {"login_at", &auth.login_at}});
}

// ReadRecord fills plain strings, so the two text fields go through locals seeded with the current
// values. On a failed read `info`'s texts stay as they were; on success, assigning them back
// clears any pending default.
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

// value() runs a pending default's provider, so the saved file holds the looked-up host and user
// names rather than empty texts.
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
    // Keys come out in the order they are set above, indented by two spaces.
    return json::Write(doc, {.indent = 2, .sort_keys = false, .float64_numbers = false});
}

}  // namespace

// Both lookups are only registered here; they run when the texts are first read.
Config DefaultConfig() {
    Config config;
    config.version = std::string(kDefaultVersion);
    config.pc_info.hostname.DefaultTo(platform::OsHostname);
    config.pc_info.ssh_port = kDefaultSshPort;
    config.pc_info.ssh_username.DefaultTo(platform::UserDatabaseName);
    return config;
}

// Fills only what the file left blank: an empty version, a port of 0 and empty texts. The defaults
// for the texts again wait until they are read.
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
    // Checked first so that a missing home directory reports its own error, rather than a read of
    // the empty path GetConfigPath then returns.
    auto home = platform::HomeDir();
    if (!home) return home.error();
    const std::string path = GetConfigPath();
    // Only a successful stat that finds nothing yields the defaults; a failed stat falls through,
    // so ReadFile reports the problem.
    if (auto st = platform::StatExisting(path); st && !*st) return DefaultConfig();

    auto text = platform::ReadFile(path);
    if (!text) return text.error().Wrap("failed to read config file");
    auto config = Unmarshal(*text);
    if (!config) return config.error().Wrap("failed to parse config file");

    // The permission repair runs only after a successful parse and never fails the load. A warning
    // appears only when both the check and the fix fail.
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
    // The directory must exist before it can be locked.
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
    // `lock` lives until the return, so the mode repair also runs while other savers wait.
    return FixPermission();
}

bool Config::IsLoggedIn() const {
    return IsLoggedInAt(static_cast<std::int64_t>(std::time(nullptr)));
}

// A token counts only with exactly three dot-separated parts. For "h.p.s", first=1 and second=3,
// so the payload is substr(2, 1), which is "p".
bool Config::IsLoggedInAt(std::int64_t now) const {
    if (auth.token.empty()) return false;
    const std::string_view token = auth.token;
    const auto first = token.find('.');
    if (first == std::string_view::npos) return false;
    const auto second = token.find('.', first + 1);
    if (second == std::string_view::npos) return false;
    if (token.find('.', second + 1) != std::string_view::npos) return false;

    // The payload is URL-safe base64 without padding; a failure to decode, parse or read it means
    // signed out.
    const auto payload = util::Base64Decode(token.substr(first + 1, second - first - 1),
                                            util::Base64Encoding::kRawUrl);
    if (!payload) return false;
    auto doc = json::Parse(*payload);
    if (!doc) return false;
    std::int64_t exp = 0;
    if (!json::ReadRecord(*doc, {{"exp", &exp}})) return false;
    // The comparison is strict: an `exp` equal to `now` is already expired.
    return exp > now;
}

}  // namespace config
