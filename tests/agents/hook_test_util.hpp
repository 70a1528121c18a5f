// A temporary home directory for the hook tests, removed again at the end of each test.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "agents/hooks.hpp"
#include "support/sandbox.hpp"

namespace hooktest {

inline std::string DataFile(const std::string& name) {
    return std::string(VOPSEL_TEST_DATA) + "/hooks/" + name;
}

using support::ReadFile;

using support::ModeOf;

// A search path of one directory.
inline agents::HookManager::LookPathFunc SearchIn(const std::string& dir) {
    return [dir](std::string_view name) -> std::optional<std::string> {
        std::string path = dir + "/" + std::string(name);
        if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
        return path;
    };
}

class HomeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vopsel-hooks-XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        home_ = root_ + "/home";
        std::filesystem::create_directories(home_);
        bin_ = root_ + "/bin/vopsel";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // A manager whose executable path is `binary` (by default a path under the test's root).
    agents::HookManager Manager(const std::string& binary = "") const {
        return agents::HookManager(
            binary.empty() ? bin_ : binary, [home = home_] { return home; },
            SearchIn(root_ + "/bin"));
    }

    std::string Path(const std::string& relative) const { return home_ + "/" + relative; }

    void Put(const std::string& relative, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
        std::ofstream(Path(relative), std::ios::binary) << bytes;
    }

    std::string get(const std::string& relative) const { return ReadFile(Path(relative)); }

    bool Exists(const std::string& relative) const {
        return std::filesystem::exists(std::filesystem::symlink_status(Path(relative)));
    }

    void Mkdir(const std::string& relative) const {
        std::filesystem::create_directories(Path(relative));
    }

    // An executable script that records its arguments, one per line, in `log`.
    void MakeRecordingScript(const std::string& script, const std::string& log) const {
        std::filesystem::create_directories(std::filesystem::path(script).parent_path());
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                              << log << "'\n";
        ::chmod(script.c_str(), 0755);
    }

    std::string root_;
    std::string home_;
    std::string bin_;
};

}  // namespace hooktest
