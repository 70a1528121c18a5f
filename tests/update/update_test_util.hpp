// What the update tests share: the asset name of this platform, a temporary directory, and the
// calls that write a file there and ask whether one is there.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace updatetest {

namespace fs = std::filesystem;

inline const std::string kAsset = "vopsel-linux-amd64";

inline void WriteAll(const fs::path& path, std::string_view data, mode_t mode = 0755) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    fs::permissions(path, static_cast<fs::perms>(mode));
}

inline bool Exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class TempDir {
  public:
    explicit TempDir(const char* base = "/tmp") {
        std::string pattern = std::string(base) + "/vopsel-update-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }
    fs::path operator/(const char* name) const { return path_ / name; }

  private:
    fs::path path_;
};

}  // namespace updatetest
