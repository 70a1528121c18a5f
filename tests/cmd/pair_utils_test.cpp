#include "cmd/pair_utils.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mosh/packages.hpp"
#include "termcolor/termcolor.hpp"

namespace cmd {
namespace {

using namespace std::chrono_literals;

// Probes answered from sets: which ports listen and which programs are on the search path.
struct FakeSystem {
    std::set<int> listening;
    std::set<std::string, std::less<>> programs;
    std::string manager;
    std::string os = "linux";
    bool root = false;
    std::vector<std::string> probes;

    DepsEnvironment env() {
        return DepsEnvironment{
            .checkTCPPort =
                [this](const std::string& host, int port, std::chrono::milliseconds timeout) {
                    probes.push_back(host + ":" + std::to_string(port) + " " +
                                     std::to_string(timeout.count()) + "ms");
                    return listening.contains(port);
                },
            .commandExists = [this](std::string_view name) { return programs.contains(name); },
            .packageManager = [this] { return manager; },
            .os = os,
            .asRoot = root,
        };
    }
};

template <typename Fn>
std::string captured(Fn fn) {
    ::testing::internal::CaptureStdout();
    fn();
    return ::testing::internal::GetCapturedStdout();
}

class PairUtilsTest : public ::testing::Test {
  protected:
    void SetUp() override { termcolor::SetNoColorForTest(true); }
    FakeSystem system_;
};

TEST_F(PairUtilsTest, CheckDepsReportsEachDependency) {
    system_.listening = {22};
    system_.programs = {"mosh", "tmux"};
    std::vector<std::string> missing;
    EXPECT_EQ(captured([&] { missing = *CheckDeps(22, system_.env()); }),
              "  ✓ sshd is ready\n  ✓ mosh is ready\n  ✓ tmux is ready\n");
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(system_.probes, std::vector<std::string>{"127.0.0.1:22 2000ms"});
    EXPECT_EQ(captured([&] { GetInstallInstructions({}, system_.env()); }), "");

    // sshd listens on 22 while 2222 is configured; tmux is missing.
    system_.programs = {"mosh"};
    EXPECT_EQ(captured([&] { missing = *CheckDeps(2222, system_.env()); }),
              "  ⚠ sshd is not running\n  ✓ mosh is ready\n  ⚠ tmux is missing\n");
    EXPECT_EQ(missing, (std::vector<std::string>{"sshd", "tmux"}));

    // A port that cannot exist is not probed at all.
    system_.probes.clear();
    missing = [&] {
        std::vector<std::string> out;
        captured([&] { out = *CheckDeps(-5, system_.env()); });
        return out;
    }();
    EXPECT_EQ(missing.front(), "sshd");
    EXPECT_TRUE(system_.probes.empty());
}

TEST_F(PairUtilsTest, ColouredReadyMark) {
    termcolor::SetNoColorForTest(false);
    EXPECT_EQ(captured([] { checkDependencies({{"mosh", true, "mosh", "mosh is missing"}}); }),
              "  \x1b[32m✓\x1b[0m mosh is ready\n");
}

TEST_F(PairUtilsTest, MacOSInstallHelp) {
    system_.os = "darwin";
    const std::vector<std::string> all = {"sshd", "mosh", "tmux"};
    const std::string sshd =
        "  sshd:\n"
        "    sudo launchctl load -w /System/Library/LaunchDaemons/ssh.plist\n"
        "    # alternative: sudo systemsetup -setremotelogin on (requires Full Disk Access)\n";

    system_.programs = {"port", "brew"};
    EXPECT_EQ(captured([&] { GetInstallInstructions(all, system_.env()); }),
              "\n" + sshd +
                  "  mosh:\n    port install mosh\n    brew install mosh\n"
                  "  tmux:\n    port install tmux\n    brew install tmux\n");

    system_.programs = {"brew"};
    EXPECT_EQ(captured([&] { printInstallHelp({"mosh", "tmux", "other"}, system_.env()); }),
              "  mosh:\n    brew install mosh\n  tmux:\n    brew install tmux\n");
    EXPECT_EQ(captured([&] { printInstallHelp({"sshd"}, system_.env()); }), sshd);

    system_.programs = {};
    EXPECT_EQ(captured([&] { printInstallHelp({"sshd"}, system_.env()); }),
              "  No package manager found. Install Homebrew or MacPorts first:\n"
              "    Homebrew: https://brew.sh\n"
              "    MacPorts: https://www.macports.org/install.php\n");
    system_.programs = {"port"};
    EXPECT_TRUE(mosh::findPackageManager(system_.env().commandExists).MacPorts);
    EXPECT_FALSE(mosh::findPackageManager(system_.env().commandExists).Homebrew);
}

TEST_F(PairUtilsTest, LinuxInstallHelpFollowsThePackageManager) {
    const std::vector<std::string> all = {"sshd", "mosh", "tmux"};
    struct Case {
        std::string manager;
        bool root;
        std::string want;
    };
    const Case cases[] = {
        {"apt", false,
         "  sshd:\n    sudo apt install openssh-server\n    sudo systemctl enable --now ssh\n"
         "  mosh:\n    sudo apt install mosh\n  tmux:\n    sudo apt install tmux\n"},
        {"apt", true,
         "  sshd:\n    apt install openssh-server\n    systemctl enable --now ssh\n"
         "  mosh:\n    apt install mosh\n  tmux:\n    apt install tmux\n"},
        {"dnf", false,
         "  sshd:\n    sudo dnf install openssh-server\n    sudo systemctl enable --now sshd\n"
         "  mosh:\n    sudo dnf install mosh\n  tmux:\n    sudo dnf install tmux\n"},
        {"apk", false,
         "  sshd:\n    sudo apk add openssh\n    sudo rc-update add sshd\n"
         "    sudo rc-service sshd start\n"
         "  mosh:\n    sudo apk add mosh\n  tmux:\n    sudo apk add tmux\n"},
        {"", false, "  No supported package manager found. Install these programs: sshd, mosh, "
                    "tmux\n"},
    };
    for (const Case& c : cases) {
        system_.manager = c.manager;
        system_.root = c.root;
        EXPECT_EQ(captured([&] { printInstallHelp(all, system_.env()); }), c.want)
            << c.manager << (c.root ? " as root" : "");
    }
    // Homebrew on Linux does not count: the help is the system's.
    system_.manager = "";
    system_.programs = {"brew"};
    EXPECT_EQ(captured([&] { printInstallHelp({"mosh"}, system_.env()); }),
              "  No supported package manager found. Install these programs: mosh\n");
    EXPECT_EQ(captured([&] { printInstallHelp({"other"}, system_.env()); }), "");
}

TEST(PairingPayloadTest, SixFieldsUnescaped) {
    EXPECT_EQ(pairingPayload("100.101.102.103", 22, "dev", "mini", 50123,
                             "0123456789abcdef0123456789abcdef"),
              "100.101.102.103|22|dev|mini|50123|0123456789abcdef0123456789abcdef");
    EXPECT_EQ(pairingPayload("100.64.0.1", -2, "a|b", "c|d", 1, "t"),
              "100.64.0.1|-2|a|b|c|d|1|t");
}

TEST(QRTest, ModulesBecomeHalfBlocksInAQuietZone) {
    // Rows: dark light dark / light light dark / dark dark light (paired with a light row).
    const std::vector<std::vector<bool>> modules = {
        {true, false, true}, {false, false, true}, {true, true, false}};
    EXPECT_EQ(renderModules(modules),
              "███████████\n"
              "███████████\n"
              "████▄█ ████\n"
              "████▄▄█████\n"
              "███████████\n"
              "▀▀▀▀▀▀▀▀▀▀▀\n");
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::size_t glyphs(const std::string& line) {
    std::size_t count = 0;
    for (unsigned char c : line) count += (c & 0xC0) != 0x80;
    return count;
}

TEST(QRTest, SmallestSymbolThatHoldsThePayload) {
    struct Case {
        std::size_t bytes;
        std::size_t modules;  // per side
    };
    // Byte-mode capacities at level L: 17 bytes for version 1, 32 for version 2, 2953 for 40.
    for (const Case& c : {Case{17, 21}, Case{18, 25}, Case{70, 33}, Case{2953, 177}}) {
        auto text = renderQR(std::string(c.bytes, '|'));
        ASSERT_TRUE(text) << c.bytes;
        const auto rows = lines(*text);
        ASSERT_EQ(rows.size(), 4 + (c.modules + 1) / 2) << c.bytes;
        for (const std::string& row : rows) EXPECT_EQ(glyphs(row), c.modules + 8) << c.bytes;
        EXPECT_TRUE(text->ends_with("\n"));
    }
    for (std::size_t bytes : {2954, 3917, 3918, 3919, 100000}) {
        auto tooLong = renderQR(std::string(bytes, 'x'));
        ASSERT_FALSE(tooLong) << bytes;
        EXPECT_EQ(tooLong.error().message(),
                  "pairing data of " + std::to_string(bytes) + " bytes is too long for a QR code");
    }
}

// The module matrix back from the printed text: the lines between the two light lines at the
// top and the two at the bottom, without the four quiet-zone glyphs at either end.
std::vector<std::vector<bool>> modulesOf(const std::string& text) {
    const std::vector<std::string> rows = lines(text);
    const std::size_t size = glyphs(rows.front()) - 8;
    std::vector<std::vector<bool>> dark;
    for (std::size_t r = 2; r + 2 < rows.size(); ++r) {
        std::vector<bool> upper, lower;
        const std::string& line = rows[r];
        for (std::size_t at = 0, column = 0; at < line.size(); ++column) {
            const std::size_t length = line[at] == ' ' ? 1 : 3;
            const std::string glyph = line.substr(at, length);
            at += length;
            if (column < 4 || column >= size + 4) continue;
            upper.push_back(glyph == "▄" || glyph == " ");
            lower.push_back(glyph == "▀" || glyph == " ");
        }
        dark.push_back(upper);
        dark.push_back(lower);
    }
    dark.resize(size);
    return dark;
}

// The error-correction level in the symbol's format information: its two top bits lie in row 8,
// columns 0 and 1, masked with the fixed pattern 101010000010010.
char correctionLevel(const std::vector<std::vector<bool>>& dark) {
    const int bits = (!dark[8][0] ? 2 : 0) | (dark[8][1] ? 1 : 0);
    return "MLHQ"[bits];
}

TEST(QRTest, LevelLWhateverRoomIsLeft) {
    // Short payloads leave room for a higher level in the same version; the level stays L.
    for (std::size_t bytes : {1, 5, 7, 14, 17, 18, 60, 400}) {
        auto text = renderQR(std::string(bytes, '|'));
        ASSERT_TRUE(text) << bytes;
        EXPECT_EQ(correctionLevel(modulesOf(*text)), 'L') << bytes;
    }
}

}  // namespace
}  // namespace cmd
