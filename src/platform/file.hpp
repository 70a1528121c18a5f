// The one file layer: every command that reads or writes a file goes through here, so that
// replacing, appending and error wording are done once and done right. Errors name the
// step and the path the way a failed system call reads: "<op> <path>: <reason>", with the
// lower-case system texts ("not a directory", "permission denied").
#pragma once

#include <sys/stat.h>  // IWYU pragma: export (struct stat is part of this interface)

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/context.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"

namespace platform {

// "open /x/data.json: permission denied". The errors of the failed system calls below
// carry the errno's kind (ErrnoKind in util), which callers test rather than the text.
util::Error PathError(std::string_view op, std::string_view path, int err);
// "/x/data.json: not a regular file".
util::Error NotRegularError(std::string_view path);
// "rename /x/a /x/b: permission denied".
util::Error LinkError(std::string_view op, std::string_view from, std::string_view to, int err);

// lstat(2), not following a symbolic link: nullopt when nothing is there (also when a path
// component is a file: "not a directory" counts as missing).
util::Result<std::optional<struct stat>> Lstat(const std::string& path);
// stat(2), following symbolic links: only "no such file or directory" counts as missing; a
// file standing where a directory of the path belongs fails with "stat <path>: not a
// directory".
util::Result<std::optional<struct stat>> StatExisting(const std::string& path);

// Every file below is opened without ever blocking: anything but a regular file in its
// place (a FIFO, a device, a socket) fails with "<path>: not a regular file" instead of
// hanging the open or a read, and a directory read as a file fails with "read <path>: is a
// directory".

// True when a status query on `path` (following symbolic links) succeeds, whatever kind of
// file it finds; "" never exists.
bool Exists(const std::string& path);
// True when `a` and `b` (symbolic links followed) are the same file: the same device and
// inode. False when either cannot be examined.
bool SameFile(const std::string& a, const std::string& b);

// The status of the regular file at `path` (symbolic links followed), read through the
// descriptor that was opened, so that what was checked is what the answer is about. nullopt
// when nothing is there (only "no such file or directory": a file where a directory of the
// path belongs fails with "stat <path>: not a directory"). Anything but a regular file (a
// device, a FIFO, a folder) fails with "<path>: not a regular file"; it is never opened in a
// way that could block or act on a device.
util::Result<std::optional<struct stat>> StatRegular(const std::string& path);
// Sets the mode of the regular file at `path` through the descriptor that found it regular;
// anything else fails as StatRegular does and keeps its mode. Fails with "chmod <path>:
// <reason>" (also when nothing is there).
util::Status ChmodRegular(const std::string& path, mode_t mode);
// chmod(2), following symbolic links. Fails with "chmod <path>: <reason>".
util::Status Chmod(const std::string& path, mode_t mode);

// A new, empty file at `path`, opened for reading and writing: whatever entry was there is
// removed first (a planted symbolic or hard link is dropped, never written through), then the
// file is created exclusively without following a link, with `mode` (the umask applies).
// Fails with "remove <path>: <reason>" or "open <path>: <reason>".
util::Result<util::FileDescriptor> CreateFresh(const std::string& path, mode_t mode);

// CopyOpenFile of the regular file at `src`, opened as OpenForReading opens it: anything
// else there fails with "<src>: not a regular file", without blocking. Fails with "open
// <src>: <reason>" as well.
util::Status CopyFile(const std::string& src, const std::string& dst, mode_t mode);

// How long a lock held by another process is waited for, and what ends the wait early.
inline constexpr std::chrono::milliseconds kLockWaitLimit{5000};
struct LockWait {
    // The command's context: a cancellation (SIGINT, SIGTERM) that comes while the wait goes
    // on ends it with "context canceled"; one from before does not, and a free lock is taken
    // whatever the context. None: only the limit ends it.
    const util::Context* context = nullptr;
    // After this the wait fails with "<name> is locked by another process".
    std::chrono::milliseconds limit = kLockWaitLimit;
    // What the error names; empty: the locked path.
    std::string_view name;
};

// The whole file. A file larger than `limit` fails with "read <path>: file too large".
inline constexpr std::size_t kDefaultReadLimit = std::size_t{64} << 20;
util::Result<std::string> ReadFile(const std::string& path, std::size_t limit = kDefaultReadLimit);
// Like ReadFile, but nothing there (no such file, or a file where a directory of the path
// belongs) is nullopt rather than an error; every other failure stays one.
util::Result<std::optional<std::string>> ReadFileIfExists(const std::string& path,
                                                          std::size_t limit = kDefaultReadLimit);

// The path that `path` names once its symbolic links are followed to a path that is not one
// (which may not exist yet): a rename onto it replaces the link's target, not the link.
util::Result<std::string> ResolveLinks(std::string path);

// fsync of a directory, so that a rename inside it is durable (best effort).
void SyncDirectory(const std::string& dir);

// Writes all of `bytes` to `fd`, going on after short and interrupted writes. Fails with
// "write <path>: <reason>", `path` naming the descriptor's file.
util::Status WriteAll(int fd, std::string_view bytes, std::string_view path);

// Removes the directory entry `path` itself (a link, never its target); nothing there is no
// error. Fails with "remove <path>: <reason>".
util::Status RemoveFile(const std::string& path);

// Creates `path` and its missing parents with `mode` (the umask applies); existing
// directories stay as they are. Fails with "mkdir <path>: <reason>".
util::Status MkdirAll(const std::string& path, mode_t mode);

struct ReplaceOptions {
    // Mode of a file that did not exist; an existing file keeps its own.
    mode_t new_file_mode = 0644;
    // When set, the file gets this mode whatever it had (a private file's 0600).
    std::optional<mode_t> force_mode;
    // fsync of the file before the rename and of the directory after it.
    bool sync = true;
    // When not empty, the temporary file is `path` with this appended (a name other programs
    // know, such as ".tmp"), made fresh: a stale one is removed and the new one created
    // exclusively, never through a link. Processes that share the name must hold a lock on
    // the folder around the replacement. The fixed name is used only where the file replaced
    // lies in `path`'s own folder: through a symbolic link into another folder, the temporary
    // file beside the target gets the unique name below, and no file there of the fixed name
    // is removed. When empty, the name is
    // ".<name>.vopsel-XXXXXX", unique, and such names left by a writer that was killed are
    // removed once they are older than kStaleTemporaryAge.
    std::string_view temp_suffix;
};

// Age after which a temporary file of ours beside the file being replaced counts as left
// over: a writer holds its own for the few milliseconds of a write, a sync and a rename.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

// Replaces the file at `path` with `bytes` without ever leaving it truncated: a temporary
// file in the same directory is written, synced and renamed onto the real path (the target
// of a symbolic link, so links survive). A new file gets `new_file_mode` as an ordinary
// create would (the umask applies). Something in the file's place that is neither a regular
// file nor a directory fails with "<path>: not a regular file" and stays. The temporary file
// is removed on every failure.
util::Status ReplaceFile(const std::string& path, std::string_view bytes,
                         const ReplaceOptions& options = {});

// ReplaceFile in its two steps, for callers that report them apart: the temporary file
// written in full, then the rename. Destroyed without a Commit, it removes its temporary file.
class PendingReplacement {
  public:
    PendingReplacement(std::string temp, std::string target, bool sync, bool named);
    PendingReplacement(PendingReplacement&& other) noexcept;
    PendingReplacement& operator=(PendingReplacement&&) = delete;
    PendingReplacement(const PendingReplacement&) = delete;
    PendingReplacement& operator=(const PendingReplacement&) = delete;
    ~PendingReplacement();

    // Renames the temporary file onto the target. Fails with "rename <target>: <reason>", or
    // "rename <temp> <target>: <reason>" when the temporary name is a fixed one; the
    // temporary file is removed then.
    util::Status Commit();

  private:
    std::string temp_;
    std::string target_;
    bool sync_ = true;
    bool named_ = false;
};
util::Result<PendingReplacement> PrepareReplacement(const std::string& path, std::string_view bytes,
                                                    const ReplaceOptions& options = {});

// Appends `bytes` to the file at `path` under an exclusive flock: a line feed first when
// the file is not empty and does not end in one, then `bytes` in one write, then fsync. A
// new file is created with `new_file_mode`; an existing one keeps its mode. When `decide`
// is given it sees the current content under the lock, and nothing is written unless it
// returns true (for a missing file it may be asked once more before the file is made, so it
// must not act on its own). The result tells whether anything was appended. A symbolic link
// whose target is missing gets that target created, as an append through it would once it
// exists. The lock is waited for as `wait` says; nothing is written, and no holder waited
// for, once its context is cancelled.
util::Result<bool> AppendLocked(const std::string& path, std::string_view bytes,
                                mode_t new_file_mode,
                                const std::function<bool(std::string_view)>& decide = {},
                                const LockWait& wait = {});

// Removes `path` and everything below it without following symbolic links (a link is
// removed, never its target). Nothing there is no error.
util::Status RemoveAll(const std::string& path);

// `dir` joined with `name` by one "/".
std::string JoinPath(std::string_view dir, std::string_view name);
// `path` cleaned lexically: repeated separators, "." and the ".." that follow a name go, and
// so does a trailing separator ("a//b/../c/" is "a/c"). Symbolic links are not looked at.
std::string CleanPath(std::string_view path);
// Everything before the last "/", "." when there is none.
std::string ParentDir(std::string_view path);

// An exclusive flock on a directory, held until destroyed.
class DirectoryLock {
  public:
    explicit DirectoryLock(util::FileDescriptor fd) : fd_(std::move(fd)) {}

  private:
    util::FileDescriptor fd_;
};
// Waits for the lock as `wait` says.
util::Result<DirectoryLock> LockDirectory(const std::string& path, const LockWait& wait = {});
// LockDirectory without the wait: nullopt while another holder has the lock.
util::Result<std::optional<DirectoryLock>> TryLockDirectory(const std::string& path);

// ---------------------------------------------------------------------------------------
// Descriptors and entries: creating, appending, syncing, copying, and the moves whose
// failures a caller may fall back from.

// The moves on two paths, failing with LinkError ("rename /x/a /x/b: permission denied"):
// callers that take some failures for a way round (another file system, no hard links) test
// the error's kind.

// link(2): `to` becomes another name of `from` (a symbolic link itself, not its target).
util::Status TryLink(const std::string& from, const std::string& to);
// rename(2).
util::Status TryRename(const std::string& from, const std::string& to);
// Swaps the files that `a` and `b` name in one step, so that neither name is ever missing
// (renameat2's RENAME_EXCHANGE on Linux, RENAME_SWAP on macOS). Where the system or the file
// system cannot (ENOTSUP, EINVAL, ENOSYS), it fails without touching either.
util::Status TryExchange(const std::string& a, const std::string& b);

// Opens the regular file `path` for reading (symbolic links followed), without blocking on
// anything else: that fails with "<path>: not a regular file".
util::Result<util::FileDescriptor> OpenForReading(const std::string& path);

// Opens `path` for writing at its end, creating it with `mode` (the umask applies) when it
// is missing; symbolic links are followed. Only a regular file is opened: anything else
// fails with "<path>: not a regular file", without blocking.
util::Result<util::FileDescriptor> OpenForAppend(const std::string& path, mode_t mode);

// fchmod(2) and fsync(2) of an open file; `path` names it in the error.
util::Status SetMode(const util::FileDescriptor& file, mode_t mode, std::string_view path);
util::Status Sync(const util::FileDescriptor& file, std::string_view path);

// True when `path` itself (a link, not its target) names the file open as `file`: the same
// device and inode. Nothing at `path` is false.
util::Result<bool> NamesOpenFile(const std::string& path, const util::FileDescriptor& file);

// Gives every one of standard input, output and error that is closed a descriptor of its
// own, before the process opens anything else: a closed slot would otherwise be taken by the
// first descriptor the tool opens (its wake pipe, a signalfd, config.json), which it would
// then read as its input or write its output into. Input reads /dev/null, output and error
// write there. Without /dev/null, a closed slot becomes a pipe's reading end whose writing
// end is closed: read, it is at its end; written, it fails, as a closed descriptor does.
// False when a slot could be given neither.
bool FillClosedStandardDescriptors();

// Copies every byte of the open file `in` (from its start, whatever its offset) into `dst`,
// created with `mode` (the umask applies) or truncated when it exists. `in_name` names `in`
// in a read error; the rest fails with "open", "write" or "close" and `dst`.
util::Status CopyOpenFile(const util::FileDescriptor& in, std::string_view in_name,
                          const std::string& dst, mode_t mode);

}  // namespace platform
