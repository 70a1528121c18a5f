// Putting a new executable in the place of the running one, with the refusals of a system or a
// file system acted out.
#include "update/replacer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.hpp"
#include "support/sandbox.hpp"
#include "update/update_test_util.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using support::ReadFile;
using updatetest::Exists;
using updatetest::TempDir;
using updatetest::WriteAll;

class ReplaceTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }

    util::Status Replace(const util::FileDescriptor* download = nullptr,
                         const update::FileMoves& moves = {}) {
        return update::ReplaceBinaryWithBackup(current_, new_, backup_, download, out_, moves);
    }

    TempDir dir_;
    std::string current_ = (dir_ / "vopsel").string();
    std::string new_ = current_ + ".new";
    std::string backup_ = current_ + ".old";
    std::string printed_;
    util::Writer out_ = [this](std::string_view text) { printed_ += text; };
};

// The moves of a system that refuses hard links (protected links, or a file system without
// them), with or without a way to swap two names in one step.
update::FileMoves WithoutHardLinks(bool exchange) {
    update::FileMoves moves;
    moves.link = [](const std::string& from, const std::string& to) {
        return util::Status(platform::LinkError("link", from, to, EPERM));
    };
    if (!exchange) {
        moves.exchange = [](const std::string& a, const std::string& b) {
            return util::Status(platform::LinkError("rename", a, b, EINVAL));
        };
    }
    return moves;
}

pid_t Spawn(const std::string& program, std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

TEST_F(ReplaceTest, RunningCopyIsReplacedUnderIt) {
    fs::copy_file("/bin/sleep", current_);
    const std::string old = ReadFile(current_);
    const pid_t pid = Spawn(current_, {"30"});
    ASSERT_GT(pid, 0);
    // Wait until the copy is running its own image, not still being exec'd.
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == current_) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    WriteAll(new_, "#!/bin/sh\necho new\n");

    auto replaced = update::ReplaceBinary(current_, new_, nullptr, out_);
    EXPECT_TRUE(replaced) << replaced.error().Message();
    EXPECT_EQ(::kill(pid, 0), 0) << "the running copy was disturbed";
    EXPECT_EQ(ReadFile(current_), "#!/bin/sh\necho new\n");
    EXPECT_TRUE(ReadFile(backup_) == old);
    EXPECT_FALSE(Exists(new_));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
}

// With hard links, and where they are refused but two names can be swapped, a process that
// is killed at any moment leaves an executable at the path.
TEST_F(ReplaceTest, PathNeverMissingWhileReplaced) {
    for (const bool links : {true, false}) {
        const update::FileMoves moves = links ? update::FileMoves{} : WithoutHardLinks(true);
        WriteAll(current_, "build 0");
        std::atomic<bool> done{false};
        std::atomic<int> checks{0};
        std::atomic<int> missing{0};
        std::thread watcher([&] {
            while (!done) {
                struct stat st {};
                if (::stat(current_.c_str(), &st) != 0) ++missing;
                ++checks;
            }
        });
        for (int i = 1; i <= 300; ++i) {
            WriteAll(new_, "build " + std::to_string(i));
            auto replaced = Replace(nullptr, moves);
            ASSERT_TRUE(replaced) << replaced.error().Message();
        }
        done = true;
        watcher.join();
        EXPECT_EQ(missing.load(), 0) << "of " << checks.load() << " checks, links " << links;
        EXPECT_EQ(ReadFile(current_), "build 300");
        EXPECT_EQ(ReadFile(backup_), "build 299");
        EXPECT_FALSE(Exists(new_));
    }
}

TEST_F(ReplaceTest, WithoutHardLinks) {
    // No swap either: the files are moved one by one.
    WriteAll(current_, "old");
    WriteAll(new_, "new");
    auto replaced = Replace(nullptr, WithoutHardLinks(false));
    ASSERT_TRUE(replaced) << replaced.error().Message();
    EXPECT_EQ(ReadFile(current_), "new");
    EXPECT_EQ(ReadFile(backup_), "old");
    EXPECT_FALSE(Exists(new_));

    // The swap made, the old one cannot take the backup name: both are back where they were.
    WriteAll(current_, "old");
    WriteAll(new_, "verified");
    fs::remove(backup_);
    util::FileDescriptor download(::open(new_.c_str(), O_RDONLY | O_CLOEXEC));
    update::FileMoves moves = WithoutHardLinks(true);
    moves.rename = [](const std::string& from, const std::string& to) {
        return util::Status(platform::LinkError("rename", from, to, EACCES));
    };
    replaced = Replace(&download, moves);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().Message(), "failed to backup old version: rename " + new_ + " " +
                                              backup_ + ": permission denied");
    EXPECT_EQ(ReadFile(current_), "old");
    EXPECT_EQ(ReadFile(new_), "verified");
    EXPECT_TRUE(update::NamesDownload(new_, download));
    EXPECT_FALSE(Exists(backup_));

    // One by one, when the new file cannot be put in place the old one is put back, or the
    // failure to do so is reported.
    moves = WithoutHardLinks(false);
    moves.rename = [&](const std::string& from, const std::string& to) {
        if (from == new_ || from == backup_) {
            return util::Status(platform::LinkError("rename", from, to, EACCES));
        }
        return platform::TryRename(from, to);
    };
    replaced = Replace(nullptr, moves);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().Message(), "failed to replace new version: rename " + new_ + " " +
                                              current_ + ": permission denied");
    EXPECT_EQ(printed_, "Warning: Failed to restore old version: rename " + backup_ + " " +
                            current_ + ": permission denied\n");
    EXPECT_EQ(ReadFile(backup_), "old");
}

// What a refused hard link leads to: where there are none to be had (EPERM, ENOTSUP,
// EMLINK) the names are swapped, across file systems (EXDEV) the backup is a copy, and any
// other refusal fails with both files where they were.
TEST_F(ReplaceTest, RefusedHardLinkDecidesTheWayRound) {
    enum class Way { kSwap, kCopy, kFail };
    struct Case {
        int error;
        Way way;
    };
    const Case cases[] = {
        {EPERM, Way::kSwap},  {ENOTSUP, Way::kSwap}, {EOPNOTSUPP, Way::kSwap},
        {EMLINK, Way::kSwap}, {EXDEV, Way::kCopy},   {EACCES, Way::kFail},
        {ENOSYS, Way::kFail}, {EINVAL, Way::kFail},  {ENOENT, Way::kFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        WriteAll(current_, "old");
        WriteAll(new_, "new");
        fs::remove(backup_);
        bool swapped = false;
        update::FileMoves moves;
        moves.link = [&c](const std::string& from, const std::string& to) {
            return util::Status(platform::LinkError("link", from, to, c.error));
        };
        moves.exchange = [&swapped](const std::string& a, const std::string& b) {
            swapped = true;
            return platform::TryExchange(a, b);
        };
        auto replaced = Replace(nullptr, moves);
        if (c.way == Way::kFail) {
            ASSERT_FALSE(replaced);
            EXPECT_EQ(replaced.error().Message(),
                      "failed to backup old version: " +
                          platform::LinkError("link", current_, backup_, c.error).Message());
            EXPECT_EQ(ReadFile(current_), "old");
            EXPECT_EQ(ReadFile(new_), "new");
            EXPECT_FALSE(swapped);
            continue;
        }
        ASSERT_TRUE(replaced) << replaced.error().Message();
        EXPECT_EQ(swapped, c.way == Way::kSwap);
        EXPECT_EQ(ReadFile(current_), "new");
        EXPECT_EQ(ReadFile(backup_), "old");
        EXPECT_FALSE(Exists(new_));
    }
}

// A rename onto the executable that meets another file system copies the new one in, with
// the old one kept as a hard link or moved aside.
TEST_F(ReplaceTest, RenameAcrossFileSystemsCopiesTheNewOneIn) {
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links);
        WriteAll(current_, "old");
        WriteAll(new_, "new", 0644);
        fs::remove(backup_);
        update::FileMoves moves = links ? update::FileMoves{} : WithoutHardLinks(false);
        moves.rename = [this](const std::string& from, const std::string& to) {
            if (from == new_) return util::Status(platform::LinkError("rename", from, to, EXDEV));
            return platform::TryRename(from, to);
        };
        auto replaced = Replace(nullptr, moves);
        ASSERT_TRUE(replaced) << replaced.error().Message();
        EXPECT_EQ(ReadFile(current_), "new");
        EXPECT_EQ(ReadFile(backup_), "old");
        EXPECT_FALSE(Exists(new_));
        struct stat st {};
        ASSERT_EQ(::stat(current_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0111, 0111u) << "the copy is executable";
    }
}

TEST_F(ReplaceTest, LeftoverBackupIsReplaced) {
    WriteAll(current_, "old");
    WriteAll(new_, "new");
    WriteAll(backup_, "ancient");
    ASSERT_TRUE(Replace());
    EXPECT_EQ(ReadFile(current_), "new");
    EXPECT_EQ(ReadFile(backup_), "old");
}

TEST_F(ReplaceTest, SymbolicLinkIsReplacedNotItsTarget) {
    const fs::path target = dir_ / "real-vopsel";
    WriteAll(target, "old");
    fs::create_symlink(target, current_);
    WriteAll(new_, "new");
    ASSERT_TRUE(Replace());
    EXPECT_FALSE(fs::is_symlink(current_));
    EXPECT_EQ(ReadFile(current_), "new");
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_TRUE(fs::is_symlink(backup_));
}

TEST_F(ReplaceTest, FailedRenameLeavesTheOldExecutable) {
    WriteAll(current_, "old");
    fs::create_directory(new_);  // a directory cannot take the place of a file
    auto replaced = Replace();
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().Message(), "failed to replace new version: rename " + new_ + " " +
                                              current_ + ": not a directory");
    EXPECT_EQ(ReadFile(current_), "old");
    EXPECT_FALSE(Exists(backup_));

    auto no_current =
        update::ReplaceBinaryWithBackup(current_ + "-gone", current_, backup_, nullptr, out_);
    ASSERT_FALSE(no_current);
    EXPECT_EQ(no_current.error().Message(), "failed to backup old version: link " + current_ +
                                                "-gone " + backup_ + ": no such file or directory");
}

TEST_F(ReplaceTest, OnlyTheDownloadedFileIsInstalled) {
    WriteAll(current_, "old");
    WriteAll(new_, "verified");
    util::FileDescriptor download(::open(new_.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(download.Valid());
    const std::string refused =
        "failed to replace new version: " + new_ + " is no longer the file that was downloaded";

    // Another process's file at the name, then no file at all.
    WriteAll(dir_ / "other", "fragment");
    fs::rename(dir_ / "other", new_);
    auto replaced = Replace(&download);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().Message(), refused);
    EXPECT_EQ(ReadFile(current_), "old");
    EXPECT_EQ(ReadFile(new_), "fragment");
    EXPECT_FALSE(Exists(backup_));
    fs::remove(new_);
    replaced = Replace(&download);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().Message(), refused);
    EXPECT_EQ(ReadFile(current_), "old");

    WriteAll(new_, "verified");
    download.reset(::open(new_.c_str(), O_RDONLY | O_CLOEXEC));
    replaced = Replace(&download);
    ASSERT_TRUE(replaced) << replaced.error().Message();
    EXPECT_EQ(ReadFile(current_), "verified");
    EXPECT_EQ(ReadFile(backup_), "old");
}

TEST_F(ReplaceTest, AcrossFileSystemsByCopying) {
    TempDir shm("/dev/shm");
    struct stat here {
    }, there{};
    if (shm.Path().empty() || ::stat(dir_.Path().c_str(), &here) != 0 ||
        ::stat(shm.Path().c_str(), &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    // The new file on another file system.
    WriteAll(current_, "old");
    const std::string far_new = (shm / "vopsel.new").string();
    WriteAll(far_new, "new", 0644);
    util::FileDescriptor download(::open(far_new.c_str(), O_RDONLY | O_CLOEXEC));
    auto replaced = update::ReplaceBinaryWithBackup(current_, far_new, backup_, &download, out_);
    ASSERT_TRUE(replaced) << replaced.error().Message();
    EXPECT_EQ(ReadFile(current_), "new");
    EXPECT_EQ(ReadFile(backup_), "old");
    EXPECT_FALSE(Exists(far_new));
    struct stat st {};
    ASSERT_EQ(::stat(current_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u) << "the copy is executable";

    // The backup on another file system.
    WriteAll(new_, "newer");
    const std::string far_backup = (shm / "vopsel.old").string();
    replaced = update::ReplaceBinaryWithBackup(current_, new_, far_backup, nullptr, out_);
    ASSERT_TRUE(replaced) << replaced.error().Message();
    EXPECT_EQ(ReadFile(current_), "newer");
    EXPECT_EQ(ReadFile(far_backup), "new");
}

}  // namespace
