#include "platform/file.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
  protected:
    std::string Path(const std::string& name) const { return (sandbox_.Root() / name).string(); }

    void Write(const std::string& name, std::string_view content, mode_t mode = 0644) const {
        sandbox_.WriteFile(sandbox_.Root() / name, content, mode);
        ::chmod(Path(name).c_str(), mode);
    }
    std::string Read(const std::string& name) const { return sandbox_.ReadFile(Path(name)); }
    mode_t ModeOf(const std::string& name) const { return support::ModeOf(Path(name)); }
    // The names in a directory of the sandbox, sorted.
    std::vector<std::string> List(const std::string& dir) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Path(dir))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    support::Sandbox sandbox_;
};

std::string ErrorOf(const util::Status& status) {
    return status ? "" : status.error().Message();
}

TEST_F(FileTest, ReplaceKeepsTheModeOfAnExistingFileOrGivesTheNewOrForcedMode) {
    struct Case {
        std::string name;
        std::optional<mode_t> existing;
        ReplaceOptions options;
        mode_t expected;
    };
    const Case cases[] = {
        {"kept", 0640, {.new_file_mode = 0600}, 0640},
        {"new", std::nullopt, {.new_file_mode = 0600}, 0600},
        {"new-default", std::nullopt, {}, 0644},
        {"forced", 0644, {.force_mode = 0600}, 0600},
        {"forced-new", std::nullopt, {.new_file_mode = 0644, .force_mode = 0640}, 0640},
        {"unsynced", 0604, {.sync = false}, 0604},
    };
    fs::create_directory(Path("d"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "d/" + c.name;
        if (c.existing) Write(name, "old content that is longer\n", *c.existing);
        ASSERT_TRUE(ReplaceFile(Path(name), "new\n", c.options));
        EXPECT_EQ(Read(name), "new\n");
        EXPECT_EQ(ModeOf(name), c.expected);
    }
    EXPECT_EQ(List("d"), (std::vector<std::string>{"forced", "forced-new", "kept", "new",
                                                   "new-default", "unsynced"}));
}

TEST_F(FileTest, ReplaceLandsOnTheTargetOfASymbolicLinkAndTheLinkSurvives) {
    fs::create_directories(Path("dotfiles"));
    fs::create_directories(Path("home"));
    Write("dotfiles/settings.json", "{}\n", 0600);
    fs::create_symlink("../dotfiles/settings.json", Path("home/settings.json"));
    fs::create_symlink(Path("home/settings.json"), Path("home/chained"));

    ASSERT_TRUE(ReplaceFile(Path("home/chained"), "{\"a\":1}\n"));

    EXPECT_TRUE(fs::is_symlink(Path("home/settings.json")));
    EXPECT_TRUE(fs::is_symlink(Path("home/chained")));
    EXPECT_EQ(Read("dotfiles/settings.json"), "{\"a\":1}\n");
    EXPECT_EQ(ModeOf("dotfiles/settings.json"), 0600);
    EXPECT_EQ(List("dotfiles"), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(List("home"), (std::vector<std::string>{"chained", "settings.json"}));
}

TEST_F(FileTest, ReplaceRemovesItsTemporaryFileOnFailure) {
    fs::create_directories(Path("d/taken/inner"));
    EXPECT_EQ(ErrorOf(ReplaceFile(Path("d/taken"), "x")),
              "rename " + Path("d/taken") + ": is a directory");
    EXPECT_EQ(List("d"), std::vector<std::string>{"taken"});

    EXPECT_EQ(ErrorOf(ReplaceFile(Path("missing/file"), "x")),
              "open " + Path("missing/file") + ": no such file or directory");

    if (::geteuid() != 0) {  // root writes into read-only directories
        fs::create_directories(Path("ro"));
        ::chmod(Path("ro").c_str(), 0555);
        EXPECT_EQ(ErrorOf(ReplaceFile(Path("ro/file"), "x")),
                  "open " + Path("ro/file") + ": permission denied");
        EXPECT_TRUE(List("ro").empty());
    }
}

TEST_F(FileTest, AppendAddsTheMissingLineFeedFirst) {
    struct Case {
        std::optional<std::string> before;
        std::string after;
    };
    const Case cases[] = {
        {std::nullopt, "key\n"},     {"", "key\n"}, {"old", "old\nkey\n"}, {"old\n", "old\nkey\n"},
        {"old\n\n", "old\n\nkey\n"},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string name = "keys" + std::to_string(i++);
        SCOPED_TRACE(name);
        if (c.before) Write(name, *c.before, 0640);
        auto appended = AppendLocked(Path(name), "key\n", 0600);
        ASSERT_TRUE(appended) << appended.error().Message();
        EXPECT_TRUE(*appended);
        EXPECT_EQ(Read(name), c.after);
        EXPECT_EQ(ModeOf(name), c.before ? 0640 : 0600);
    }
}

TEST_F(FileTest, AppendWritesNothingWhenDecideDeclines) {
    Write("keys", "ssh-ed25519 AAAA one", 0600);
    std::string seen;
    auto declined =
        AppendLocked(Path("keys"), "ssh-ed25519 AAAA one\n", 0600, [&](std::string_view content) {
            seen = content;
            return false;
        });
    ASSERT_TRUE(declined);
    EXPECT_FALSE(*declined);
    EXPECT_EQ(seen, "ssh-ed25519 AAAA one");
    EXPECT_EQ(Read("keys"), "ssh-ed25519 AAAA one");

    auto missing = AppendLocked(Path("none"), "x\n", 0600, [](std::string_view) { return false; });
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    EXPECT_FALSE(fs::exists(Path("none")));

    auto accepted = AppendLocked(Path("keys"), "ssh-ed25519 BBBB two\n", 0600,
                                 [](std::string_view) { return true; });
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(*accepted);
    EXPECT_EQ(Read("keys"), "ssh-ed25519 AAAA one\nssh-ed25519 BBBB two\n");
}

TEST_F(FileTest, AppendErrorsNameTheStepAndPath) {
    fs::create_directories(Path("dir"));
    Write("file", "x");
    EXPECT_EQ(AppendLocked(Path("dir"), "x\n", 0600).error().Message(),
              "open " + Path("dir") + ": is a directory");
    EXPECT_EQ(AppendLocked(Path("file/x"), "x\n", 0600).error().Message(),
              "open " + Path("file/x") + ": not a directory");
}

// Appenders in separate processes, each writing lines without a final line feed half of the
// time: with the lock every line comes out whole and on its own.
TEST_F(FileTest, ConcurrentAppendersNeverInterleave) {
    constexpr int kProcesses = 8;
    constexpr int kLines = 60;
    const std::string file = Path("authorized_keys");
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kLines; ++i) {
                std::string line = "p" + std::to_string(p) + "-" + std::to_string(i) + "-" +
                                   std::string(4000, static_cast<char>('a' + p));
                if (i % 2 == 0) line += '\n';
                auto appended = AppendLocked(file, line, 0600);
                if (!appended || !*appended) ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::istringstream content(Read("authorized_keys"));
    std::set<std::string> expected;
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kLines; ++i) {
            expected.insert("p" + std::to_string(p) + "-" + std::to_string(i) + "-" +
                            std::string(4000, static_cast<char>('a' + p)));
        }
    }
    std::set<std::string> seen;
    std::string line;
    int count = 0;
    while (std::getline(content, line)) {
        ++count;
        EXPECT_TRUE(expected.count(line)) << line.substr(0, 40);
        seen.insert(line);
    }
    EXPECT_EQ(count, kProcesses * kLines);
    EXPECT_EQ(seen, expected);
}

TEST_F(FileTest, RemoveAllRemovesLinksNeverTheirTargets) {
    fs::create_directories(Path("outside/keep"));
    Write("outside/keep/file", "precious");
    fs::create_directories(Path("tree/a/b"));
    Write("tree/a/b/file", "x");
    fs::create_directory_symlink(Path("outside"), Path("tree/a/link"));
    fs::create_directory_symlink(Path("outside"), Path("top-link"));

    ASSERT_TRUE(RemoveAll(Path("top-link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Path("top-link"))));
    ASSERT_TRUE(RemoveAll(Path("tree")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Path("tree"))));
    EXPECT_EQ(Read("outside/keep/file"), "precious");

    ASSERT_TRUE(RemoveAll(Path("never-there")));
    Write("plain", "x");
    ASSERT_TRUE(RemoveAll(Path("plain")));
    EXPECT_FALSE(fs::exists(Path("plain")));
}

TEST_F(FileTest, RemoveFileTakesTheLinkNotItsTargetAndNothingThereIsNoError) {
    Write("target", "precious");
    fs::create_symlink(Path("target"), Path("link"));
    fs::create_directories(Path("dir"));

    ASSERT_TRUE(RemoveFile(Path("link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Path("link"))));
    EXPECT_EQ(Read("target"), "precious");
    ASSERT_TRUE(RemoveFile(Path("never-there")));
    EXPECT_EQ(ErrorOf(RemoveFile(Path("dir"))), "remove " + Path("dir") + ": is a directory");
    EXPECT_TRUE(fs::is_directory(Path("dir")));
}

TEST_F(FileTest, ErrorsReadAsTheSystemCallFailed) {
    Write("file", "x");
    Write("big", std::string(100, 'b'));
    fs::create_directories(Path("dir"));

    EXPECT_EQ(ErrorOf(MkdirAll(Path("file"), 0700)), "mkdir " + Path("file") + ": not a directory");
    EXPECT_EQ(ErrorOf(MkdirAll(Path("file/y/z"), 0700)),
              "mkdir " + Path("file") + ": not a directory");
    EXPECT_EQ(ReadFile(Path("none")).error().Message(),
              "open " + Path("none") + ": no such file or directory");
    EXPECT_EQ(ReadFile(Path("dir")).error().Message(), "read " + Path("dir") + ": is a directory");
    EXPECT_EQ(ReadFile(Path("big"), 99).error().Message(),
              "read " + Path("big") + ": file too large");
    EXPECT_EQ(*ReadFile(Path("big"), 100), std::string(100, 'b'));
    EXPECT_EQ(StatExisting(Path("file/x")).error().Message(),
              "stat " + Path("file/x") + ": not a directory");
    EXPECT_EQ(PathError("mkdir", "/x/y", ENOTDIR).Message(), "mkdir /x/y: not a directory");
    EXPECT_EQ(LinkError("rename", "/x/a", "/x/b", EACCES).Message(),
              "rename /x/a /x/b: permission denied");
}

// A FIFO in a file's place would hang the open or the read for good, a socket or a device
// never yields a file's content: every operation fails at once and leaves the thing alone.
TEST_F(FileTest, NonRegularFilesFailAtOnceAndStayAsTheyAre) {
    fs::create_directories(Path("d"));
    ASSERT_EQ(::mkfifo(Path("d/fifo").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(Path("d/sock").size(), sizeof address.sun_path);
    Path("d/sock").copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink("fifo", Path("d/link"));

    for (const std::string name : {"fifo", "sock", "link"}) {
        SCOPED_TRACE(name);
        const std::string file = Path("d/" + name);
        const std::string expected = file + ": not a regular file";
        EXPECT_EQ(ReadFile(file).error().Message(), expected);
        EXPECT_EQ(ReadFileIfExists(file).error().Message(), expected);
        EXPECT_EQ(ErrorOf(ReplaceFile(file, "x")), expected);
        for (const bool decide : {false, true}) {
            auto appended =
                decide ? AppendLocked(file, "x\n", 0600, [](std::string_view) { return true; })
                       : AppendLocked(file, "x\n", 0600);
            EXPECT_EQ(appended ? "" : appended.error().Message(), expected);
        }
    }
    // A device reads endlessly: refused before the first byte.
    EXPECT_EQ(ReadFile("/dev/zero").error().Message(), "/dev/zero: not a regular file");
    ::close(sock);

    EXPECT_TRUE(fs::is_fifo(Path("d/fifo")));
    EXPECT_TRUE(fs::is_socket(Path("d/sock")));
    EXPECT_TRUE(fs::is_symlink(Path("d/link")));
    EXPECT_EQ(List("d"), (std::vector<std::string>{"fifo", "link", "sock"}));
}

TEST_F(FileTest, ReadIfExistsTellsNothingThereFromAFailedRead) {
    Write("file", "x");
    Write("big", std::string(100, 'b'));
    fs::create_directories(Path("dir"));
    for (const std::string name : {"none", "file/x"}) {
        auto missing = ReadFileIfExists(Path(name));
        ASSERT_TRUE(missing) << missing.error().Message();
        EXPECT_FALSE(*missing) << name;
    }
    EXPECT_EQ(ReadFileIfExists(Path("file"))->value_or("?"), "x");
    EXPECT_EQ(ReadFileIfExists(Path("dir")).error().Message(),
              "read " + Path("dir") + ": is a directory");
    EXPECT_EQ(ReadFileIfExists(Path("big"), 99).error().Message(),
              "read " + Path("big") + ": file too large");
    EXPECT_EQ(ReadFile(Path("file/x")).error().Message(),
              "open " + Path("file/x") + ": not a directory");
}

// A new file is made as an ordinary create makes it; an existing one keeps its mode and a
// forced mode is set exactly, whatever the umask.
TEST_F(FileTest, ReplaceGivesANewFileItsModeLessTheUmask) {
    Write("kept", "old", 0664);
    const mode_t old_umask = ::umask(077);
    const bool made = static_cast<bool>(ReplaceFile(Path("new"), "x"));
    const bool kept = static_cast<bool>(ReplaceFile(Path("kept"), "x"));
    const bool forced = static_cast<bool>(ReplaceFile(Path("forced"), "x", {.force_mode = 0640}));
    ::umask(old_umask);
    ASSERT_TRUE(made && kept && forced);
    EXPECT_EQ(ModeOf("new"), 0600u);
    EXPECT_EQ(ModeOf("kept"), 0664u);
    EXPECT_EQ(ModeOf("forced"), 0640u);
}

TEST_F(FileTest, LstatTakesAMissingPathOrAFileInTheWayForNothingThere) {
    Write("file", "x");
    fs::create_symlink("nowhere", Path("dangling"));
    for (const std::string name : {"none", "file/x"}) {
        auto st = Lstat(Path(name));
        ASSERT_TRUE(st);
        EXPECT_FALSE(*st) << name;
    }
    auto link = Lstat(Path("dangling"));
    ASSERT_TRUE(link && *link);
    EXPECT_TRUE(S_ISLNK((*link)->st_mode));
    EXPECT_FALSE(*StatExisting(Path("dangling")));
    EXPECT_FALSE(*StatExisting(Path("none")));
}

TEST_F(FileTest, MkdirAllMakesEveryMissingDirectoryWithTheMode) {
    fs::create_directories(Path("a"));
    ::chmod(Path("a").c_str(), 0755);
    ASSERT_TRUE(MkdirAll(Path("a/b/c/d/"), 0700));
    EXPECT_EQ(ModeOf("a"), 0755);
    EXPECT_EQ(ModeOf("a/b"), 0700);
    EXPECT_EQ(ModeOf("a/b/c/d"), 0700);
    ASSERT_TRUE(MkdirAll(Path("a/b"), 0755));
    EXPECT_EQ(ModeOf("a/b"), 0700);
}

TEST_F(FileTest, DirectoryLockExcludesOtherProcesses) {
    fs::create_directories(Path("d"));
    auto lock = LockDirectory(Path("d"));
    ASSERT_TRUE(lock);
    auto try_lock = [&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(Path("d").c_str(), O_RDONLY | O_DIRECTORY);
            ::_exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_FALSE(try_lock());
    DirectoryLock moved = std::move(*lock);
    EXPECT_FALSE(try_lock());
    { DirectoryLock released = std::move(moved); }
    EXPECT_TRUE(try_lock());
    EXPECT_EQ(LockDirectory(Path("none")).error().Message(),
              "open " + Path("none") + ": no such file or directory");
}

TEST_F(FileTest, TryLockDirectoryDoesNotWait) {
    fs::create_directories(Path("d"));
    {
        auto held = LockDirectory(Path("d"));
        ASSERT_TRUE(held);
        auto refused = TryLockDirectory(Path("d"));
        ASSERT_TRUE(refused) << refused.error().Message();
        EXPECT_FALSE(refused->has_value());
    }
    auto taken = TryLockDirectory(Path("d"));
    ASSERT_TRUE(taken) << taken.error().Message();
    ASSERT_TRUE(taken->has_value());
    EXPECT_FALSE(TryLockDirectory(Path("d")).value().has_value());
    EXPECT_EQ(TryLockDirectory(Path("none")).error().Message(),
              "open " + Path("none") + ": no such file or directory");
}

// A lock held elsewhere is waited for a bounded time, and no longer than a cancellation that
// comes meanwhile lets it: a wait that outlasts the holder takes the lock, one that does not
// fails with an error that says why. A cancellation from before the wait neither refuses a
// free lock nor ends the wait for a held one; only a cancelled append holds back.
TEST_F(FileTest, LockWaitsAreBoundedAndEndOnCancellation) {
    using namespace std::chrono_literals;
    fs::create_directories(Path("d"));
    Write("keys", "a\n", 0600);
    util::Context cancelled;
    cancelled.Cancel();
    {
        support::LockHolder holder(Path("d"));
        support::LockHolder file_holder(Path("keys"));
        EXPECT_EQ(LockDirectory(Path("d"), {.limit = 50ms}).error().Message(),
                  Path("d") + " is locked by another process");
        EXPECT_EQ(
            LockDirectory(Path("d"), {.limit = 50ms, .name = "config.json"}).error().Message(),
            "config.json is locked by another process");
        auto appended = AppendLocked(Path("keys"), "b\n", 0600, {}, {.limit = 50ms});
        EXPECT_EQ(appended ? "" : appended.error().Message(),
                  Path("keys") + " is locked by another process");

        EXPECT_EQ(
            LockDirectory(Path("d"), {.context = &cancelled, .limit = 50ms}).error().Message(),
            Path("d") + " is locked by another process");

        // Cancelled from another thread while it waits, with a bound it would never reach:
        // again and again, as signals come, since one before the wait does not count.
        std::atomic<bool> done{false};
        std::thread canceller([&] {
            while (!done) {
                std::this_thread::sleep_for(10ms);
                cancelled.Cancel();
            }
        });
        auto waited = LockDirectory(Path("d"), {.context = &cancelled, .limit = 1h});
        done = true;
        canceller.join();
        EXPECT_EQ(waited ? "" : waited.error().Message(), "context canceled");
        appended = AppendLocked(Path("keys"), "b\n", 0600, {}, {.context = &cancelled});
        EXPECT_EQ(appended ? "" : appended.error().Message(), "context canceled");
    }
    EXPECT_EQ(Read("keys"), "a\n");
    // Free, the lock is taken even by a cancelled context; only an append then holds back.
    EXPECT_TRUE(LockDirectory(Path("d"), {.context = &cancelled}));
    auto appended = AppendLocked(Path("keys"), "b\n", 0600, {}, {.context = &cancelled});
    EXPECT_EQ(appended ? "" : appended.error().Message(), "context canceled");
    EXPECT_EQ(Read("keys"), "a\n");

    std::optional<support::LockHolder> holder(std::in_place, Path("d"));
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        holder.reset();
    });
    auto taken = LockDirectory(Path("d"), {.limit = 1h});
    releaser.join();
    EXPECT_TRUE(taken) << taken.error().Message();
}

// A symbolic link to a file that does not exist yet: the append creates the link's target,
// with the new file's mode, and the link stays.
TEST_F(FileTest, AppendThroughADanglingLinkCreatesItsTarget) {
    fs::create_directories(Path("real"));
    fs::create_symlink("real/keys", Path("keys"));
    auto appended = AppendLocked(Path("keys"), "k\n", 0600, [](std::string_view) { return true; });
    ASSERT_TRUE(appended) << appended.error().Message();
    EXPECT_TRUE(*appended);
    EXPECT_TRUE(fs::is_symlink(Path("keys")));
    EXPECT_EQ(Read("real/keys"), "k\n");
    EXPECT_EQ(ModeOf("real/keys"), 0600u);

    fs::create_symlink("gone/keys", Path("nowhere"));
    appended = AppendLocked(Path("nowhere"), "k\n", 0600);
    EXPECT_EQ(appended ? "" : appended.error().Message(),
              "open " + Path("nowhere") + ": no such file or directory");
}

// Under a fixed temporary name, whatever stands there is a left-over: a link planted there is
// removed, never written through, and so is a FIFO.
TEST_F(FileTest, AFixedTemporaryNameIsMadeFreshNeverThroughALink) {
    fs::create_directories(Path("d"));
    Write("d/victim", "precious\n", 0600);
    Write("d/file", "old");
    fs::create_symlink("victim", Path("d/file.tmp"));
    ASSERT_TRUE(ReplaceFile(Path("d/file"), "new", {.temp_suffix = ".tmp"}));
    EXPECT_EQ(Read("d/victim"), "precious\n");
    EXPECT_EQ(Read("d/file"), "new");
    EXPECT_FALSE(fs::is_symlink(Path("d/file")));

    ASSERT_EQ(::mkfifo(Path("d/file.tmp").c_str(), 0600), 0);
    ASSERT_TRUE(ReplaceFile(Path("d/file"), "newer", {.temp_suffix = ".tmp"}));
    EXPECT_EQ(Read("d/file"), "newer");
    EXPECT_EQ(List("d"), (std::vector<std::string>{"file", "victim"}));

    // The two steps apart: a failed rename names both paths and leaves no temporary file.
    fs::create_directories(Path("taken/inner"));
    auto pending = PrepareReplacement(Path("taken"), "x", {.temp_suffix = ".tmp"});
    ASSERT_TRUE(pending) << pending.error().Message();
    EXPECT_EQ(ErrorOf(pending->Commit()),
              "rename " + Path("taken.tmp") + " " + Path("taken") + ": is a directory");
    EXPECT_FALSE(fs::exists(Path("taken.tmp")));
    { auto dropped = PrepareReplacement(Path("d/file"), "x", {.temp_suffix = ".tmp"}); }
    EXPECT_FALSE(fs::exists(Path("d/file.tmp")));
    EXPECT_EQ(Read("d/file"), "newer");
}

// The fixed temporary name is the caller's only in the folder it names: through a link into
// another folder, the file there of that name is someone else's and stays, and the temporary
// file is one of the unique names; through a link inside the folder, the name is the path's.
TEST_F(FileTest, AFixedTemporaryNameIsUsedOnlyInTheFolderAskedFor) {
    fs::create_directories(Path("d"));
    fs::create_directories(Path("dot"));
    Write("dot/cfg", "old");
    Write("dot/cfg.tmp", "the user's own\n");
    fs::create_symlink("../dot/cfg", Path("d/file"));
    ASSERT_TRUE(ReplaceFile(Path("d/file"), "new", {.temp_suffix = ".tmp"}));
    EXPECT_EQ(Read("dot/cfg"), "new");
    EXPECT_EQ(Read("dot/cfg.tmp"), "the user's own\n");
    EXPECT_EQ(List("dot"), (std::vector<std::string>{"cfg", "cfg.tmp"}));
    EXPECT_EQ(List("d"), std::vector<std::string>{"file"});

    Write("d/real", "old");
    Write("d/victim", "precious\n");
    fs::create_symlink("real", Path("d/inner"));
    fs::create_symlink("victim", Path("d/inner.tmp"));
    ASSERT_TRUE(ReplaceFile(Path("d/inner"), "new", {.temp_suffix = ".tmp"}));
    EXPECT_EQ(Read("d/real"), "new");
    EXPECT_EQ(Read("d/victim"), "precious\n");
    EXPECT_TRUE(fs::is_symlink(Path("d/inner")));
    EXPECT_EQ(List("d"), (std::vector<std::string>{"file", "inner", "real", "victim"}));
}

// Temporary files that a killed writer left beside the file go at its next replacement: only
// regular files under exactly our name for that file, and only once they are old.
TEST_F(FileTest, ReplaceRemovesOnlyItsOwnStaleTemporaryFiles) {
    fs::create_directories(Path("d"));
    Write("d/settings.json", "{}");
    const auto old = std::chrono::system_clock::now() - kStaleTemporaryAge - std::chrono::hours(1);
    auto age = [&](const std::string& name) {
        const timespec times[2] = {
            {std::chrono::system_clock::to_time_t(old), 0},
            {std::chrono::system_clock::to_time_t(old), 0},
        };
        ASSERT_EQ(::utimensat(AT_FDCWD, Path("d/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
            << name;
    };
    const std::vector<std::string> stale = {".settings.json.vopsel-Ab3xYZ",
                                            ".settings.json.vopsel-000000"};
    const std::vector<std::string> kept = {
        ".settings.json.vopsel-fresh1",             // a writer may still be at it
        ".settings.json.vopsel-Ab3xY",              // not our name: five letters
        ".settings.json.vopsel-Ab3xYZ7",            // seven
        ".settings.json.vopsel-Ab_xYZ",             // a letter we never use
        ".other.json.vopsel-Ab3xYZ",                // another file's
        ".settings.json.vopsel.bak.vopsel-Ab3xYZ",  // the backup's
        "settings.json.vopsel-Ab3xYZ",              // no leading dot
        ".settings.json.vopsel-dirdir",             // a folder
        ".settings.json.vopsel-linkln",             // a link, whatever it points at
    };
    for (const auto& name : stale) Write("d/" + name, "partial");
    for (const auto& name : kept) {
        if (name.ends_with("dirdir")) {
            fs::create_directories(Path("d/" + name));
        } else if (name.ends_with("linkln")) {
            fs::create_symlink("settings.json", Path("d/" + name));
        } else {
            Write("d/" + name, "partial");
        }
        if (!name.ends_with("fresh1")) age(name);
    }
    for (const auto& name : stale) age(name);

    ASSERT_TRUE(ReplaceFile(Path("d/settings.json"), "{\"a\":1}"));
    std::vector<std::string> expected = kept;
    expected.push_back("settings.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(List("d"), expected);
}

// The mode is read and changed only on a regular file, through the descriptor that found it
// one: a device, a FIFO or a folder, named directly or through a link, fails and keeps its mode.
TEST_F(FileTest, StatAndChmodRegularTouchOnlyRegularFiles) {
    Write("file", "x", 0644);
    fs::create_symlink("file", Path("link"));
    fs::create_directories(Path("dir"));
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0666), 0);
    fs::create_symlink("fifo", Path("fifo-link"));
    fs::create_symlink("dir", Path("dir-link"));

    auto st = StatRegular(Path("link"));
    ASSERT_TRUE(st && *st);
    EXPECT_EQ((*st)->st_mode & 0777, 0644u);
    ASSERT_TRUE(ChmodRegular(Path("link"), 0600));
    EXPECT_EQ(ModeOf("file"), 0600u);
    EXPECT_TRUE(fs::is_symlink(Path("link")));

    for (const std::string name : {"fifo", "fifo-link", "dir", "dir-link"}) {
        SCOPED_TRACE(name);
        const mode_t before = ModeOf(name);
        const std::string expected = Path(name) + ": not a regular file";
        EXPECT_EQ(StatRegular(Path(name)).error().Message(), expected);
        EXPECT_EQ(ErrorOf(ChmodRegular(Path(name), 0600)), expected);
        EXPECT_EQ(ModeOf(name), before);
    }
    // A device: only looked at, never opened for reading or changed.
    EXPECT_EQ(StatRegular("/dev/null").error().Message(), "/dev/null: not a regular file");

    auto missing = StatRegular(Path("none"));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    EXPECT_EQ(StatRegular(Path("file/x")).error().Message(),
              "stat " + Path("file/x") + ": not a directory");
    EXPECT_EQ(ErrorOf(ChmodRegular(Path("none"), 0600)),
              "chmod " + Path("none") + ": no such file or directory");
}

TEST_F(FileTest, RenameLinkCreateFreshAndCopy) {
    Write("a", "content", 0640);
    const util::Status missing = TryRename(Path("none"), Path("b"));
    EXPECT_EQ(missing.error().Message(),
              "rename " + Path("none") + " " + Path("b") + ": no such file or directory");
    EXPECT_TRUE(missing.error().Is(util::ErrorKind::kNotFound));
    ASSERT_TRUE(TryLink(Path("a"), Path("hard")));
    EXPECT_EQ(TryLink(Path("a"), Path("hard")).error().Message(),
              "link " + Path("a") + " " + Path("hard") + ": file exists");
    ASSERT_TRUE(TryRename(Path("hard"), Path("moved")));
    EXPECT_EQ(Read("moved"), "content");

    // CreateFresh drops a planted link instead of writing through it.
    Write("victim", "keep");
    fs::create_symlink("victim", Path("fresh"));
    auto fresh = CreateFresh(Path("fresh"), 0600);
    ASSERT_TRUE(fresh) << fresh.error().Message();
    ASSERT_TRUE(WriteAll(fresh->get(), "new", Path("fresh")));
    EXPECT_FALSE(fs::is_symlink(Path("fresh")));
    EXPECT_EQ(Read("fresh"), "new");
    EXPECT_EQ(Read("victim"), "keep");

    // The copy reads from the start, whatever the descriptor's offset.
    ASSERT_TRUE(CopyOpenFile(*fresh, Path("fresh"), Path("copy"), 0700));
    EXPECT_EQ(Read("copy"), "new");
    const mode_t umask = ::umask(0);
    ::umask(umask);
    EXPECT_EQ(ModeOf("copy"), 0700u & ~umask);
    ASSERT_TRUE(CopyFile(Path("a"), Path("copy"), 0700));
    EXPECT_EQ(Read("copy"), "content");
    EXPECT_EQ(ErrorOf(CopyFile(Path("none"), Path("copy"), 0700)),
              "open " + Path("none") + ": no such file or directory");
    // Only a regular file is copied: a FIFO without a writer would block the read for good.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(ErrorOf(CopyFile(Path("fifo"), Path("copy"), 0700)),
              Path("fifo") + ": not a regular file");
    EXPECT_EQ(Read("copy"), "content");
    ASSERT_TRUE(SetMode(*fresh, 0640, Path("fresh")));
    EXPECT_EQ(ModeOf("fresh"), 0640u);
}

// In a child whose standard descriptors are all closed (and, with `hide_dev_null`, whose
// /dev is an empty tmpfs of its own mount namespace): what reading 0 and writing 1 and 2
// give after the filling, and where the child's next descriptor lands. The exit status is
// 0 when every slot reads and writes as `hide_dev_null` has it, 77 when the namespace cannot
// be made, and a code naming the first difference otherwise.
int FillInAChild(bool hide_dev_null) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (hide_dev_null && (::unshare(CLONE_NEWNS) != 0 ||
                              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                              ::mount("none", "/dev", "tmpfs", 0, nullptr) != 0)) {
            ::_exit(77);
        }
        ::close(0);
        ::close(1);
        ::close(2);
        if (!FillClosedStandardDescriptors()) ::_exit(10);
        char byte = 0;
        if (::read(0, &byte, 1) != 0) ::_exit(11);  // at its end at once
        for (const int fd : {1, 2}) {
            const ssize_t written = ::write(fd, "x", 1);
            // /dev/null takes the byte; a pipe's reading end refuses it as a closed slot does.
            if (hide_dev_null ? written != -1 || errno != EBADF : written != 1) ::_exit(12 + fd);
        }
        int ends[2];
        if (::pipe(ends) != 0 || ends[0] < 3 || ends[1] < 3) ::_exit(15);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(StandardDescriptors, ClosedOnesAreFilledBeforeTheToolOpensItsOwn) {
    EXPECT_EQ(FillInAChild(false), 0);
    const int hidden = FillInAChild(true);
    if (hidden == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(hidden, 0);
}

TEST(Paths, JoinAndParent) {
    EXPECT_EQ(JoinPath("/home/u", ".claude"), "/home/u/.claude");
    EXPECT_EQ(JoinPath("/home/u/", ".claude"), "/home/u/.claude");
    EXPECT_EQ(JoinPath("", "x"), "x");
    EXPECT_EQ(ParentDir("/home/u/.claude/settings.json"), "/home/u/.claude");
    EXPECT_EQ(ParentDir("/x"), "/");
    EXPECT_EQ(ParentDir("x"), ".");
    EXPECT_EQ(CleanPath("/home//u/./a/../.vopsel/"), "/home/u/.vopsel");
    EXPECT_EQ(CleanPath("/"), "/");
    EXPECT_EQ(CleanPath(""), "");
}

}  // namespace
}  // namespace platform
