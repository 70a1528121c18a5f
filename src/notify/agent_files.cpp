/*
 * Reads files, checks that a file can be read, creates directory chains, and replaces files by
 * writing a temporary file and renaming it over the target. replaceFile first follows symbolic
 * links through resolveLinks, then writes, sets the mode and owner, syncs and closes the temporary
 * file, renames it and syncs the directory, in that order. Every failure becomes an "<op> <path>:
 * <reason>" error through pathError, with errno saved before any cleanup call can change it.
 */
#include "notify/agent_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace notify {

namespace {

util::Error pathError(std::string_view op, std::string_view path, int err) {
    return util::errorf("{} {}: {}", op, path, std::strerror(err));
}

// Follows symbolic links until a path that is not one (which may not exist yet), so that
// the rename replaces the link's target and not the link.
util::Result<std::string> resolveLinks(std::string path) {
    // Stops after 40 hops with ELOOP, so a link cycle cannot loop forever. A path that lstat
    // cannot read, such as a missing one, ends the walk as it is, so a dangling link yields the
    // path its target would have.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        // The buffer is one byte larger than the size lstat reports, and a link that reports size
        // 0 gets 256 bytes. readlink writes no NUL, so the string is cut to the returned count.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) {
            return pathError("readlink", path, errno);
        }
        target.resize(static_cast<std::size_t>(n));
        // A relative target is taken relative to the link's own directory: a link "/h/.cfg"
        // pointing to "dots/cfg" continues with "/h/dots/cfg".
        path = target.starts_with('/') ? target : joinPath(parentDir(path), target);
    }
    return pathError("open", path, ELOOP);
}

bool writeAll(int fd, std::string_view bytes) {
    // write may accept fewer bytes than asked; the rest goes round the loop again, and an
    // interrupted call is retried.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string joinPath(std::string_view dir, std::string_view name) {
    // An empty dir gives the bare name. "a/" and "a" both join with "b" to give "a/b".
    if (dir.empty()) return std::string(name);
    std::string out(dir);
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

std::string parentDir(std::string_view path) {
    auto slash = path.rfind('/');
    // "file" gives ".", "/x" gives "/" and "a/b/c" gives "a/b".
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

util::Result<std::string> readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return pathError("open", path, errno);
    std::string out;
    char buf[65536];
    // Reads 64 KiB at a time until read returns 0. errno is saved before close can overwrite it.
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return pathError("read", path, err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

util::Status readableOrMissing(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR: a file stands where a directory of the path belongs, so no settings file
        // can be there; the installation then fails creating the directory.
        if (errno == ENOENT || errno == ENOTDIR) return util::Ok();
        return pathError("open", path, errno);
    }
    struct stat st {};
    // A directory opens read-only without error, so only fstat tells it apart; it is then reported
    // as EISDIR under "read".
    const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (directory) return pathError("read", path, EISDIR);
    return util::Ok();
}

util::Status makeDirs(const std::string& dir, mode_t mode) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return util::Ok();
        return pathError("mkdir", dir, ENOTDIR);
    }
    std::string parent = parentDir(dir);
    // Missing parents are made first, recursively, stopping at "." or "/" so that relative and
    // absolute paths both end.
    if (parent != dir && parent != "." && parent != "/") {
        if (auto status = makeDirs(parent, mode); !status) return status;
    }
    if (::mkdir(dir.c_str(), mode) != 0) {
        int err = errno;
        // Someone else may have made it meanwhile.
        if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return util::Ok();
        }
        return pathError("mkdir", dir, err);
    }
    return util::Ok();
}

util::Status replaceFile(const std::string& path, std::string_view bytes, mode_t new_file_mode) {
    auto resolved = resolveLinks(path);
    if (!resolved) return resolved.error();
    const std::string& target = *resolved;

    mode_t mode = new_file_mode;
    struct stat old {};
    bool existed = ::stat(target.c_str(), &old) == 0;
    // The permission bits, including setuid, setgid and sticky, carry over from the file being
    // replaced.
    if (existed) mode = old.st_mode & 07777;

    std::string dir = parentDir(target);
    // When the target has no "/", rfind gives npos, and npos + 1 wraps to 0, so the whole name is
    // the base.
    std::string base = target.substr(target.rfind('/') + 1);
    std::string temp = joinPath(dir, "." + base + ".vopsel-XXXXXX");
    // The temporary file lies in the target's directory so the rename stays within one file
    // system. mkostemp rewrites the Xs in temp in place, so every later unlink removes the file
    // actually created.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return pathError("open", target, errno);

    auto fail = [&](std::string_view op) -> util::Status {
        // errno is read first because close and unlink may overwrite it; then the temporary file
        // is removed.
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return pathError(op, target, err);
    };
    if (!writeAll(fd, bytes)) return fail("write");
    if (::fchmod(fd, mode) != 0) return fail("chmod");
    // Only root can hand a file to another owner; for everyone else the owner is unchanged.
    if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        (void)!::fchown(fd, old.st_uid, old.st_gid);
    }
    // The data is synced before the rename, so the real name never points at bytes that are not
    // yet on disk.
    if (::fsync(fd) != 0) return fail("sync");
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return pathError("close", target, err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return pathError("rename", target, err);
    }
    // Syncing the directory makes the rename itself durable. A failure here is ignored, since the
    // file has already been replaced.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return util::Ok();
}

}  // namespace notify
