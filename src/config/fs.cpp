/*
 * Wraps the POSIX file operations of the configuration store: stat, recursive mkdir, whole-file
 * read and write, recursive removal and an exclusive directory lock. Descriptors are held by the
 * Fd and DirectoryLock owners, so every early return closes them. Every failing system call
 * becomes a PathError carrying errno's text, and each read, write and flock retries when
 * interrupted.
 */
#include "config/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "util/syserror.hpp"

namespace config::fs {
namespace {

// write may take fewer bytes than asked. The loop drops what was written and goes on until nothing
// is left, retrying an interrupted call.
util::Status writeAll(int fd, const std::string& path, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return PathError("write", path, errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return util::Ok();
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the outcome, since a failed close can mean lost data.
    int close() {
        const int rc = ::close(fd_);
        // Set to -1 so the destructor does not close the descriptor a second time.
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

}  // namespace

util::Error PathError(std::string_view op, std::string_view path, int err) {
    return util::errorf("{} {}: {}", op, path, util::ErrnoText(err));
}

util::Error LinkError(std::string_view op, std::string_view from, std::string_view to, int err) {
    return util::errorf("{} {} {}: {}", op, from, to, util::ErrnoText(err));
}

util::Result<std::optional<struct stat>> Stat(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return std::optional<struct stat>(st);
    // Any errno other than ENOENT, such as EACCES on a parent, is an error rather than absence.
    if (errno == ENOENT) return std::optional<struct stat>();
    return PathError("stat", path, errno);
}

util::Status MkdirAll(const std::string& path, mode_t mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return util::Ok();
        return PathError("mkdir", path, ENOTDIR);
    }
    // Trailing slashes are dropped so that "/a/b/" gives the parent "/a" rather than "/a/b".
    std::string parent = path;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const auto slash = parent.rfind('/');
    // slash > 0 stops the recursion at a top-level name: for "/a" the slash is at 0, so "/" is
    // never made.
    if (slash != std::string::npos && slash > 0) {
        if (auto made = MkdirAll(parent.substr(0, slash), mode); !made) return made;
    }
    if (::mkdir(path.c_str(), mode) != 0) {
        const int err = errno;
        // Another process may have made it in between.
        if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return util::Ok();
        }
        return PathError("mkdir", path, err);
    }
    return util::Ok();
}

util::Result<std::string> ReadFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return PathError("open", path, errno);
    std::string text;
    char buffer[16384];
    // Reads 16 KiB at a time until read returns 0 at end of file.
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return PathError("read", path, errno);
        }
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

util::Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0) return PathError("open", path, errno);
    if (auto written = writeAll(fd.get(), path, data); !written) return written;
    if (fd.close() != 0) return PathError("close", path, errno);
    return util::Ok();
}

util::Status WriteFileSynced(const std::string& path, std::string_view data, mode_t mode) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0) return PathError("open", path, errno);
    // A left-over file keeps its old mode through O_CREAT; the secret must not.
    if (::fchmod(fd.get(), mode) != 0) return PathError("chmod", path, errno);
    if (auto written = writeAll(fd.get(), path, data); !written) return written;
    // fsync comes before close, so the data has reached the disk before success is reported.
    if (::fsync(fd.get()) != 0) return PathError("sync", path, errno);
    if (fd.close() != 0) return PathError("close", path, errno);
    return util::Ok();
}

util::Status RemoveAll(const std::string& path) {
    struct stat st {};
    // lstat, not stat: a symbolic link is unlinked itself, and its target is never entered.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return util::Ok();
        return PathError("lstat", path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) return PathError("open", path, errno);
        // All names are gathered and the stream is closed before recursing, so no directory stream
        // stays open during the descent and removals do not run during readdir.
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        ::closedir(dir);
        for (const auto& name : names) {
            if (auto removed = RemoveAll(path + "/" + name); !removed) return removed;
        }
        // ENOENT from rmdir or unlink is tolerated, so an entry removed meanwhile is not an error.
        // Other failures are reported under the op name "unlinkat".
        if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
            return PathError("unlinkat", path, errno);
        return util::Ok();
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return PathError("unlinkat", path, errno);
    return util::Ok();
}

DirectoryLock::~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

void DirectoryLock::SyncDirectory() const {
    // A failed fsync is ignored.
    if (fd_ >= 0) ::fsync(fd_);
}

util::Result<DirectoryLock> LockDirectory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return PathError("open", path, errno);
    // The owner is made before flock, so the descriptor is closed on the error return.
    DirectoryLock lock(fd);
    // LOCK_EX blocks until the lock is free; only an interruption is retried.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return PathError("flock", path, errno);
    }
    // Returning moves the descriptor out; the moved-from owner holds -1 and closes nothing.
    return lock;
}

}  // namespace config::fs
