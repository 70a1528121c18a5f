// The checks of this computer's side: Tailscale, config.json, sshd with tmux, and mosh.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "doctor/check.hpp"
#include "doctor/environment.hpp"
#include "platform/exec.hpp"
#include "util/context.hpp"

namespace doctor {

// The checks, exposed so tests can run them one by one. Each keeps a completed copy of
// `env`; the settings record must outlive the check.
std::unique_ptr<Check> NewTailscaleCheck(const Environment& env);
std::unique_ptr<Check> NewConfigCheck(const Environment& env);
std::unique_ptr<Check> NewSshCheck(const config::Config& config, const Environment& env);
std::unique_ptr<Check> NewMoshCheck(const Environment& env);

// The ssh client's version from what `ssh -V` writes on standard error: "9.6p1" from
// "OpenSSH_9.6p1, LibreSSL 3.3.6"; empty when it wrote nothing.
std::string GetSshVersion(platform::CommandRunner& runner, const util::Context& context);
std::string ParseSshVersion(std::string_view stderr_text);

// "-rw-r--r--" for 0644: a dash and the nine permission bits.
std::string PermissionString(mode_t mode);

}  // namespace doctor
