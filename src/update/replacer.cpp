#include "update/replacer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file.hpp"
#include "util/output.hpp"

namespace update {
namespace {

// errno of a failed call, or 0.
int Renamed(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// File systems without hard links answer link(2) with one of these.
bool NoHardLinks(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == ENOTSUP || err == EMLINK;
}

// Copies everything in `in` (from its start, whatever its offset) into `dst`.
util::Status CopyInto(int in, std::string_view in_name, const std::string& dst) {
    platform::FileDescriptor out(
        ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
    if (!out.Valid()) return platform::PathError("open", dst, errno);
    char buffer[64 * 1024];
    off_t offset = 0;
    while (true) {
        const ssize_t got = ::pread(in, buffer, sizeof buffer, offset);
        if (got == 0) return util::Ok();
        if (got < 0) {
            if (errno == EINTR) continue;
            return platform::PathError("read", in_name, errno);
        }
        const std::string_view piece(buffer, static_cast<std::size_t>(got));
        if (auto put = platform::WriteAll(out.get(), piece, dst); !put) return put;
        offset += got;
    }
}

}  // namespace

util::Status CopyFile(const std::string& src, const std::string& dst) {
    platform::FileDescriptor in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) return platform::PathError("open", src, errno);
    return CopyInto(in.get(), src, dst);
}

util::Status NamesOpenFile(const std::string& path, int fd) {
    struct stat held {};
    if (::fstat(fd, &held) != 0) return platform::PathError("stat", path, errno);
    auto there = platform::Lstat(path);
    if (!there) return there.error();
    if (*there && (*there)->st_dev == held.st_dev && (*there)->st_ino == held.st_ino) {
        return util::Ok();
    }
    return util::Errorf("{} is no longer the file that was downloaded", path);
}

util::Status ReplaceBinaryWithBackup(const std::string& current, const std::string& new_path,
                                     const std::string& backup,
                                     const platform::FileDescriptor* new_file) {
    // 1. Keep the old executable under the backup name without taking it from its place.
    //    Where hard links are impossible it is moved aside instead, and `current` stays
    //    empty until step 2.
    bool moved = false;
    if (auto removed = platform::RemoveFile(backup); !removed) {
        return removed.error().Wrap("failed to backup old version");
    }
    if (::link(current.c_str(), backup.c_str()) != 0) {
        const int err = errno;
        if (err == EXDEV) {
            if (auto copied = CopyFile(current, backup); !copied) {
                return copied.error().Wrap("failed to backup old version (EXDEV fallback)");
            }
        } else if (NoHardLinks(err)) {
            if (const int failed = Renamed(current, backup)) {
                return platform::LinkError("rename", current, backup, failed)
                    .Wrap("failed to backup old version");
            }
            moved = true;
        } else {
            return platform::LinkError("link", current, backup, err)
                .Wrap("failed to backup old version");
        }
    }

    // 2. One rename puts the new executable in place: the downloaded file, checked as late
    //    as can be, since anything else at its name is not what was verified.
    util::Status placed = new_file ? NamesOpenFile(new_path, new_file->get()) : util::Ok();
    if (placed) {
        const int err = Renamed(new_path, current);
        if (err == 0) return util::Ok();
        if (err == EXDEV) {
            // Copied in, never written through: `current` may be running (ETXTBSY) and is
            // still a hard link of the backup.
            if (!moved && ::unlink(current.c_str()) != 0) {
                return platform::PathError("remove", current, errno)
                    .Wrap("failed to delete old version");
            }
            auto copied = new_file ? CopyInto(new_file->get(), new_path, current)
                                   : CopyFile(new_path, current);
            if (!copied) {
                ::rename(backup.c_str(), current.c_str());
                return copied.error().Wrap("failed to copy new version (EXDEV fallback)");
            }
            ::unlink(new_path.c_str());
            return util::Ok();
        }
        placed = platform::LinkError("rename", new_path, current, err);
    }

    if (moved) {
        if (const int failed = Renamed(backup, current)) {
            util::Printf("Warning: Failed to restore old version: {}\n",
                         platform::LinkError("rename", backup, current, failed).Message());
        }
    } else {
        // The old executable never left its place; only the backup goes.
        ::unlink(backup.c_str());
    }
    return placed.error().Wrap("failed to replace new version");
}

util::Status ReplaceBinary(const std::string& current, const std::string& new_path,
                           const platform::FileDescriptor* new_file) {
    return ReplaceBinaryWithBackup(current, new_path, current + ".old", new_file);
}

}  // namespace update
