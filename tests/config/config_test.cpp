/*
 * Tests how the config record is loaded, saved and checked on disk, inside a per-test home set up
 * by ConfigTest. The cases cover defaults for a missing file, the exact JSON layout and escaping,
 * case-insensitive key matching, strict decoding, and token expiry. Save writes config.json.tmp in
 * the config directory and renames it over config.json, so tests check file modes, that no
 * temporary file is left, and what happens when a FIFO, symbolic link, stale file or directory
 * sits at either name. Load repairs the directory and file modes and warns once if it cannot;
 * other cases cover the folder lock under cancellation and many processes saving at once.
 */
#include "config/config.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config_test_util.hpp"
#include "config/directory.hpp"
#include "config/machine_id.hpp"
#include "support/account.hpp"
#include "support/json_text.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "util/base64.hpp"

namespace {

namespace stdfs = std::filesystem;
using configtest::ConfigTest;
using configtest::CountingProvider;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Unpadded URL-safe base64, the form of a JWT's parts, so the tokens built below decode as the
// real ones do.
std::string Encode(std::string_view payload) {
    return util::Base64Encode(payload, util::Base64Encoding::kRawUrl);
}

// The buffer is zeroed and one byte is held back, so the name stays terminated even if gethostname
// cuts it short.
std::string HostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// The exact text Save produces: two-space indent, keys in a fixed order, no trailing newline;
// strings go through JsonQuote so plain values match Save's escaping.
std::string ExpectedFile(std::string_view version, std::string_view token, std::string_view email,
                         std::string_view at, std::string_view host, long port,
                         std::string_view user) {
    return "{\n  \"version\": " + support::JsonQuote(version) +
           ",\n  \"auth\": {\n    \"token\": " + support::JsonQuote(token) +
           ",\n    \"email\": " + support::JsonQuote(email) +
           ",\n    \"login_at\": " + support::JsonQuote(at) +
           "\n  },\n  \"pc_info\": {\n    \"hostname\": " + support::JsonQuote(host) +
           ",\n    \"ssh_port\": " + std::to_string(port) +
           ",\n    \"ssh_username\": " + support::JsonQuote(user) + "\n  }\n}";
}

TEST_F(ConfigTest, MissingFileGivesDefaultsAndCreatesNothing) {
    auto config = config::Load(util::StderrWriter());
    ASSERT_TRUE(config.Ok()) << config.error().Message();
    // Defaults: version "2.0", an empty token, this machine's host name, port 22 and a non-empty
    // user name.
    EXPECT_EQ(config->version, "2.0");
    EXPECT_EQ(config->auth.token, "");
    EXPECT_EQ(config->pc_info.hostname.value(), HostName());
    EXPECT_EQ(config->pc_info.ssh_port, 22);
    EXPECT_FALSE(config->pc_info.ssh_username.empty());
    // Loading creates nothing on disk; the directory appears only when Save runs.
    EXPECT_FALSE(stdfs::exists(Dir()));
    EXPECT_FALSE(config::Exists());
}

// Whether `text` is still empty and unread: only then does a default given now take effect.
bool Unread(config::DefaultedText text) {
    // The text is taken by value, so this probe never changes the caller's field; the provider's
    // value only shows if nothing was loaded or read before.
    text.DefaultTo(CountingProvider);
    return text.value() == "from-provider";
}

// The agent hook of a signed-out user loads the record and asks only for the sign-in: the host
// name and the user database are for the commands that read them.
TEST_F(ConfigTest, DefaultsAreLookedUpOnlyWhenRead) {
    auto loaded = config::Load(util::StderrWriter());
    ASSERT_TRUE(loaded.Ok()) << loaded.error().Message();
    EXPECT_FALSE(loaded->IsLoggedIn());
    // A fresh load has read neither the host name nor the user, so neither lookup has run yet.
    EXPECT_TRUE(Unread(loaded->pc_info.hostname));
    EXPECT_TRUE(Unread(loaded->pc_info.ssh_username));

    // An empty ssh_username in the file counts as unset, while the hostname "mac" is a loaded
    // value.
    WriteConfig(R"({"pc_info":{"hostname":"mac","ssh_username":""}})");
    loaded = config::Load(util::StderrWriter());
    ASSERT_TRUE(loaded.Ok()) << loaded.error().Message();
    EXPECT_FALSE(Unread(loaded->pc_info.hostname));
    EXPECT_EQ(loaded->pc_info.hostname.value(), "mac");
    EXPECT_TRUE(Unread(loaded->pc_info.ssh_username));
    // empty() reads the field and so runs its default, after which Unread reports false.
    EXPECT_FALSE(loaded->pc_info.ssh_username.empty());
    EXPECT_FALSE(Unread(loaded->pc_info.ssh_username));
}

TEST_F(ConfigTest, SaveWritesTheExactLayoutPrivately) {
    config::Config config = config::DefaultConfig();
    config.pc_info.hostname = "localhost";
    config.pc_info.ssh_username = "root";
    ASSERT_TRUE(config::Save(config).Ok());
    // Compared byte for byte, so the layout, key order and the missing final newline are all
    // fixed.
    EXPECT_EQ(Read(Path("config.json")),
              "{\n"
              "  \"version\": \"2.0\",\n"
              "  \"auth\": {\n"
              "    \"token\": \"\",\n"
              "    \"email\": \"\",\n"
              "    \"login_at\": \"\"\n"
              "  },\n"
              "  \"pc_info\": {\n"
              "    \"hostname\": \"localhost\",\n"
              "    \"ssh_port\": 22,\n"
              "    \"ssh_username\": \"root\"\n"
              "  }\n"
              "}");
    // The directory ends up 0700 and the file 0600.
    EXPECT_EQ(ModeOf(Dir()), 0700u);
    EXPECT_EQ(ModeOf(Path("config.json")), 0600u);
    EXPECT_FALSE(stdfs::exists(Path("config.json.tmp")));
    EXPECT_TRUE(config::Exists());
}

TEST_F(ConfigTest, SaveEscapesStringsAndKeepsNegativePorts) {
    config::Config config = config::DefaultConfig();
    // Mixes HTML-sensitive characters, a quote, a backslash, a newline, a control byte and the
    // invalid byte 0xff.
    config.auth.email = "a<b>&\"\\\n\x01\xff@x";
    config.pc_info.hostname = "h\u2028";
    config.pc_info.ssh_port = -1;
    ASSERT_TRUE(config::Save(config).Ok());
    const std::string text = Read(Path("config.json"));
    EXPECT_THAT(text, HasSubstr(R"("email": "a\u003cb\u003e\u0026\"\\\n\u0001\ufffd@x",)"));
    EXPECT_THAT(text, HasSubstr(R"("hostname": "h\u2028",)"));
    // A negative port is kept as written rather than reset to 22.
    EXPECT_THAT(text, HasSubstr(R"("ssh_port": -1,)"));
}

TEST_F(ConfigTest, SaveReplacesAStaleTemporaryFileAndLeavesNoneBehind) {
    stdfs::create_directories(Dir());
    // A leftover temporary file with mode 0644 and longer content than the new record; Save must
    // keep neither its bytes nor its mode.
    std::ofstream(Path("config.json.tmp")) << "stale, longer than nothing";
    ::chmod(Path("config.json.tmp").c_str(), 0644);
    config::Config config = config::DefaultConfig();
    config.auth.token = "t";
    ASSERT_TRUE(config::Save(config).Ok());
    EXPECT_FALSE(stdfs::exists(Path("config.json.tmp")));
    EXPECT_EQ(ModeOf(Path("config.json")), 0600u);
    // The token reads back, so the new text fully replaced the stale file.
    EXPECT_EQ(config::Load(util::StderrWriter())->auth.token, "t");
}

TEST_F(ConfigTest, FailedRenameRemovesTheTemporaryFile) {
    // rename cannot replace a non-empty directory, so Save fails at its last step.
    stdfs::create_directories(Path("config.json/inner"));  // a non-empty directory in the way
    auto saved = config::Save(config::DefaultConfig());
    ASSERT_FALSE(saved.Ok());
    // The error names both paths of the failed rename, followed by the system's reason.
    EXPECT_THAT(saved.error().Message(),
                StartsWith("failed to save config: rename " + Path("config.json.tmp") + " " +
                           Path("config.json") + ": "));
    // The temporary file is removed even when the rename fails.
    EXPECT_FALSE(stdfs::exists(Path("config.json.tmp")));
}

TEST_F(ConfigTest, ReadFailures) {
    // An empty file is a parse error, not a missing config.
    WriteConfig("");
    EXPECT_THAT(config::Load(util::StderrWriter()).error().Message(),
                StartsWith("failed to parse config file: "));
    stdfs::remove(Path("config.json"));
    // A directory at config.json is a read error that carries the system's reason.
    stdfs::create_directories(Path("config.json"));
    EXPECT_EQ(config::Load(util::StderrWriter()).error().Message(),
              "failed to read config file: read " + Path("config.json") + ": is a directory");
}

// A FIFO in place of one of the directory's files would block the open for good, the agent's
// hook included: each use fails at once instead. One where the temporary file goes is a
// left-over like any other there, and is replaced.
TEST_F(ConfigTest, FifosInPlaceOfTheFilesFailInsteadOfWaiting) {
    stdfs::create_directories(Dir());
    ::chmod(Dir().c_str(), 0700);
    // FIFOs at all three names the directory uses.
    for (const char* name : {"config.json", "config.json.tmp", "machine-id"}) {
        ASSERT_EQ(::mkfifo(Path(name).c_str(), 0600), 0) << name;
    }
    EXPECT_EQ(config::Load(util::StderrWriter()).error().Message(),
              "failed to read config file: " + Path("config.json") + ": not a regular file");
    EXPECT_EQ(config::Save(config::DefaultConfig()).error().Message(),
              "failed to write config file: " + Path("config.json") + ": not a regular file");
    EXPECT_EQ(config::GetOrCreateMachineId().error().Message(),
              "failed to save machine-id: " + Path("machine-id") + ": not a regular file");
    // A failed use leaves the FIFO where it was.
    EXPECT_TRUE(stdfs::is_fifo(Path("config.json")));

    // With config.json gone, the FIFO still sitting at the temporary name is replaced and Save
    // succeeds.
    stdfs::remove(Path("config.json"));
    ASSERT_TRUE(config::Save(config::DefaultConfig()).Ok());
    EXPECT_TRUE(config::Load(util::StderrWriter()).Ok());
    EXPECT_FALSE(stdfs::exists(Path("config.json.tmp")));
}

// The temporary file is made fresh: a config.json.tmp planted as a link into the user's SSH
// set-up is dropped, and what it points at keeps its bytes.
TEST_F(ConfigTest, SaveNeverWritesThroughALinkAtTheTemporaryName) {
    // A file outside the config directory whose bytes must survive the save.
    const std::string keys = home_ + "/.ssh/authorized_keys";
    stdfs::create_directories(home_ + "/.ssh");
    std::ofstream(keys) << "ssh-ed25519 AAAA me\n";
    WriteConfig("{}");
    // A relative link from the config directory into the home's .ssh folder.
    stdfs::create_symlink("../.ssh/authorized_keys", Path("config.json.tmp"));

    config::Config record = config::DefaultConfig();
    record.pc_info.hostname = "box";
    record.pc_info.ssh_username = "me";
    ASSERT_TRUE(config::Save(record).Ok());
    EXPECT_EQ(Read(keys), "ssh-ed25519 AAAA me\n");
    EXPECT_FALSE(stdfs::is_symlink(Path("config.json")));
    // config.json is a regular file holding the new record, written in place of the link.
    EXPECT_EQ(Read(Path("config.json")), ExpectedFile("2.0", "", "", "", "box", 22, "me"));
    EXPECT_FALSE(stdfs::exists(Path("config.json.tmp")));
}

// Another process holding the folder's lock: the save ends when the command is cancelled,
// and config.json stays as it was.
TEST_F(ConfigTest, SaveGivesUpTheLockWaitWhenCancelled) {
    WriteConfig(R"({"auth": {"token": "kept"}})");
    // LockHolder keeps the directory's lock taken, so Save has to wait for it.
    support::LockHolder holder(Dir());
    util::Context context;
    // Cancelling after 50 ms ends the wait before the lock's own bound would.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        context.Cancel();
    });
    auto saved = config::Save(config::DefaultConfig(), &context);
    canceller.join();
    // Printing "" on success makes the failure message show the unexpected result in either case.
    EXPECT_EQ(saved.Ok() ? "" : saved.error().Message(), "failed to save config: context canceled");
    EXPECT_EQ(Read(Path("config.json")), R"({"auth": {"token": "kept"}})");
}

// 0, absent and null ports fall back to 22, negatives stay, keys match without case, and a
// top-level null is an empty record; strings, fractions, exponents, values past int64, wrong
// types, non-object roots and trailing values are rejected.
TEST_F(ConfigTest, DecodingRules) {
    struct Case {
        std::string text;
        bool ok;
        std::int64_t port;
    };
    const Case cases[] = {
        {R"({"pc_info": {"ssh_port": 0}})", true, 22},
        {R"({"pc_info": {}})", true, 22},
        {R"({"pc_info": {"ssh_port": -1}})", true, -1},
        {R"({"pc_info": {"ssh_port": null}})", true, 22},
        {R"({"PC_INFO": {"SSH_Port": 2222}})", true, 2222},
        {R"(null)", true, 22},
        {R"({"pc_info": {"ssh_port": "22"}})", false, 0},
        {R"({"pc_info": {"ssh_port": 22.5}})", false, 0},
        {R"({"pc_info": {"ssh_port": 2e1}})", false, 0},
        {R"({"pc_info": {"ssh_port": 9223372036854775808}})", false, 0},
        {R"({"auth": "x"})", false, 0},
        {R"([])", false, 0},
        {R"({} {})", false, 0},
    };
    for (const auto& c : cases) {
        WriteConfig(c.text);
        auto config = config::Load(util::StderrWriter());
        // ASSERT stops the loop before a failed load is dereferenced.
        ASSERT_EQ(config.Ok(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(config->pc_info.ssh_port, c.port) << c.text;
        } else {
            EXPECT_THAT(config.error().Message(), StartsWith("failed to parse config file: "));
        }
    }
}

TEST_F(ConfigTest, KeysMatchWithoutCaseAndUnknownKeysAreDroppedOnSave) {
    WriteConfig(R"({"Version": "1.0", "AUTH": {"Token": "tok", "extra": 1},
                   "pc_info": {"hostname": "box", "ssh_username": "me"}, "other": true})");
    auto config = config::Load(util::StderrWriter());
    ASSERT_TRUE(config.Ok());
    EXPECT_EQ(config->version, "1.0");
    EXPECT_EQ(config->auth.token, "tok");
    // Save writes only the known fields under their lower-case names; extra, other and the
    // original key case are dropped.
    ASSERT_TRUE(config::Save(*config).Ok());
    EXPECT_EQ(Read(Path("config.json")), ExpectedFile("1.0", "tok", "", "", "box", 22, "me"));
}

// Simple case folding: the long s folds onto "s", the dotted and dotless I fold onto nothing.
TEST_F(ConfigTest, KeysFoldOnlyUnderSimpleCaseFolding) {
    // VERSİON and versıon do not match version, so it stays "2.0", while ſsh_port matches
    // ssh_port.
    WriteConfig(
        R"({"VERS\u0130ON": "9", "vers\u0131on": "8", "pc_info": {"\u017fsh_port": 2222}})");
    auto config = config::Load(util::StderrWriter());
    ASSERT_TRUE(config.Ok()) << config.error().Message();
    EXPECT_EQ(config->version, "2.0");
    EXPECT_EQ(config->pc_info.ssh_port, 2222);
}

// A config.json that links into a dotfiles folder stays a link: the record lands on its
// target, so signing out clears the token where it is really kept. That folder is the
// user's: a file there under the name the tool gives its temporary file in its own folder is
// not touched.
TEST_F(ConfigTest, SaveWritesThroughASymbolicLink) {
    const std::string dotfiles = home_ + "/dotfiles";
    stdfs::create_directories(dotfiles);
    std::ofstream(dotfiles + "/vopsel.json") << R"({"auth": {"token": "a.b.c"}})";
    ::chmod((dotfiles + "/vopsel.json").c_str(), 0600);
    // A file with the name the temporary file would get next to the link's target.
    std::ofstream(dotfiles + "/vopsel.json.tmp") << "the user's own notes\n";
    WriteConfig("{}");
    stdfs::remove(Path("config.json"));
    // A relative link, resolved from the config directory.
    stdfs::create_symlink("../dotfiles/vopsel.json", Path("config.json"));

    config::Config signed_out = config::DefaultConfig();
    signed_out.pc_info.hostname = "box";
    signed_out.pc_info.ssh_username = "me";
    ASSERT_TRUE(config::Save(signed_out).Ok());
    EXPECT_TRUE(stdfs::is_symlink(Path("config.json")));
    EXPECT_EQ(Read(dotfiles + "/vopsel.json"), ExpectedFile("2.0", "", "", "", "box", 22, "me"));
    // The target has mode 0600 after the save.
    EXPECT_EQ(ModeOf(dotfiles + "/vopsel.json"), 0600u);
    EXPECT_EQ(Read(dotfiles + "/vopsel.json.tmp"), "the user's own notes\n");
    // The dotfiles folder still holds exactly its two files, so no temporary file was made beside
    // the target.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dotfiles), {}), 2);
    EXPECT_FALSE(stdfs::exists(Path("config.json.tmp")));
}

TEST_F(ConfigTest, LoadRepairsModes) {
    // The second argument is the file mode, here 0644.
    WriteConfig("{}", 0644);
    ::chmod(Dir().c_str(), 0755);
    // CheckPermission reports the directory first; the file is checked only once the directory is
    // right.
    EXPECT_EQ(config::CheckPermission().error().Message(),
              "config directory permissions incorrect: 755 (should be 700)");
    ::chmod(Dir().c_str(), 0700);
    EXPECT_EQ(config::CheckPermission().error().Message(),
              "config file permissions incorrect: 644 (should be 600)");
    ::chmod(Dir().c_str(), 0755);
    std::string warnings;
    ASSERT_TRUE(config::Load([&](std::string_view text) { warnings += text; }).Ok());
    // A successful repair prints no warning.
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(ModeOf(Dir()), 0700u);
    EXPECT_EQ(ModeOf(Path("config.json")), 0600u);
    EXPECT_TRUE(config::CheckPermission().Ok());
}

// A mode that cannot be repaired (an immutable folder refuses chmod even to root) is one
// warning line, and the settings still load.
TEST_F(ConfigTest, LoadWarnsOnceWhenTheRepairFailsAndStillLoads) {
    WriteConfig(R"({"auth":{"token":"t"}})", 0600);
    ::chmod(Dir().c_str(), 0755);
    const std::string quoted = "'" + Dir() + "'";
    // chattr +i needs privilege and file system support, so the test is skipped where the command
    // fails.
    if (std::system(("chattr +i " + quoted + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "this file system cannot make a folder immutable";
    }
    std::string warnings;
    auto loaded = config::Load([&](std::string_view text) { warnings += text; });
    // Undone before any assertion can end the test, so the folder becomes removable again.
    std::system(("chattr -i " + quoted).c_str());
    ASSERT_TRUE(loaded.Ok()) << loaded.error().Message();
    EXPECT_EQ(loaded->auth.token, "t");
    EXPECT_EQ(warnings,
              "Warning: config directory permissions incorrect: 755 (should be 700), auto-fix "
              "failed: failed to fix config directory permissions: chmod " +
                  Dir() + ": operation not permitted\n");
}

TEST_F(ConfigTest, ParseErrorsNeverShowTheToken) {
    const std::string secret = "eyJhbGciOiJIUzI1NiJ9.SECRETPART.signature";
    // Cut off mid-string, a wrong type elsewhere, a string port, trailing text and an unquoted
    // token: each fails to parse.
    const std::string texts[] = {
        R"({"auth": {"token": ")" + secret,
        R"({"auth": {"token": ")" + secret + R"(", "email": 5}})",
        R"({"auth": {"token": ")" + secret + R"("}, "pc_info": {"ssh_port": "x"}})",
        R"({"auth": {"token": ")" + secret + R"("}} trailing)",
        R"({"auth": {"token": )" + secret + "}}",
    };
    for (const auto& text : texts) {
        WriteConfig(text);
        auto config = config::Load(util::StderrWriter());
        ASSERT_FALSE(config.Ok()) << text;
        // Only the marker substring is looked for in each message.
        EXPECT_THAT(config.error().Message(), Not(HasSubstr("SECRET"))) << text;
    }
}

TEST_F(ConfigTest, IsLoggedIn) {
    // A fixed clock: a token counts only while its exp is strictly greater than now, so 1700000000
    // itself has expired.
    const std::int64_t now = 1'700'000'000;
    // The header and signature are placeholders; only the middle part is decoded.
    auto token = [](std::string_view payload) { return "h." + Encode(payload) + ".s"; };
    struct Case {
        std::string token;
        bool logged_in;
    };
    // exp must be a JSON integer; key case is ignored and empty outer parts are allowed, while
    // fractions, exponents, strings, null, a missing exp, non-object payloads, four parts, two
    // parts, padding and one extra character are rejected.
    const Case cases[] = {
        {token(R"({"exp": 1700000001})"), true},
        {token(R"({"EXP": 1700000001, "sub": "x"})"), true},
        {"." + Encode(R"({"exp":1700000001})") + ".", true},
        {token(R"({"exp": 1700000000})"), false},
        {token(R"({"exp": 1699999999})"), false},
        {token(R"({"exp": 1700000001.0})"), false},
        {token(R"({"exp": 1.7e10})"), false},
        {token(R"({"exp": "1700000001"})"), false},
        {token(R"({"exp": null})"), false},
        {token(R"({})"), false},
        {token("null"), false},
        {token("[1]"), false},
        {token("not json"), false},
        {token(R"({"exp": 1700000001})") + ".x", false},
        {Encode(R"({"exp": 1700000001})") + ".s", false},
        {"h." + Encode(R"({"exp": 1700000001})") + "=.s", false},
        {"h." + Encode(R"({"exp":9999999999})") + ".s", true},
        {"h." + Encode(R"({"exp":9999999999})") + "A.s", false},
        {"", false},
    };
    for (const auto& c : cases) {
        config::Config config;
        config.auth.token = c.token;
        EXPECT_EQ(config.IsLoggedInAt(now), c.logged_in) << c.token;
    }
    // Line breaks inside the middle part are skipped.
    std::string payload = Encode(R"({"exp": 1700000001})");
    // Puts CR LF at offset 4 of the encoded payload, inside the base64 text.
    payload.insert(4, "\r\n");
    config::Config config;
    config.auth.token = "h." + payload + ".s";
    EXPECT_TRUE(config.IsLoggedInAt(now));
}

// Many processes replacing config.json at once: every read in between sees a whole file, and
// no temporary file is left.
TEST_F(ConfigTest, ConcurrentSavesFromManyProcesses) {
    // 50 processes saving 10 times each, 500 saves in all.
    constexpr int kProcesses = 50;
    constexpr int kSavesEach = 10;
    ASSERT_TRUE(config::Save(config::DefaultConfig()).Ok());
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        // fork gives each saver its own process, so the lock is contended between processes rather
        // than threads.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int j = 0; j < kSavesEach; ++j) {
                config::Config record = config::DefaultConfig();
                // Lengths differ, so a torn or interleaved write would not parse.
                record.auth.token =
                    std::string(static_cast<std::size_t>(1 + (i * 37 + j) % 4000), 'x');
                record.auth.email = std::to_string(i) + "@" + std::to_string(j);
                // Fifty savers at once may keep one waiting past the lock's bound; that
                // refusal is fine, any other failure is not.
                auto saved = config::Save(record);
                if (!saved && saved.error().Message().find("is locked by another process") ==
                                  std::string::npos) {
                    // _exit leaves the child without running the parent's atexit handlers or gtest
                    // teardown.
                    _exit(1);
                }
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    int reads = 0;
    int running = kProcesses;
    // The parent keeps reading while children run, and every read must parse as a whole record.
    while (running > 0) {
        const std::string text = Read(Path("config.json"));
        auto parsed = config::Unmarshal(text);
        ASSERT_TRUE(parsed.Ok()) << parsed.error().Message() << "\n" << text;
        ++reads;
        int status = 0;
        // Reaps every finished child without blocking; each one must have exited with 0.
        while (running > 0 && waitpid(-1, &status, WNOHANG) > 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            --running;
        }
    }
    EXPECT_GT(reads, 0);
    EXPECT_FALSE(stdfs::exists(Path("config.json.tmp")));
    EXPECT_TRUE(config::Load(util::StderrWriter()).Ok());
    // The last writer's file still has mode 0600.
    EXPECT_EQ(ModeOf(Path("config.json")), 0600u);
}

}  // namespace
