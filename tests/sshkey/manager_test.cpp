#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sshkey/manager.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kData =
    "AAAAC3NzaC1lZDI1NTE5AAAAIAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f";
constexpr std::string_view kOtherData =
    "AAAAC3NzaC1lZDI1NTE5AAAAIGRlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKD";

std::string Key(std::string_view comment = "phone") {
    return "ssh-ed25519 " + std::string(kData) + (comment.empty() ? "" : " ") +
           std::string(comment);
}

using support::ModeOf;
using support::ReadFile;

std::string ErrorOf(const util::Status& status) {
    return status ? "" : status.error().Message();
}

class ManagerTest : public ::testing::Test {
  protected:
    void SetUp() override { old_umask_ = umask(022); }
    void TearDown() override { umask(old_umask_); }

    fs::path SshDir() const { return sandbox_.Home() / ".ssh"; }
    fs::path KeysFile() const { return SshDir() / "authorized_keys"; }
    sshkey::Manager Manager() const { return sshkey::Manager(SshDir().string()); }
    void WriteKeys(std::string_view content, mode_t mode = 0600) const {
        sandbox_.WriteFile(KeysFile(), content, mode);
    }

    support::Sandbox sandbox_;
    mode_t old_umask_ = 0;
};

TEST_F(ManagerTest, ValidatesKeyText) {
    const std::string data(kData);
    const std::string long_prefix = "ssh-rsa ";
    // Key data of `n` characters ("A" groups of four), so the whole text is `n` + 8 bytes.
    const auto rsa_of_length = [&](std::size_t total) {
        return long_prefix + std::string(total - long_prefix.size(), 'A');
    };
    const struct {
        std::string key;
        std::string error;
    } cases[] = {
        {Key(), ""},
        {Key(""), ""},
        {"ssh-rsa " + data, ""},
        {"ecdsa-sha2-nistp256 " + data + " a b c", ""},
        {"ecdsa-sha2-nistp384 " + data, ""},
        {"ecdsa-sha2-nistp521 " + data, ""},
        {"ssh-ed25519\t" + data + "\tcomment", ""},
        // sshd separates the fields by blanks and tabs alone: other white space between them
        // leaves a line it cannot read. Inside the comment it does no harm.
        {"ssh-ed25519\xC2\xA0" + data, "invalid public key format: insufficient fields"},
        {"ssh-ed25519\xE2\x80\x83" + data + " phone",
         "invalid public key type: ssh-ed25519\xE2\x80\x83" + data},
        {"\xC2\xA0ssh-ed25519 " + data, "invalid public key type: \xC2\xA0ssh-ed25519"},
        {"ssh-ed25519 " + data + "\xC2\xA0phone",
         "invalid public key data: illegal base64 data at input byte 68"},
        {"ssh-ed25519 " + data + " my\xC2\xA0phone", ""},
        {"ssh-ed25519 " + data + " phone\xC2\xA0\xE3\x80\x80", ""},
        {"  ssh-ed25519 " + data + " phone\r\n", ""},
        {"ssh-ed25519 AAA=", ""},
        {"ssh-ed25519 AA==", ""},
        {"ssh-ed25519 AB==", ""},  // unused low bits are not checked
        {"", "invalid public key format: insufficient fields"},
        {"ssh-ed25519", "invalid public key format: insufficient fields"},
        {"ssh-ed25519 \n", "invalid public key format: insufficient fields"},
        {"SSH-ED25519 " + data, "invalid public key type: SSH-ED25519"},
        {"ssh-dss " + data, "invalid public key type: ssh-dss"},
        {"<b> " + data, "invalid public key type: <b>"},
        {"command=\"true\" ssh-ed25519 " + data, "invalid public key type: command=\"true\""},
        {"ssh-ed25519 AAA", "invalid public key data: illegal base64 data at input byte 0"},
        {"ssh-ed25519 AA*A", "invalid public key data: illegal base64 data at input byte 2"},
        {"ssh-ed25519 AAAAA", "invalid public key data: illegal base64 data at input byte 4"},
        {"ssh-ed25519 =AAA", "invalid public key data: illegal base64 data at input byte 0"},
        {"ssh-ed25519 A=AA", "invalid public key data: illegal base64 data at input byte 1"},
        {"ssh-ed25519 AA=", "invalid public key data: illegal base64 data at input byte 3"},
        {"ssh-ed25519 AA=A", "invalid public key data: illegal base64 data at input byte 2"},
        {"ssh-ed25519 AA==A", "invalid public key data: illegal base64 data at input byte 4"},
        {"ssh-ed25519 AAA=AAAA", "invalid public key data: illegal base64 data at input byte 4"},
        // One line only: anything that could start another authorized_keys line is refused.
        {Key() + "\nssh-ed25519 " + std::string(kOtherData),
         "invalid public key format: control character in key text"},
        {Key() + "\rcommand=\"sh\" ssh-rsa " + data,
         "invalid public key format: control character in key text"},
        {Key() + "\x7f", "invalid public key format: control character in key text"},
        {Key(std::string_view("a\0b", 3)),
         "invalid public key format: control character in key text"},
        {"ssh-ed25519\n" + data, "invalid public key format: control character in key text"},
        {rsa_of_length(16384), ""},
        {rsa_of_length(16384) + "\n\n", ""},
        {rsa_of_length(16388), "invalid public key format: longer than 16384 bytes"},
    };
    const auto m = Manager();
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(m.ValidatePublicKey(c.key)), c.error) << c.key;
    EXPECT_FALSE(fs::exists(SshDir()));
}

TEST_F(ManagerTest, NewFileAndDirectoryArePrivate) {
    ASSERT_EQ(ErrorOf(Manager().AddPublicKey(Key())), "");
    EXPECT_EQ(ReadFile(KeysFile()), Key() + "\n");
    EXPECT_EQ(ModeOf(SshDir()), 0700u);
    EXPECT_EQ(ModeOf(KeysFile()), 0600u);
}

TEST_F(ManagerTest, AppendsToExistingContent) {
    const std::string other = "ssh-rsa " + std::string(kOtherData) + " laptop";
    const struct {
        std::string before;
        std::string key;
        std::string after;
    } cases[] = {
        {"", Key(), Key() + "\n"},
        {other + "\n", Key(), other + "\n" + Key() + "\n"},
        {other, Key(), other + "\n" + Key() + "\n"},  // missing final line feed added
        // The phone's trailing line feed does not leave an empty line behind.
        {other + "\n", Key() + "\n", other + "\n" + Key() + "\n"},
        {other + "\n", Key() + " \r\n", other + "\n" + Key() + "\n"},
        // A commented-out copy does not count.
        {"# " + Key() + "\n", Key(), "# " + Key() + "\n" + Key() + "\n"},
        // Options ending in an open quote are no key line.
        {"command=\"x ssh-ed25519 " + std::string(kData) + "\n", Key(),
         "command=\"x ssh-ed25519 " + std::string(kData) + "\n" + Key() + "\n"},
    };
    for (const auto& c : cases) {
        WriteKeys(c.before, 0640);
        ASSERT_EQ(ErrorOf(Manager().AddPublicKey(c.key)), "") << c.before;
        EXPECT_EQ(ReadFile(KeysFile()), c.after) << c.before;
        EXPECT_EQ(ModeOf(KeysFile()), 0640u) << "an existing file keeps its mode";
    }
}

TEST_F(ManagerTest, KeyAlreadyPresentIsNotWrittenAgain) {
    const std::string data(kData);
    const std::vector<std::string> present = {
        "ssh-ed25519 " + data + " other-comment\n",
        "ssh-rsa " + data + "\n",  // same data under another type name
        "ssh-rsa " + std::string(kOtherData) + "\r\nssh-ed25519 " + data + " x\r\n",
        "\n  \t ssh-ed25519 " + data,
        // Restricted copies: adding an unrestricted one beside them would lift the limits.
        "command=\"/usr/bin/true\" ssh-ed25519 " + data + " phone\n",
        "no-pty,command=\"echo \\\"a b\\\"\",from=\"100.64.0.0/10\" ssh-ed25519 " + data + "\n",
        "restrict\tssh-ed25519 " + data + "\n",
    };
    for (const auto& content : present) {
        WriteKeys(content, 0600);
        EXPECT_EQ(Manager().ContainsKey(Key()).value_or(false), true) << content;
        ASSERT_EQ(ErrorOf(Manager().AddPublicKey(Key())), "") << content;
        EXPECT_EQ(ReadFile(KeysFile()), content);
    }
}

TEST_F(ManagerTest, UnreadableFileFailsThePresenceTestAndIsLeftAlone) {
    // A directory in its place cannot be read, for root as well.
    fs::create_directories(KeysFile());
    EXPECT_EQ(ErrorOf(Manager().AddPublicKey(Key())),
              "failed to check existing key: read " + KeysFile().string() + ": is a directory");
    EXPECT_TRUE(fs::is_empty(KeysFile()));
}

// A FIFO would leave the key request waiting for a writer for good, and pair with it.
TEST_F(ManagerTest, AFifoInPlaceOfTheFileFailsInsteadOfWaiting) {
    fs::create_directories(SshDir());
    ASSERT_EQ(::mkfifo(KeysFile().c_str(), 0600), 0);
    EXPECT_EQ(ErrorOf(Manager().AddPublicKey(Key())),
              "failed to check existing key: " + KeysFile().string() + ": not a regular file");
    EXPECT_TRUE(fs::is_fifo(KeysFile()));
}

// authorized_keys as a link to a file that is not there yet (dotfiles not yet in place): the
// key goes where the link points, into a new private file, and the link stays.
TEST_F(ManagerTest, ADanglingLinkGetsItsTargetCreated) {
    fs::create_directories(SshDir());
    fs::create_directories(sandbox_.Home() / "dotfiles");
    fs::create_symlink("../dotfiles/keys", KeysFile());
    ASSERT_EQ(ErrorOf(Manager().AddPublicKey(Key())), "");
    EXPECT_TRUE(fs::is_symlink(KeysFile()));
    EXPECT_EQ(ReadFile(sandbox_.Home() / "dotfiles/keys"), Key() + "\n");
    EXPECT_EQ(ModeOf(sandbox_.Home() / "dotfiles/keys"), 0600u);
}

// Another process holds the file's lock: a cancelled addition gives up the wait and writes
// nothing, even once the lock is free.
TEST_F(ManagerTest, ACancelledAdditionWritesNothing) {
    WriteKeys("ssh-rsa AAAA old\n");
    util::Context context;
    {
        support::LockHolder holder(KeysFile().string());
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            context.Cancel();
        });
        EXPECT_EQ(ErrorOf(Manager().AddPublicKey(Key(), &context)),
                  "failed to write authorized_keys: context canceled");
        canceller.join();
    }
    EXPECT_EQ(ErrorOf(Manager().AddPublicKey(Key(), &context)),
              "failed to write authorized_keys: context canceled");
    EXPECT_EQ(ReadFile(KeysFile()), "ssh-rsa AAAA old\n");
}

TEST_F(ManagerTest, MissingFileHoldsNothing) {
    auto contains = Manager().ContainsKey(Key());
    ASSERT_TRUE(contains.Ok());
    EXPECT_FALSE(*contains);
    EXPECT_FALSE(fs::exists(SshDir()));
}

TEST_F(ManagerTest, ConcurrentAdditionsWriteTheKeyOnce) {
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([this] { EXPECT_EQ(ErrorOf(Manager().AddPublicKey(Key())), ""); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ReadFile(KeysFile()), Key() + "\n");
}

// The home directory is joined and cleaned as the configuration's directory is: the key
// goes to ~/.ssh/authorized_keys, and errors name that path in its clean form.
TEST_F(ManagerTest, NewManagerUsesTheHomeDirectory) {
    const std::string home = sandbox_.Home().string();
    for (const std::string& written : {home + "//", home + "/./", home + "/x/.."}) {
        SCOPED_TRACE(written);
        support::ScopedEnv env({{"HOME", written}});
        auto m = sshkey::NewManager();
        ASSERT_TRUE(m.Ok());
        sandbox_.WriteFile(SshDir(), "");
        EXPECT_EQ(ErrorOf(m->AddPublicKey(Key())), "failed to check existing key: stat " + home +
                                                       "/.ssh/authorized_keys: not a directory");
        fs::remove(SshDir());
        ASSERT_TRUE(m->AddPublicKey(Key()));
        EXPECT_EQ(ReadFile(KeysFile()), Key() + "\n");
        fs::remove_all(SshDir());
    }
}

}  // namespace
