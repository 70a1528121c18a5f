// The mosh client and server on this computer: whether they are on the search path, which
// versions they report, and their installation through the system's package manager.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/exec.hpp"
#include "platform/os.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/output.hpp"

namespace mosh {

struct InstallInfo {
    bool client_installed = false;
    bool server_installed = false;
    std::string client_version;  // empty when the client is absent or its probe failed
    std::string server_version;  // likewise for mosh-server

    bool operator==(const InstallInfo&) const = default;
};

// The version number in a program's --version output: from its first line, "mosh 1.4.0" or
// "(mosh 1.3.2)" first, else any three dotted numbers, else the line itself trimmed.
std::string ParseVersion(std::string_view output);

// The three answers that are looked up once and then reused: the package manager and the
// presence of "mosh" and "mosh-server". The first caller computes an answer and it never
// changes afterwards (even when an installation adds the programs), so that each search of
// the path is paid at most once. A set belongs to the command that made it and is asked on
// that command's thread alone: doctor's mosh check and its repair, one after the other.
class Probes {
  public:
    explicit Probes(platform::CommandRunner& runner) : runner_(runner) {}
    Probes(const Probes&) = delete;
    Probes& operator=(const Probes&) = delete;

    std::string PackageManager();
    bool MoshPresent();
    bool MoshServerPresent();

  private:
    template <typename T, typename Compute>
    static T Answer(std::optional<T>& once, Compute compute);

    platform::CommandRunner& runner_;
    std::optional<std::string> package_manager_;
    std::optional<bool> mosh_;
    std::optional<bool> mosh_server_;
};

// The macOS major version from `sw_vers -productVersion`, with 10.x counted as x (10.15.7
// gives 15), since Homebrew support follows that number.
util::Result<int> GetMacOsVersionNumber(platform::CommandRunner& runner, const util::Context& ctx);

// Where the installer runs. Tests name another system than the build's; what they leave
// alone is the real thing: the OS starts as it, and the installer takes platform::IsWsl and
// platform::IsRoot for an unset question.
struct Host {
    // The system the tool is built for: "darwin", "linux", "freebsd".
    std::string os = std::string(platform::OsName());
    // Asked at each installation: WSL selects the Linux path on any build.
    std::function<bool()> is_wsl;
    // Asked at each installation: as root the package managers run without sudo.
    std::function<bool()> is_root;
};

// Checks and installs mosh. Cheap to make; holds only its seams.
class Installer {
  public:
    Installer(platform::CommandRunner& runner, Probes& probes, Host host = {});

    // Presence from the once-only answers; each present program is run with "--version"
    // under `ctx` (client first). Never fails: a problem shows as false or empty.
    InstallInfo CheckInstallation(const util::Context& ctx);

    // Installs mosh with the system's package manager, then verifies that mosh-server is on
    // the search path and reports the versions found. Each step is written to `out` as it
    // begins, since a package manager can take minutes. Package-manager runs end when `ctx`
    // is cancelled.
    util::Status Install(const util::Context& ctx, const util::Writer& out);

  private:
    util::Status InstallLinux(const util::Context& ctx, bool as_root, const util::Writer& out);
    util::Status InstallMacOs(const util::Context& ctx, bool as_root, const util::Writer& out);
    util::Status InstallMacOsBrew(const util::Context& ctx, const util::Writer& out);
    util::Status InstallMacOsPort(const util::Context& ctx, bool as_root, const util::Writer& out);
    util::Status InstallFreeBsd(const util::Context& ctx, bool as_root, const util::Writer& out);
    util::Status Verify(const util::Context& ctx, const util::Writer& out);

    platform::CommandRunner* runner_;
    Probes* probes_;
    Host host_;
};

// The address printed when no installation path worked.
inline constexpr std::string_view kMoshWebsite = "https://mosh.org";

}  // namespace mosh
