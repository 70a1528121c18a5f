#include "platform/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "util/deadline.hpp"
#include "util/syserror.hpp"

namespace platform {
namespace {

// One file, whatever names led to it.
bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes all of `bytes`; false with errno set on failure.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads from `fd` until the end; EFBIG when more than `limit` bytes are there. `expected`
// is the size the file had when it was opened, so that the text grows at most once.
util::Result<std::string> ReadAll(int fd, const std::string& path, std::size_t limit,
                                  std::size_t expected = 0) {
    std::string text;
    text.reserve(std::min(expected, limit));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return PathError("read", path, errno);
        }
        if (n == 0) return text;
        if (text.size() + static_cast<std::size_t>(n) > limit) {
            return util::Errorf("read {}: file too large", path);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

util::Result<std::optional<struct stat>> StatWith(int (*call)(const char*, struct stat*),
                                                  const char* op, const std::string& path,
                                                  bool not_directory_is_missing) {
    struct stat st {};
    if (call(path.c_str(), &st) == 0) return std::optional<struct stat>(st);
    if (errno == ENOENT || (not_directory_is_missing && errno == ENOTDIR)) {
        return std::optional<struct stat>();
    }
    return PathError(op, path, errno);
}

// Opens a regular file without ever blocking in the open (a FIFO waits there for its other
// end) and makes the descriptor blocking again; `info` gets the file's status. A failed
// open(2) names `shown` when it is given (the path asked for, where `path` is the file its
// links lead to), and its error has the errno's kind, for callers that take some failures
// for "nothing there"; no later failure has the kind of ENOENT, ENOTDIR or EEXIST.
util::Result<util::FileDescriptor> OpenRegular(const std::string& path, int flags, mode_t mode,
                                               struct stat& info, std::string_view shown = {}) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, for good.
    util::FileDescriptor fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (!fd.Valid()) {
        const int err = errno;
        if (shown.empty()) shown = path;
        // A FIFO without a reader, a socket or a device without a driver: only special files
        // answer a non-blocking open so. (Never an exclusive create: that meets EEXIST first.)
        if (err == ENXIO) return NotRegularError(path);
        return PathError("open", shown, err);
    }
    if (::fstat(fd.get(), &info) != 0) return PathError("stat", path, errno);
    if (S_ISDIR(info.st_mode)) return PathError("read", path, EISDIR);
    if (!S_ISREG(info.st_mode)) return NotRegularError(path);
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return PathError("fcntl", path, errno);
    }
    return fd;
}

util::Result<std::string> ReadRegular(const std::string& path, std::size_t limit) {
    struct stat st {};
    auto fd = OpenRegular(path, O_RDONLY, 0, st);
    if (!fd) return fd.error();
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size > limit) return util::Errorf("read {}: file too large", path);
    return ReadAll(fd->get(), path, limit, size);
}

constexpr std::string_view kTempLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTempRandomLength = 6;

// The unique temporary names of `base` are "." + base + kTempMark + six letters.
constexpr std::string_view kTempMark = ".vopsel-";

bool IsOurTemporaryName(std::string_view name, std::string_view base) {
    const std::size_t prefix = 1 + base.size() + kTempMark.size();
    if (name.size() != prefix + kTempRandomLength || !name.starts_with('.')) return false;
    if (name.substr(1, base.size()) != base) return false;
    if (name.substr(1 + base.size(), kTempMark.size()) != kTempMark) return false;
    return name.substr(prefix).find_first_not_of(kTempLetters) == std::string_view::npos;
}

// A listing of the open directory `dir_fd` on a descriptor of its own (closed with the
// listing, and on every failure); nullptr with errno set when there is none.
DIR* OpenListing(int dir_fd) {
    util::FileDescriptor copy(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    if (!copy.Valid()) return nullptr;
    DIR* listing = ::fdopendir(copy.get());
    if (listing == nullptr) {
        const int err = errno;
        copy.reset();
        errno = err;
        return nullptr;
    }
    (void)copy.release();
    return listing;
}

// Removes the temporary files of `base` that a writer killed between create and rename left
// in `dir`: only regular files under exactly our name, and only once they are old enough
// that no writer can still be using them. Best effort: nothing here fails the write.
void RemoveStaleTemporaries(const std::string& dir, std::string_view base) {
    util::FileDescriptor dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd.Valid()) return;
    DIR* listing = OpenListing(dir_fd.get());
    if (listing == nullptr) return;
    std::vector<std::string> stale;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        if (!IsOurTemporaryName(entry->d_name, base)) continue;
        struct stat st {};
        if (::fstatat(dir_fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) && now - st.st_mtime >= kStaleTemporaryAge.count()) {
            stale.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    for (const std::string& name : stale) ::unlinkat(dir_fd.get(), name.c_str(), 0);
}

// Creates a file beside the one it is to replace, under a name nobody else uses. `mode` is
// given the way an ordinary create gives it: the umask (and a default ACL) apply.
util::Result<util::FileDescriptor> CreateTemporary(std::string& temp, const std::string& dir,
                                                   const std::string& base, mode_t mode,
                                                   const std::string& target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[kTempRandomLength];
        if (::getentropy(random, sizeof random) != 0) return PathError("open", target, errno);
        std::string suffix;
        for (const unsigned char byte : random) suffix += kTempLetters[byte % kTempLetters.size()];
        temp = JoinPath(dir, "." + base + std::string(kTempMark) + suffix);
        util::FileDescriptor fd(
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd.Valid()) return fd;
        if (errno != EEXIST) return PathError("open", target, errno);
    }
    return PathError("open", target, EEXIST);
}

// Opens `path` (links followed) only so far as to learn what it is: O_PATH opens neither a
// device nor a FIFO, and needs no read permission on the file.
util::FileDescriptor OpenForStatus(const std::string& path) {
#ifdef O_PATH
    return util::FileDescriptor(::open(path.c_str(), O_PATH | O_CLOEXEC));
#else
    return util::FileDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
#endif
}

// `path` opened for its status, with that status, when it is a regular file; failures are
// worded with `op`.
util::Result<std::pair<util::FileDescriptor, struct stat>> OpenRegularForStatus(
    const std::string& path, std::string_view op) {
    util::FileDescriptor fd = OpenForStatus(path);
    if (!fd.Valid()) {
        // A FIFO without a writer or a device without a driver answers so where O_PATH is
        // missing.
        if (errno == ENXIO) return NotRegularError(path);
        return PathError(op, path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return PathError(op, path, errno);
    if (!S_ISREG(st.st_mode)) return NotRegularError(path);
    return std::pair{std::move(fd), st};
}

// fchmod of the file that OpenForStatus opened at `path` and found to be `checked`. An O_PATH
// descriptor refuses fchmod; its /proc entry leads to the very file that was checked. Without
// /proc the path is opened again, and only the same file is changed.
int ChmodOpened(int fd, const std::string& path, const struct stat& checked, mode_t mode) {
#ifdef O_PATH
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::chmod(proc.c_str(), mode) == 0) return 0;
    if (errno != ENOENT) return -1;
    const util::FileDescriptor real(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!real.Valid()) return -1;
    struct stat st {};
    if (::fstat(real.get(), &st) != 0) return -1;
    if (!SameInode(st, checked)) {
        errno = ESTALE;
        return -1;
    }
    return ::fchmod(real.get(), mode);
#else
    (void)path;
    (void)checked;
    return ::fchmod(fd, mode);
#endif
}

// Waits for an exclusive flock on `fd`, polling: a lock wait cannot be interrupted otherwise
// (SIGINT and SIGTERM are blocked and taken by a signalfd or a thread). A free lock is taken
// whatever the context; a held one is waited for until the limit, or until a cancellation
// that comes while it waits. One that came before ends it only when `earlier_cancel_ends`:
// otherwise it belongs to work the caller let the signal pass.
util::Status AwaitFlock(int fd, const std::string& path, const LockWait& wait,
                        bool earlier_cancel_ends) {
    auto interrupted = std::make_shared<std::atomic<bool>>(false);
    util::Context::Subscription subscription;
    int signal_fd = -1;
    const util::Deadline deadline = util::Deadline::FromTimeout(wait.limit);
    // Short steps: a holder's release is not announced, and a waiter that looks seldom loses
    // the lock to those that look often. They also bound how late a cancellation is seen.
    std::chrono::milliseconds step{1};
    for (bool first = true;; first = false) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return util::Ok();
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return PathError("flock", path, errno);
        if (deadline.Passed()) {
            return util::Errorf("{} is locked by another process",
                                wait.name.empty() ? std::string_view(path) : wait.name);
        }
        // Only a lock that is not free at once pays for the subscription.
        if (first && wait.context != nullptr) {
            auto mark = [interrupted] { interrupted->store(true); };
            subscription = earlier_cancel_ends
                               ? wait.context->OnCancelPolled(std::move(mark), signal_fd)
                               : wait.context->OnLaterCancelPolled(std::move(mark), signal_fd);
        }
        pollfd signal{signal_fd, POLLIN, 0};
        const auto left =
            std::min<std::chrono::milliseconds::rep>(deadline.Left().count(), step.count());
        ::poll(&signal, 1, static_cast<int>(left));
        // Taking the signal cancels the context, which tells the subscription.
        if (signal.revents != 0) (void)wait.context->Cancelled();
        if (interrupted->load()) return util::CanceledError();
        step = std::min(step * 2, std::chrono::milliseconds{4});
    }
}

// Removes the entry `name` of the directory `dir_fd`; `path` is its full name for errors.
util::Status RemoveAt(int dir_fd, const char* name, const std::string& path) {
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return util::Ok();
        return PathError("lstat", path, errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) {
            return PathError("unlinkat", path, errno);
        }
        return util::Ok();
    }
    // O_NOFOLLOW: should a link have taken the directory's place meanwhile, the open fails
    // rather than emptying the link's target.
    util::FileDescriptor fd(
        ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) return PathError("open", path, errno);
    std::vector<std::string> names;
    {
        DIR* dir = OpenListing(fd.get());
        if (dir == nullptr) return PathError("open", path, errno);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view entry_name = entry->d_name;
            if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
        }
        ::closedir(dir);
    }
    for (const auto& entry : names) {
        if (auto removed = RemoveAt(fd.get(), entry.c_str(), JoinPath(path, entry)); !removed) {
            return removed;
        }
    }
    fd.reset();
    if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return PathError("unlinkat", path, errno);
    }
    return util::Ok();
}

}  // namespace

util::Error PathError(std::string_view op, std::string_view path, int err) {
    return util::SystemError(fmt::format("{} {}", op, path), err);
}

util::Error NotRegularError(std::string_view path) {
    return util::Errorf("{}: not a regular file", path);
}

util::Error LinkError(std::string_view op, std::string_view from, std::string_view to, int err) {
    return util::SystemError(fmt::format("{} {} {}", op, from, to), err);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           SameInode(first, second);
}

util::Result<std::optional<struct stat>> StatRegular(const std::string& path) {
    auto opened = OpenRegularForStatus(path, "stat");
    if (opened) return std::optional<struct stat>(opened->second);
    if (opened.error().Is(util::ErrorKind::kNotFound)) return std::optional<struct stat>();
    return opened.error();
}

util::Status ChmodRegular(const std::string& path, mode_t mode) {
    auto opened = OpenRegularForStatus(path, "chmod");
    if (!opened) return opened.error();
    const auto& [fd, st] = *opened;
    if (ChmodOpened(fd.get(), path, st, mode) != 0) return PathError("chmod", path, errno);
    return util::Ok();
}

util::Status Chmod(const std::string& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) return PathError("chmod", path, errno);
    return util::Ok();
}

util::Result<util::FileDescriptor> CreateFresh(const std::string& path, mode_t mode) {
    if (auto removed = RemoveFile(path); !removed) return removed.error();
    util::FileDescriptor fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.Valid()) return PathError("open", path, errno);
    return fd;
}

util::Status CopyFile(const std::string& src, const std::string& dst, mode_t mode) {
    auto in = OpenForReading(src);
    if (!in) return in.error();
    return CopyOpenFile(*in, src, dst, mode);
}

util::Result<std::optional<struct stat>> Lstat(const std::string& path) {
    return StatWith(::lstat, "lstat", path, true);
}

util::Result<std::optional<struct stat>> StatExisting(const std::string& path) {
    return StatWith(::stat, "stat", path, false);
}

util::Result<std::string> ReadFile(const std::string& path, std::size_t limit) {
    return ReadRegular(path, limit);
}

util::Result<std::optional<std::string>> ReadFileIfExists(const std::string& path,
                                                          std::size_t limit) {
    auto text = ReadRegular(path, limit);
    if (text) return std::optional<std::string>(std::move(*text));
    const util::Error& error = text.error();
    if (error.Is(util::ErrorKind::kNotFound) || error.Is(util::ErrorKind::kNotDirectory)) {
        return std::optional<std::string>();
    }
    return error;
}

util::Result<std::string> ResolveLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return PathError("readlink", path, errno);
        target.resize(static_cast<std::size_t>(n));
        path = target.starts_with('/') ? target : JoinPath(ParentDir(path), target);
    }
    return PathError("open", path, ELOOP);
}

void SyncDirectory(const std::string& dir) {
    util::FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid()) ::fsync(fd.get());
}

util::Status WriteAll(int fd, std::string_view bytes, std::string_view path) {
    if (!WriteAll(fd, bytes)) return PathError("write", path, errno);
    return util::Ok();
}

util::Status RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return PathError("remove", path, errno);
    return util::Ok();
}

util::Status MkdirAll(const std::string& path, mode_t mode) {
    // Walks up to the first directory that exists, then makes the missing ones downwards.
    std::vector<std::string> missing;
    std::string current = path;
    for (;;) {
        struct stat st {};
        if (::stat(current.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) break;
            return PathError("mkdir", current, ENOTDIR);
        }
        missing.push_back(current);
        std::string parent = current;
        while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
        const auto slash = parent.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        current = parent.substr(0, slash);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), mode) == 0) continue;
        const int err = errno;
        struct stat st {};
        // Another process may have made it in between.
        if (err == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return PathError("mkdir", *it, err);
    }
    return util::Ok();
}

PendingReplacement::PendingReplacement(std::string temp, std::string target, bool sync, bool named)
    : temp_(std::move(temp)), target_(std::move(target)), sync_(sync), named_(named) {}

PendingReplacement::PendingReplacement(PendingReplacement&& other) noexcept
    : temp_(std::exchange(other.temp_, {})),
      target_(std::move(other.target_)),
      sync_(other.sync_),
      named_(other.named_) {}

PendingReplacement::~PendingReplacement() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

util::Status PendingReplacement::Commit() {
    const std::string temp = std::exchange(temp_, {});
    if (::rename(temp.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return named_ ? LinkError("rename", temp, target_, err) : PathError("rename", target_, err);
    }
    if (sync_) SyncDirectory(ParentDir(target_));
    return util::Ok();
}

util::Result<PendingReplacement> PrepareReplacement(const std::string& path, std::string_view bytes,
                                                    const ReplaceOptions& options) {
    auto resolved = ResolveLinks(path);
    if (!resolved) return resolved.error();
    const std::string& target = *resolved;

    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    // A FIFO or a device is not ours to replace (root's rename would even succeed over
    // /dev/null); a directory fails the rename by itself.
    if (existed && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)) return NotRegularError(path);
    // Only a file that was not there is made as an ordinary create makes it; the others get
    // their mode set below, and until then nobody else may read the new content.
    std::optional<mode_t> mode = options.force_mode;
    if (existed && !mode) mode = old.st_mode & 07777;

    const std::string dir = ParentDir(target);
    const std::string base = target.substr(target.rfind('/') + 1);
    const mode_t create_mode = mode ? 0600 : options.new_file_mode;
    // The fixed name belongs to the caller only in the folder it named (and locks): beside a
    // link's target in another folder, a file of that name is someone else's.
    const bool named =
        !options.temp_suffix.empty() && (target == path || SameFile(ParentDir(path), dir));
    std::string temp = path + std::string(options.temp_suffix);
    if (!named) RemoveStaleTemporaries(dir, base);
    util::Result<util::FileDescriptor> created =
        // What stands at a fixed name is left over from a writer that did not finish (the
        // callers' lock keeps live ones out), and a link planted there is not written through.
        named ? CreateFresh(temp, create_mode)
              : CreateTemporary(temp, dir, base, create_mode, target);
    if (!created) return created.error();
    util::FileDescriptor fd = std::move(*created);
    // From here on the temporary file goes again with `pending` on every failure.
    PendingReplacement pending(temp, target, options.sync, named);
    const std::string& shown = named ? temp : target;

    if (!WriteAll(fd.get(), bytes)) return PathError("write", shown, errno);
    if (mode && ::fchmod(fd.get(), *mode) != 0) return PathError("chmod", shown, errno);
    // Only root can hand a file to another owner; for everyone else the owner is unchanged.
    if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        (void)!::fchown(fd.get(), old.st_uid, old.st_gid);
    }
    if (options.sync && ::fsync(fd.get()) != 0) return PathError("sync", shown, errno);
    if (::close(fd.release()) != 0) return PathError("close", shown, errno);
    return pending;
}

util::Status ReplaceFile(const std::string& path, std::string_view bytes,
                         const ReplaceOptions& options) {
    auto pending = PrepareReplacement(path, bytes, options);
    if (!pending) return pending.error();
    return pending->Commit();
}

util::Result<bool> AppendLocked(const std::string& path, std::string_view bytes,
                                mode_t new_file_mode,
                                const std::function<bool(std::string_view)>& decide,
                                const LockWait& wait) {
    bool created = false;
    struct stat st {};
    auto opened = OpenRegular(path, O_RDWR | O_APPEND, 0, st);
    if (!opened && opened.error().Is(util::ErrorKind::kNotFound)) {
        // A declined append leaves no empty file behind; the answer is asked again under
        // the lock, since another appender may come first.
        if (decide && !decide({})) return false;
        // A link whose target is missing: O_EXCL would meet the link itself, so the target
        // is made, where an append through the link would write once it exists.
        auto target = ResolveLinks(path);
        if (!target) return target.error();
        // O_EXCL, so that only a file made here gets `new_file_mode` set exactly. A failed
        // open names `path`, as the append asked for it.
        opened =
            OpenRegular(*target, O_RDWR | O_CREAT | O_EXCL | O_APPEND, new_file_mode, st, path);
        if (opened) {
            created = true;
        } else if (opened.error().Is(util::ErrorKind::kAlreadyExists)) {
            opened = OpenRegular(path, O_RDWR | O_APPEND, 0, st);
        }
    }
    if (!opened) return opened.error();
    util::FileDescriptor fd = std::move(*opened);
    if (created && ::fchmod(fd.get(), new_file_mode) != 0) return PathError("chmod", path, errno);
    // A cancelled append writes nothing, and waits for no holder either.
    if (auto locked = AwaitFlock(fd.get(), path, wait, true); !locked) return locked.error();
    if (wait.context != nullptr && wait.context->Cancelled()) return util::CanceledError();

    // The size under the lock: another appender may have written since the open.
    if (::fstat(fd.get(), &st) != 0) return PathError("stat", path, errno);
    const off_t size = st.st_size;
    bool ends_in_line_feed = true;
    if (decide) {
        if (::lseek(fd.get(), 0, SEEK_SET) < 0) return PathError("read", path, errno);
        auto content = ReadAll(fd.get(), path, kDefaultReadLimit);
        if (!content) return content.error();
        if (!decide(*content)) return false;
        ends_in_line_feed = content->empty() || content->back() == '\n';
    } else if (size > 0) {
        char last = '\n';
        ssize_t n;
        while ((n = ::pread(fd.get(), &last, 1, size - 1)) < 0 && errno == EINTR) {
        }
        if (n < 0) return PathError("read", path, errno);
        ends_in_line_feed = last == '\n';
    }
    if (bytes.empty()) return false;

    std::string out;
    out.reserve(bytes.size() + 1);
    if (!ends_in_line_feed) out += '\n';
    out += bytes;
    if (!WriteAll(fd.get(), out)) {
        const int err = errno;
        // No half line stays behind for the next appender to run into.
        (void)!::ftruncate(fd.get(), size);
        return PathError("write", path, err);
    }
    if (::fsync(fd.get()) != 0) return PathError("sync", path, errno);
    if (::close(fd.release()) != 0) return PathError("close", path, errno);
    return true;
}

util::Status RemoveAll(const std::string& path) {
    return RemoveAt(AT_FDCWD, path.c_str(), path);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    std::string out(dir);
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

std::string CleanPath(std::string_view path) {
    if (path.empty()) return {};
    std::string clean = std::filesystem::path(path).lexically_normal().generic_string();
    while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    return clean;
}

std::string ParentDir(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

util::Result<DirectoryLock> LockDirectory(const std::string& path, const LockWait& wait) {
    util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return PathError("open", path, errno);
    if (auto locked = AwaitFlock(fd.get(), path, wait, false); !locked) return locked.error();
    return DirectoryLock(std::move(fd));
}

util::Result<std::optional<DirectoryLock>> TryLockDirectory(const std::string& path) {
    util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return PathError("open", path, errno);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<DirectoryLock>();
        if (errno != EINTR) return PathError("flock", path, errno);
    }
    return std::optional<DirectoryLock>(DirectoryLock(std::move(fd)));
}

// ---------------------------------------------------------------------------------------
// Descriptors and entries.

util::Status TryLink(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) return util::Ok();
    return LinkError("link", from, to, errno);
}

util::Status TryRename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return util::Ok();
    return LinkError("rename", from, to, errno);
}

util::Status TryExchange(const std::string& a, const std::string& b) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
        return util::Ok();
    }
    const int err = errno;
#elif defined(__APPLE__)
    if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0) return util::Ok();
    const int err = errno;
#else
    const int err = ENOTSUP;
#endif
    return LinkError("rename", a, b, err);
}

util::Result<util::FileDescriptor> OpenForReading(const std::string& path) {
    struct stat info {};
    return OpenRegular(path, O_RDONLY, 0, info);
}

util::Result<util::FileDescriptor> OpenForAppend(const std::string& path, mode_t mode) {
    struct stat info {};
    return OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT, mode, info);
}

util::Status SetMode(const util::FileDescriptor& file, mode_t mode, std::string_view path) {
    if (::fchmod(file.get(), mode) != 0) return PathError("chmod", path, errno);
    return util::Ok();
}

util::Status Sync(const util::FileDescriptor& file, std::string_view path) {
    if (::fsync(file.get()) != 0) return PathError("sync", path, errno);
    return util::Ok();
}

util::Result<bool> NamesOpenFile(const std::string& path, const util::FileDescriptor& file) {
    struct stat held {};
    if (::fstat(file.get(), &held) != 0) return PathError("stat", path, errno);
    auto there = Lstat(path);
    if (!there) return there.error();
    return *there && SameInode(**there, held);
}

util::Status CopyOpenFile(const util::FileDescriptor& in, std::string_view in_name,
                          const std::string& dst, mode_t mode) {
    util::FileDescriptor out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!out.Valid()) return PathError("open", dst, errno);
    char buffer[64 * 1024];
    off_t offset = 0;
    while (true) {
        const ssize_t got = ::pread(in.get(), buffer, sizeof buffer, offset);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return PathError("read", in_name, errno);
        }
        const std::string_view piece(buffer, static_cast<std::size_t>(got));
        if (auto put = WriteAll(out.get(), piece, dst); !put) return put;
        offset += got;
    }
    if (::close(out.release()) != 0) return PathError("close", dst, errno);
    return util::Ok();
}

bool FillClosedStandardDescriptors() {
    // Slots are filled from 0 up, so each new descriptor lands in the lowest free one, which is
    // the slot itself; dup2 covers the case where it does not. Nothing here is close-on-exec:
    // these are the standard descriptors the programs the tool starts inherit.
    for (int slot = 0; slot <= 2; ++slot) {
        if (::fcntl(slot, F_GETFD) != -1 || errno != EBADF) continue;
        int fd = ::open("/dev/null", (slot == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (fd < 0) {
            int ends[2];
            if (::pipe(ends) != 0) return false;
            ::close(ends[1]);
            fd = ends[0];
        }
        if (fd != slot) {
            const bool moved = ::dup2(fd, slot) == slot;
            ::close(fd);
            if (!moved) return false;
        }
    }
    return true;
}

}  // namespace platform
