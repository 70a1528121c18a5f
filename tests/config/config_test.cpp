#include "config/config.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "platform/platform.hpp"
#include "support/account.hpp"
#include "support/sandbox.hpp"
#include "util/base64.hpp"

namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A private HOME for each test.
class ConfigTest : public ::testing::Test {
  protected:
    support::Sandbox sandbox_;
    support::ScopedEnv env_ = sandbox_.apply();
    std::string home_ = sandbox_.home().string();

    std::string dir() const { return home_ + "/.vopsel"; }
    std::string path(std::string_view name) const { return dir() + "/" + std::string(name); }

    void writeConfig(std::string_view text, mode_t mode = 0600) {
        stdfs::create_directories(dir());
        ::chmod(dir().c_str(), 0700);
        std::ofstream(path("config.json"), std::ios::binary) << text;
        ::chmod(path("config.json").c_str(), mode);
    }

    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static mode_t modeOf(const std::string& file) {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
        return st.st_mode & 0777;
    }
};

std::string encode(std::string_view payload) {
    return util::Base64Encode(payload, util::Base64Encoding::kRawUrl);
}

std::string hostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

std::string expectedFile(std::string_view version, std::string_view token, std::string_view email,
                         std::string_view at, std::string_view host, long port,
                         std::string_view user) {
    return "{\n  \"version\": " + json::Quote(version) +
           ",\n  \"auth\": {\n    \"token\": " + json::Quote(token) +
           ",\n    \"email\": " + json::Quote(email) + ",\n    \"login_at\": " + json::Quote(at) +
           "\n  },\n  \"pc_info\": {\n    \"hostname\": " + json::Quote(host) +
           ",\n    \"ssh_port\": " + std::to_string(port) +
           ",\n    \"ssh_username\": " + json::Quote(user) + "\n  }\n}";
}

TEST_F(ConfigTest, MissingFileGivesDefaultsAndCreatesNothing) {
    auto config = config::Load();
    ASSERT_TRUE(config.ok()) << config.error().message();
    EXPECT_EQ(config->Version, "2.0");
    EXPECT_EQ(config->Auth.Token, "");
    EXPECT_EQ(config->PCInfo.Hostname, hostName());
    EXPECT_EQ(config->PCInfo.SSHPort, 22);
    EXPECT_FALSE(config->PCInfo.SSHUsername.empty());
    EXPECT_FALSE(stdfs::exists(dir()));
    EXPECT_FALSE(config::Exists());
}

// The agent hook of a signed-out user loads the record and asks only for the sign-in: the host
// name and the user database are for the commands that read them.
TEST_F(ConfigTest, DefaultsAreLookedUpOnlyWhenRead) {
    auto loaded = config::Load();
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_FALSE(loaded->IsLoggedIn());
    EXPECT_TRUE(loaded->PCInfo.Hostname.pending());
    EXPECT_TRUE(loaded->PCInfo.SSHUsername.pending());

    writeConfig(R"({"pc_info":{"hostname":"mac","ssh_username":""}})");
    loaded = config::Load();
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_FALSE(loaded->PCInfo.Hostname.pending());
    EXPECT_EQ(loaded->PCInfo.Hostname, "mac");
    EXPECT_TRUE(loaded->PCInfo.SSHUsername.pending());
    EXPECT_FALSE(loaded->PCInfo.SSHUsername.empty());
    EXPECT_FALSE(loaded->PCInfo.SSHUsername.pending());
}

int provider_calls = 0;
std::string countingProvider() {
    ++provider_calls;
    return "from-provider";
}

TEST(DefaultedText, AsksItsProviderOnceOnTheFirstReadOfAnEmptyText) {
    provider_calls = 0;
    config::DefaultedText deferred;
    deferred.defaultTo(countingProvider);
    const config::DefaultedText copy = deferred;
    EXPECT_EQ(provider_calls, 0);
    EXPECT_EQ(deferred, "from-provider");
    EXPECT_EQ(static_cast<const std::string&>(deferred), "from-provider");
    EXPECT_EQ(provider_calls, 1);

    config::DefaultedText given("mine");
    given.defaultTo(countingProvider);
    EXPECT_EQ(given, "mine");
    config::DefaultedText assigned;
    assigned.defaultTo(countingProvider);
    assigned = "";  // a value set after the default wins, even an empty one
    EXPECT_TRUE(assigned.empty());
    EXPECT_EQ(provider_calls, 1);
}

TEST_F(ConfigTest, SaveWritesTheExactLayoutPrivately) {
    config::Config config = config::DefaultConfig();
    config.PCInfo.Hostname = "localhost";
    config.PCInfo.SSHUsername = "root";
    ASSERT_TRUE(config::Save(config).ok());
    EXPECT_EQ(read(path("config.json")),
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
    EXPECT_EQ(modeOf(dir()), 0700u);
    EXPECT_EQ(modeOf(path("config.json")), 0600u);
    EXPECT_FALSE(stdfs::exists(path("config.json.tmp")));
    EXPECT_TRUE(config::Exists());
}

TEST_F(ConfigTest, SaveEscapesStringsAndKeepsNegativePorts) {
    config::Config config = config::DefaultConfig();
    config.Auth.Email = "a<b>&\"\\\n\x01\xff@x";
    config.PCInfo.Hostname = "h\u2028";
    config.PCInfo.SSHPort = -1;
    ASSERT_TRUE(config::Save(config).ok());
    const std::string text = read(path("config.json"));
    EXPECT_THAT(text, HasSubstr(R"("email": "a\u003cb\u003e\u0026\"\\\n\u0001\ufffd@x",)"));
    EXPECT_THAT(text, HasSubstr(R"("hostname": "h\u2028",)"));
    EXPECT_THAT(text, HasSubstr(R"("ssh_port": -1,)"));
}

TEST_F(ConfigTest, SaveReplacesAStaleTemporaryFileAndLeavesNoneBehind) {
    stdfs::create_directories(dir());
    std::ofstream(path("config.json.tmp")) << "stale, longer than nothing";
    ::chmod(path("config.json.tmp").c_str(), 0644);
    config::Config config = config::DefaultConfig();
    config.Auth.Token = "t";
    ASSERT_TRUE(config::Save(config).ok());
    EXPECT_FALSE(stdfs::exists(path("config.json.tmp")));
    EXPECT_EQ(modeOf(path("config.json")), 0600u);
    EXPECT_EQ(config::Load()->Auth.Token, "t");
}

TEST_F(ConfigTest, FailedRenameRemovesTheTemporaryFile) {
    stdfs::create_directories(path("config.json/inner"));  // a non-empty directory in the way
    auto saved = config::Save(config::DefaultConfig());
    ASSERT_FALSE(saved.ok());
    EXPECT_THAT(saved.error().message(),
                StartsWith("failed to save config: rename " + path("config.json.tmp") + " " +
                           path("config.json") + ": "));
    EXPECT_FALSE(stdfs::exists(path("config.json.tmp")));
}

TEST_F(ConfigTest, NonDirectoryInPlaceOfTheDirectory) {
    std::ofstream(dir()) << "x";
    const std::string expected = "config path " + dir() + " is not a directory";
    EXPECT_EQ(config::EnsureConfigDir().error().message(), expected);
    EXPECT_EQ(config::Save(config::DefaultConfig()).error().message(), expected);
    EXPECT_EQ(config::GetOrCreateMachineID().error().message(), expected);
    EXPECT_EQ(config::InitShortcutsFile().error().message(), expected);
}

TEST_F(ConfigTest, ReadFailures) {
    writeConfig("");
    EXPECT_THAT(config::Load().error().message(), StartsWith("failed to parse config file: "));
    stdfs::remove(path("config.json"));
    stdfs::create_directories(path("config.json"));
    EXPECT_EQ(config::Load().error().message(),
              "failed to read config file: read " + path("config.json") + ": is a directory");
}

// A FIFO in place of one of the directory's files would block the open for good, the agent's
// hook included: each use fails at once instead.
TEST_F(ConfigTest, FifosInPlaceOfTheFilesFailInsteadOfWaiting) {
    stdfs::create_directories(dir());
    ::chmod(dir().c_str(), 0700);
    for (const char* name : {"config.json", "config.json.tmp", "machine-id"}) {
        ASSERT_EQ(::mkfifo(path(name).c_str(), 0600), 0) << name;
    }
    EXPECT_EQ(config::Load().error().message(),
              "failed to read config file: " + path("config.json") + ": not a regular file");
    EXPECT_EQ(config::Save(config::DefaultConfig()).error().message(),
              "failed to write config file: " + path("config.json.tmp") + ": not a regular file");
    EXPECT_EQ(config::GetOrCreateMachineID().error().message(),
              "failed to save machine-id: " + path("machine-id") + ": not a regular file");
}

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
        writeConfig(c.text);
        auto config = config::Load();
        ASSERT_EQ(config.ok(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(config->PCInfo.SSHPort, c.port) << c.text;
        } else {
            EXPECT_THAT(config.error().message(), StartsWith("failed to parse config file: "));
        }
    }
}

TEST_F(ConfigTest, KeysMatchWithoutCaseAndUnknownKeysAreDroppedOnSave) {
    writeConfig(R"({"Version": "1.0", "AUTH": {"Token": "tok", "extra": 1},
                   "pc_info": {"hostname": "box", "ssh_username": "me"}, "other": true})");
    auto config = config::Load();
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->Version, "1.0");
    EXPECT_EQ(config->Auth.Token, "tok");
    ASSERT_TRUE(config::Save(*config).ok());
    EXPECT_EQ(read(path("config.json")), expectedFile("1.0", "tok", "", "", "box", 22, "me"));
}

// Simple case folding: the long s folds onto "s", the dotted and dotless I fold onto nothing.
TEST_F(ConfigTest, KeysFoldOnlyUnderSimpleCaseFolding) {
    writeConfig(
        R"({"VERS\u0130ON": "9", "vers\u0131on": "8", "pc_info": {"\u017fsh_port": 2222}})");
    auto config = config::Load();
    ASSERT_TRUE(config.ok()) << config.error().message();
    EXPECT_EQ(config->Version, "2.0");
    EXPECT_EQ(config->PCInfo.SSHPort, 2222);
}

// A config.json that links into a dotfiles folder stays a link: the record lands on its
// target, so signing out clears the token where it is really kept.
TEST_F(ConfigTest, SaveWritesThroughASymbolicLink) {
    const std::string dotfiles = home_ + "/dotfiles";
    stdfs::create_directories(dotfiles);
    std::ofstream(dotfiles + "/vopsel.json") << R"({"auth": {"token": "a.b.c"}})";
    ::chmod((dotfiles + "/vopsel.json").c_str(), 0600);
    writeConfig("{}");
    stdfs::remove(path("config.json"));
    stdfs::create_symlink("../dotfiles/vopsel.json", path("config.json"));

    config::Config signed_out = config::DefaultConfig();
    signed_out.PCInfo.Hostname = "box";
    signed_out.PCInfo.SSHUsername = "me";
    ASSERT_TRUE(config::Save(signed_out).ok());
    EXPECT_TRUE(stdfs::is_symlink(path("config.json")));
    EXPECT_EQ(read(dotfiles + "/vopsel.json"), expectedFile("2.0", "", "", "", "box", 22, "me"));
    EXPECT_EQ(modeOf(dotfiles + "/vopsel.json"), 0600u);
    EXPECT_FALSE(stdfs::exists(dotfiles + "/vopsel.json.tmp"));
    EXPECT_FALSE(stdfs::exists(path("config.json.tmp")));
}

TEST_F(ConfigTest, LoadRepairsModes) {
    writeConfig("{}", 0644);
    ::chmod(dir().c_str(), 0755);
    EXPECT_EQ(config::CheckPermission().error().message(),
              "config directory permissions incorrect: 755 (should be 700)");
    ::chmod(dir().c_str(), 0700);
    EXPECT_EQ(config::CheckPermission().error().message(),
              "config file permissions incorrect: 644 (should be 600)");
    ::chmod(dir().c_str(), 0755);
    ASSERT_TRUE(config::Load().ok());
    EXPECT_EQ(modeOf(dir()), 0700u);
    EXPECT_EQ(modeOf(path("config.json")), 0600u);
    EXPECT_TRUE(config::CheckPermission().ok());
}

TEST_F(ConfigTest, CheckPermissionOfAMissingDirectory) {
    EXPECT_TRUE(config::CheckPermission().ok());
    EXPECT_TRUE(config::FixPermission().ok());
}

TEST_F(ConfigTest, ParseErrorsNeverShowTheToken) {
    const std::string secret = "eyJhbGciOiJIUzI1NiJ9.SECRETPART.signature";
    const std::string texts[] = {
        R"({"auth": {"token": ")" + secret,
        R"({"auth": {"token": ")" + secret + R"(", "email": 5}})",
        R"({"auth": {"token": ")" + secret + R"("}, "pc_info": {"ssh_port": "x"}})",
        R"({"auth": {"token": ")" + secret + R"("}} trailing)",
        R"({"auth": {"token": )" + secret + "}}",
    };
    for (const auto& text : texts) {
        writeConfig(text);
        auto config = config::Load();
        ASSERT_FALSE(config.ok()) << text;
        EXPECT_THAT(config.error().message(), Not(HasSubstr("SECRET"))) << text;
    }
}

TEST_F(ConfigTest, IsLoggedIn) {
    const std::int64_t now = 1'700'000'000;
    auto token = [](std::string_view payload) { return "h." + encode(payload) + ".s"; };
    struct Case {
        std::string token;
        bool loggedIn;
    };
    const Case cases[] = {
        {token(R"({"exp": 1700000001})"), true},
        {token(R"({"EXP": 1700000001, "sub": "x"})"), true},
        {"." + encode(R"({"exp":1700000001})") + ".", true},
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
        {encode(R"({"exp": 1700000001})") + ".s", false},
        {"h." + encode(R"({"exp": 1700000001})") + "=.s", false},
        {"h." + encode(R"({"exp":9999999999})") + ".s", true},
        {"h." + encode(R"({"exp":9999999999})") + "A.s", false},
        {"", false},
    };
    for (const auto& c : cases) {
        config::Config config;
        config.Auth.Token = c.token;
        EXPECT_EQ(config.IsLoggedInAt(now), c.loggedIn) << c.token;
    }
    // Line breaks inside the middle part are skipped.
    std::string payload = encode(R"({"exp": 1700000001})");
    payload.insert(4, "\r\n");
    config::Config config;
    config.Auth.Token = "h." + payload + ".s";
    EXPECT_TRUE(config.IsLoggedInAt(now));
}

TEST_F(ConfigTest, MachineID) {
    auto id = config::GetOrCreateMachineID();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ(read(path("machine-id")), *id);
    EXPECT_EQ(modeOf(path("machine-id")), 0600u);
    EXPECT_EQ(*config::GetOrCreateMachineID(), *id);

    std::ofstream(path("machine-id"), std::ios::trunc) << "abc\n";
    EXPECT_EQ(*config::GetOrCreateMachineID(), "abc\n");

    std::ofstream(path("machine-id"), std::ios::trunc).flush();
    auto fresh = config::GetOrCreateMachineID();
    EXPECT_EQ(fresh->size(), 36u);
    EXPECT_NE(*fresh, *id);
}

// Many processes replacing config.json at once: every read in between sees a whole file, and
// no temporary file is left.
TEST_F(ConfigTest, ConcurrentSavesFromManyProcesses) {
    constexpr int kProcesses = 50;
    constexpr int kSavesEach = 10;
    ASSERT_TRUE(config::Save(config::DefaultConfig()).ok());
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int j = 0; j < kSavesEach; ++j) {
                config::Config record = config::DefaultConfig();
                // Lengths differ, so a torn or interleaved write would not parse.
                record.Auth.Token =
                    std::string(static_cast<std::size_t>(1 + (i * 37 + j) % 4000), 'x');
                record.Auth.Email = std::to_string(i) + "@" + std::to_string(j);
                if (!config::Save(record).ok()) _exit(1);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    int reads = 0;
    int running = kProcesses;
    while (running > 0) {
        const std::string text = read(path("config.json"));
        auto parsed = config::Unmarshal(text);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message() << "\n" << text;
        ++reads;
        int status = 0;
        while (running > 0 && waitpid(-1, &status, WNOHANG) > 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            --running;
        }
    }
    EXPECT_GT(reads, 0);
    EXPECT_FALSE(stdfs::exists(path("config.json.tmp")));
    EXPECT_TRUE(config::Load().ok());
    EXPECT_EQ(modeOf(path("config.json")), 0600u);
}

TEST(UUID, IsVersion4OfTheRFCVariant) {
    const std::string a = config::generateUUID();
    const std::string b = config::generateUUID();
    EXPECT_NE(a, b);
    for (const auto& id : {a, b}) {
        ASSERT_EQ(id.size(), 36u);
        EXPECT_THAT(id, ::testing::MatchesRegex(
                            "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    }
}

TEST_F(ConfigTest, WebURL) {
    unsetenv("VOPSEL_WEB_URL");
    EXPECT_THAT(config::GetURLs(), StartsWith("https://"));
    EXPECT_NE(config::GetURLs().back(), '/');
    setenv("VOPSEL_WEB_URL", "", 1);
    EXPECT_THAT(config::GetURLs(), StartsWith("https://"));
    setenv("VOPSEL_WEB_URL", "http://127.0.0.1:9/", 1);
    EXPECT_EQ(config::GetURLs(), "http://127.0.0.1:9/");
    unsetenv("VOPSEL_WEB_URL");
}

TEST_F(ConfigTest, DeleteConfigDir) {
    EXPECT_TRUE(config::DeleteConfigDir().ok());
    ASSERT_TRUE(config::Save(config::DefaultConfig()).ok());
    ASSERT_TRUE(config::GetOrCreateMachineID().ok());
    ASSERT_TRUE(config::InitShortcutsFile().ok());
    stdfs::create_directories(path("sub/deeper"));
    EXPECT_TRUE(config::DeleteConfigDir().ok());
    EXPECT_FALSE(stdfs::exists(dir()));
}

TEST_F(ConfigTest, PathsFollowHome) {
    setenv("HOME", (home_ + "//").c_str(), 1);
    EXPECT_EQ(config::GetConfigDir(), dir());
    EXPECT_EQ(config::GetConfigPath(), path("config.json"));
    EXPECT_EQ(config::GetMachineIDPath(), path("machine-id"));
}

TEST_F(ConfigTest, EmptyHomeFallsBackToTheUserDatabase) {
    setenv("HOME", "", 1);
    auto home = platform::HomeDir();
    ASSERT_TRUE(home.ok());  // the test user has an entry
    EXPECT_FALSE(home->empty());
    EXPECT_EQ(home->front(), '/');
}

TEST(RFC3339, UsesZForUTCAndTheOffsetOtherwise) {
    const std::pair<const char*, const char*> cases[] = {
        {"UTC", "2023-11-14T22:13:20Z"},
        {"Asia/Kolkata", "2023-11-15T03:43:20+05:30"},
        {"America/New_York", "2023-11-14T17:13:20-05:00"},
    };
    for (const auto& [zone, text] : cases) {
        support::ScopedEnv env(std::map<std::string, std::optional<std::string>>{{"TZ", zone}});
        tzset();
        EXPECT_EQ(config::FormatRFC3339(1'700'000'000), text);
    }
    tzset();
}

}  // namespace
