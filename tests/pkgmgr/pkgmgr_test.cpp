/*
 * Tests how pkgmgr picks a Linux package manager from the programs a fake runner offers, and the
 * commands and install hints it builds for each manager. Each case runs independently. The root
 * flag only drops the sudo prefix, and unsupported managers give nothing.
 */
#include "pkgmgr/pkgmgr.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_runner.hpp"

namespace pkgmgr {
namespace {

using support::FakeRunner;

// The cases fix dnf over apt, apt over yum, and pacman over zypper and apk. brew, port and pkg are
// never chosen, and having none of the managers gives an empty name.
TEST(PackageManagerDetection, FirstInOrderWins) {
    const struct {
        std::vector<std::string> present;
        std::string want;
    } cases[] = {
        {{"apt", "dnf"}, "dnf"},
        {{"apk"}, "apk"},
        {{"zypper", "pacman", "apk"}, "pacman"},
        {{"yum", "apt"}, "apt"},
        {{"brew", "port", "pkg"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        // A fresh runner for each case keeps one case's programs from leaking into the next.
        FakeRunner runner;
        for (const auto& name : c.present) runner.Program(name);
        EXPECT_EQ(DetectPackageManager(runner), c.want) << ::testing::PrintToString(c.present);
    }
}

// apt installs through one bash -c line that chains update and install, so sudo appears twice in
// it. The other managers are run directly under sudo. apt, dnf and yum have no separate update
// command. A manager it does not know gives nullopt for every command.
TEST(PackageCommands, LinesPerManagerWithAndWithoutSudo) {
    using Line = std::optional<PackageCommand>;
    const struct {
        std::string_view manager;
        Line install, install_root, update, update_root;
    } cases[] = {
        {"apt", PackageCommand{"bash", {"-c", "sudo apt update && sudo apt install -y mosh"}},
         PackageCommand{"bash", {"-c", "apt update && apt install -y mosh"}}, std::nullopt,
         std::nullopt},
        {"dnf", PackageCommand{"sudo", {"dnf", "install", "-y", "mosh"}},
         PackageCommand{"dnf", {"install", "-y", "mosh"}}, std::nullopt, std::nullopt},
        {"yum", PackageCommand{"sudo", {"yum", "install", "-y", "mosh"}},
         PackageCommand{"yum", {"install", "-y", "mosh"}}, std::nullopt, std::nullopt},
        {"pacman", PackageCommand{"sudo", {"pacman", "-S", "--noconfirm", "mosh"}},
         PackageCommand{"pacman", {"-S", "--noconfirm", "mosh"}},
         PackageCommand{"sudo", {"pacman", "-Sy", "--noconfirm"}},
         PackageCommand{"pacman", {"-Sy", "--noconfirm"}}},
        {"zypper", PackageCommand{"sudo", {"zypper", "install", "-y", "mosh"}},
         PackageCommand{"zypper", {"install", "-y", "mosh"}},
         PackageCommand{"sudo", {"zypper", "refresh"}}, PackageCommand{"zypper", {"refresh"}}},
        {"apk", PackageCommand{"sudo", {"apk", "add", "--no-cache", "mosh"}},
         PackageCommand{"apk", {"add", "--no-cache", "mosh"}},
         PackageCommand{"sudo", {"apk", "update"}}, PackageCommand{"apk", {"update"}}},
        {"brew", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InstallCommandLine(c.manager, "mosh", false), c.install) << c.manager;
        EXPECT_EQ(InstallCommandLine(c.manager, "mosh", true), c.install_root) << c.manager;
        EXPECT_EQ(UpdateCommandLine(c.manager, false), c.update) << c.manager;
        EXPECT_EQ(UpdateCommandLine(c.manager, true), c.update_root) << c.manager;
    }
}

// Hints are plain strings. sshd maps to openssh-server on apt, dnf and yum, and to openssh on
// pacman, zypper and apk. Other programs keep their own name, and an empty or unknown manager
// gives an empty hint.
TEST(InstallHelp, CommandPerManagerAndProgram) {
    const struct {
        std::string_view manager, program, want, want_root;
    } cases[] = {
        {"apt", "mosh", "sudo apt install mosh", "apt install mosh"},
        {"apt", "sshd", "sudo apt install openssh-server", "apt install openssh-server"},
        {"dnf", "tmux", "sudo dnf install tmux", "dnf install tmux"},
        {"dnf", "sshd", "sudo dnf install openssh-server", "dnf install openssh-server"},
        {"yum", "sshd", "sudo yum install openssh-server", "yum install openssh-server"},
        {"pacman", "sshd", "sudo pacman -S openssh", "pacman -S openssh"},
        {"pacman", "mosh", "sudo pacman -S mosh", "pacman -S mosh"},
        {"zypper", "sshd", "sudo zypper install openssh", "zypper install openssh"},
        {"apk", "tmux", "sudo apk add tmux", "apk add tmux"},
        {"apk", "sshd", "sudo apk add openssh", "apk add openssh"},
        {"", "mosh", "", ""},
        {"brew", "mosh", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InstallCommandForProgram(c.manager, c.program, false), c.want);
        EXPECT_EQ(InstallCommandForProgram(c.manager, c.program, true), c.want_root);
    }
    // InstallCommand takes the package name as given, with no mapping from a program name.
    EXPECT_EQ(InstallCommand("apt", "openssh-client", false), "sudo apt install openssh-client");
    EXPECT_EQ(PackageName("apt", "tmux"), "tmux");
}

}  // namespace
}  // namespace pkgmgr
