// The system as the tests of `pair`'s dependency report and install help see it.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/pair.hpp"
#include "termcolor/termcolor.hpp"

namespace cmd {

// Probes answered from sets: which ports listen and which programs are on the search path.
struct FakeSystem {
    std::set<int> listening;
    std::set<std::string, std::less<>> programs;
    std::string manager;
    std::string os = "linux";
    bool root = false;
    std::vector<std::string> probes;

    PairEnvironment Environment() {
        return PairEnvironment{
            .probes = {
                .check_tcp_port =
                    [this](const std::string& host, int port, std::chrono::milliseconds timeout) {
                        probes.push_back(host + ":" + std::to_string(port) + " " +
                                         std::to_string(timeout.count()) + "ms");
                        return listening.contains(port);
                    },
                .command_exists = [this](std::string_view name) { return programs.contains(name); },
            },
            .package_manager = [this] { return manager; },
            .os = os,
            .as_root = root,
        };
    }
};

// What `fn` prints on standard output.
template <typename Fn>
inline std::string Captured(Fn fn) {
    ::testing::internal::CaptureStdout();
    fn();
    return ::testing::internal::GetCapturedStdout();
}

class FakeSystemTest : public ::testing::Test {
  protected:
    void SetUp() override { termcolor::SetNoColor(true); }
    FakeSystem system_;
};

}  // namespace cmd
