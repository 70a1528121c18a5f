// File-system steps of the configuration store, with errors worded the way the rest of the
// tool reports a failed system call: "<op> <path>: <reason>".
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace config::fs {

// "open /x/config.json: permission denied".
util::Error PathError(std::string_view op, std::string_view path, int err);
// "rename /x/a /x/b: permission denied".
util::Error LinkError(std::string_view op, std::string_view from, std::string_view to, int err);

// stat(2), following symbolic links: nullopt when nothing is there.
util::Result<std::optional<struct stat>> Stat(const std::string& path);

// Creates `path` and its missing parents with `mode` (the umask applies).
util::Status MkdirAll(const std::string& path, mode_t mode);
util::Result<std::string> ReadFile(const std::string& path);
// Creates or truncates `path` (a new file gets `mode`, an existing one keeps its own).
util::Status WriteFile(const std::string& path, std::string_view data, mode_t mode);
// Creates or truncates `path`, sets `mode` whatever the file had, writes and fsyncs.
util::Status WriteFileSynced(const std::string& path, std::string_view data, mode_t mode);
util::Status RemoveAll(const std::string& path);

// An exclusive flock on a directory, held until destroyed.
class DirectoryLock {
  public:
    explicit DirectoryLock(int fd) : fd_(fd) {}
    DirectoryLock(DirectoryLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DirectoryLock& operator=(DirectoryLock&&) = delete;
    ~DirectoryLock();
    // Makes a rename inside the directory durable (best effort).
    void SyncDirectory() const;

  private:
    int fd_;
};
util::Result<DirectoryLock> LockDirectory(const std::string& path);

}  // namespace config::fs
