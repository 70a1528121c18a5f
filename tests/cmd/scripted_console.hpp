// The prompts' console in the tests of doctor and uninstall.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "platform/console.hpp"

namespace cmd {

// What the scripted console does for an interrupt at the prompt: the signal cancels the
// command's context and the read fails.
inline const util::Error kInterrupt("read /dev/stdin: context canceled");

// A console that answers from a script: a line, the end of the input, a read error, or an
// interrupt.
class ScriptedConsole : public platform::Console {
  public:
    std::deque<util::Result<std::optional<std::string>>> answers;
    bool terminal = true;
    int reads = 0;

    util::Result<std::optional<std::string>> ReadLine(const util::Context& context) override {
        ++reads;
        if (answers.empty()) return std::optional<std::string>();
        auto answer = answers.front();
        answers.pop_front();
        if (!answer && answer.error().Message() == kInterrupt.Message()) context.Cancel();
        return answer;
    }
    bool IsTerminal() override { return terminal; }
};

}  // namespace cmd
