/*
 * Implements the four checks of this machine behind the Check interface. Each Run tests from the
 * most basic failure onward and returns at the first it meets, adding versions to the message only
 * when everything passes. The Tailscale, SSH and mosh checks keep a completed copy of the
 * environment, so runner, context and probes are set when they run. Only the config and mosh
 * results are ever fixable; the other two checks' Fix returns fixed advice.
 */
#include "doctor/local_checks.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/defaulted_text.hpp"
#include "config/directory.hpp"
#include "doctor/dependency_probes.hpp"
#include "mosh/mosh.hpp"
#include "platform/file.hpp"
#include "tailscale/tailscale.hpp"
#include "util/error.hpp"
#include "util/output.hpp"
#include "util/utf8.hpp"

namespace doctor {

namespace {

class TailscaleCheck : public Check {
  public:
    explicit TailscaleCheck(const Environment& env) : env_(Complete(env)) {}

    util::Status Fix() override {
        return util::Error("manual fix required: please install and start Tailscale");
    }
    std::string Name() const override { return "Tailscale"; }

    CheckResult Run() override {
        CheckResult result{.name = Name()};
        const tailscale::StatusReport report = env_.tailscale->GetStatus(env_.context);
        // Not installed is tested before the report's error, so a missing program reads as such
        // rather than as a status failure.
        if (report.status == tailscale::BackendState::kNotInstalled) {
            result.status = CheckStatus::kError;
            result.message = "Tailscale is not installed";
            return result;
        }
        if (!report.error) {
            result.status = CheckStatus::kError;
            result.message = "Tailscale: " + report.error.error().Message();
            return result;
        }
        result.message = fmt::format("Connected (IP: {})", report.ip);
        // A failing version query only leaves the version out and the check still passes; only the
        // first line of the trimmed output is kept.
        if (auto version = env_.runner->Run("tailscale", {"--version"}, {env_.context})) {
            const std::string_view text = util::TrimUnicodeSpace(*version);
            result.message += fmt::format(", version: {}", text.substr(0, text.find('\n')));
        }
        return result;
    }

  private:
    Environment env_;
};

class ConfigCheck : public Check {
  public:
    explicit ConfigCheck(util::Writer warnings) : warnings_(std::move(warnings)) {}

    util::Status Fix() override { return config::RepairFileMode(); }
    std::string Name() const override { return "Config"; }

    CheckResult Run() override {
        CheckResult result{.name = Name()};
        // Only a missing file is the missing-file warning: a file where ~/.vopsel belongs
        // ("not a directory") would fail every save. The mode is read from the file itself,
        // never from a device or a FIFO config.json may point at.
        auto info = platform::StatRegular(config::GetConfigPath());
        // A stat that succeeded but found no file is the only case that warns here; any stat error
        // fails below.
        if (info && !*info) {
            result.status = CheckStatus::kWarning;
            result.message = "Config file does not exist";
            return result;
        }
        if (!info) {
            result.status = CheckStatus::kError;
            result.message = "Failed to access config: " + info.error().Message();
            return result;
        }
        // Exactly 0600 passes and anything else warns, stricter modes too: 0400 shows as
        // "-r--------", 0644 as "-rw-r--r--". This is the only fixable case, repaired by
        // RepairFileMode.
        if (const mode_t mode = (*info)->st_mode & 0777; mode != 0600) {
            result.status = CheckStatus::kWarning;
            result.message = fmt::format("Insecure config permissions: {} (expected 0600)",
                                         PermissionString(mode));
            result.fixable = true;
            return result;
        }
        // The format is parsed only once the mode is right, so a wrongly moded file with bad JSON
        // reports the mode first.
        if (auto loaded = config::Load(warnings_); !loaded) {
            result.status = CheckStatus::kError;
            result.message = "Config format error: " + loaded.error().Message();
            return result;
        }
        result.message = "Config is normal";
        return result;
    }

  private:
    util::Writer warnings_;
};

class SshCheck : public Check {
  public:
    SshCheck(const config::Config& config, const Environment& env)
        : config_(config), env_(Complete(env)) {}

    util::Status Fix() override {
        return util::Error("please install openssh-server and enable remote login");
    }
    std::string Name() const override { return "SSH"; }

    CheckResult Run() override {
        CheckResult result{.name = Name()};
        // A port of 0 in the settings means the default 22; any other value goes to the probe as
        // it is.
        const std::int64_t port = config_.pc_info.ssh_port == 0 ? 22 : config_.pc_info.ssh_port;
        if (!SshdAnswers(port, env_.probes)) {
            result.status = CheckStatus::kError;
            result.message = fmt::format("SSH service not running on port {}", port);
            return result;
        }
        // Read before the tmux test but shown only on full success, so a tmux warning drops it.
        const std::string ssh_version = GetSshVersion(*env_.runner, *env_.context);
        // A missing tmux warns without being fixable; Fix only returns its fixed advice.
        if (!env_.probes.command_exists("tmux")) {
            result.status = CheckStatus::kWarning;
            result.message = "tmux not installed";
            return result;
        }
        std::string tmux_version;
        if (auto out = env_.runner->Run("tmux", {"-V"}, {env_.context}))
            tmux_version = util::TrimUnicodeSpace(*out);

        // The settings' user wins; an empty one falls back to the username seam.
        const std::string user =
            config_.pc_info.ssh_username.empty() ? env_.username() : config_.pc_info.ssh_username;
        result.message = fmt::format("Port: {}, User: {}", port, user);
        std::vector<std::string> versions;
        if (!ssh_version.empty()) versions.push_back(ssh_version);
        if (!tmux_version.empty()) versions.push_back(tmux_version);
        // Either version may be empty; with both empty the message ends at the user, as in "Port:
        // 22, User: u", otherwise " | " and the known versions follow, comma-separated.
        if (!versions.empty())
            result.message += " | " + fmt::format("{}", fmt::join(versions, ", "));
        return result;
    }

  private:
    const config::Config& config_;
    Environment env_;
};

class MoshCheck : public Check {
  public:
    explicit MoshCheck(const Environment& env) : env_(Complete(env)) {}

    util::Status Fix() override {
        // mosh_installer() makes a new installer on each call, but all share the probe answers Run
        // gathered, so the install acts on what the check found.
        if (util::Status installed = env_.mosh_installer().Install(*env_.context, env_.out);
            !installed) {
            return installed.error().Wrap("auto-install failed");
        }
        return util::Ok();
    }
    std::string Name() const override { return "mosh"; }

    CheckResult Run() override {
        CheckResult result{.name = Name()};
        const mosh::InstallInfo info = env_.mosh_installer().CheckInstallation(*env_.context);
        // Both halves are required: a client without a server still warns and offers the install.
        if (info.client_installed && info.server_installed) {
            result.message = fmt::format("Mosh installed (client: {}, server: {})",
                                         info.client_version, info.server_version);
            return result;
        }
        result.status = CheckStatus::kWarning;
        result.message = "Mosh is not fully installed";
        result.fixable = true;
        return result;
    }

  private:
    Environment env_;
};

}  // namespace

std::string ParseSshVersion(std::string_view stderr_text) {
    std::string_view version = util::TrimUnicodeSpace(stderr_text);
    // The cut is made only past the first character, so text starting with a comma is kept whole,
    // as is text with no comma.
    if (const auto comma = version.find(','); comma != std::string_view::npos && comma > 0) {
        version = version.substr(0, comma);
    }
    // 8 is the length of "OpenSSH_"; text from other clients is kept as trimmed.
    if (version.starts_with("OpenSSH_")) version.remove_prefix(8);
    return std::string(version);
}

std::string GetSshVersion(platform::CommandRunner& runner, const util::Context& context) {
    // ssh prints its version on standard error; the exit status tells nothing.
    return ParseSshVersion(runner.RunWithOutput("ssh", {"-V"}, {&context}).stderr_text);
}

std::string PermissionString(mode_t mode) {
    std::string text = "-";
    constexpr char kLetters[] = {'r', 'w', 'x'};
    // Bit 8 is the owner's read (0400) and bit 0 others' execute; (8 - bit) % 3 cycles r, w, x.
    // For 0750 this gives "-rwxr-x---"; higher bits such as setuid are ignored and the first
    // character is always a dash.
    for (int bit = 8; bit >= 0; --bit) {
        text += (mode & (1u << bit)) != 0 ? kLetters[(8 - bit) % 3] : '-';
    }
    return text;
}

std::unique_ptr<Check> NewTailscaleCheck(const Environment& env) {
    return std::make_unique<TailscaleCheck>(env);
}
std::unique_ptr<Check> NewConfigCheck(const Environment& env) {
    // Completes the environment only to take its err writer, standard error when unset; the check
    // keeps nothing else of it.
    return std::make_unique<ConfigCheck>(Complete(env).err);
}
std::unique_ptr<Check> NewSshCheck(const config::Config& config, const Environment& env) {
    return std::make_unique<SshCheck>(config, env);
}
std::unique_ptr<Check> NewMoshCheck(const Environment& env) {
    return std::make_unique<MoshCheck>(env);
}

}  // namespace doctor
