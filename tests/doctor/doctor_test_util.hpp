// What the doctor tests share: a sandboxed home whose config.json the checks read, and phones
// behind a fake transport.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "doctor/environment.hpp"
#include "support/call_transport.hpp"
#include "support/sandbox.hpp"

namespace doctor {

// Checks that read ~/.vopsel/config.json of a sandboxed home.
struct ConfigFiles : ::testing::Test {
    support::Sandbox sandbox;
    support::ScopedEnv scoped = sandbox.Apply();
    std::string path = (sandbox.Home() / ".vopsel/config.json").string();
    std::string warned;

    Environment MakeEnvironment() {
        return Complete({.err = [this](std::string_view text) { warned += text; }});
    }

    void Write(const std::string& text, mode_t mode = 0600) {
        sandbox.WriteFile(path, text, mode);
        std::filesystem::permissions(sandbox.Home() / ".vopsel", std::filesystem::perms::owner_all);
        ::chmod(path.c_str(), mode);
    }
};

// Phones behind a fake transport: a status line per address, or no answer.
class Phones : public support::CallTransport {
  public:
    std::map<std::string, int> codes;  // address -> status code; absent: no answer
    std::function<void()> on_probe;    // runs as each probe arrives
    std::mutex mutex;
    std::vector<std::string> requests;

    util::Result<notify::HttpAnswer> Send(const util::Context&, std::string_view method,
                                          const std::string& url, std::string_view,
                                          std::string_view) override {
        std::lock_guard lock(mutex);
        requests.push_back(std::string(method) + " " + url);
        if (method == "GET" && on_probe) on_probe();
        const std::string host = url.substr(7, url.find(':', 7) - 7);
        const auto it = codes.find(host);
        if (it == codes.end()) {
            return util::Error(std::string(method == "POST" ? "Post" : "Get") + " \"" + url +
                               "\": connection refused");
        }
        return notify::HttpAnswer{it->second, std::to_string(it->second) + " OK"};
    }
};

}  // namespace doctor
