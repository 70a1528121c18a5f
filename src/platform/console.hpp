// The console seam for commands that ask the user questions (a confirmation, a yes/no
// prompt): one line from standard input, and whether it is a terminal.
#pragma once

#include <optional>
#include <string>

#include "util/context.hpp"
#include "util/error.hpp"

namespace platform {

class Console {
  public:
    virtual ~Console() = default;
    // One line without its line feed (a final line without one counts); nullopt at the end
    // of input with nothing read. Ends with an error when `context` is cancelled.
    virtual util::Result<std::optional<std::string>> ReadLine(const util::Context& context) = 0;
    // True when standard input is a terminal (isatty).
    virtual bool IsTerminal() = 0;
};

// The console on the process's standard input.
Console& StdConsole();

}  // namespace platform
