// The configuration directory ~/.vopsel and the state kept there between runs: config.json
// (sign-in credentials and this computer's SSH identity), machine-id, and the shortcut-panel
// file shortcuts.json that the phone app reads.
//
// Every command that needs the settings loads them afresh with Load and owns the record for
// the length of the command. config.json is only ever replaced whole (temporary file, fsync,
// rename) under an exclusive lock on the directory, so a reader in another process sees the
// old or the new file, never a partial one.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"
#include "util/output.hpp"

namespace config {

inline constexpr std::string_view kDefaultVersion = "2.0";
inline constexpr std::int64_t kDefaultSshPort = 22;

struct AuthConfig {
    std::string token;     // three parts joined by "."; the middle one holds the expiry
    std::string email;     // e-mail address of the signed-in account
    std::string login_at;  // local time of sign-in, RFC 3339 with whole seconds
};

// A text setting whose default is worked out only when the setting is read: the host name and
// the user database are asked by a command that shows or sends them, never by one that only
// looks at the sign-in (the agent hook of a signed-out user). The first read keeps the answer,
// so a record is read from one thread at a time, like any record a command owns.
class DefaultedText {
  public:
    using Provider = std::string (*)();

    DefaultedText() = default;
    explicit DefaultedText(std::string value) : value_(std::move(value)) {}

    DefaultedText& operator=(std::string value) {
        value_ = std::move(value);
        provider_ = nullptr;
        return *this;
    }
    // An empty text becomes `provider`'s answer when it is first read; any other stays.
    void DefaultTo(Provider provider) {
        if (value_.empty()) provider_ = provider;
    }

    const std::string& value() const {
        if (provider_ != nullptr) {
            value_ = provider_();
            provider_ = nullptr;
        }
        return value_;
    }
    operator const std::string&() const { return value(); }
    bool empty() const { return value().empty(); }

    friend bool operator==(const DefaultedText& a, std::string_view b) { return a.value() == b; }

  private:
    mutable std::string value_;
    mutable Provider provider_ = nullptr;
};

struct PcInfo {
    DefaultedText hostname;
    std::int64_t ssh_port = 0;
    DefaultedText ssh_username;
};

struct Config {
    std::string version;
    AuthConfig auth;
    config::PcInfo pc_info;

    // True while the token's `exp` claim lies in the future.
    bool IsLoggedIn() const;
    // The same test against a given time (seconds since 1970-01-01 UTC).
    bool IsLoggedInAt(std::int64_t now) const;
};

// Paths under platform::HomeDir(); empty when there is no home directory (every operation
// below then fails with the lookup's error rather than going relative).
std::string GetConfigDir();
std::string GetConfigPath();
std::string GetMachineIdPath();
std::string GetShortcutsPath();

bool Exists();
util::Status EnsureConfigDir();
util::Status CheckPermission();
util::Status FixPermission();
// Sets config.json's mode to 0600, only on a regular file and through the descriptor that
// found it one: anything else there ("<path>: not a regular file") keeps its mode. The
// system's error comes back unwrapped.
util::Status RepairFileMode();

Config DefaultConfig();
void MergeWithDefaults(Config& config);

// The settings; defaults when config.json is missing. Never creates or writes config.json;
// repairs the modes of the directory and the file when they are wrong. A repair that fails
// does not fail the load: its warning line goes to `warnings` (standard error, in the tool).
util::Result<Config> Load(const util::Writer& warnings);
// Waits a few seconds at most for another saver's lock ("failed to save config: <path> is
// locked by another process"), less when `context` is cancelled while it waits ("... context
// canceled"). A free lock is taken even after a cancellation: a command that lets a signal
// pass still saves.
util::Status Save(const Config& config, const util::Context* context = nullptr);
// Removes ~/.vopsel and everything in it without following symbolic links; only an
// absolute path is removed. Nothing there is no error.
util::Status DeleteConfigDir();

util::Result<std::string> GetOrCreateMachineId();

// Base URL of the maker's web service: VOPSEL_WEB_URL when set and not empty, else the
// built-in default (https, no trailing slash).
std::string GetWebBaseUrl();

// config.json's reader: Load's parse of the file's text, which tests also run on texts read
// while writers replace the file.
util::Result<Config> Unmarshal(std::string_view text);

// A new version-4 identifier, "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx".
std::string GenerateUuid();

// The current local time in RFC 3339 with whole seconds ("Z" when the zone is UTC).
std::string FormatRfc3339(std::time_t when);

// The shortcut-panel file.
std::string DefaultShortcutsJson();
std::string FormatStringArray(const std::vector<std::string_view>& items, std::string_view indent);
// Creates shortcuts.json with the default text unless something is already there.
util::Status InitShortcutsFile();

}  // namespace config
