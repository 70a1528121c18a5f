// What the tool and its outside peers agree on: the maker's web service (paths under the
// web base URL), the Vopsel phone app (its port, paths and the pairing payload) and the AI
// agents (where their settings files are). Changing any of these breaks the peer, not just
// this program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace config {

// Maker's web service, appended to the web base URL.
inline constexpr std::string_view kSignInPathPrefix = "/api/auth/cli?port=";
inline std::string SignInPath(int port) {
    return std::string(kSignInPathPrefix) + std::to_string(port);
}
inline constexpr std::string_view kRevokePath = "/api/auth/revoke";
inline constexpr std::string_view kReleaseManifestPath = "/releases/release.json";
// The browser returns the sign-in result to this path on 127.0.0.1.
inline constexpr std::string_view kSignInCallbackPath = "/callback";

// Phone app: its notification server on every Android device of the tailnet.
inline constexpr int kPhonePort = 19721;
inline constexpr std::string_view kPhoneNotifyPath = "/notify";
inline constexpr std::string_view kPhonePingPath = "/ping";

// Pairing: the key-receive endpoint the app posts its key to, and the QR payload's fields
// (address, SSH port, SSH user, computer name, key port, token) joined by one byte.
inline constexpr std::string_view kSshKeyPath = "/ssh-key";
inline constexpr std::string_view kPairingSeparator = "|";
// The six fields the phone app reads, joined by kPairingSeparator and never escaped.
std::string PairingPayload(std::string_view ip, std::int64_t ssh_port, std::string_view user,
                           std::string_view name, int key_port, std::string_view token);

// AI agents: the files that hold the tool's hooks, under the home directory.
inline constexpr std::string_view kClaudeDir = ".claude";
// Claude Code's directory when ~/.claude does not exist.
inline constexpr std::string_view kClaudeAlternateDir = ".config/claude";
inline constexpr std::string_view kClaudeSettingsFile = "settings.json";
inline constexpr std::string_view kCodexDir = ".codex";
inline constexpr std::string_view kCodexConfigFile = "config.toml";
inline constexpr std::string_view kGeminiDir = ".gemini";
inline constexpr std::string_view kGeminiSettingsFile = "settings.json";

}  // namespace config
