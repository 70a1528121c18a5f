// The prompts' console in the tests of doctor and uninstall.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "platform/console.hpp"

namespace cmd {

// A console that answers from a script: a line, the end of the input, or a read error.
class ScriptedConsole : public platform::Console {
  public:
    std::deque<util::Result<std::optional<std::string>>> answers;
    bool terminal = true;
    int reads = 0;

    util::Result<std::optional<std::string>> ReadLine(const util::Context&) override {
        ++reads;
        if (answers.empty()) return std::optional<std::string>();
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool IsTerminal() override { return terminal; }
};

}  // namespace cmd
