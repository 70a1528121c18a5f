// config.json in ~/.vopsel: the sign-in credentials and this computer's SSH identity.
//
// Every command that needs the settings loads them afresh with Load and owns the record for
// the length of the command. config.json is only ever replaced whole (temporary file, fsync,
// rename) under an exclusive lock on the directory, so a reader in another process sees the
// old or the new file, never a partial one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/defaulted_text.hpp"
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
// config.json's reader: Load's parse of the file's text, which tests also run on texts read
// while writers replace the file.
util::Result<Config> Unmarshal(std::string_view text);

}  // namespace config
