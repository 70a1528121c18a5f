// What the config tests share: a private HOME with the paths of the tool's folder in it, and a
// provider of default text that counts its calls.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace configtest {

namespace stdfs = std::filesystem;

// A private HOME for each test.
class ConfigTest : public ::testing::Test {
  protected:
    support::Sandbox sandbox_;
    support::ScopedEnv env_ = sandbox_.Apply();
    std::string home_ = sandbox_.Home().string();

    std::string Dir() const { return home_ + "/.vopsel"; }
    std::string Path(std::string_view name) const { return Dir() + "/" + std::string(name); }

    void WriteConfig(std::string_view text, mode_t mode = 0600) {
        stdfs::create_directories(Dir());
        ::chmod(Dir().c_str(), 0700);
        std::ofstream(Path("config.json"), std::ios::binary) << text;
        ::chmod(Path("config.json").c_str(), mode);
    }

    static std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static mode_t ModeOf(const std::string& file) {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
        return st.st_mode & 0777;
    }
};

inline int provider_calls = 0;
inline std::string CountingProvider() {
    ++provider_calls;
    return "from-provider";
}

}  // namespace configtest
